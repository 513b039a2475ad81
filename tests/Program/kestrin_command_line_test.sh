#!/usr/bin/env bash
# The real program's terminal answers: "--help", "-h" and "--version" print
# the usage or the version and exit 0 without a window or the instance
# channel (there is no display to open one: a window would fail the run);
# after "--" the same word is an input, not an option.
# Usage: kestrin_command_line_test.sh <kestrin> <project version>
set -euo pipefail
kestrin=$1
expected_version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A private user: a running Kestrin of the user's own is never asked.
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" XDG_STATE_HOME="$scratch/state"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

run() { # <name> <arguments>...: its output in $out, its exit status in $status
  local name=$1; shift
  status=0
  timeout 60 "$kestrin" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
  out=$(cat "$scratch/$name.out")
}

for option in --help -h; do
  run help "$option"
  [ "$status" -eq 0 ] || fail "$option: exit status $status: $(cat "$scratch/help.err")"
  for expected in 'Usage: kestrin [OPTION]... [FILE.torrent | MAGNET-LINK]' 'magnet:?xt=urn:btih:' \
                  '--swarm-loopback-peers PORTS' '--swarm-loopback-dht' '--silent' '--version'; do
    grep -qF -- "$expected" <<<"$out" || fail "$option: the usage names no \"$expected\":
$out"
  done
done
[ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] || fail "--help made the instance channel: $(ls -A "$XDG_RUNTIME_DIR")"
[ -z "$(ls -A "$XDG_CONFIG_HOME" 2>/dev/null)" ] || fail "--help wrote settings"

run version --version
[ "$status" -eq 0 ] || fail "--version: exit status $status: $(cat "$scratch/version.err")"
head -n 1 <<<"$out" | grep -qE "^Kestrin ${expected_version//./\\.} \([0-9]+\)$" \
  || fail "--version prints \"$(head -n 1 <<<"$out")\", not Kestrin $expected_version (build)"
grep -qE '^revision ([0-9a-f]{40}(-dirty)?|unknown)$' <<<"$out" || fail "--version names no revision:
$out"

# The first of the two options answers; an input before them changes nothing.
run both --version --help
[ "$status" -eq 0 ] && grep -q '^Kestrin ' <<<"$out" && ! grep -q 'Usage:' <<<"$out" \
  || fail "--version --help: status $status, output: $out"
run input "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567" --help
[ "$status" -eq 0 ] && grep -q 'Usage:' <<<"$out" || fail "a link before --help: status $status"

# After "--", "--help" names a file to open: the program goes on to open its
# window, which fails here without a display.
run separated -- --help
[ "$status" -ne 0 ] || fail "-- --help exited 0"
! grep -q 'Usage:' <<<"$out" || fail "-- --help printed the usage"
echo "command line: help and version answered"
