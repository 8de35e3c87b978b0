#!/usr/bin/env python3
"""Site builder benchmarks, run by hand: bench/site-bench.py

1. A batch build of a generated site of 1,000 pages from scratch (the root
   URL), in ms per page, beside two floors measured in the same run: only
   READing every form of the same sources with CL:READ, and evaluating them
   with no build around them.
2. The root URL over an up-to-date tree of 10,000 pages, beside a plain walk
   that lists every directory and stats the same files (the floor).
3. An on-demand build of one stale page with one include: request latency,
   beside the page's own evaluation.

MIVO_BINARY names the server binary (default build/mivo), for the figures of
an earlier build.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
MIVO = os.environ.get("MIVO_BINARY", os.path.join(BUILD, "mivo"))
BENCH_LISP = os.path.join(BUILD, "bench", "bench_lisp")
WALK_FLOOR = os.path.join(BUILD, "bench", "walk_floor")

PAGE = """(echo (html (head (meta :charset "utf-8") (title (cont "Page {n} & more")))
 (body (header (h1 :class "title" "Page {n}") (inc "{menu}"))
  (div :class "content" :id "main"
{sections}
   (p (cont "Fish & chips") (br) (img :src "x.png" :alt "x")))
  (footer (p "Built " (span :class "date" "today"))))))
