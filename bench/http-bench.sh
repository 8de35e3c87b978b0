#!/usr/bin/env bash
# Requests per second of mivo (build/mivo serving a directory of static
# files) against nginx, both on loopback with one worker, sendfile and
# "Connection: close".
# The root also holds a page source that writes 200 outputs (built once
# before the rows), so that each static file is asked for as on a site whose
# pages write pages: mivo must tell that it is no output.
# Each row is measured in several rounds, the servers taking turns, and the
# median of the rounds is shown. The last row asks for random 64 KiB ranges
# of a 100 MiB file (206 answers). With MIVO_BASELINE naming an earlier
# binary, it serves the same root in the same turns, in a column of its own.
# Usage: [MIVO_BASELINE=other/mivo] bench/http-bench.sh [seconds per run] [rounds]
#        (needs wrk, nginx, a built mivo)
set -euo pipefail

duration=${1:-10}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
mivo=${MIVO_BINARY:-$here/../build/mivo}
work=$(mktemp -d -t mivo-http-bench.XXXXXX)
chmod 755 "$work"
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Servers on CPU 0, load generator on the others, when the machine allows.
pin_server=() pin_client=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  pin_server=(taskset -c 0)
  pin_client=(taskset -c "1-$(($(nproc) - 1))")
fi

mkdir -p "$work/root" "$work/nginx/logs"
head -c 1024 /dev/urandom >"$work/root/1k.bin"
head -c 1048576 /dev/urandom >"$work/root/1m.bin"
head -c 104857600 /dev/urandom >"$work/root/100m.bin"
cat >"$work/root/tags.lisp" <<'LISP'
(dotimes (i 200) (write-page (format nil "tags/t~d.html" i) (html (body (p "A tag page.")))))
(echo (html (body (p "The tags."))))
LISP

# Random aligned 64 KiB ranges of the 100 MiB file, one per request.
cat >"$work/range.lua" <<'LUA'
local chunks = 104857600 / 65536
request = function()
  local headers = {}
  for name, value in pairs(wrk.headers) do headers[name] = value end
  local first = math.random(0, chunks - 1) * 65536
  headers["Range"] = "bytes=" .. first .. "-" .. (first + 65535)
  return wrk.format(nil, nil, headers)
end
LUA

[ -x "$mivo" ] || { echo "no mivo at $mivo: build it first (cmake --build build)" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_until_listening() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/1k.bin" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  exit 1
}

started_port=
start_mivo() {  # binary name: a mivo serving the root from its own start-up directory, on started_port
  local port
  port=$(free_port)
  started_port=$port
  mkdir -p "$work/$2"
  cat >"$work/$2/conf.lisp" <<CONF
(in-package "MIVO")
(defparameter *document-root* "$work/root/")
(defparameter *server-address* #(127 0 0 1))
(defparameter *server-port* $port)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* "deps")
(defparameter *exclude-file-name* "exclude")
CONF
  (cd "$work/$2" && exec "${pin_server[@]}" "$1" </dev/null >"$work/$2.log" 2>&1) &
  server_pids+=($!)
}

start_mivo "$mivo" mivo
mivo_port=$started_port
baseline_port=
if [ -n "${MIVO_BASELINE:-}" ]; then
  [ -x "$MIVO_BASELINE" ] || { echo "no mivo at $MIVO_BASELINE" >&2; exit 1; }
  start_mivo "$MIVO_BASELINE" baseline
  baseline_port=$started_port
fi

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=511;
    root $work/root;
  }
}
CONF
"${pin_server[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
server_pids+=($!)

wait_until_listening "$mivo_port"
wait_until_listening "$nginx_port"
[ -z "$baseline_port" ] || wait_until_listening "$baseline_port"
# The page that writes the outputs, built once (each mivo records it in its
# own dependency file).
curl -s -o /dev/null "http://127.0.0.1:$mivo_port/tags.html"
[ -z "$baseline_port" ] || curl -s -o /dev/null "http://127.0.0.1:$baseline_port/tags.html"
[ -f "$work/root/tags/t199.html" ] || { echo "the page that writes outputs did not build" >&2; exit 1; }

requests_per_second() {  # port file connections [wrk script]
  local threads=$(($3 < 4 ? $3 : 4))
  local script=()
  [ -n "${4:-}" ] && script=(-s "$4")
  "${pin_client[@]}" wrk -t"$threads" -c"$3" -d"${duration}s" -H 'Connection: close' "${script[@]}" \
    "http://127.0.0.1:$1/$2" | awk '/^Requests\/sec:/ { print $2 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure_row() {  # label file connections [wrk script]
  local mivo_runs=() baseline_runs=() nginx_runs=()
  for _ in $(seq "$rounds"); do
    mivo_runs+=("$(requests_per_second "$mivo_port" "$2" "$3" "${4:-}")")
    [ -z "$baseline_port" ] || baseline_runs+=("$(requests_per_second "$baseline_port" "$2" "$3" "${4:-}")")
    nginx_runs+=("$(requests_per_second "$nginx_port" "$2" "$3" "${4:-}")")
  done
  local mivo nginx
  mivo=$(printf '%s\n' "${mivo_runs[@]}" | median)
  nginx=$(printf '%s\n' "${nginx_runs[@]}" | median)
  printf '%-18s %14.0f %14.0f %8.2f' "$1" "$mivo" "$nginx" "$(echo "$mivo / $nginx" | bc -l)"
  if [ -n "$baseline_port" ]; then
    local baseline
    baseline=$(printf '%s\n' "${baseline_runs[@]}" | median)
    printf ' %14.0f %8.2f' "$baseline" "$(echo "$mivo / $baseline" | bc -l)"
  fi
  printf '\n'
}

echo "$rounds rounds of ${duration}s per server and row, $(nproc) cores, load:$(uptime | sed 's/.*load average://')" >&2
printf '%-18s %14s %14s %8s' row "mivo req/s" "nginx req/s" ratio
[ -z "$baseline_port" ] || printf ' %14s %8s' "baseline req/s" "/baseline"
printf '\n'
for file in 1k.bin 1m.bin; do
  for connections in 1 64; do
    measure_row "$file c=$connections" "$file" "$connections"
  done
done
measure_row "64k of 100m c=64" 100m.bin 64 "$work/range.lua"
