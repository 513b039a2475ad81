#!/bin/bash
# Peak resident memory of one engine process (tools/kestrin-fetch) streaming
# a 1 GiB torrent of 1 MiB pieces from kestrin-seed on 127.0.0.1 with a
# 64 MiB cache budget: a whole-file read, then a seek pattern across the file.
#   bench/streamer/engine_rss.sh [SIZE_MIB] [BUDGET_MIB]
# KESTRIN_BUILD_DIR picks the build directory (default build).
set -euo pipefail

size_mib="${1:-1024}"
budget_mib="${2:-64}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"
tools="$build/tools"
for t in kestrin-fetch kestrin-seed kestrin-mktorrent; do
  [ -x "$tools/$t" ] || { echo "build the tools first: $tools/$t" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work="$(mktemp -d /tmp/kestrin-engine-rss-XXXXXX)"
seed_pid=""
cleanup() {
  [ -n "$seed_pid" ] && kill "$seed_pid" 2>/dev/null && wait "$seed_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/data/media.bin"
"$tools/kestrin-mktorrent" --piece-size 1048576 --mode v1 "$work/data/media.bin" "$work/media.torrent" >/dev/null
"$tools/kestrin-seed" --torrent "$work/media.torrent" --data "$work/data" > "$work/seed.out" 2>"$work/seed.err" &
seed_pid=$!
for _ in $(seq 1 600); do
  [ -s "$work/seed.out" ] && break
  sleep 0.1
done
port="$(head -1 "$work/seed.out")"
[ -n "$port" ] || { echo "kestrin-seed did not start" >&2; cat "$work/seed.err" >&2; exit 1; }

size=$((size_mib * 1024 * 1024))
budget=$((budget_mib * 1024 * 1024))
measure() {
  local name="$1"; shift
  /usr/bin/time -f "%M" -o "$work/rss" "$tools/kestrin-fetch" --torrent "$work/media.torrent" --peer "$port" \
    --budget "$budget" "$@" > "$work/fetch.out"
  printf '%-34s peak RSS %7.1f MiB\n' "$name" "$(awk '{print $1 / 1024}' "$work/rss")"
}
measure "whole file, ${budget_mib} MiB budget" --range "0:$size"
seeks=()
for at in 55 12 86 31 70 4 95 0; do seeks+=(--range "$((size / 100 * at)):$((4 * 1024 * 1024))"); done
measure "seek pattern, ${budget_mib} MiB budget" --seek-pattern "${seeks[@]}"
echo "target: under 150 MiB; machine load average: $(cut -d' ' -f1-3 /proc/loadavg)"
