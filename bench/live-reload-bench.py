#!/usr/bin/env python3
"""Live reload in headless Chromium on a site of 1,000 pages (run by hand).

1. Cost of waiting: ten tabs open on ten pages of the site, each waiting for
   a change; the server's CPU time over a quiet stretch, beside the same
   server with no tab open (the reference), against a budget of 1% of a core.
2. Latency: a page's source is saved with a new word; the time until the tab
   shows it, beside the time the page's build takes on its own (a GET right
   after a save, measured in the same run), against a budget of 300 ms plus
   that build time.

Usage: bench/live-reload-bench.py [quiet seconds=30] [edits=20]
(needs chromium and a built mivo: build/mivo, or MIVO_BINARY)."""

import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "browser"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import cdp  # noqa: E402
import mivo_harness  # noqa: E402

PAGES = 1000
TABS = 10


def page_source(number, word):
    return ('(echo (html (head (title "page %d") (link :rel "stylesheet" :href "../style.css"))\n'
            '  (body (inc "../menu.lisp") (h1 "page %d") (p "%s")\n'
            '        (ul (loop for i below 50 collect (li (format nil "item ~a" i)))))))\n'
            % (number, number, word))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_cpu_share(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds


def main():
    quiet = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    edits = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    mivo_harness.BINARY = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "build", "mivo"))
    if cdp.find_chromium() is None:
        sys.exit("chromium is not installed")
    site = mivo_harness.Site()
    browser = None
    try:
        site.write_conf(mivo_harness.conf_text(site.port) + "(defparameter *live-reload* t)\n")
        site.write("menu.lisp", '(echo (nav (a :href "../index.html" "home")))\n')
        site.write("style.css", "body { font-family: sans-serif; }\n")
        for number in range(PAGES):
            site.write("p/%04d.lisp" % number, page_source(number, "start"))
        site.start()
        began = time.monotonic()
        assert site.get("/").status == 200
        print("site: %d pages, batch build %.1f s" % (PAGES, time.monotonic() - began))
        pid = site.proc.pid

        idle = server_cpu_share(pid, quiet)
        browser = cdp.Browser()
        opened = list(range(0, PAGES, PAGES // TABS))[:TABS]
        tabs = {}
        for number in opened:
            tabs[number] = browser.open("http://127.0.0.1:%d/p/%04d.html" % (site.port, number))
            assert browser.wait_for(tabs[number], "document.readyState === 'complete'") is not None
        time.sleep(2)
        waiting = server_cpu_share(pid, quiet)
        print("server CPU over %.0f s: %.3f%% of a core with %d tabs waiting, %.3f%% with none "
              "(budget 1%%: %.2f of it)" % (quiet, 100 * waiting, TABS, 100 * idle, waiting / 0.01))

        latencies, builds = [], []
        for edit in range(edits):
            number = opened[edit % len(opened)]
            word = "edit-%d" % edit
            time.sleep(random.uniform(0, 0.25))     # saves fall anywhere between two checks
            site.write("p/%04d.lisp" % number, page_source(number, word))
            written = time.monotonic()
            shown = browser.wait_for(tabs[number], "document.body.innerText.includes('%s')" % word,
                                     timeout=10, interval=0.002)
            assert shown is not None, "edit %d never shown" % edit
            latencies.append(time.monotonic() - written)
            time.sleep(0.3)
            # The build alone: the same save, then a GET that rebuilds the page.
            site.write("p/%04d.lisp" % number, page_source(number, word + "-build"))
            began = time.monotonic()
            assert site.get("/p/%04d.html" % number).status == 200
            builds.append(time.monotonic() - began)
            time.sleep(0.5)     # the tab reloads for that save too; let it settle
        over = [1000 * (l - b) for l, b in zip(latencies, builds)]
        print("save to display over %d saves: median %.0f ms, worst %.0f ms; build alone: median %.0f ms"
              % (edits, 1000 * statistics.median(latencies), 1000 * max(latencies),
                 1000 * statistics.median(builds)))
        print("latency beyond the build: median %.0f ms, worst %.0f ms (budget 300 ms: worst %.2f of it)"
              % (statistics.median(over), max(over), max(over) / 300))
    finally:
        if browser:
            browser.close()
        site.cleanup()


if __name__ == "__main__":
    main()
