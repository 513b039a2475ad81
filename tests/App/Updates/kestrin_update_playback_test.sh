#!/usr/bin/env bash
# Updates around playback, on a private X server: a cmake --install tree
# holding the real program with a test's update configuration
# (kestrin-update-host), a newer release of it packed by kestrin-release and
# served with its feed on 127.0.0.1, a seeded clip playing. The scheduled
# check falls during playback, and each scenario starts from a fresh copy of
# the install:
#  1. "Stop and Install": the update is withheld while the clip plays
#     ("Update Available…" and the menu's dot), then chosen; the session is
#     torn down (its folder gone), the tree swapped, the process ends with 0,
#     and the relaunch helper starts the new tree without arguments; it takes
#     the update-resume handoff and plays the same file on from the saved
#     position;
#  2. "Later": the update is staged; the next quit swaps at exit and starts
#     nothing;
#  3. a teardown that cannot finish (--cleanup-delay 30): "Update Not
#     Installed", the install unchanged, the program still running.
# Usage: kestrin_update_playback_test.sh <kestrin-update-host> <update-feed-server> <cmake>
#          <build dir> <tools dir> <source dir> <screenshot dir>
set -euo pipefail
host_program=$1
feed_server=$2
cmake=$3
build=$4
tools=$5
source "$6/tests/support/kestrin_xvfb.sh"
shots=$7
mkdir -p "$shots"

# The install (with the host beside the program) and its next release.
pristine="$scratch/pristine/Kestrin"
# Stripped, and packed at xz level 0 below: a release of unstripped
# binaries at the default level takes some 40 s to pack.
"$cmake" --install "$build" --prefix "$pristine" --strip > "$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }
cp "$host_program" "$pristine/bin/kestrin-update-host"
strip "$pristine/bin/kestrin-update-host"
old_build=$(sed -n 's/.*"CFBundleVersion": *"\([0-9]*\)".*/\1/p' "$pristine/share/kestrin/Info.json")
[ -n "$old_build" ] || fail "no build in Info.json"
mkdir -p "$scratch/release"
cp -a "$pristine" "$scratch/release/"
release="$scratch/release/Kestrin"
sed -i "s/\"CFBundleVersion\": *\"$old_build\"/\"CFBundleVersion\": \"$((old_build + 1))\"/" "$release/share/kestrin/Info.json"
echo new > "$release/share/kestrin/new-release"

openssl genpkey -algorithm ed25519 -out "$scratch/release.pem" 2> /dev/null || fail "openssl genpkey"
public_key=$(openssl pkey -in "$scratch/release.pem" -pubout -outform DER | tail -c 32 | base64)

coproc FEED { exec "$feed_server" 2> "$scratch/feed.log"; } # exec: FEED_PID is the server
pids+=($FEED_PID)
read -r -t 20 feed_port <&"${FEED[0]}" || fail "the feed server did not start"
"$tools/kestrin-release" --tree "$release" --key "$scratch/release.pem" --channel test --serial 5 \
  --url "http://127.0.0.1:$feed_port/Kestrin.tar.xz" --archive "$scratch/Kestrin.tar.xz" --feed "$scratch/feed.json" --compression-level 0 \
  > "$scratch/release.log" 2>&1 || { cat "$scratch/release.log"; fail "kestrin-release"; }
for served in "/Kestrin.tar.xz $scratch/Kestrin.tar.xz" "/feed.json $scratch/feed.json"; do
  echo "$served" >&"${FEED[1]}"
  read -r -t 20 answer <&"${FEED[0]}" || fail "the feed server did not take $served"
done

