#!/usr/bin/env bash
# The real program on a private X server with fresh XDG folders and the
# bundled agreement accepted: a seeded test clip on 127.0.0.1, kestrin
# started with the seeder as its only peer, the magnet opened with
# xdg-open through Kestrin's desktop entry (a second launch that forwards
# and exits 0), the video playing (a screenshot's video area is not black),
# then Ctrl+Q: exit status 0 and no session folder left.
# Usage: kestrin_end_to_end_test.sh <kestrin> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
kestrin=$1
tools=$2
source=$3
shots=$4
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$scratch/kestrin.log" ] && { echo "--- kestrin log" >&2; tail -n 40 "$scratch/kestrin.log" >&2; }
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_DIRS="$scratch/none" XDG_CONFIG_DIRS="$scratch/none"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORM
export KESTRIN_SILENT=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME/com.tarrow.Kestrin" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The bundled agreement accepted, the upload notice seen.
licenses="$(dirname "$kestrin")/../share/kestrin/Licenses/licenses.json"
version=$(grep -A8 '"kestrin-agreement"' "$licenses" | sed -n 's/.*"version" : "\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$version" ] || fail "no agreement version in $licenses"
cat > "$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json" <<JSON
{"licenseAccepted": {"version": "$version", "date": {"\$date": "2026-01-01T00:00:00.000Z"}},
 "uploadDisclosureAcknowledged": true}
JSON

# A 20 s test pattern, its torrent and a seeder on 127.0.0.1.
mkdir -p "$scratch/seed"
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 20 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$scratch/seed/clip.mp4" || fail "ffmpeg"
"$tools/kestrin-mktorrent" --mode v1 --piece-size 65536 "$scratch/seed/clip.mp4" "$scratch/clip.torrent" \
  || fail "kestrin-mktorrent"
"$tools/kestrin-seed" --torrent "$scratch/clip.torrent" --data "$scratch/seed" > "$scratch/seed.out" 2> "$scratch/seed.log" &
pids+=($!)
wait_for 60 grep -q '^[0-9]' "$scratch/seed.out" || fail "the seeder did not start"
port=$(head -n 1 "$scratch/seed.out")

# The v1 info hash: SHA-1 of the bencoded info dictionary, the last value.
offset=$(grep -obUa '4:infod' "$scratch/clip.torrent" | head -n 1 | cut -d: -f1)
size=$(stat -c %s "$scratch/clip.torrent")
start=$((offset + 6))
hash=$(tail -c +$((start + 1)) "$scratch/clip.torrent" | head -c $((size - start - 1)) | sha1sum | cut -d' ' -f1)
magnet="magnet:?xt=urn:btih:$hash&dn=clip.mp4"

# Kestrin's desktop entry, as the install writes it, for this build.
sed -e "s|@KESTRIN_EXEC@|$kestrin|" -e "s|@KESTRIN_TRY_EXEC@|$kestrin|" \
  "$source/Resources/desktop/com.tarrow.Kestrin.desktop.in" > "$XDG_DATA_HOME/applications/com.tarrow.Kestrin.desktop"
desktop-file-validate "$XDG_DATA_HOME/applications/com.tarrow.Kestrin.desktop" || fail "desktop-file-validate"
xdg-mime default com.tarrow.Kestrin.desktop x-scheme-handler/magnet
[ "$(xdg-mime query default x-scheme-handler/magnet)" = com.tarrow.Kestrin.desktop ] || fail "magnet handler"

# A private X server.
exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset > "$scratch/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q '[0-9]' "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"

"$kestrin" --swarm-loopback-peers "$port" > "$scratch/kestrin.log" 2>&1 &
kestrin_pid=$!
pids+=($kestrin_pid)
wait_for 30 xdotool search --name '^Kestrin$' > /dev/null || fail "no main window"

timeout 60 xdg-open "$magnet" || fail "xdg-open exited with $?"

# Playing: the window title turns to the file's name; one file in the
# torrent, so a chooser (if shown) only needs Return.
if ! wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null; then
  if window=$(xdotool search --name '^Kestrin' | head -n 1); then
    xdotool windowfocus --sync "$window" key Return || true
  fi
  wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null || fail "the clip did not start playing"
fi
window=$(xdotool search --name '^clip\.mp4$' | head -n 1)
sleep 4
mkdir -p "$shots"
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root "$scratch/root.png" || fail "screenshot"
convert "$scratch/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/end_to_end_playing.png"
# The middle of the video area: the test pattern is far from black.
mean=$(convert "$shots/end_to_end_playing.png" -gravity center -crop 50%x50%+0+0 +repage -colorspace gray \
  -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }' || fail "the video area is black (mean $mean)"

xdotool windowfocus --sync "$window" key ctrl+q || true
status=0
for _ in $(seq 1 60); do
  kill -0 "$kestrin_pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$kestrin_pid" 2>/dev/null && fail "kestrin still runs 30 s after Ctrl+Q"
wait "$kestrin_pid" || status=$?
[ "$status" -eq 0 ] || fail "kestrin exited with $status"
sessions="$XDG_CACHE_HOME/com.tarrow.Kestrin/sessions"
if [ -d "$sessions" ] && [ -n "$(ls -A "$sessions")" ]; then
  fail "session folders left: $(ls -A "$sessions")"
fi
echo "end to end: ok"
