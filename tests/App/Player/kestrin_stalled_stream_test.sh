#!/usr/bin/env bash
# The real program under openbox on a private X server
# (kestrin_stalled_stream_test.cpp makes the films and starts the seeders).
#
# A stream that stops for good: film.mp4 plays from one rtorrent seeder
# behind a link; once the first frame shows, the link freezes for good (the
# only seeder gone without closing) and the user clicks the timeline far
# ahead, where nothing came. The engine's read time-out is shortened to 85 s
# (the card shows about 50 s into the stall). Checked, in the light and the
# dark appearance: the "Download stalled" card, once shown, stays on
# every screenshot (one every 5 s) until the failure card replaces it; the
# picture beside it does not change; one log line says the playback failed
# as dataUnavailable because the read under the playing position timed out;
# the failure card stays.
#
# A film of half a second (short.mp4) plays to its end as a film: no failure,
# and the player goes when the session ends.
#
# Usage: kestrin_stalled_stream_test.sh <kestrin> <tools dir> <screenshot dir>
#        <film.torrent> <film seeder port> <short.torrent> <short seeder port>
source "$(dirname "$0")/../../support/kestrin_xvfb.sh"
shots=$3
xvfb_begin "$1" "$2"
cp "$4" "$scratch/film.torrent"
film_port=$5
cp "$6" "$scratch/short.torrent"
short_port=$7
mkdir -p "$shots"
export QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true"
export KESTRIN_READ_TIMEOUT_MS=85000
xvfb_start_display
xvfb_start_window_manager

window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
no_window_named() { [ -z "$(window_named "$1")" ]; }
# Pixels that differ between region $3 of pictures $1 and $2.
differing() {
  convert "$1" -crop "$3" +repage "$scratch/a.png" && convert "$2" -crop "$3" +repage "$scratch/b.png" || return 1
  compare -metric AE -fuzz 3% "$scratch/a.png" "$scratch/b.png" null: 2>&1 | tail -n 1 | sed 's/ .*//' || true
}
# The number of the first line of the log with $1, empty without one.
line_of() { { grep -n "$1" "$log" || true; } | head -n 1 | cut -d: -f1; }

