# Shared steps of the tests that drive the real program on a private X
# server. Source it, then call, in order:
#   xvfb_begin <kestrin> <tools dir>     fresh XDG folders, the agreement accepted
#   xvfb_seed_clip <seconds> [audio]     a test clip, its torrent, a seeder on 127.0.0.1
#   xvfb_start_display                   Xvfb; sets DISPLAY
#   xvfb_start_window_manager            openbox (optional)
#   xvfb_play [kestrin options…]         kestrin playing the clip; sets kestrin_pid, window
# Every process started here is ended by the EXIT trap.
set -euo pipefail

scratch=$(mktemp -d)
# Sanitized builds run several times slower: ctest sets KESTRIN_TEST_TIME_SCALE
# there, and the bounds on waits below are multiplied by it.
time_scale=${KESTRIN_TEST_TIME_SCALE:-1}
pids=()
xvfb_cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A relaunched instance is no child of this shell.
  [ -n "${extra_pids:-}" ] && for pid in $extra_pids; do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap xvfb_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  # KESTRIN_TEST_KEEP_LOGS=<folder>: every log of the run is copied there.
  [ -n "${KESTRIN_TEST_KEEP_LOGS:-}" ] && cp "$scratch"/*.log "$KESTRIN_TEST_KEEP_LOGS/" 2>/dev/null
  for log in "$scratch"/kestrin*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed. The command's
# words are expanded once, by the caller: a condition on changing state
# ("$(…)" in it) belongs in a function or in bash -c.
# The bound is multiplied by time_scale.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds * time_scale))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.25
  done
}

xvfb_begin() {
  kestrin=$1
  tools=$2
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
  export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_DIRS="$scratch/none" XDG_CONFIG_DIRS="$scratch/none"
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID QT_QPA_PLATFORM LANGUAGE
  export LANG=C.UTF-8 LC_ALL=C.UTF-8 KESTRIN_SILENT=1
  mkdir -p "$HOME" "$XDG_CONFIG_HOME/com.tarrow.Kestrin" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_DATA_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  sessions="$XDG_CACHE_HOME/com.tarrow.Kestrin/sessions"
  # The bundled agreement accepted, the upload notice seen.
  local licenses version
  licenses="$(dirname "$kestrin")/../share/kestrin/Licenses/licenses.json"
  version=$(grep -A8 '"kestrin-agreement"' "$licenses" | sed -n 's/.*"version" : "\([^"]*\)".*/\1/p' | head -n 1)
  [ -n "$version" ] || fail "no agreement version in $licenses"
  cat > "$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json" <<JSON
{"licenseAccepted": {"version": "$version", "date": {"\$date": "2026-01-01T00:00:00.000Z"}},
 "uploadDisclosureAcknowledged": true}
JSON
}

# $2 "audio": the clip has a sine tone too.
xvfb_seed_clip() {
  local seconds=$1 audio=()
  [ "${2:-}" = audio ] && audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000" -c:a aac -shortest)
  mkdir -p "$scratch/seed"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=480x270:rate=25 "${audio[@]:0:4}" -t "$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "${audio[@]:4}" "$scratch/seed/clip.mp4" || fail "ffmpeg"
  "$tools/kestrin-mktorrent" --mode v1 --piece-size 65536 "$scratch/seed/clip.mp4" "$scratch/clip.torrent" \
    || fail "kestrin-mktorrent"
  "$tools/kestrin-seed" --torrent "$scratch/clip.torrent" --data "$scratch/seed" > "$scratch/seed.out" 2> "$scratch/seed.log" &
  pids+=($!)
  wait_for 60 grep -q '^[0-9]' "$scratch/seed.out" || fail "the seeder did not start"
  port=$(head -n 1 "$scratch/seed.out")
}

xvfb_start_display() {
  exec 3> "$scratch/display"
  # -noreset: without it the server resets when its last client leaves, and
  # the next program started in that moment cannot connect.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset > "$scratch/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q '[0-9]' "$scratch/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$scratch/display")"
}

# Openbox as the window manager, with Debian's default configuration: the
# windows get its frames, title bars and close buttons, and a close is the
# WM_DELETE_WINDOW message a user's click sends. Call after
# xvfb_start_display.
xvfb_start_window_manager() {
  XDG_DATA_DIRS=/usr/share openbox --config-file /etc/xdg/openbox/rc.xml > "$scratch/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 20 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"
}

