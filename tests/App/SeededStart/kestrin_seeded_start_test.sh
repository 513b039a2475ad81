#!/usr/bin/env bash
# Starting playback in the real program, on a private X server, from a
# multi-file torrent (an MKV, an MP4 whose index is at the end of the file,
# an .srt and an .nfo; 256 KiB pieces) seeded on 127.0.0.1 by another
# client: rtorrent, then aria2. For each seeder the MP4 and then the MKV is
# picked in the chooser, then the MKV is resumed where it was left. Each
# first frame must come without the session recovering from stalled demand
# (those seeders choke a peer that loses interest and unchoke it only at
# their next choke round, 10-30 s later). Each start is a new session: the
# previous one is quit and cleaned up.
# Usage: kestrin_seeded_start_test.sh <kestrin> <tools dir> <source dir> <screenshot dir> <test_seeder>
set -Eeuo pipefail
source "$3/tests/support/kestrin_xvfb.sh"
# A command that fails outside a condition ends the script: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
shots=$4
test_seeder=$5
mkdir -p "$shots"
xvfb_begin "$1" "$2"

# The seeder helper stops its client on SIGTERM; the shared EXIT trap ends
# everything else afterwards.
seeder_pid=
stop_seeder() {
  if [ -n "$seeder_pid" ]; then
    kill -TERM "$seeder_pid" 2>/dev/null || true
    wait "$seeder_pid" 2>/dev/null || true
    seeder_pid=
  fi
}
trap 'stop_seeder; xvfb_cleanup' EXIT

echo "== the media"
show="$scratch/seed/Show"
mkdir -p "$show"
# High-quality frames keep the files a few MB with a few seconds of video.
# The MP4 is written without +faststart: its index follows the media data,
# so a player reads the head, then the tail, then the data from the head.
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 \
  -t 30 -c:v libx264 -preset ultrafast -qp 14 -g 50 -pix_fmt yuv420p -c:a aac -shortest "$show/Feature.mkv" \
  || fail "ffmpeg (MKV)"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=660 \
  -t 15 -c:v libx264 -preset ultrafast -qp 16 -g 50 -pix_fmt yuv420p -c:a aac -shortest "$show/Trailer.mp4" \
  || fail "ffmpeg (MP4)"
printf '1\n00:00:01,000 --> 00:00:04,000\nA line of the feature\n\n' > "$show/Feature.srt"
printf 'Show\nRelease notes of the test torrent.\n' > "$show/Release.nfo"
mp4_size=$(stat -c %s "$show/Trailer.mp4")
moov_at=$(grep -obaF moov "$show/Trailer.mp4" | tail -n 1 | cut -d: -f1)
[ "$moov_at" -gt $((mp4_size / 2)) ] || fail "the MP4's index is not at its end (moov at $moov_at of $mp4_size)"
echo "MKV $(stat -c %s "$show/Feature.mkv") bytes; MP4 $mp4_size bytes, its index at $moov_at"
"$tools/kestrin-mktorrent" --mode v1 --piece-size 262144 "$show" "$scratch/show.torrent" || fail "kestrin-mktorrent"

xvfb_start_display

# Starts seeder client $1 on the torrent; sets port.
start_seeder() {
  stop_seeder
  rm -f "$scratch/seeder.out"
  "$test_seeder" "$1" "$scratch/show.torrent" "$scratch/seed" "$scratch/$1" > "$scratch/seeder.out" \
    2> "$scratch/seeder-$1.log" &
  seeder_pid=$!
  wait_for 90 grep -q '^[0-9]' "$scratch/seeder.out" || fail "$1 did not seed: $(cat "$scratch/seeder-$1.log")"
  port=$(head -n 1 "$scratch/seeder.out")
  echo "$1 seeds on 127.0.0.1:$port"
}

# The time of a log line's stamp (2026-01-01T10:00:00.123 …) in seconds
# since the epoch, with milliseconds.
stamp_seconds() { date -d "$(cut -c 1-23 <<< "$1" | tr T ' ')" +%s.%N 2>/dev/null || echo 0; }

