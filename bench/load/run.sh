#!/usr/bin/env bash
# Sustained mixed load on the real server: wrk with 64 connections for 60 s
# against static files, up-to-date pages and one page whose source a
# background loop keeps touching, so that it is rebuilt on every request.
# Prints the requests done, non-2xx answers and socket errors (both must be
# 0), and the server's open descriptors and resident memory before and after
# (sampled every 10 s in between). Exits non-zero on any error answer,
# socket error, descriptor growth or memory growth beyond noise.
#
# Usage: bench/load/run.sh [seconds] [connections]
#   MIVO_BINARY  the server binary (default: build/mivo of this checkout)
# Needs wrk, python3 (for a free port) and curl.
set -euo pipefail

duration=${1:-60}
connections=${2:-64}
here=$(cd "$(dirname "$0")" && pwd)
binary=${MIVO_BINARY:-$here/../../build/mivo}
[ -x "$binary" ] || { echo "no server binary at $binary (set MIVO_BINARY)" >&2; exit 2; }
work=$(mktemp -d -t mivo-load.XXXXXX)
mivo_pid='' toucher_pid='' sampler_pid=''
cleanup() {
  for pid in $sampler_pid $toucher_pid $mivo_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${MIVO_LOAD_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# Server on CPU 0, load generator on the others, when the machine allows.
pin_server=() pin_client=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  pin_server=(taskset -c 0)
  pin_client=(taskset -c "1-$(($(nproc) - 1))")
fi

# ---- the site --------------------------------------------------------------
root=$work/site
mkdir -p "$root/static" "$root/pages/sub" "$root/parts" "$work/start"
printf 'small static file\n' >"$root/static/small.txt"
for i in $(seq 200); do printf '.rule-%d { margin: %dpx; }\n' "$i" "$i"; done >"$root/static/style.css"
head -c 262144 /dev/urandom >"$root/static/photo.jpg"
printf '("parts")\n' >"$root/exclude.lisp"
printf '(echo (nav (ul (li (a :href "/pages/page1.html" "one")) (li (a :href "/pages/page2.html" "two")))))\n' \
  >"$root/parts/menu.lisp"
for page in pages/page1 pages/page2 pages/page3 pages/sub/page4; do
  cat >"$root/$page.lisp" <<LISP
(echo (html (head (title "$page") (link :rel "stylesheet" :href "/static/style.css"))
            (body (inc "$( [ "$page" = pages/sub/page4 ] && echo ../../parts/menu.lisp || echo ../parts/menu.lisp )")
                  (h1 "$page")
                  (mapcat (lambda (i) (p "Paragraph " i " of $page, long enough to look like text."))
                          (loop for i from 1 to 40 collect i)))))
LISP
done
# The hot page counts its own evaluations.
cat >"$root/hot.lisp" <<'LISP'
(defvar *hot-builds* 0)
(incf *hot-builds*)
(echo (html (head (title "hot")) (body (inc "parts/menu.lisp") (p "build " *hot-builds*))))
LISP

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/start/conf.lisp" <<CONF
(in-package "MIVO")
(defparameter *document-root* "../site/")
(defparameter *server-address* #(127 0 0 1))
(defparameter *server-port* $port)
(defparameter *server-backlog* 256)
(defparameter *lisp-dep-file* "deps")
(defparameter *exclude-file-name* "exclude")
CONF

# ---- the server ---------------------------------------------------------------
(cd "$work/start" && exec "${pin_server[@]}" "$binary" </dev/null >"$work/stdout.log" 2>"$work/stderr.log") &
mivo_pid=$!
for _ in $(seq 300); do
  grep -q "point your browser" "$work/stdout.log" 2>/dev/null && break
  kill -0 "$mivo_pid" 2>/dev/null || { echo "mivo exited:" >&2; cat "$work/stderr.log" >&2; exit 1; }
  sleep 0.02
done
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.0.1:$port/static/small.txt" && break
  sleep 0.02
done
# With taskset in front, $! is the subshell; the server is its only child.
server=$(pgrep -P "$mivo_pid" -x mivo || echo "$mivo_pid")
[ -d "/proc/$server" ] || { echo "cannot find the server process" >&2; exit 1; }

fds() { ls "/proc/$server/fd" | wc -l; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$server/status"; }

curl -sf -o /dev/null "http://127.0.0.1:$port/"     # batch build of the whole site
for path in static/small.txt static/style.css static/photo.jpg pages/page1.html \
            pages/page2.html pages/page3.html pages/sub/page4.html hot.html; do
  curl -sf -o /dev/null "http://127.0.0.1:$port/$path"
done

# The rebuild rule compares whole seconds and wants the source strictly newer,
# so the loop dates the source ahead of the clock: every request rebuilds.
( while :; do touch -d "@$(( $(date +%s) + 3600 ))" "$root/hot.lisp"; sleep 0.05; done ) &
toucher_pid=$!

run_wrk() {
  "${pin_client[@]}" wrk -t4 -c"$connections" -d"$1" -H 'Connection: close' \
    -s "$here/mixed.lua" "http://127.0.0.1:$port/"
}

hot_count() { curl -sf "http://127.0.0.1:$port/hot.html" | sed -n 's/.*<p>build \([0-9]*\)<\/p>.*/\1/p'; }

# The heap grows over the first seconds of load and then stays; the figures
# before are taken after a warm-up long enough to reach that level.
echo "warm-up: 15 s" >&2
run_wrk 15s >/dev/null
sleep 1
fds_before=$(fds) rss_before=$(rss) hot_before=$(hot_count)

SECONDS=0
( while sleep 10; do printf '  at +%ss: descriptors %s, RSS %s KiB\n' "$SECONDS" "$(fds)" "$(rss)"; done ) \
  >"$work/samples.log" 2>/dev/null &
sampler_pid=$!
echo "load: $connections connections for ${duration} s" >&2
out=$(run_wrk "${duration}s")
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=''
sleep 1
fds_after=$(fds) rss_after=$(rss)
kill "$toucher_pid" 2>/dev/null || true
wait "$toucher_pid" 2>/dev/null || true
toucher_pid=''

echo "$out" | sed -n '/Thread Stats/,/Transfer/p'
line=$(echo "$out" | grep '^mixed:')
val() { echo "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
hot_builds=$(( $(hot_count) - hot_before - 1 ))     # less the request that asks
errors=$(( $(val non2xx) + $(val connect) + $(val read) + $(val write) + $(val timeout) ))

echo
echo "requests done:          $(val requests) in $(val seconds) s ($(( $(val requests) / ${duration%.*} )) per second)"
echo "2xx answers:            $(val ok2xx)"
echo "non-2xx answers:        $(val non2xx)"
echo "socket errors:          connect $(val connect), read $(val read), write $(val write), timeout $(val timeout)"
echo "latency:                p50 $(val p50_ms) ms, p99 $(val p99_ms) ms"
echo "hot page:               $(val hot_requests) requests sent, $hot_builds evaluations"
echo "descriptors:            before $fds_before, after $fds_after"
echo "RSS:                    before $rss_before KiB, after $rss_after KiB ($(( (rss_after - rss_before) * 100 / rss_before ))%)"
cat "$work/samples.log"
console=$(grep -c "^;;; While" "$work/stderr.log" || true)
echo "console reports:        $console (wrk closes unused connections when a run ends)"

status=0
[ "$errors" -eq 0 ] || { echo "FAIL: error answers or socket errors" >&2; status=1; }
[ "$fds_after" -le "$fds_before" ] || { echo "FAIL: descriptors grew" >&2; status=1; }
# Noise: a tenth, and at least 4 MiB.
if [ $(( rss_after - rss_before )) -gt $(( rss_before / 10 > 4096 ? rss_before / 10 : 4096 )) ]; then
  echo "FAIL: resident memory grew beyond noise" >&2; status=1
fi
exit $status
