#!/usr/bin/env bash
# The real program under openbox on a private X server opens a torrent whose
# only video is random bytes, seeded by rtorrent (kestrin_unplayable_file_test.cpp
# makes it and starts the seeder). libVLC ends such a file a moment after
# "playing", with no error: the player must not take that for the end of the
# film and go back to the start screen. Checked, in the light and the dark
# appearance: one log line says the playback failed as unsupported and why;
# the player window stays with the failure card (its blue "Choose Another
# File" button in the middle of the picture, screenshots kept); Esc (Close)
# ends the session and removes its folder; the history never calls the file
# played or watched.
# Usage: kestrin_unplayable_file_test.sh <kestrin> <tools dir> <screenshot dir> <clip.torrent> <seeder port>
source "$(dirname "$0")/../../support/kestrin_xvfb.sh"
shots=$3
xvfb_begin "$1" "$2"
cp "$4" "$scratch/clip.torrent"
port=$5
mkdir -p "$shots"
export QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true"
xvfb_start_display
xvfb_start_window_manager

player_window() { xdotool search --onlyvisible --name '^clip\.mp4$' 2>/dev/null | head -n 1; }
no_player_window() { [ -z "$(player_window)" ]; }

history_file="$XDG_DATA_HOME/com.tarrow.Kestrin/History/playback-history.json"
for look in light dark; do
  echo "== $look"
  appearance "$look"
  xvfb_start --swarm-loopback-peers "$port" "$scratch/clip.torrent"
  wait_for 90 grep -q 'playback failed: ' "$log" || fail "no playback failure logged"
  line=$(grep 'playback failed: ' "$log")
  echo "logged: $line"
  [ "$(grep -c 'playback failed: ' "$log")" -eq 1 ] || fail "the failure was logged more than once"
  case "$line" in
    # libVLC ends or errs on the noise, or (when its probe runs late on a
    # busy machine) reaches playing with no stream to play.
    *"playback failed: unsupported; cause: libVLC "*" before the first frame; libVLC states: "*"; source failure: none; first frame shown: no"*) ;;
    *"playback failed: unsupported; cause: no audio or video stream "*" after playing; libVLC states: "*"; source failure: none; first frame shown: no"*) ;;
    *) fail "the failure or its cause: $line" ;;
  esac

  # The player stays, with the card, well after libVLC's end.
  wait_for 20 bash -c "xdotool search --onlyvisible --name '^clip\.mp4$' | grep -q ." || fail "no player window"
  sleep 3
  window=$(player_window)
  [ -n "$window" ] || fail "the player window went away after the failure"
  shot="$shots/unplayable_file_card_$look.png"
  import -window "$window" "$shot" || fail "screenshot"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  middle="$((WIDTH / 2))x$((HEIGHT / 2))+$((WIDTH / 4))+$((HEIGHT / 4))"
  corner="$((WIDTH / 5))x$((HEIGHT / 5))+0+$((HEIGHT / 3))"
  share=$(blue_share "$shot" "$middle")
  echo "button blue in the middle: $share, at the left edge: $(blue_share "$shot" "$corner")"
  above "$share" 0.002 || fail "no failure card in the middle of the player ($share)"
  above 0.0001 "$(blue_share "$shot" "$corner")" || fail "blue outside the card"
  [ "$(xvfb_session_count)" -eq 1 ] || fail "expected one session folder while the card shows"

  # Esc is the card's Close: the session ends.
  xdotool windowfocus --sync "$window" key --clearmodifiers Escape || true
  wait_for 30 no_player_window || fail "Esc did not close the player"
  wait_for 30 xvfb_no_sessions || fail "the session folder stayed after Close: $(ls -A "$sessions")"
  kill -TERM "$kestrin_pid"
  xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

  # Nothing was shown, so nothing was played or watched.
  if [ -f "$history_file" ]; then
    ! grep -q '"hasPlayed": *true' "$history_file" || fail "the history says the file was played: $(cat "$history_file")"
    ! grep -q '"isCompleted": *true' "$history_file" || fail "the history says the file was watched: $(cat "$history_file")"
  fi
done
echo "PASS"
