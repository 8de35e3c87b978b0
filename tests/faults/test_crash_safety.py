"""Killing the server in the middle of a batch build never leaves a generated
page half written, nor a dependency file that cannot be read back; killing
mivo --build --out never leaves a published file half written.

A site of a few hundred pages (some with includes, one include nested, a few
pages that print nothing) is rebuilt round after round: each round writes
its round number into every page source and include, starts the server,
asks for the root URL and sends SIGKILL at a random moment of the batch.
After each kill every generated page must hold exactly what it held before
the round or exactly the new round's text, the dependency file must parse
as a complete list, and at most one temporary file (the write in flight at
the moment of the kill) may be left. The next start must succeed (a
dependency file that cannot be read stops start-up), and a last, unbroken
build must bring everything up to date with a correct dependency file.

The same rounds, run as mivo --build --out DIR and killed at any moment of
the build or of the copying that follows it, must leave every file in DIR
holding either what it held before the round or the new round's text.

Set MIVO_FAULT_SEED to replay a run; the seed is printed.
"""

import os
import random
import re
import select
import socket
import subprocess
import time
import unittest

from faults_support import BASE_TIME, TEMP_MARK, SiteTestCase, parse_dependency_file, wait_listening
from mivo_harness import BINARY

PAGES = 360
DIRECTORIES = ["", "d0", "d1", "d2", "d3/deeper", "d4"]
PARTS = 7              # include files parts/part0.lisp .. part6.lisp
KILLED_ROUNDS = 40
KILLED_PUBLISH_ROUNDS = 30
MARKER = ".published-by-mivo"
SEED = int(os.environ.get("MIVO_FAULT_SEED", "0")) or random.SystemRandom().randrange(1, 10**9)


def page_rel(i):
    directory = DIRECTORIES[i % len(DIRECTORIES)]
    return os.path.join(directory, "page%03d" % i)


def includes_part(i):
    """The include file page I uses, or None."""
    return i % PARTS if i % 3 == 0 and not is_quiet(i) else None


def is_quiet(i):
    """Pages that print nothing: their generated page is empty."""
    return i % 50 == 7


def filler(i, rnd):
    # From 2 KB to about 12 KB; every word carries the round, so that text
    # of two rounds mixed in one file can never pass for either.
    return " ".join("r%dw%d" % (rnd, j) for j in range(300 + (i * 37) % 1500))


def page_source(i, rnd):
    if is_quiet(i):
        return ";; round %d\n(defparameter *quiet-%d* %d)\n" % (rnd, i, rnd)
    part = includes_part(i)
    depth = page_rel(i).count("/")
    included = ""
    if part is not None:
        included = ' (p (inc "%sparts/part%d.lisp"))' % ("../" * depth, part)
    return (';; round %d\n(echo (html (head (title "page %d round %d"))\n'
            '            (body (p "%s")%s)))\n' % (rnd, i, rnd, filler(i, rnd), included))


def part_output(k, rnd):
    text = "piece %d round %d" % (k, rnd)
    if k == 0:
        text += " common round %d" % rnd
    return text


def part_source(k, rnd):
    if k == 0:
        return '(echo "piece 0 round %d" (inc "common.lisp"))\n' % rnd
    return '(echo "%s")\n' % part_output(k, rnd)


def page_html(i, rnd):
    if is_quiet(i):
        return b""
    part = includes_part(i)
    tail = "" if part is None else "<p>%s</p>" % part_output(part, rnd)
    return ("<!DOCTYPE html>\n<html><head><title>page %d round %d</title></head>"
            "<body><p>%s</p>%s</body></html>" % (i, rnd, filler(i, rnd), tail)).encode()


class ParserSelfTest(unittest.TestCase):
    """The checker itself must tell a complete file from a cut one."""

    def test_complete_and_cut_files(self):
        good = '\n(#P"/s/a.lisp" (#P"/s/m.lisp" #P"/s/f \\"q\\".lisp")\n #P"/s/n.lisp" NIL)'
        self.assertEqual(parse_dependency_file(good),
                         {"/s/a.lisp": ["/s/m.lisp", '/s/f "q".lisp'], "/s/n.lisp": []})
        self.assertEqual(parse_dependency_file("\nNIL"), {})
        for cut in (len(good) - 1, len(good) - 9, 30, 1):
            with self.subTest(cut=cut):
                with self.assertRaises(ValueError):
                    parse_dependency_file(good[:cut])
        for bad in ("", '(#P"/a" NIL)', '\n(#P"/a")', '\n(#P"/a" NIL) x'):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    parse_dependency_file(bad)


# ---- the rounds ----------------------------------------------------------