for look in light dark; do
  echo "== $look: a stream that stops for good"
  appearance "$look"
  # From the start, not where the last run left the film.
  rm -rf "$XDG_DATA_HOME/com.tarrow.Kestrin/History"
  "$tools/kestrin-link" --link "$film_port:40:1000000" > "$scratch/link-$look.out" 2> "$scratch/link-$look.log" &
  link_pid=$!
  pids+=($link_pid)
  wait_for 20 grep -q '^[0-9]' "$scratch/link-$look.out" || fail "the link did not start"
  link_port=$(head -n 1 "$scratch/link-$look.out")
  xvfb_start --swarm-loopback-peers "$link_port" "$scratch/film.torrent"
  wait_for 90 bash -c "xdotool search --onlyvisible --name '^film\.mp4$' | grep -q ." || fail "no player window"
  window=$(window_named 'film\.mp4')
  xvfb_wait_position 1000 60 || fail "the film did not start playing"
  kill -USR1 "$link_pid"
  echo "link frozen at $(date +%s.%N | cut -c1-14)"
  # One click on the timeline at three quarters (7.5 minutes), far beyond
  # what came: the mouse shows the controls first.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) sleep 0.5 \
    mousemove --sync $((X + WIDTH * 68 / 100)) $((Y + HEIGHT * 777 / 1000)) sleep 0.5 click 1 || true
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 5)) || true
  started=$SECONDS
  n=0
  while [ $((SECONDS - started)) -lt $((150 * time_scale)) ]; do
    sleep 5
    n=$((n + 1))
    shot=$(printf '%s/stalled_stream_%s_%02d.png' "$scratch" "$look" "$n")
    # The card counts when the log said it showed before the picture; the
    # failure when the log said it by the time the picture was taken (on a
    # busy machine a screenshot takes long enough for either to happen in
    # the middle of it).
    shown=$(line_of 'download stalled: card shown')
    began=$(date +%s%3N)
    xvfb_shot "$window" "$shot" || fail "screenshot"
    failed=$(line_of 'playback failed: ')
    card=none; [ -n "$shown" ] && card=card
    ended=none; [ -n "$failed" ] && ended=failed
    echo "$n $card $ended $began" >> "$scratch/shots-$look.txt"
    [ -n "$failed" ] && break
  done
  wait_for 5 grep -q 'playback failed: ' "$log" || fail "no playback failure within 150 s of the freeze"
  [ "$(grep -c 'playback failed: ' "$log")" -eq 1 ] || fail "the failure was logged more than once"
  line=$(grep 'playback failed: ' "$log")
  # The timeline, from the freeze.
  grep -E 'demand stalled|download stalled|playback failed|rebuffering' "$log" | sed "s/^/  /" || true
  case "$line" in
    *"playback failed: dataUnavailable; cause: the read under the playing position timed out (readTimeout"*) ;;
    *) fail "the failure or its cause: $line" ;;
  esac
  grep -q 'download stalled: card shown' "$log" || fail "the stalled card never showed before the failure"
  # Shown once, and never hidden before the failure (no byte came).
  [ "$(grep -c 'download stalled: card shown' "$log")" -eq 1 ] || fail "the stalled card showed more than once"
  if [ "$(line_of 'download stalled: card hidden')" != "" ] \
    && [ "$(line_of 'download stalled: card hidden')" -lt "$(line_of 'playback failed: ')" ]; then
    fail "the stalled card went away before the failure"
  fi
  # Every picture from the card's first showing until the failure has the
  # card, over a picture that does not move. The controls fade in with the
  # card (a quarter of a second), so the pictures are compared from the
  # first one begun a second after the card showed; on a busy machine the
  # first picture with the card can be taken in the middle of the fade.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  middle="$((WIDTH / 2))x$((HEIGHT / 2))+$((WIDTH / 4))+$((HEIGHT / 4))"
  strip="$((WIDTH / 6))x$((HEIGHT / 2))+0+$((HEIGHT / 4))"
  settled=$(($(date -d "$(grep -m 1 'download stalled: card shown' "$log" | cut -c1-23)" +%s%3N) + 1000))
  first=""
  carded=0
  compared=0
  while read -r i card failed began; do
    shot=$(printf '%s/stalled_stream_%s_%02d.png' "$scratch" "$look" "$i")
    [ "$card" = card ] || continue
    [ "$failed" = failed ] && break
    share=$(blue_share "$shot" "$middle")
    above "$share" 0.002 || fail "picture $i: no card in the middle ($share) while the log said it showed"
    carded=$((carded + 1))
    [ "$began" -ge "$settled" ] || continue
    if [ -z "$first" ]; then
      first=$shot
      cp "$shot" "$shots/stalled_stream_card_$look.png"
    else
      compared=$((compared + 1))
      moved=$(differing "$first" "$shot" "$strip")
      if [ "${moved:-1}" -gt 50 ]; then
        cp "$first" "$shots/stalled_stream_moved_${look}_first.png"
        cp "$shot" "$shots/stalled_stream_moved_${look}_$i.png"
        fail "picture $i: the picture beside the card moved ($moved pixels; both kept as stalled_stream_moved_${look}_*)"
      fi
    fi
  done < "$scratch/shots-$look.txt"
  echo "pictures with the stalled card before the failure: $carded ($compared compared with the first settled one)"
  [ "$carded" -ge 1 ] || fail "no picture showed the stalled card before the failure"
  [ "$compared" -ge 1 ] || fail "no two settled pictures with the stalled card to compare"
  # The failure card stays.
  sleep 3
  shot="$shots/stalled_stream_failure_$look.png"
  xvfb_shot "$window" "$shot" || fail "screenshot"
  above "$(blue_share "$shot" "$middle")" 0.002 || fail "no failure card"
  xdotool windowfocus --sync "$window" key --clearmodifiers Escape || true
  wait_for 30 no_window_named 'film\.mp4' || fail "Esc did not close the player"
  kill -TERM "$kestrin_pid"
  xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
  kill -9 "$link_pid" 2>/dev/null || true

  echo "== $look: a film of half a second"
  xvfb_start --swarm-loopback-peers "$short_port" "$scratch/short.torrent"
  # The session ends with the film (its folder's figures are logged last),
  # the player goes, and nothing failed.
  wait_for 60 grep -q 'session high-water' "$log" || fail "the short film's playback never ended"
  ! grep -q 'playback failed: ' "$log" || fail "the short film failed: $(grep 'playback failed: ' "$log")"
  wait_for 20 no_window_named 'short\.mp4' || fail "the player stayed after the short film ended"
  kill -TERM "$kestrin_pid"
  xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
done
echo "PASS"
