#!/usr/bin/env bash
# Quitting the real program while a seeded clip plays, on a private X server:
#  1. --cleanup-delay 2, SIGTERM: the cleanup card over the video, its steps
#     in order, exit 0, no session folder left, the position saved;
#  2. --cleanup-delay 30, Ctrl+Q: the slow message with "Quit Now", the quit
#     capped at 15 s with exit 0 and the session folder left;
#  3. --cleanup-delay 30, SIGKILL while cleaning: the folder left too (this
#     start's sweep removed the capped one's);
#  4. the next start's sweep removes it;
#  5. a language change in Settings and "Relaunch Now": the old process
#     exits 0, the relaunch helper starts a new one that resumes the file
#     near its position, and the relaunch handoff folder is gone.
# Usage: kestrin_quit_test.sh <kestrin> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
source "$3/tests/support/kestrin_xvfb.sh"
shots=$4
mkdir -p "$shots"
xvfb_begin "$1" "$2"
xvfb_seed_clip 60
xvfb_start_display

# The kinds of the logged cleanup steps, in order, each once.
logged_steps() {
  sed -n 's/.*cleanup step: \([a-zA-Z]*\).*/\1/p' "$1" | awk '!seen[$0]++' | tr '\n' ' '
}

echo "== 1. a short cleanup after SIGTERM"
xvfb_play --cleanup-delay 2
xvfb_wait_position 2000 || fail "the clip did not play for 2 s"
kill -TERM "$kestrin_pid"
sleep 0.6
xvfb_shot "$window" "$shots/quit-card-over-video.png" || fail "screenshot of the card"
xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
grep -q 'cleanup card shown' "$log" || fail "no cleanup card"
steps=$(logged_steps "$log")
echo "steps: $steps"
case "$steps" in
  "savingPosition stoppingTransfers removingData "*) ;;
  *) fail "cleanup steps out of order: $steps" ;;
esac
[ "$(xvfb_session_count)" -eq 0 ] || fail "session folders left: $(ls -A "$sessions")"
position=$(xvfb_saved_position)
echo "saved position: $position ms"
[ "$position" -ge 500 ] || fail "no position saved ($position ms)"

echo "== 2. a slow cleanup after Ctrl+Q is capped"
xvfb_play --cleanup-delay 30
sleep 3
started=$SECONDS
xdotool windowfocus --sync "$window" key ctrl+q || true
wait_for 20 grep -q 'cleanup is slow' "$log" || fail "the cleanup was never slow"
sleep 0.5
xvfb_shot "$window" "$shots/quit-card-slow.png" || fail "screenshot of the slow card"
xvfb_wait_exit "$kestrin_pid" 45 || fail "kestrin still runs 45 s after Ctrl+Q"
echo "capped quit took $((SECONDS - started)) s"
[ "$status" -eq 0 ] || fail "exit status $status after a capped quit"
grep -q 'cleanup exceeded 15 s' "$log" || fail "the quit was not capped"
[ "$(xvfb_session_count)" -eq 1 ] || fail "expected the session folder left: $(xvfb_session_count)"

echo "== 3. SIGKILL while cleaning"
xvfb_play --cleanup-delay 30
sleep 3
xdotool windowfocus --sync "$window" key ctrl+q || true
wait_for 20 grep -q 'cleanup card shown' "$log" || fail "no cleanup card"
kill -KILL "$kestrin_pid"
wait "$kestrin_pid" 2>/dev/null || true
# This start's sweep took the capped quit's folder; the killed one is left.
grep -q 'removed 1 abandoned session directories' "$log" || fail "the capped quit's folder was not swept"
[ "$(xvfb_session_count)" -eq 1 ] || fail "expected the killed session's folder left: $(xvfb_session_count)"

echo "== 4. the next start sweeps it"
xvfb_start
wait_for 30 xdotool search --name '^Kestrin$' > /dev/null || fail "no main window"
wait_for 30 xvfb_no_sessions || fail "the sweep left $(ls -A "$sessions")"
grep -q 'removed 1 abandoned session directories' "$log" || fail "the killed session's folder was not swept"
kill -TERM "$kestrin_pid"
xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status after an idle quit"

echo "== 5. relaunch after a language change"
xvfb_play
xvfb_wait_position 8000 45 || fail "the clip did not play for 8 s"
old_pid=$kestrin_pid
xdotool windowfocus --sync "$window" key ctrl+comma || true
wait_for 20 xdotool search --name '^Settings$' > /dev/null || fail "no Settings window"
settings=$(xdotool search --name '^Settings$' | head -n 1)
# The Settings window has a fixed size: the language menu, its third entry
# (Русский), then the notice's "Relaunch Now".
sleep 1
xdotool mousemove --window "$settings" 491 60 click 1
sleep 1
xdotool mousemove --window "$settings" 421 105 click 1
sleep 1
xvfb_shot "$settings" "$shots/quit-relaunch-notice.png" || true
xdotool mousemove --window "$settings" 534 102 click 1
xvfb_wait_exit "$old_pid" 30 || fail "the old instance still runs 30 s after Relaunch Now"
[ "$status" -eq 0 ] || fail "exit status $status of the relaunching instance"
before=$(xvfb_saved_position)
echo "position at the relaunch: $before ms"
[ "$before" -ge 6000 ] || fail "no position saved at the relaunch ($before ms)"
wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null || fail "the relaunched instance plays nothing"
window=$(xdotool search --name '^clip\.mp4$' | head -n 1)
new_pid=$(xdotool getwindowpid "$window")
extra_pids=$new_pid
[ "$new_pid" != "$old_pid" ] || fail "the same process plays"
tr '\0' '\n' < "/proc/$new_pid/cmdline" > "$scratch/relaunched.args"
grep -q '^--resume-last=' "$scratch/relaunched.args" || fail "no --resume-last: $(cat "$scratch/relaunched.args")"
grep -q "^--swarm-loopback-peers=$port\$" "$scratch/relaunched.args" || fail "the loopback peers were not carried"
# Quit once the relaunched instance has saved its first checkpoint, about a
# second into its playing (its libVLC may take a while to start; a quit
# before that waits for it).
wait_for 30 xvfb_saved_other_than "$before" || fail "the relaunched instance saved no position"
xvfb_shot "$window" "$shots/quit-relaunched-playing.png" || true
xdotool windowfocus --sync "$window" key ctrl+q || true
wait_for 30 bash -c "! kill -0 $new_pid 2>/dev/null" || fail "the relaunched instance still runs after Ctrl+Q"
after=$(xvfb_saved_position)
echo "position after resuming: $after ms"
# Played from the start, it would have saved about 1000 ms.
[ "$after" -ge $((before - 1000)) ] || fail "the relaunched instance did not resume near $before ms ($after ms)"
[ ! -e "$XDG_CACHE_HOME/com.tarrow.Kestrin/Relaunch" ] || [ -z "$(ls -A "$XDG_CACHE_HOME/com.tarrow.Kestrin/Relaunch")" ] \
  || fail "relaunch handoffs left: $(ls -A "$XDG_CACHE_HOME/com.tarrow.Kestrin/Relaunch")"
[ "$(xvfb_session_count)" -eq 0 ] || fail "session folders left after the relaunch"
echo "quit and relaunch: ok"
