#!/usr/bin/env python3
"""The cost of many parked live-reload waits (run by hand).

WAITS connections each wait on the most one wait may name (64 pages, each
with an include, and 64 assets), as many tabs of one site would. Over a
quiet stretch, the server's CPU time and the p90 time of other clients'
GETs of a small file, beside the same server with no wait parked (the
reference, measured first in the same run). Then as many waits that each
name files of their own, the worst case of the cap on what one wait names.

Usage: bench/live-reload-waits-bench.py [waits=256] [quiet seconds=10]
(needs a built mivo: build/mivo, or MIVO_BINARY)."""

import os
import re
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import mivo_harness  # noqa: E402

PAGES = 64
ASSETS = 64


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(site, seconds):
    """The server's share of a core and the p90 of small GETs over SECONDS."""
    pid = site.proc.pid
    before, began, times = cpu_seconds(pid), time.monotonic(), []
    while time.monotonic() - began < seconds:
        start = time.monotonic()
        assert site.get("/small.txt").status == 200
        times.append(time.monotonic() - start)
        time.sleep(0.01)
    share = (cpu_seconds(pid) - before) / (time.monotonic() - began)
    return share, statistics.quantiles(times, n=10)[-1]


def question(prefix, html_dates):
    parts = ["since=%d" % int(time.time() * 1e6)]
    for i in range(PAGES):
        parts.append("page=%%2F%sp%02d.html&html=%d" % (prefix, i, html_dates.get(i, 0) if not prefix else 0))
    for i in range(ASSETS):
        parts.append("asset=%%2F%sa%02d.css" % (prefix, i))
    return "&".join(parts)


def park(site, waits, distinct, html_dates):
    sockets = []
    for i in range(waits):
        s = socket.create_connection(("127.0.0.1", site.port), source_address=("127.0.0.%d" % (2 + i % 8), 0))
        query = question("w%d/" % i if distinct else "", html_dates)
        s.sendall(b"GET /.mivo/wait?%s HTTP/1.1\r\nHost: x\r\n\r\n" % query.encode())
        sockets.append(s)
    assert site.get("/small.txt").status == 200   # answered once every wait is parked
    time.sleep(1)
    parked = 0
    for s in sockets:   # a wait answered already has closed its connection
        s.setblocking(False)
        try:
            s.recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            parked += 1
    assert parked == waits, "%d of %d waits parked" % (parked, waits)
    return sockets


def main():
    waits = int(sys.argv[1]) if len(sys.argv) > 1 else 256
    quiet = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    mivo_harness.BINARY = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "build", "mivo"))
    site = mivo_harness.Site()
    try:
        site.write_conf(mivo_harness.conf_text(site.port) + "(defparameter *live-reload* t)\n")
        site.write("small.txt", "small\n")
        site.write("menu.lisp", '(echo (p "menu"))\n')
        # The distinct waits' files need not exist to be looked up.
        for i in range(PAGES):
            site.write("p%02d.lisp" % i, '(echo (html (body (inc "menu.lisp") (p "x"))))\n')
        for i in range(ASSETS):
            site.write("a%02d.css" % i, "p {}\n")
        site.start()
        print("server pid %d" % site.proc.pid, flush=True)
        html_dates = {}
        for i in range(PAGES):   # builds, so that their includes are known
            page = site.get("/p%02d.html" % i)
            assert page.status == 200
            html_dates[i] = int(re.search(rb'data-html="(\d+)"', page.body).group(1))
        reference_cpu, reference_p90 = measure(site, quiet)
        print("no wait parked: server %.2f%% of a core, small GET p90 %.2f ms"
              % (100 * reference_cpu, 1000 * reference_p90))
        for distinct in (False, True):
            sockets = park(site, waits, distinct, html_dates)
            cpu, p90 = measure(site, quiet)
            print("%d waits naming %s files: server %.2f%% of a core (%.1fx the reference), "
                  "small GET p90 %.2f ms (%.1fx)"
                  % (waits, "their own" if distinct else "the same", 100 * cpu,
                     cpu / max(reference_cpu, 1e-3), 1000 * p90, p90 / reference_p90))
            for s in sockets:
                s.close()
            time.sleep(0.5)
    finally:
        site.cleanup()


if __name__ == "__main__":
    main()