install="$scratch/opt/Kestrin"
report="$scratch/report.jsonl"
xvfb_begin "$pristine/bin/kestrin-update-host" "$tools"
kestrin="$install/bin/kestrin-update-host"
prefs="$XDG_CONFIG_HOME/com.tarrow.Kestrin/preferences.json"
agreement_prefs=$(cat "$prefs")
# The scheduled check falls check_delay seconds after the start, while the
# clip plays: later in sanitized builds, whose program starts and plays slower.
check_delay=$((25 * time_scale))
xvfb_seed_clip $((60 * time_scale))
xvfb_start_display

# A fresh install and user.
# $1: the install alert's answer.
fresh() {
  # No resume position from an earlier scenario: each plays from the start.
  rm -rf "$scratch/opt" "$XDG_CACHE_HOME/com.tarrow.Kestrin" "$XDG_DATA_HOME/com.tarrow.Kestrin" "$report"
  mkdir -p "$scratch/opt"
  cp -a "$pristine" "$scratch/opt/"
  local last
  last=$(date -u -d "-$((86400 - check_delay)) seconds" +%Y-%m-%dT%H:%M:%S.000Z)
  echo "$agreement_prefs" | sed '$ s/}$//' > "$prefs"
  cat >> "$prefs" <<JSON
 , "KestrinUpdaterAutomaticChecks": true, "KestrinUpdaterAutomaticDownloads": false,
 "KestrinUpdaterHasLaunchedBefore": true, "KestrinUpdaterLastCheckDate": {"\$date": "$last"}}
JSON
  cat > "$scratch/host.json" <<JSON
{"info": {"KestrinUpdateChannel": "test", "KestrinUpdateFeedURL": "http://127.0.0.1:$feed_port/feed.json",
          "KestrinUpdatePublicKey": "$public_key"},
 "install": "$1", "chooseUpdateAvailable": true, "report": "$report",
 "quietLog": "$scratch/kestrin-relaunched.log"}
JSON
  export KESTRIN_UPDATE_HOST="$scratch/host.json"
}

report_lines() { if [ -f "$report" ]; then wc -l < "$report"; else echo 0; fi; }
# Conditions for wait_for: each call reads the state anew (an argument like
# "$(report_lines)" would be read once, before the first try).
relaunch_reported() { [ "$(report_lines)" -ge 2 ]; }
no_leftovers() { [ -z "$(ls -A "$scratch/opt" | grep -v '^Kestrin$')" ]; }
installed_build() { sed -n 's/.*"CFBundleVersion": *"\([0-9]*\)".*/\1/p' "$install/share/kestrin/Info.json"; }

# Waits for the withheld update and its reminder, shot while shown.
# $1: the screenshot's name, empty for none.
wait_withheld() {
  wait_for 90 grep -q 'update host: offered Update Available' "$log" || fail "no Update Available… during playback"
  grep -q 'withheld: a session is active' "$log" || fail "the update was not withheld"
  if grep -n 'update host: install alert\|Kestrin Updater: installed' "$log" | head -n 1 | grep -q .; then
    fail "the update went ahead before it was chosen"
  fi
  if [ -n "$1" ]; then
    # The application menu open on the item with its dot.
    xdotool mousemove --window "$window" 30 9 click 1 || true
    sleep 0.5
    import -window root "$shots/$1" || true
    xdotool key Escape || true
  fi
}

echo "== 1. Stop and Install during playback"
fresh stopAndInstall
xvfb_play
wait_withheld update-available-reminder.png
# The playing session's folder; the relaunched program makes one of its own
# as soon as it resumes, which may be before this script looks again.
playing_sessions=$(ls -A "$sessions")
[ -n "$playing_sessions" ] || fail "no session folder while the clip plays"
wait_for 60 grep -q 'update host: install alert' "$log" || fail "no install alert"
first=$kestrin_pid
xvfb_wait_exit "$first" 90 || fail "the program did not end for the install"
[ "$status" -eq 0 ] || fail "exit status $status after the install"
grep -q 'installing: session stopped' "$log" || fail "no ordered teardown before the install"
for session in $playing_sessions; do
  [ ! -e "$sessions/$session" ] || fail "session folder left by the installing program: $session"
