#!/usr/bin/env bash
# The real program (Xvfb, openbox) with the smallest cache budget, 512 MiB,
# playing a video larger than it from one seeder on 127.0.0.1 given with
# --swarm-loopback-peers (kestrin_back_to_start_test.cpp makes the video and
# starts the seeder: rtorrent, which closes the connection of a peer it takes
# for a seed). Played to its last seconds (the whole file has been
# downloaded by then), paused; the streamer's event log must show the start
# forgotten (its first piece evicted, and neither fetched again nor kept
# since); taken back to the start with ← and played: playback runs again,
# and no "demand stalled" recovery was needed for it. Screenshot after going
# back.
# Usage: kestrin_back_to_start_test.sh <kestrin> <tools dir> <screenshot dir> <clip.torrent> <seeder port>
source "$(dirname "$0")/../../support/kestrin_xvfb.sh"
shots=$3
xvfb_begin "$1" "$2"
cp "$4" "$scratch/clip.torrent"
port=$5
export QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true;com.tarrow.Kestrin.session.debug=true;com.tarrow.Kestrin.session.info=true"
events="$scratch/events.jsonl"
export KESTRIN_STREAMER_EVENTS="$events"
# The smallest budget.
sed -i 's/"uploadDisclosureAcknowledged": true/"uploadDisclosureAcknowledged": true, "cacheBudget": 536870912/' \
  "$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json"
grep -q '"cacheBudget": 536870912' "$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json" || fail "no budget set"
mkdir -p "$shots"
xvfb_start_display
xvfb_start_window_manager
xvfb_play

# The clip lasts 60 s: to its last seconds.
xvfb_wait_position 53000 150 || fail "the clip did not play to 53 s"
grep ' transfer: ' "$log" | tail -n 1 | sed 's/^/before going back: /'
xdotool windowfocus --sync "$window" key --clearmodifiers space || true
sleep 1

# The start had been forgotten: the last event of the first piece is its
# eviction, not a block of it fetched again nor the eviction ignored.
last_of_first_piece() {
  { grep -n -E "$1" "$events" || true; } | tail -n 1 | cut -d: -f1
}
evicted=$(last_of_first_piece '"ev":"evictPiece","piece":0,')
fetched=$(last_of_first_piece '"ev":"block",.*"piece":0,|"ev":"evictionIgnored","piece":0[,}]')
echo "the first piece: last evicted at line ${evicted:-none}, last fetched or kept at line ${fetched:-none} of the event log"
[ -n "$evicted" ] && [ "$evicted" -gt "${fetched:-0}" ] ||
  fail "the start was still cached before going back: going back shows nothing"

mark=$(wc -l < "$log")
for _ in 1 2 3 4 5 6; do
  xdotool windowfocus --sync "$window" key --clearmodifiers Left || true
  sleep 0.3
done
position=$(grep " key back:" "$log" | tail -n 1 | sed -n 's/.* position \([0-9-]*\).*/\1/p')
echo "the sixth ← found the clip at ${position:-?} ms"
xdotool windowfocus --sync "$window" key --clearmodifiers space || true

# Playing from the start again: the position passes 4 s (it was at most 3 s).
went_back_and_played() {
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+Up || true
  sleep 0.5
  local now
  now=$(tail -n +"$mark" "$log" | grep " key volumeUp:" | tail -n 1 | sed -n 's/.* position \([0-9-]*\).*/\1/p')
  [ -n "$now" ] && [ "$now" -ge 4000 ] && [ "$now" -lt 20000 ]
}
wait_for 60 went_back_and_played || fail "playback did not run again from the start"
xvfb_shot "$window" "$shots/back_to_start_playing.png" || true
tail -n +"$mark" "$log" | grep ' transfer: ' | tail -n 1 | sed 's/^/after going back: /'
if tail -n +"$mark" "$log" | grep -q "demand stalled"; then
  fail "going back needed a recovery: $(tail -n +"$mark" "$log" | grep "demand stalled" | head -n 1)"
fi
echo "PASS"
