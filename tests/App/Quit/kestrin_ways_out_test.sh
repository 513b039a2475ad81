#!/usr/bin/env bash
# Every way out of the real program while a seeded clip plays, on a private
# X server with openbox as the window manager, as a user has it. Each way
# must run the whole teardown before the process ends: the position saved,
# the transfers stopped, the session folder removed, exit status 0.
#  1. the main window's close button (openbox sends WM_DELETE_WINDOW; the
#     main window is also the last one);
#  2. the same with the Settings window open (the main window's close ends
#     the program; it is not the last window);
#  3. SIGTERM; before it, on a machine without a sound device, playback
#     goes on silently with one warning and no repeated audio errors;
#  4. Ctrl+Q;
#  5. the desktop session ending: a real XSMP session manager
#     (kestrin-session-manager) holds the program as its client, sends it
#     the initial save and a checkpoint (playback goes on), then logs out:
#     a save with shutdown, then the die message;
#  6. the instance channel's quit message, as the uninstaller sends it
#     (kestrin-instance-quit).
# Each run uses --cleanup-delay 1, so the removal takes a moment and a second
# request from the same way out would have time to cut it short.
# Usage: kestrin_ways_out_test.sh <kestrin> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
source "$3/tests/support/kestrin_xvfb.sh"
shots=$4
mkdir -p "$shots"
xvfb_begin "$1" "$2"
xvfb_seed_clip 60 audio
xvfb_start_display
xvfb_start_window_manager

# The kinds of the logged cleanup steps, in order, each once.
logged_steps() {
  sed -n 's/.*cleanup step: \([a-zA-Z]*\).*/\1/p' "$1" | awk '!seen[$0]++' | tr '\n' ' '
}

# A fresh history (each run plays from the start) and kestrin playing for 3 s.
play_fresh() {
  rm -rf "$XDG_DATA_HOME/com.tarrow.Kestrin"
  xvfb_play --cleanup-delay 1
  xvfb_wait_position 3000 45 || fail "the clip did not play for 3 s"
}

# $1: the way out, for the messages.
expect_whole_teardown() {
  xvfb_wait_exit "$kestrin_pid" 30 || fail "$1: kestrin still runs 30 s later"
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
  local steps
  steps=$(logged_steps "$log")
  echo "$1: steps: $steps"
  case "$steps" in
    "savingPosition stoppingTransfers removingData "*) ;;
    *) fail "$1: the teardown did not run to its end: $steps" ;;
  esac
  ! grep -q 'cleanup exceeded' "$log" || fail "$1: the teardown was capped"
  [ "$(xvfb_session_count)" -eq 0 ] || fail "$1: session folders left: $(ls -A "$sessions")"
  local position
  position=$(xvfb_saved_position)
  echo "$1: saved position $position ms"
  [ "$position" -ge 2500 ] || fail "$1: no position saved ($position ms)"
}

echo "== 1. the close button"
play_fresh
# The whole screen: the window in its openbox frame, close button included.
import -window root "$shots/ways-out-openbox-frame.png" || true
xvfb_click_close_button "$window" || fail "no openbox frame around the window"
expect_whole_teardown "close button"

echo "== 2. the close button with the Settings window open"
play_fresh
xdotool windowfocus --sync "$window" key ctrl+comma || true
wait_for 20 xdotool search --name '^Settings$' > /dev/null || fail "no Settings window"
xvfb_click_close_button "$window" || fail "no openbox frame around the window"
expect_whole_teardown "close button beside Settings"

# libVLC's and alsa-lib's complaints about the audio output.
audio_errors() { grep -c 'ALSA\|audio output' "$log" | tr -d ' ' || true; }

echo "== 3. SIGTERM (and, without a sound device, silent playback)"
play_fresh
if [ ! -e /dev/snd ] && [ -z "${PULSE_SERVER:-}" ]; then
  # No audio output can open: one warning, then the dummy output takes the
  # audio; the complaints of the first try are not repeated for every block.
  early=$(audio_errors)
  xvfb_wait_position 8000 30 || fail "the clip did not play on to 8 s without sound"
  late=$(audio_errors)
  warnings=$(grep -c 'no audio output could be opened' "$log" || true)
  echo "audio output complaints: $early at 3 s, $late at 8 s; warnings: $warnings"
  [ "$warnings" -eq 1 ] || fail "expected one warning about the audio output, got $warnings"
  [ "$late" -eq "$early" ] || fail "the audio output complaints go on: $early at 3 s, $late at 8 s"
else
  echo "the silent-playback check is skipped: this machine has a sound device or server"
fi
kill -TERM "$kestrin_pid"
expect_whole_teardown "SIGTERM"

echo "== 4. Ctrl+Q"
play_fresh
xdotool windowfocus --sync "$window" key ctrl+q || true
expect_whole_teardown "Ctrl+Q"

echo "== 5. the desktop session ending"
manager="$2/kestrin-session-manager"
if [ ! -x "$manager" ]; then
  echo "skipped: no kestrin-session-manager (libSM and libICE were not found at build time)"
else
  # Commands through a pipe, reports to a file (a coproc's descriptors do
  # not reach the commands that read them here).
  sm_lines="$scratch/session-manager.out"
  mkfifo "$scratch/session-manager.in"
  "$manager" < "$scratch/session-manager.in" > "$sm_lines" 2> "$scratch/session-manager.log" &
  pids+=($!)
  exec 4> "$scratch/session-manager.in"
  wait_for 20 grep -q '^SESSION_MANAGER=' "$sm_lines" || fail "the session manager did not start"
  export "$(grep -m 1 '^SESSION_MANAGER=' "$sm_lines")"
  play_fresh
  wait_for 20 grep -q '^save-yourself-done' "$sm_lines" || fail "the program did not join the session: $(cat "$sm_lines")"
  echo checkpoint >&4
  wait_for 20 bash -c "[ \$(grep -c '^save-yourself-done' '$sm_lines') -ge 2 ]" || fail "no answer to the checkpoint"
  # Joining the session and a checkpoint quit nothing.
  xvfb_wait_position 4500 30 || fail "playback stopped after a checkpoint"
  kill -0 "$kestrin_pid" || fail "the program ended at a checkpoint"
  echo logout >&4
  wait_for 20 grep -q '^die-sent' "$sm_lines" || fail "the session manager sent no die message: $(cat "$sm_lines")"
  expect_whole_teardown "session end"
  unset SESSION_MANAGER
  exec 4>&-
fi
echo "== 6. the instance channel's quit message"
play_fresh
"$2/kestrin-instance-quit" || fail "the running program did not acknowledge the quit message"
expect_whole_teardown "instance channel quit"

echo "ways out: ok"