"""
SECTION = """   (section :id "s{i}" (h2 (cont "Section {i} <{n}>"))
    (p :class "lead" "Some text of the section with " (b "bold") " and " (i "italic") " words.")
    (ul (li (a :href "a{i}.html" "first")) (li (a :href "b{i}.html" :target "_blank" "second"))))"""
MENU = '(echo (nav (ul (li (a :href "index.html" "Home")) (li (a :href "about.html" "About")))))'


def write_site(root, pages, per_directory=100):
    os.makedirs(os.path.join(root, "parts"), exist_ok=True)
    with open(os.path.join(root, "parts", "menu.lisp"), "w") as out:
        out.write(MENU)
    with open(os.path.join(root, "exclude.lisp"), "w") as out:
        out.write('("parts")')
    sources = []
    for n in range(pages):
        directory = os.path.join(root, "d%03d" % (n // per_directory))
        os.makedirs(directory, exist_ok=True)
        sections = "\n".join(SECTION.format(i=i, n=n) for i in range(6))
        path = os.path.join(directory, "page%d.lisp" % n)
        with open(path, "w") as out:
            out.write(PAGE.format(n=n, sections=sections, menu="../parts/menu.lisp"))
        sources.append(path)
    return sources


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, root):
        self.directory = tempfile.mkdtemp(prefix="mivo-bench-conf-")
        self.port = free_port()
        with open(os.path.join(self.directory, "conf.lisp"), "w") as out:
            out.write('(in-package "MIVO")\n'
                      '(defparameter *document-root* "%s/")\n'
                      '(defparameter *server-address* #(127 0 0 1))\n'
                      '(defparameter *server-port* %d)\n'
                      '(defparameter *server-backlog* 64)\n'
                      '(defparameter *lisp-dep-file* "deps")\n'
                      '(defparameter *exclude-file-name* "exclude")\n' % (root, self.port))
        self.process = subprocess.Popen([MIVO], cwd=self.directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in self.process.stdout:
            if "point your browser" in line:
                break
        # The banner comes just before the socket listens.
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                break
            except ConnectionRefusedError:
                time.sleep(0.01)

    def get(self, path):
        with socket.create_connection(("127.0.0.1", self.port)) as s:
            s.sendall(("GET /%s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return data

    def timed_get(self, path):
        start = time.perf_counter()
        response = self.get(path)
        return time.perf_counter() - start, response

    def stop(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.directory)


# What a floor does with each source: evaluate it as a build does, or only
# READ every form of it and of the include it loads.
EVALUATE = "(mivo::inc-first source)"
READ_ONLY = """(dolist (file (list source (merge-pathnames "../parts/menu.lisp" source)))
                 (with-open-file (in file :external-format :utf-8)
                   (loop with eof = '#:eof until (eq (read in nil eof) eof))))"""


def evaluation_floor(sources, repeat=1, step=EVALUATE):
    """Seconds to do STEP with every source and nothing else (by default
    evaluate it with inc-first), best of five rounds (each going over the
    sources REPEAT times, divided back)."""
    listing = tempfile.NamedTemporaryFile("w", suffix=".lisp", delete=False)
    listing.write("(defparameter cl-user::*sources* '(%s))\n" % " ".join('"%s"' % s for s in sources))
    listing.write("""
(defun cl-user::floor-seconds ()
  (flet ((round-seconds ()
           (let ((start (get-internal-real-time)))
             (dotimes (i %d) (dolist (source cl-user::*sources*) %s))
             (/ (- (get-internal-real-time) start) internal-time-units-per-second %d))))
    (round-seconds)
    (format t "~f~%%" (reduce #'min (loop repeat 5 collect (round-seconds))))))
""" % (repeat, step, repeat))
    listing.close()
    output = subprocess.run([BENCH_LISP, listing.name, "(cl-user::floor-seconds)"],
                            capture_output=True, text=True, check=True).stdout
    os.unlink(listing.name)
    return float(output.strip().splitlines()[-1])


def touch_all(root, when):
    for directory, _, files in os.walk(root):
        for name in files:
            os.utime(os.path.join(directory, name), (when, when))


def batch_from_scratch():
    root = tempfile.mkdtemp(prefix="mivo-bench-site-")
    sources = write_site(root, 1000)
    # The floors and the builds take turns, so that a machine shared with
    # other work slows each alike; the best of each.
    floor = read_floor = best = None
    for _ in range(3):
        floor = min(filter(None, (floor, evaluation_floor(sources))))
        read_floor = min(filter(None, (read_floor, evaluation_floor(sources, step=READ_ONLY))))
        for _ in range(2):
            for directory, _, files in os.walk(root):
                for name in files:
                    if name.endswith(".html"):
                        os.unlink(os.path.join(directory, name))
            server = Server(root)
            took, response = server.timed_get("")
            server.stop()
            assert b"200 OK" in response.split(b"\r\n")[0], response[:200]
            best = took if best is None else min(best, took)
    shutil.rmtree(root)
    print("1. batch build of 1,000 pages: %.3f ms/page; READ floor %.3f ms/page, ratio %.2f (goal <= 1.3);"
          " evaluation alone (inc-first) %.3f ms/page, ratio %.2f"
          % (best, read_floor, best / read_floor, floor, best / floor))


def up_to_date_root():
    root = tempfile.mkdtemp(prefix="mivo-bench-site-")
    write_site(root, 10000)
    server = Server(root)
    server.get("")  # build everything once
    runs = [server.timed_get("")[0] for _ in range(5)]
    server.stop()
    files, floor_ms = subprocess.run([WALK_FLOOR, root, "5"], capture_output=True, text=True,
                                     check=True).stdout.split()
    shutil.rmtree(root)
    best = min(runs) * 1000
    print("2. root URL over 10,000 up-to-date pages: %.1f ms, plain walk (%s pages) %.1f ms, ratio %.2f (goal <= 2)"
          % (best, files, float(floor_ms), best / float(floor_ms)))


def on_demand_latency():
    root = tempfile.mkdtemp(prefix="mivo-bench-site-")
    sources = write_site(root, 1)
    server = Server(root)
    page = "d000/page0.html"
    server.get(page)
    latencies = []
    for i in range(20):
        os.utime(sources[0], (time.time() + i + 1, time.time() + i + 1))
        latencies.append(server.timed_get(page)[0])
    static = min(server.timed_get(page)[0] for _ in range(20))
    server.stop()
    floor = evaluation_floor(sources, repeat=200)
    shutil.rmtree(root)
    best = min(latencies) * 1000
    print("3. on-demand build of one stale page: %.2f ms per request; its evaluation %.2f ms;"
          " up-to-date request %.2f ms; overhead %.2f ms (goal < 5)"
          % (best, floor * 1000, static * 1000, best - floor * 1000))


if __name__ == "__main__":
    subprocess.run(["cmake", "--build", BUILD, "--target", "mivo", "bench_lisp", "walk_floor"],
                   check=True, stdout=subprocess.DEVNULL)
    which = sys.argv[1:] or ["1", "2", "3"]
    if "1" in which:
        batch_from_scratch()
    if "2" in which:
        up_to_date_root()
    if "3" in which:
        on_demand_latency()