done
if [ "$(xvfb_session_count)" -ne 0 ]; then
  echo "the relaunched program's session folder is already there: $(ls -A "$sessions")"
fi
[ "$(installed_build)" = "$((old_build + 1))" ] || fail "the install was not swapped"
before=$(xvfb_saved_position)
echo "position at the install: $before ms"
[ "$before" -ge 5000 ] || fail "no position saved at the install ($before ms)"
wait_for 60 relaunch_reported || fail "no relaunch into the new tree: $(cat "$report" 2>&1)"
wait_for 60 xdotool search --name '^clip\.mp4$' > /dev/null || fail "the relaunched program does not play the file"
window=$(xdotool search --name '^clip\.mp4$' | head -n 1)
relaunched=$(xdotool getwindowpid "$window")
extra_pids=$relaunched
tail -n 1 "$report" | grep -q "\"build\":$((old_build + 1))" || fail "the relaunched program is not the new one: $(tail -n 1 "$report")"
# Started without arguments: what it plays came from the update-resume handoff.
tail -n 1 "$report" | grep -q '"arguments":\["[^"]*"\]' || fail "the relaunch carried arguments: $(tail -n 1 "$report")"
relaunch_dir="$XDG_CACHE_HOME/com.tarrow.Kestrin/Relaunch"
[ ! -d "$relaunch_dir" ] || [ -z "$(ls -A "$relaunch_dir")" ] || fail "handoffs left: $(ls -A "$relaunch_dir")"
# The relaunched program's first checkpoint comes about a second into its
# playing and replaces the file's saved position: past the one saved at the
# install if it played on from there, near 0 had it started over.
wait_for 60 xvfb_saved_other_than "$before" || fail "the relaunched program saved no position"
after=$(xvfb_saved_position)
echo "position after resuming: $after ms"
[ "$after" -gt "$before" ] || fail "the relaunched program does not play on from $before ms (saved: $after ms)"
xvfb_shot "$window" "$shots/update-relaunched-playing.png" || true
kill -TERM "$relaunched"
wait_for 30 bash -c "! kill -0 $relaunched 2>/dev/null" || fail "the relaunched program did not quit"
wait_for 30 no_leftovers || fail "leftovers beside the install: $(ls -A "$scratch/opt")"

echo "== 2. Later, then quit"
fresh later
xvfb_play
wait_withheld ""
wait_for 60 grep -q 'update host: install alert' "$log" || fail "no install alert"
wait_for 90 grep -q 'Kestrin Updater: staged' "$log" || fail "the update was not staged"
[ "$(installed_build)" = "$old_build" ] || fail "the install changed before the quit"
xdotool windowfocus --sync "$window" key ctrl+q || true
xvfb_wait_exit "$kestrin_pid" 60 || fail "the program did not quit"
[ "$status" -eq 0 ] || fail "exit status $status at the quit"
[ "$(installed_build)" = "$((old_build + 1))" ] || fail "the quit did not install the staged update"
sleep 3
[ "$(report_lines)" -eq 1 ] || fail "an install at quit relaunched"

echo "== 3. A teardown that cannot finish"
fresh stopAndInstall
xvfb_play --cleanup-delay 30
wait_withheld ""
wait_for 60 grep -q 'update host: install alert' "$log" || fail "no install alert"
wait_for 60 grep -q 'update host: Update Not Installed' "$log" || fail "no Update Not Installed"
grep -q 'install deferred: teardown did not finish safely' "$log" || fail "the install was not deferred"
[ "$(installed_build)" = "$old_build" ] || fail "the install changed after an unsafe teardown"
[ ! -e "$install/share/kestrin/new-release" ] || fail "the new release is in place"
kill -0 "$kestrin_pid" 2>/dev/null || fail "the program ended"
kill -KILL "$kestrin_pid"
echo "updates around playback: ok"