# The player's first-frame line; libVLC's own output may share its line.
first_frame_line() {
  grep -m 1 -ao '[0-9-]*T[0-9:.]* com\.tarrow\.Kestrin\.player info: first frame rendered at [0-9]* ms' "$log"
}
first_frame_logged() { [ -n "$(first_frame_line)" ]; }

# Opens the torrent, picks file $1 in the chooser by typing its name, and
# waits for the first frame; $2 names the case. $3 is "fresh" (the playback
# history is cleared first, so the file starts from its head), "played"
# (fresh, and played to 5 s before quitting, so that its position is kept)
# or "resume" (the position kept before is resumed).
start_file() {
  local name=$1 label=$2 mode=$3 chooser picked frame at
  [ "$mode" = resume ] || rm -rf "${XDG_DATA_HOME:?}"/*
  xvfb_start --swarm-loopback-peers "$port" "$scratch/show.torrent"
  # The chooser's window is titled with the torrent's name and its contents.
  wait_for 60 bash -c "xdotool search --name '^Show — ' > /dev/null" || fail "$label: no file chooser"
  chooser=$(xdotool search --name '^Show — ' | head -n 1)
  # Its list has the focus: typing a name moves to that row.
  sleep 0.5
  xdotool windowfocus --sync "$chooser" type --delay 40 "$name" || true
  sleep 0.5
  picked=$(date +%s.%N)
  xdotool windowfocus --sync "$chooser" key Return || true
  wait_for 60 bash -c "xdotool search --name '^${name//./\\.}\$' > /dev/null" \
    || fail "$label: $name did not start from the chooser"
  window=$(xdotool search --name "^${name//./\\.}\$" | head -n 1)
  wait_for 60 first_frame_logged || fail "$label: no first frame in 60 s"
  frame=$(stamp_seconds "$(first_frame_line)")
  at=$(first_frame_line | sed -n 's/.* at \([0-9]*\) ms.*/\1/p')
  if [ "$mode" = resume ]; then
    [ "${at:-0}" -ge 3000 ] || fail "$label: playback did not resume (first frame at ${at:-?} ms)"
  fi
  echo "$label: first frame $(awk -v a="$picked" -v b="$frame" 'BEGIN { printf "%.2f", b - a }') s after the pick"
  sleep 0.5
  xvfb_shot "$window" "$shots/seeded-start-$label.png" || true
  # Every recovery logged before the first frame is the fault; the other
  # starts still run, so one run shows every case.
  if awk '/first frame rendered/ { exit } /demand stalled/ { found = 1; exit } END { exit !found }' "$log"; then
    grep 'demand stalled' "$log" >&2
    echo "$label: the first frame came only after a stalled-demand recovery" >&2
    stalled+=("$label")
    [ -n "${KESTRIN_TEST_KEEP_LOGS:-}" ] && cp "$log" "$KESTRIN_TEST_KEEP_LOGS/kestrin-$label.log"
  fi
  if [ "$mode" = played ]; then
    xvfb_wait_position 5000 || fail "$label: the file did not play to 5 s"
  fi
  if awk '/first frame rendered/ { seen = 1 } seen && /demand stalled/ { found = 1 } END { exit !found }' "$log"; then
    echo "$label: (a stall recovery after the first frame)"
  fi
  # A program that ended on its own is told by its exit status below.
  kill -TERM "$kestrin_pid" 2>/dev/null || true
  xvfb_wait_exit "$kestrin_pid" 30 || fail "$label: kestrin still runs 30 s after SIGTERM"
  [ "$status" -eq 0 ] || fail "$label: exit status $status"
}

stalled=()
for client in rtorrent aria2; do
  echo "== $client"
  start_seeder "$client"
  start_file Trailer.mp4 "$client-mp4" fresh
  start_file Feature.mkv "$client-mkv" played
  start_file Feature.mkv "$client-mkv-resume" resume
done
stop_seeder
[ ${#stalled[@]} -eq 0 ] || fail "the first frame waited for a stalled-demand recovery: ${stalled[*]}"
echo "PASS"
