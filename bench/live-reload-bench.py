#!/usr/bin/env python3
"""Live reload in headless Chromium on a site of 1,000 pages (run by hand).

1. Cost of waiting: ten tabs open on ten pages of the site, each waiting for
   a change; the server's CPU time over a quiet stretch, beside the same
   server with no tab open (the reference), against a budget of 1% of a core.
2. Latency: a page's source is saved with a new word; the time until the tab
   shows it, beside the time the page's build takes on its own (a GET right
   after a save, measured in the same run), against a budget of 50 ms plus
   that build time (median) and 100 ms (worst).

The servers compared take turns on the one site, in rounds: the binary with
the kernel's notices of changes, the same binary with the polling alone
(MIVO_LIVE_RELOAD_POLL_ONLY=1), and an earlier binary when MIVO_BEFORE_BINARY
names one.

Usage: bench/live-reload-bench.py [quiet seconds=30] [edits=20] [rounds=4]
(quiet seconds and edits for each server in all; needs chromium and a built
mivo: build/mivo, or MIVO_BINARY)."""

import itertools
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
SAVES = itertools.count()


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


def turn(site, config, quiet, edits, result):
    """One turn of one server: start it, measure, stop it; adds to RESULT."""
    binary, environment = config
    mivo_harness.BINARY = binary
    saved = {name: os.environ.get(name) for name in environment}
    os.environ.update(environment)
    browser = None
    try:
        site.start()
        assert site.get("/").status == 200
        pid = site.proc.pid
        result["idle"].append(server_cpu_share(pid, quiet))
        browser = cdp.Browser()
        opened = list(range(0, PAGES, PAGES // TABS))[:TABS]
        tabs = {}
        for number in opened:
            tabs[number] = browser.open("http://127.0.0.1:%d/p/%04d.html" % (site.port, number))
            assert browser.wait_for(tabs[number], "document.readyState === 'complete'") is not None
        time.sleep(2)
        result["waiting"].append(server_cpu_share(pid, quiet))

        for edit in range(edits):
            number = opened[edit % len(opened)]
            word = "edit-%d" % next(SAVES)     # a word no server's turn has shown yet
            time.sleep(random.uniform(0, 0.25))     # saves fall anywhere between two checks
            site.write("p/%04d.lisp" % number, page_source(number, word))
            written = time.monotonic()
            shown = browser.wait_for(tabs[number], "document.body.innerText.includes('%s')" % word,
                                     timeout=10, interval=0.002)
            assert shown is not None, "edit %d never shown" % edit
            result["latencies"].append(time.monotonic() - written)
            time.sleep(0.3)
            # The build alone: the same save, then a GET that rebuilds the page.
            site.write("p/%04d.lisp" % number, page_source(number, word + "-build"))
            began = time.monotonic()
            assert site.get("/p/%04d.html" % number).status == 200
            result["builds"].append(time.monotonic() - began)
            time.sleep(0.5)     # the tab reloads for that save too; let it settle
    finally:
        if browser:
            browser.close()
        site.stop()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def report(name, quiet, result):
    latencies, builds = result["latencies"], result["builds"]
    over = [1000 * (l - b) for l, b in zip(latencies, builds)]
    print("%s:" % name)
    print("  server CPU over %.0f s: %.3f%% of a core with %d tabs waiting, %.3f%% with none "
          "(budget 1%%: %.2f of it)" % (quiet, 100 * statistics.mean(result["waiting"]), TABS,
                                         100 * statistics.mean(result["idle"]),
                                         statistics.mean(result["waiting"]) / 0.01))
    print("  save to display over %d saves: median %.0f ms, worst %.0f ms; build alone: median %.0f ms"
          % (len(latencies), 1000 * statistics.median(latencies), 1000 * max(latencies),
             1000 * statistics.median(builds)))
    print("  latency beyond the build: median %.0f ms (budget 50 ms: %.2f of it), worst %.0f ms "
          "(budget 100 ms: %.2f of it)" % (statistics.median(over), statistics.median(over) / 50,
                                          max(over), max(over) / 100))


def main():
    quiet = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    edits = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    binary = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "build", "mivo"))
    configs = {"kernel notices and polling": (binary, {"MIVO_LIVE_RELOAD_POLL_ONLY": ""}),
               "polling alone": (binary, {"MIVO_LIVE_RELOAD_POLL_ONLY": "1"})}
    if os.environ.get("MIVO_BEFORE_BINARY"):
        configs["before (%s)" % os.environ["MIVO_BEFORE_BINARY"]] = (os.environ["MIVO_BEFORE_BINARY"], {})
    if cdp.find_chromium() is None:
        sys.exit("chromium is not installed")
    mivo_harness.BINARY = binary
    site = mivo_harness.Site()
    try:
        site.write_conf(mivo_harness.conf_text(site.port) + "(defparameter *live-reload* t)\n")
        site.write("menu.lisp", '(echo (nav (a :href "../index.html" "home")))\n')
        site.write("style.css", "body { font-family: sans-serif; }\n")
        for number in range(PAGES):
            site.write("p/%04d.lisp" % number, page_source(number, "start"))
        site.start()
        began = time.monotonic()
        assert site.get("/").status == 200
        print("site: %d pages, batch build %.1f s; %d cores, %d rounds" % (PAGES, time.monotonic() - began,
                                                                      os.cpu_count(), rounds))
        site.stop()
        results = {name: {"idle": [], "waiting": [], "latencies": [], "builds": []} for name in configs}
        for round_number in range(rounds):
            for name, config in configs.items():
                turn(site, config, quiet / rounds, max(1, edits // rounds), results[name])
        for name in configs:
            report(name, quiet, results[name])
    finally:
        site.cleanup()


if __name__ == "__main__":
    main()
