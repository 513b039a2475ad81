#!/usr/bin/env bash
# Full screen of the real program under a window manager (openbox) on a
# private X server, a seeded clip playing. Windowed, the window manager's
# frame stays and the menu bar shows above the video; Ctrl+F makes the
# window cover the screen with no frame, and the window's top rows hold no
# menu bar ("Kestrin File Help" was a light strip across the video): only
# the video and the player's own controls, which fade after 3 s. Esc brings
# the window and its menu bar back. Light and dark appearance, at pixel
# ratio 1 and 2; screenshots of each state.
# Usage: kestrin_fullscreen_test.sh <kestrin> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
source "$3/tests/support/kestrin_xvfb.sh"
shots=$4
mkdir -p "$shots"
xvfb_begin "$1" "$2"
xvfb_seed_clip 90
xvfb_start_display
export QT_LOGGING_RULES="com.tarrow.Kestrin.player.debug=true"

# The program's folders are private to the test; openbox reads its own
# configuration from the system's.
XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share openbox --sm-disable > "$scratch/openbox.log" 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_for 20 wm_running || fail "openbox did not start"

# The window manager's frame around window $1: "left, right, top, bottom".
frame() { xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p'; }
has_frame() { local f; f=$(frame "$1"); [ -n "$f" ] && [ "$f" != "0, 0, 0, 0" ]; }
no_frame() { local f; f=$(frame "$1"); [ -z "$f" ] || [ "$f" = "0, 0, 0, 0" ]; }
# The program's windows of that name, with their frames (for failures).
windows() {
  local w
  for w in $(xdotool search --name '^clip\.mp4$'); do
    echo "$w [$(frame "$w")] $(xprop -id "$w" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p')"
  done | tr '\n' ';'
}
width_of() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^WIDTH=//p'; }
covers_screen() { [ "$(width_of "$window")" -ge 1280 ] && no_frame "$window"; }
# The window's own picture (the shared step crops the root at a position
# that, under a window manager, is the frame's).
shot() { import -window "$1" "$2"; }
# The brightest and the mean level (0 to 1) of the strip $2 (ImageMagick
# geometry) of the picture $1.
brightest() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:maxima]' info:; }
mean_of() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:mean]' info:; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# Where a menu bar would be: the top 20 rows of the window's left quarter
# (the title is centred, the status chip sits on the right).
strip() { local w; w=$(identify -format '%w' "$1"); echo "$((w / 4))x20+0+0"; }

run() {
  local look=$1 ratio=$2 suffix shot
  suffix="${look}$([ "$ratio" = 2 ] && echo _ratio2 || true)"
  echo "== $look, pixel ratio $ratio"
  appearance "$look"
  QT_SCALE_FACTOR=$ratio xvfb_play
  # The mapped one: Qt keeps an unmapped window of the same name.
  window=$(xdotool search --onlyvisible --name '^clip\.mp4$' | head -n 1)
  [ -n "$window" ] || fail "no visible player window"
  xvfb_wait_position 1500 60 || fail "the clip did not play"

  # Windowed: the frame stays, the menu bar shows.
  wait_for 10 has_frame "$window" || fail "no window-manager frame around the window ($(windows)) $(tail -n 5 "$scratch/openbox.log")"
  xdotool mousemove --window "$window" 200 200
  sleep 0.5
  shot="$shots/fullscreen_windowed_$suffix.png"
  shot "$window" "$shot" || fail "screenshot"
  if [ "$look" = light ]; then
    # The test can see a menu bar: a light strip at the top.
    below 0.6 "$(mean_of "$shot" "$(strip "$shot")")" || fail "no light menu bar in the windowed window"
  fi

  # Full screen: the window covers the screen, no frame, no menu bar.
  xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+f || true
  wait_for 10 covers_screen || fail "Ctrl+F: the window did not cover the screen"
  wait_for 10 grep -q "full screen on" "$log" || fail "Ctrl+F: no full screen logged"
  wait_for 10 no_frame "$window" || fail "a frame stayed in full screen ($(frame "$window"))"
  xdotool mousemove --window "$window" 300 300
  sleep 0.8
  shot="$shots/fullscreen_controls_$suffix.png"
  shot "$window" "$shot" || fail "screenshot"
  [ "$(identify -format '%wx%h' "$shot")" = 1280x800 ] || fail "the full-screen shot is $(identify -format '%wx%h' "$shot")"
  below "$(brightest "$shot" "$(strip "$shot")")" 0.25 \
    || fail "something light in the full-screen window's top rows: a menu bar? (brightest $(brightest "$shot" "$(strip "$shot")"))"

  # Without activity the controls fade: the video alone.
  sleep 4.5
  shot="$shots/fullscreen_video_$suffix.png"
  shot "$window" "$shot" || fail "screenshot"
  below "$(brightest "$shot" "$(strip "$shot")")" 0.25 || fail "something light in the top rows with the controls hidden"

  # Esc leaves full screen: the frame and the menu bar come back.
  xdotool windowfocus --sync "$window" key --clearmodifiers Escape || true
  wait_for 10 has_frame "$window" || fail "Esc: no frame after full screen"
  wait_for 10 grep -q "full screen off" "$log" || fail "Esc: full screen not left"
  if [ "$look" = light ]; then
    sleep 0.5
    shot="$scratch/after.png"
    shot "$window" "$shot" || fail "screenshot"
    below 0.6 "$(mean_of "$shot" "$(strip "$shot")")" || fail "the menu bar did not come back"
  fi

  xdotool windowfocus --sync "$window" key ctrl+q || true
  xvfb_wait_exit "$kestrin_pid" 30 || fail "kestrin still runs 30 s after Ctrl+Q"
  # Each run starts from the default window size.
  rm -f "$XDG_STATE_HOME/com.tarrow.Kestrin/main-window.json"
}

run light 1
run dark 1
run light 2
run dark 2
echo "PASS"
