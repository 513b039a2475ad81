#!/usr/bin/env bash
# A volume too small for the torrent, with the real program on a private X
# server:
#  1. the clip plays for a few seconds on an ordinary cache folder and the
#     program is quit (SIGTERM): its position is in the history;
#  2. the cache folder becomes a file system of its own, a 7 MiB tmpfs
#     mounted by this script (so it needs root), smaller than the clip, with
#     a file of the user's on it; the clip is opened again and its data fills
#     the volume: playback stops with the "Disk full" card, its Stop closes
#     the player and removes the session folder, the history still holds the
#     first position, and the user's file is as it was.
# The volume fills while the player still waits for its startup buffer (the
# whole short clip): the engine's file error must end that wait at once, so
# the card comes with no "stalled" end of the buffer (45 s without growth)
# before it.
# Exits 77 (skipped) where the file system cannot be mounted.
# Usage: kestrin_disk_full_test.sh <kestrin> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
source "$3/tests/support/kestrin_xvfb.sh"
shots=$4
mkdir -p "$shots"

mounted=""
disk_full_cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null || true; fi
  xvfb_cleanup
}
trap disk_full_cleanup EXIT

xvfb_begin "$1" "$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting the small file system needs root"
  exit 77
fi
# Tried before anything runs, so that a machine without mounts skips at once.
probe="$scratch/probe"
mkdir -p "$probe"
if ! mount -t tmpfs -o size=1m kestrin-probe "$probe" 2> "$scratch/mount.err"; then
  echo "SKIP: cannot mount a tmpfs here: $(cat "$scratch/mount.err")"
  exit 77
fi
umount "$probe"

xvfb_seed_clip 60
xvfb_start_display
export QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true"

echo "== 1. a first playback saves its position"
xvfb_play
xvfb_wait_position 4000 60 || fail "the clip did not play for 4 s"
kill -TERM "$kestrin_pid"
xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
first=$(xvfb_saved_position)
echo "saved position: $first ms"
[ "$first" -ge 3000 ] || fail "no position saved ($first ms)"

echo "== 2. the clip again, on a volume smaller than it"
mount -t tmpfs -o size=7m,mode=0755 kestrin-disk-full "$XDG_CACHE_HOME" || fail "mount"
mounted=$XDG_CACHE_HOME
head -c $((1024 * 1024)) /dev/urandom > "$XDG_CACHE_HOME/keep.bin"
keep_sum=$(sha256sum < "$XDG_CACHE_HOME/keep.bin")
clip_bytes=$(stat -c %s "$scratch/seed/clip.mp4")
free_bytes=$(($(stat -f -c '%a * %S' "$XDG_CACHE_HOME")))
echo "clip $clip_bytes bytes, volume free $free_bytes bytes"
[ "$clip_bytes" -gt "$free_bytes" ] || fail "the clip fits on the volume"

xvfb_start --swarm-loopback-peers "$port" "$scratch/clip.torrent"
wait_for 120 grep -q 'playback failed: ' "$log" || fail "playback did not fail"
grep -q 'No space left on device' "$log" || fail "the volume never ran out"
failures=$(grep -o 'playback failed: [a-zA-Z]*' "$log" | sort -u | tr '\n' ' ')
[ "$failures" = "playback failed: diskFull " ] || fail "the failure shown: $failures"
# What the startup buffer logged up to the failure: never a stall.
before=$(sed -n '1,/playback failed: /p' "$log" | grep -o 'startup buffer ended: [a-z]*' || true)
echo "startup buffer before the card: ${before:-still waiting}"
case "$before" in
  *stalled*) fail "the card came only after the startup buffer stalled" ;;
  *ready*) fail "the startup buffer was filled before the volume ran out; the test shows nothing" ;;
esac
wait_for 20 xdotool search --name '^clip\.mp4$' > /dev/null || fail "no player window"
window=$(xdotool search --name '^clip\.mp4$' | head -n 1)
sleep 1
xvfb_shot "$window" "$shots/disk-full-card.png" || fail "screenshot of the card"
[ "$(xvfb_session_count)" -eq 1 ] || fail "expected one session folder while the card shows"

# "Stop" is the card's default button.
xdotool windowfocus --sync "$window" key Return || true
wait_for 30 xvfb_no_sessions || fail "the session folder stayed after Stop: $(ls -A "$sessions")"
kill -TERM "$kestrin_pid"
xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after SIGTERM"
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"

after=$(xvfb_saved_position)
echo "saved position after the full disk: $after ms"
[ "$after" -ge "$first" ] || fail "the history lost the position ($after ms, was $first ms)"
[ "$(sha256sum < "$XDG_CACHE_HOME/keep.bin")" = "$keep_sum" ] || fail "the file beside the session folder changed"
echo "left on the volume: $(cd "$XDG_CACHE_HOME" && find . -mindepth 1 -maxdepth 3 | tr '\n' ' ')"
echo "disk full: ok"