# Clicks the close button in the title bar openbox drew around window $1
# (the title bar's right end: the layout is "NLIMC", close last).
xvfb_click_close_button() {
  local extents left right top x y width
  # The frame's left, right, top and bottom widths.
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  [ -n "$extents" ] || return 1
  IFS=, read -r left right top _ <<< "$extents"
  [ "$top" -gt 0 ] || return 1
  x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
  width=$(xwininfo -id "$1" | sed -n 's/.*Width: *//p')
  # The close button: 10 px in from the frame's right edge, half way down
  # the title bar.
  xdotool mousemove --sync $((x + width + right - 10)) $((y - top / 2)) click 1
}

# The n-th run's log is kestrin<n>.log.
runs=0
xvfb_start() {
  runs=$((runs + 1))
  log="$scratch/kestrin$runs.log"
  "$kestrin" "$@" > "$log" 2>&1 &
  kestrin_pid=$!
  pids+=($kestrin_pid)
}

# Starts kestrin on the clip's torrent with the seeder as its only peer and
# waits until the window carries the file's name (a chooser, if any, only
# needs Return: one file).
xvfb_play() {
  xvfb_start --swarm-loopback-peers "$port" "$@" "$scratch/clip.torrent"
  xvfb_wait_playing
}

xvfb_wait_playing() {
  if ! wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null; then
    local chooser
    if chooser=$(xdotool search --name '^Kestrin' | head -n 1); then
      xdotool windowfocus --sync "$chooser" key Return || true
    fi
    wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null || fail "the clip did not start playing"
  fi
  window=$(xdotool search --name '^clip\.mp4$' | head -n 1)
}

# Saves window $1's area of the screen as $2.
xvfb_shot() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$1") || return 1
  eval "$geometry"
  import -window root "$scratch/root.png" || return 1
  convert "$scratch/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# Waits up to $2 seconds for pid $1 to end; its exit status in `status`.
xvfb_wait_exit() {
  local pid=$1 seconds=$2
  wait_for "$seconds" bash -c "! kill -0 $pid 2>/dev/null" || return 1
  status=0
  wait "$pid" || status=$?
}

# The largest saved position (ms) in the playback history, 0 without one.
xvfb_saved_position() {
  local value
  value=$({ grep -rhoa '"positionMs": *[0-9]*' "$XDG_DATA_HOME" 2>/dev/null || true; } \
    | grep -o '[0-9]*$' | sort -n | tail -n 1)
  echo "${value:-0}"
}

# Whether the saved position is no longer $1 (ms): a new checkpoint came.
xvfb_saved_other_than() { [ "$(xvfb_saved_position)" -ne "$1" ]; }

xvfb_session_count() {
  if [ -d "$sessions" ]; then ls -A "$sessions" | wc -l; else echo 0; fi
}

xvfb_no_sessions() { [ "$(xvfb_session_count)" -eq 0 ]; }

# Waits up to $2 seconds (30 by default) until the clip has played to $1 ms;
# the position comes from the log line of a harmless key (volume up).
xvfb_wait_position() {
  local target=$1 deadline=$((SECONDS + ${2:-30} * time_scale)) position
  while [ $SECONDS -lt $deadline ]; do
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+Up || true
    sleep 0.5
    position=$(grep " key volumeUp:" "$log" | tail -n 1 | sed -n 's/.* position \([0-9-]*\).*/\1/p')
    [ "${position:-0}" -ge "$target" ] && return 0
  done
  return 1
}

# Sets the appearance ("light" or "dark") the next start reads.
appearance() {
  local file="$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json"
  jq --arg a "$1" '.appearance = $a' "$file" > "$file.new" && mv "$file.new" "$file"
}

# The share (0 to 1) of the pixels of region $2 of picture $1 that are the
# player cards' prominent button blue (#0a84ff).
blue_share() {
  convert "$1" -crop "$2" +repage -fuzz 12% -fill '#ff00ff' -opaque '#0a84ff' \
    -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' -colorspace gray -format '%[fx:mean]' info:
}

# Whether number $1 is above number $2.
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
