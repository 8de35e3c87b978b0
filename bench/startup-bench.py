#!/usr/bin/env python3
"""Start-up benchmark, run by hand: bench/startup-bench.py [ROUNDS]

Time from starting the process to the end of the banner, for an empty site
and for a site of 10,000 up-to-date pages (whose dependency file start-up
reads), beside ECL's own boot and quit (ecl --norc --eval '(ext:quit 0)'),
the three taking turns; medians of the rounds.  Then the time each start-up
module takes (MIVO_STARTUP_TIMES), medians over the same number of starts.
MIVO_BINARY names the server binary (default build/mivo); MIVO_BASELINE,
when set, names a second binary (an earlier build) that takes its turns in
the same rounds, for a before-and-after figure.
"""
import collections
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIVO = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "build", "mivo"))
BASELINE = os.environ.get("MIVO_BASELINE")
BANNER_END = b"point your browser"
GOAL_MS = {"empty": 30, "big": 60}


def site_bench():
    spec = importlib.util.spec_from_file_location("site_bench", os.path.join(HERE, "site-bench.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def start_directory(root, port=0):
    directory = tempfile.mkdtemp(prefix="mivo-startup-")
    with open(os.path.join(directory, "conf.lisp"), "w") as out:
        out.write('(in-package "MIVO")\n'
                  '(defparameter *document-root* "%s/")\n'
                  '(defparameter *server-address* #(127 0 0 1))\n'
                  '(defparameter *server-port* %d)\n'
                  '(defparameter *server-backlog* 16)\n'
                  '(defparameter *lisp-dep-file* "deps")\n'
                  '(defparameter *exclude-file-name* "exclude")\n' % (root, port))
    return directory


def to_banner(directory, environment=None, binary=MIVO):
    """Seconds from starting mivo to the end of its banner, and its standard error."""
    start = time.perf_counter()
    process = subprocess.Popen([binary], cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=environment)
    for line in process.stdout:
        if BANNER_END in line:
            break
    took = time.perf_counter() - start
    process.kill()
    _, errors = process.communicate()
    return took, errors.decode("utf-8", "replace")


def ecl_boot_and_quit():
    start = time.perf_counter()
    subprocess.run(["ecl", "--norc", "--eval", "(ext:quit 0)"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 21
    empty_root = tempfile.mkdtemp(prefix="mivo-startup-empty-")
    big_root = tempfile.mkdtemp(prefix="mivo-startup-10000-")
    site_bench().write_site(big_root, 10000)
    empty = start_directory(empty_root)
    big = start_directory(big_root)
    # Build the big site once, so that its dependency file exists.
    builder = site_bench()
    builder.MIVO = MIVO
    server = builder.Server(big_root)
    server.get("")
    server.stop()

    times = collections.defaultdict(list)
    for _ in range(rounds):
        times["ecl"].append(ecl_boot_and_quit())
        times["empty"].append(to_banner(empty)[0])
        times["big"].append(to_banner(big)[0])
        if BASELINE:
            times["baseline empty"].append(to_banner(empty, binary=BASELINE)[0])
            times["baseline big"].append(to_banner(big, binary=BASELINE)[0])
    median = {name: statistics.median(values) * 1000 for name, values in times.items()}
    print("%d rounds, medians:" % rounds)
    print("  ECL boot and quit                      %7.1f ms" % median["ecl"])
    labels = [("empty", "empty site"), ("big", "10,000 pages")]
    if BASELINE:
        labels += [("baseline empty", "empty, baseline"), ("baseline big", "10,000, baseline")]
    for name, label in labels:
        print("  mivo to the banner, %-18s %7.1f ms  (%+.1f ms beside ECL; goal <= %+d)"
              % (label, median[name], median[name] - median["ecl"], GOAL_MS[name.split()[-1]]))

    steps = collections.defaultdict(list)
    environment = dict(os.environ, MIVO_STARTUP_TIMES="1")
    for _ in range(rounds):
        for line in to_banner(empty, environment)[1].splitlines():
            words = line.split()
            if line.startswith(";;; started ") and len(words) == 6:
                steps[words[2]].append(float(words[4]))
    print("Start-up modules, medians:")
    for name, values in steps.items():
        print("  %-14s %7.2f ms" % (name, statistics.median(values)))
    print("  %-14s %7.2f ms" % ("all", sum(statistics.median(v) for v in steps.values())))

    for path in (empty_root, big_root, empty, big):
        shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    main()
