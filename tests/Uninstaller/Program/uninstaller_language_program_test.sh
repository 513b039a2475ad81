#!/usr/bin/env bash
# The real uninstaller on a private X server speaks the language chosen in
# Kestrin: with Ukrainian in Kestrin's preferences (and an English system)
# its window opens with the Ukrainian title; with the preferences file a
# link elsewhere, it is not read and the window is English. Ctrl+Q ends it
# with status 0 while nothing is being removed.
# Usage: uninstaller_language_program_test.sh <uninstall-kestrin> <source dir> <screenshot dir>
set -euo pipefail
uninstaller=$1
source "$2/tests/support/kestrin_xvfb.sh"
shots=$3
mkdir -p "$shots"

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_DIRS="$scratch/none" XDG_CONFIG_DIRS="$scratch/none"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION QT_QPA_PLATFORM
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en
mkdir -p "$HOME" "$XDG_CONFIG_HOME/com.tarrow.Kestrin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
preferences="$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json"
xvfb_start_display

# Starts the uninstaller, waits for a window named $1 and saves it as $2;
# Ctrl+Q then ends it.
open_and_quit() {
  local title=$1 shot=$2 window
  "$uninstaller" > "$scratch/kestrin-uninstaller.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_for 30 xdotool search --name "^$title\$" > /dev/null || fail "no window named \"$title\": $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
  window=$(xdotool search --name "^$title\$" | head -n 1)
  sleep 0.5
  xvfb_shot "$window" "$shot" || fail "screenshot $shot"
  xdotool windowfocus --sync "$window" key ctrl+q || true
  xvfb_wait_exit "$pid" 30 || fail "the uninstaller still runs 30 s after Ctrl+Q"
  [ "$status" -eq 0 ] || fail "exit status $status"
}

printf '{"AppleLanguages": ["uk"], "appLanguage": "uk"}\n' > "$preferences"
open_and_quit "Видалити Kestrin" "$shots/uninstaller-program-uk.png"
[ -f "$preferences" ] || fail "the review removed the preferences"

# A link at the preferences file is not followed.
mv "$preferences" "$scratch/elsewhere.json"
ln -s "$scratch/elsewhere.json" "$preferences"
open_and_quit "Uninstall Kestrin" "$shots/uninstaller-program-link-en.png"
echo "uninstaller: the window follows Kestrin's language"
