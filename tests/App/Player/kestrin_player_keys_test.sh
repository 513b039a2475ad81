#!/usr/bin/env bash
# The real program driven by keys alone on a private X server: a torrent of
# two clips and a text file in nested folders, seeded by kestrin-seed on
# 127.0.0.1, opened by a second launch. Space pauses (the picture stops) and
# resumes, → lands 10 s later, Ctrl+Up/Down step the volume by 5, M mutes and
# unmutes, Ctrl+F and Esc enter and leave full screen, Ctrl+Shift+P, ↓ and
# Space play the other clip (its picture is not black), and Ctrl+. in full
# screen returns to the chooser with the window normal and the session
# folder gone. The player's debug log tells what each key found; no window
# manager runs here, so full screen is the window state the program logs.
# Screenshots in light and dark.
# Usage: kestrin_player_keys_test.sh <kestrin> <tools dir> <screenshot dir>
set -euo pipefail
kestrin=$1
tools=$2
shots=$3
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
log="$scratch/kestrin.log"
fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$shots/player_keys_failure.png" 2>/dev/null || true
  [ -f "$log" ] && { echo "--- kestrin log" >&2; grep -v ' transfer: ' "$log" | tail -n 40 >&2; }
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.3
  done
}

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_DIRS="$scratch/none" XDG_CONFIG_DIRS="$scratch/none"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORM
export KESTRIN_SILENT=1 QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/com.tarrow.Kestrin" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The bundled agreement accepted, the upload notice seen; $1 the appearance.
licenses="$(dirname "$kestrin")/../share/kestrin/Licenses/licenses.json"
version=$(grep -A8 '"kestrin-agreement"' "$licenses" | sed -n 's/.*"version" : "\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$version" ] || fail "no agreement version in $licenses"
preferences() {
  cat > "$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json" <<JSON
{"licenseAccepted": {"version": "$version", "date": {"\$date": "2026-01-01T00:00:00.000Z"}},
 "uploadDisclosureAcknowledged": true, "appearance": "$1"}
JSON
}

# Two 40 s clips of different pictures and a note, in nested folders.
show="$scratch/seed/Show"
mkdir -p "$show/Season 1" "$show/Extras/Notes"
clip() {
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "$1" -f lavfi -i sine=frequency=440 -t 40 \
    -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest "$2" || fail "ffmpeg $2"
}
clip testsrc2=size=640x360:rate=25 "$show/Season 1/e01.mp4"
clip smptehdbars=size=640x360:rate=25 "$show/Season 1/e02.mp4"
echo "notes" > "$show/Extras/Notes/notes.txt"
"$tools/kestrin-mktorrent" --piece-size 65536 "$show" "$scratch/show.torrent" || fail "kestrin-mktorrent"
"$tools/kestrin-seed" --torrent "$scratch/show.torrent" --data "$scratch/seed" > "$scratch/seed.out" 2> "$scratch/seed.log" &
pids+=($!)
wait_for 60 grep -q '^[0-9]' "$scratch/seed.out" || fail "the seeder did not start"
port=$(head -n 1 "$scratch/seed.out")

exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset > "$scratch/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q '[0-9]' "$scratch/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$scratch/display")"
mkdir -p "$shots"

# The window's picture, or its middle half with "middle".
shoot() {
  local window=$1 out=$2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root "$scratch/root.png" || fail "screenshot"
  convert "$scratch/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
}
middle_mean() {
  convert "$1" -gravity center -crop 50%x50%+0+0 +repage -colorspace gray -format '%[fx:mean]' info:
}
# Differing share of the middle halves of two screenshots.
difference() {
  local a b
  a="$scratch/a.png"; b="$scratch/b.png"
  convert "$1" -gravity center -crop 50%x30%+0+0 +repage "$a"
  convert "$2" -gravity center -crop 50%x30%+0+0 +repage "$b"
  compare -metric AE -fuzz 8% "$a" "$b" null: 2>&1 | cut -d' ' -f1 || true
}
# The last "key <name>:" line's field (position, playing, volume, muted).
key_field() {
  grep " key $1:" "$log" | tail -n 1 | sed -n "s/.* $2 \([0-9-]*\).*/\1/p"
}
keys_logged() { [ "$(grep -c " key $1:" "$log")" -ge "$2" ]; }
press() {
  xdotool windowfocus --sync "$window" key --clearmodifiers "$1" || true
  sleep 0.4
}
# Presses $1 and waits for its $2-th log line.
press_logged() {
  press "$1"
  wait_for 10 keys_logged "$2" "$3" || fail "no log of key $2 after $1"
}
# The program's visible window (the main window; no other is open here).
main_window() { xdotool search --onlyvisible --pid "$kestrin_pid" 2>/dev/null | head -n 1; }
# The window's title matches the pattern $1.
titled() { local w; w=$(main_window); [ -n "$w" ] && [[ "$(xdotool getwindowname "$w")" == $1 ]]; }
# The chooser of the torrent "Show" (no file plays).
choosing() { local w; w=$(main_window); [ -n "$w" ] && [[ "$(xdotool getwindowname "$w")" == "Show — "* ]]; }
# Starts the program, opens the torrent and plays the chooser's preselection,
# which must match $1.
start_kestrin() {
  "$kestrin" --swarm-loopback-peers "$port" >> "$log" 2>&1 &
  kestrin_pid=$!
  pids+=($kestrin_pid)
  wait_for 30 titled Kestrin || fail "no main window"
  "$kestrin" "$scratch/show.torrent" || fail "the second launch exited with $?"
  window=$(main_window)
  sleep 2
  for _ in 1 2 3; do
    titled "$1" && break
    xdotool windowfocus --sync "$window" key Return || true
    wait_for 10 titled "$1" && break
  done
  titled "$1" || fail "$1 did not start (title $(xdotool getwindowname "$window"))"
  sleep 3
}
quit_kestrin() {
  xdotool windowfocus --sync "$window" key ctrl+q || true
  for _ in $(seq 1 60); do
    kill -0 "$kestrin_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -0 "$kestrin_pid" 2>/dev/null && fail "kestrin still runs 30 s after Ctrl+Q"
  local status=0
  wait "$kestrin_pid" || status=$?
  [ "$status" -eq 0 ] || fail "kestrin exited with $status"
}

preferences light
start_kestrin e01.mp4  # the first video
normal_size=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
shoot "$window" "$shots/player_keys_playing_light.png"

# Space pauses: the picture stands still; Space again resumes.
press_logged space playPause 1
[ "$(key_field playPause playing)" = 1 ] || fail "Space found the clip not playing"
sleep 1
shoot "$window" "$scratch/paused1.png"
sleep 1.2
shoot "$window" "$scratch/paused2.png"
[ "$(difference "$scratch/paused1.png" "$scratch/paused2.png")" -lt 50 ] || fail "the picture moved while paused"
press_logged space playPause 2
[ "$(key_field playPause playing)" = 0 ] || fail "the second Space found the clip playing"
sleep 1.2
shoot "$window" "$scratch/playing.png"
[ "$(difference "$scratch/paused2.png" "$scratch/playing.png")" -ge 50 ] || fail "the picture stood still after resuming"

# → lands 10 s later (the next key's log reads the position).
press_logged Right forward 1
before=$(key_field forward position)
sleep 1
press_logged ctrl+Up volumeUp 1
after=$(key_field volumeUp position)
[ $((after - before)) -ge 9500 ] && [ $((after - before)) -le 13000 ] \
  || fail "→ went from $before to $after ms"

# Ctrl+Up and Ctrl+Down step the volume by 5.
volume=$(key_field volumeUp volume)
press_logged ctrl+Down volumeDown 1
[ "$(key_field volumeDown volume)" = "$(( volume < 95 ? volume + 5 : 100 ))" ] || fail "Ctrl+Up from $volume"
press_logged ctrl+Down volumeDown 2
[ "$(key_field volumeDown volume)" = "$(( volume < 95 ? volume : 95 ))" ] || fail "Ctrl+Down"

# M mutes and unmutes.
press_logged m mute 1
[ "$(key_field mute muted)" = 0 ] || fail "muted before M"
press_logged m mute 2
[ "$(key_field mute muted)" = 1 ] || fail "M did not mute"
grep -q "mute button: Unmute" "$log" || fail "the mute button did not turn into Unmute"
press_logged ctrl+Up volumeUp 2
[ "$(key_field volumeUp muted)" = 0 ] || fail "the second M did not unmute"

# Ctrl+F enters full screen, Esc leaves it.
press ctrl+f
wait_for 10 grep -q "full screen on" "$log" || fail "Ctrl+F: no full screen"
shoot "$window" "$shots/player_keys_fullscreen.png"
press Escape
wait_for 10 grep -q "full screen off" "$log" || fail "Esc: still full screen"

# Ctrl+Shift+P, ↓, Space: the other clip plays.
press ctrl+shift+p
wait_for 10 grep -q "key playlist:" "$log" || fail "Ctrl+Shift+P: no playlist"
shoot "$window" "$shots/player_keys_playlist_light.png"
press Down
press space
wait_for 30 titled e02.mp4 || fail "↓ and Space did not play e02.mp4"
sleep 3
shoot "$window" "$shots/player_keys_second_clip.png"
mean=$(middle_mean "$shots/player_keys_second_clip.png")
awk -v m="$mean" 'BEGIN { exit !(m > 0.05) }' || fail "the second clip's picture is black (mean $mean)"

# In full screen, Ctrl+. returns to the chooser with the window normal and
# the session folder gone.
press ctrl+f
full_screen_twice() { [ "$(grep -c 'full screen on' "$log")" -ge 2 ]; }
wait_for 10 full_screen_twice || fail "Ctrl+F: no full screen again"
press ctrl+period
wait_for 30 choosing || fail "Ctrl+. did not return to the chooser (title $(xdotool getwindowname "$(main_window)"))"
wait_for 10 grep -q "playing ended: full screen off" "$log" || fail "the chooser came back in full screen"
[ "$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')" = "$normal_size" ] \
  || fail "the chooser's window is not its normal size"
sessions="$XDG_CACHE_HOME/com.tarrow.Kestrin/sessions"
session_gone() { [ ! -d "$sessions" ] || [ -z "$(ls -A "$sessions")" ]; }
wait_for 20 session_gone || fail "session folders left: $(ls -A "$sessions")"
sleep 0.5
shoot "$window" "$shots/player_keys_chooser_light.png"
quit_kestrin

# Dark: the same clip and its playlist.
preferences dark
start_kestrin 'e0[12].mp4'  # the last one watched
shoot "$window" "$shots/player_keys_playing_dark.png"
press ctrl+shift+p
sleep 0.5
shoot "$window" "$shots/player_keys_playlist_dark.png"
press Escape
press ctrl+period
wait_for 30 choosing || fail "Ctrl+. did not return to the chooser (title $(xdotool getwindowname "$(main_window)"))"
sleep 0.5
shoot "$window" "$shots/player_keys_chooser_dark.png"
quit_kestrin
echo "player keys: ok"