class CrashSafetyTest(SiteTestCase):

    def write_round(self, rnd):
        """Every source and include carries the round. Sources get a date of
        the round, and every generated page is dated just before it, so
        the whole site is stale when the round starts."""
        stamp = BASE_TIME + 10 * rnd
        for i in range(PAGES):
            self.site.write(page_rel(i) + ".lisp", page_source(i, rnd), mtime=stamp)
        for k in range(PARTS):
            self.site.write("parts/part%d.lisp" % k, part_source(k, rnd), mtime=stamp)
        self.site.write("parts/common.lisp", '(echo " common round %d")\n' % rnd, mtime=stamp)
        for i in range(PAGES):
            html = page_rel(i) + ".html"
            if self.site.exists(html):
                self.site.set_mtime(html, stamp - 5)

    def temporary_files(self):
        found = []
        for directory, _, names in os.walk(self.site.root):
            found += [os.path.join(directory, n) for n in names if TEMP_MARK in n]
        return found

    def start(self):
        self.site.start()
        wait_listening(self.site.port)

    def full_build(self):
        start = time.monotonic()
        resp = self.site.get("/")
        elapsed = time.monotonic() - start
        self.assertOk(resp)
        return resp, elapsed

    def check_pages(self, on_disk, rnd, figures):
        """Compare every generated page with what it held before and with the
        round's text; update ON_DISK. Return how many hold the new text."""
        fresh = 0
        for i in range(PAGES):
            rel = page_rel(i) + ".html"
            path = self.site.path(rel)
            actual = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    actual = f.read()
            new = page_html(i, rnd)
            figures["files checked"] += 1
            if actual == new:
                fresh += 1
            elif actual != on_disk[rel]:
                if actual is None:
                    figures["lost files"] += 1
                else:
                    figures["partial files"] += 1
                    figures.setdefault("first partial", (rel, len(actual), actual[-60:]))
            on_disk[rel] = actual
        return fresh

    def check_dependency_file(self):
        text = self.site.read("deps.lisp").decode("utf-8")
        try:
            return parse_dependency_file(text)
        except ValueError as e:
            self.fail("dependency file does not read back: %s\n%r" % (e, text[-300:]))

    def test_sigkill_during_batch_build(self):
        rng = random.Random(SEED)
        figures = {"kills": 0, "kills before the answer": 0, "files checked": 0,
                   "pages found rebuilt": 0, "partial files": 0, "lost files": 0,
                   "temporary files left": 0}
        on_disk = {page_rel(i) + ".html": None for i in range(PAGES)}
        self.site.write("exclude.lisp", '("parts")\n')
        rates = []    # pages per second seen in killed builds

        # Rounds 0 and 1 are not killed: the first creates every page, the
        # second rebuilds them all as the killed rounds do and tells how long
        # that takes, from which the kill moments are drawn.
        for rnd in (0, 1):
            self.write_round(rnd)
            self.start()
            _, build_time = self.full_build()
            self.site.stop()
            self.assertEqual(self.check_pages(on_disk, rnd, figures), PAGES)
            self.check_dependency_file()

        for rnd in range(2, KILLED_ROUNDS + 2):
            self.write_round(rnd)
            self.start()       # fails if the dependency file cannot be read
            conn = socket.create_connection(("127.0.0.1", self.site.port))
            conn.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            # Mostly anywhere in the build; a share near its end, where the
            # last pages and the dependency file are written. The length of a
            # build is estimated again from how far the killed ones got.
            if rates:
                build_time = PAGES / sorted(rates)[len(rates) // 2]
            if rng.random() < 0.7:
                delay = rng.uniform(0, build_time)
            else:
                delay = rng.uniform(0.85 * build_time, 1.1 * build_time)
            time.sleep(delay)
            answered = bool(select.select([conn], [], [], 0)[0])
            self.site.proc.kill()
            self.site.proc.wait()
            self.site.stop()
            conn.close()
            figures["kills"] += 1
            figures["kills before the answer"] += not answered

            fresh = self.check_pages(on_disk, rnd, figures)
            figures["pages found rebuilt"] += fresh
            if not answered and fresh >= 20:
                rates.append(fresh / delay)
            left = self.temporary_files()
            self.assertLessEqual(len(left), 1, "round %d left %s" % (rnd, left))
            figures["temporary files left"] += len(left)
            for path in left:
                os.remove(path)
            self.check_dependency_file()

        # A last round, not killed, brings everything up to date.
        final = KILLED_ROUNDS + 2
        self.write_round(final)
        self.start()
        resp, _ = self.full_build()
        self.assertEqual(resp.text.count("<li>"), PAGES, resp.text[:500])
        self.assertEqual(self.check_pages(on_disk, final, figures), PAGES)
        self.assertIn("All HTML files are up to date in this directory.", self.site.get("/").text)
        deps = self.check_dependency_file()
        expected = {}
        for i in range(PAGES):
            part = includes_part(i)
            includes = set()
            if part is not None:
                includes.add(self.site.path("parts/part%d.lisp" % part))
                if part == 0:
                    includes.add(self.site.path("parts/common.lisp"))
            expected[self.site.path(page_rel(i) + ".lisp")] = includes
        self.assertEqual({k: set(v) for k, v in deps.items()}, expected)

        # After a restart the stored includes decide: touching the nested
        # include rebuilds exactly the pages that use piece 0 (part0.lisp).
        self.site.stop()
        stamp = BASE_TIME + 10 * (final + 1)
        for i in range(PAGES):
            self.site.set_mtime(page_rel(i) + ".html", stamp)
        self.site.set_mtime("parts/common.lisp", stamp + 1)
        self.start()
        report = self.site.get("/")
        self.assertOk(report)
        rebuilt = sorted(re.findall(r'href="([^"]+)"', report.text))
        self.assertEqual(rebuilt, sorted(page_rel(i) + ".html" for i in range(PAGES)
                                         if includes_part(i) == 0))
        self.assertFalse(self.temporary_files())

        print("\ncrash safety (seed %d): full build about %.3f s; %s"
              % (SEED, build_time, ", ".join("%s %s" % kv for kv in figures.items()
                                               if kv[0] != "first partial")))
        self.assertEqual(figures["partial files"], 0, figures.get("first partial"))
        self.assertEqual(figures["lost files"], 0)

    # ---- mivo --build --out -------------------------------------------

    def published(self, out):
        """The files in OUT by path relative to it, without the marker and
        the temporary files of copies under way; and those temporary files."""
        files, temporary = {}, []
        for directory, _, names in os.walk(out):
            for name in names:
                path = os.path.join(directory, name)
                rel = os.path.relpath(path, out)
                if TEMP_MARK in name:
                    temporary.append(rel)
                elif rel != MARKER:
                    with open(path, "rb") as f:
                        files[rel] = f.read()
        return files, temporary

    def test_sigkill_during_build_and_publish(self):
        if not BINARY:
            self.skipTest("MIVO_BINARY is not set")
        rng = random.Random(SEED + 1)
        out = os.path.join(self.site.dir, "public")
        self.site.write("exclude.lisp", '("parts")\n')
        figures = {"kills": 0, "kills while copying": 0, "files checked": 0, "partial files": 0,
                   "temporary files left": 0}
        index = {page_rel(i) + ".html": i for i in range(PAGES)}

        def launch():
            return subprocess.Popen([BINARY, "--build", "--out", out], cwd=self.site.start_dir,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)

        def wait_for_summary(proc):
            # The summary line ends the build; the copying follows it.
            while True:
                line = proc.stdout.readline()
                if not line or b" rebuilt, " in line:
                    return

        def complete_round(rnd):
            self.write_round(rnd)
            start = time.monotonic()
            proc = launch()
            wait_for_summary(proc)
            built = time.monotonic()
            proc.stdout.read()
            self.assertEqual(proc.wait(), 0)
            proc.stdout.close()
            end = time.monotonic()
            files, temporary = self.published(out)
            self.assertEqual(temporary, [])
            self.assertEqual(files, {rel: page_html(i, rnd) for rel, i in index.items()})
            return files, end - start, end - built

        before, duration, copying = complete_round(0)
        for rnd in range(1, KILLED_PUBLISH_ROUNDS + 1):
            self.write_round(rnd)
            proc = launch()
            # Anywhere in the run, or, for half of the kills, while copying.
            if rng.random() < 0.5:
                time.sleep(rng.uniform(0, duration))
            else:
                wait_for_summary(proc)
                time.sleep(rng.uniform(0, copying))
            proc.kill()
            proc.wait()
            proc.stdout.close()
            figures["kills"] += 1
            files, temporary = self.published(out)
            # Those of earlier killed runs go with the next complete one.
            ours = [rel for rel in temporary if ".mivo-%d-" % proc.pid in rel]
            self.assertLessEqual(len(ours), 1, "round %d left %s" % (rnd, ours))
            figures["temporary files left"] += len(ours)
            self.assertEqual(set(files), set(before))
            replaced = 0   # files whose text changed with the round, now new
            for rel, data in files.items():
                figures["files checked"] += 1
                if data == before[rel]:
                    continue
                if data == page_html(index[rel], rnd):
                    replaced += 1
                else:
                    figures["partial files"] += 1
                    figures.setdefault("first partial", (rnd, rel, len(data)))
            changing = sum(not is_quiet(i) for i in index.values())
            figures["kills while copying"] += 0 < replaced < changing
            before = files
        _, duration, copying = complete_round(KILLED_PUBLISH_ROUNDS + 1)

        print("\ncrash safety of --build --out (seed %d): build and copy about %.3f s, copying %.3f s; %s"
              % (SEED, duration, copying, ", ".join("%s %s" % kv for kv in figures.items() if kv[0] != "first partial")))
        self.assertEqual(figures["partial files"], 0, figures.get("first partial"))


if __name__ == "__main__":
    unittest.main()
