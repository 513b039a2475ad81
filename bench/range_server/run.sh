#!/bin/bash
# Range server benchmark against nginx serving the same file.
#   bench/range_server/run.sh [SIZE_MIB]      (default 1024, i.e. 1 GiB)
# Needs the built bench (<build>/bench/range_server_bench; KESTRIN_BUILD_DIR
# picks the build directory, default build). Installs nginx from Debian when
# it is missing (needs root or sudo). Everything listens on 127.0.0.1 only.
set -euo pipefail

size_mib="${1:-1024}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${KESTRIN_BUILD_DIR:-$root/build}"
bench="$build/bench/range_server_bench"
[ -x "$bench" ] || { echo "build the benchmark first: $bench" >&2; exit 1; }

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
nginx_bin="$(command -v nginx || true)"
[ -n "$nginx_bin" ] || [ ! -x /usr/sbin/nginx ] || nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
  $sudo_cmd apt-get install -y nginx-light >/dev/null 2>&1 || $sudo_cmd apt-get install -y nginx >/dev/null
  nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
fi

work="$(mktemp -d /tmp/kestrin-range-bench-XXXXXX)"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs"
echo "making a ${size_mib} MiB file..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/media.bin"
# nginx's worker may run as another user.
chmod a+rx "$work" "$work/www"
chmod a+r "$work/www/media.bin"

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
mkdir -p "$work/tmp"
"$nginx_bin" -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do
  (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

"$bench" --file "$work/www/media.bin" --other-url "http://127.0.0.1:$port/media.bin" --other-name nginx
