"""Page sources that misbehave: conditions of every kind, non-local exits to
nowhere, unbounded recursion, a 100 MB page, redefined elements that the
report page uses, pages that change the reader or printer, and pages that
never finish under a build time limit. Each gets its documented outcome, and
afterwards an ordinary page and a static file are still served exactly."""

import os
import socket
import time
import unittest

from faults_support import (BASE_TIME, REPLY_WAIT, Site, SiteTestCase, conf_text, parse_dependency_file,
                            rss_kib, wait_listening)
from mivo_harness import run_to_end

STATIC = bytes(range(256)) * 64 + b"end of the static file\n"

# Deeper than any C stack lets READ recurse.
DEEP = 60_000
DEEP_LIST = "(echo %s1%s)" % ("(list " * DEEP, ")" * DEEP)
DEEP_QUOTED = "(echo (length '%s%s))" % ("(" * DEEP, ")" * DEEP)
DEEP_UNCLOSED = "(echo `%s" % ("(" * DEEP)
TOO_DEEP = "The form is nested more than"


class BadPageCase(SiteTestCase):
    """A site with an ordinary page and a static file beside the bad ones."""

    conf_extra = ""

    def setUp(self):
        super().setUp()
        self.site.write_conf(conf_text(self.site.port) + self.conf_extra)
        self.site.write("style.css", STATIC)
        self.normal_builds = 0

    def start(self):
        self.site.start()
        wait_listening(self.site.port)

    def assertStillServing(self, normal_p=None):
        """The static file comes back byte for byte, and the ordinary page is
        rebuilt from a new source and served with the new text. NORMAL_P
        renders the page's paragraph where an element has been redefined."""
        self.assertOk(self.site.get("/style.css"), STATIC, content_type="text/css")
        self.normal_builds += 1
        text = "ordinary page %d" % self.normal_builds
        self.site.write("normal.lisp", self.page(text))
        if self.site.exists("normal.html"):
            os.remove(self.site.path("normal.html"))
        expected = self.page_html(text)
        if normal_p is not None:
            expected = expected.replace("<p>%s</p>" % text, normal_p(text))
        self.assertOk(self.site.get("/normal.html"), expected)
        self.assertEqual(self.site.read("normal.html"), expected.encode())

    def assertReport(self, resp, in_file, *needles):
        self.assertServerError(resp)
        self.assertTrue(resp.text.startswith("\n;;; In file %s\n" % self.site.path(in_file)),
                        resp.text)
        for needle in needles:
            self.assertIn(needle, resp.text)


class FailingPagesTest(BadPageCase):

    # label, page source, include source (parts/bad-part.lisp) or None,
    # the file the report names, what the report says.
    FAILING = [
        ("error", '(echo "partial") (error "boom ~a" 7)', None, "page", ["boom 7"]),
        ("simple warning", '(echo "partial") (warn "x")', None, "page",
         ["SIMPLE-WARNING", "\n;;; x"]),
        ("error of a simple condition", '(error \'simple-condition :format-control "x ~a" '
         ':format-arguments \'(1))', None, "page", ["SIMPLE-CONDITION", "x 1"]),
        ("signal of a format control", '(signal "signalled ~a" 2) (echo "after")', None, "page",
         ["signalled 2"]),
        ("throw without a catch", "(echo (p \"partial\")) (throw 'x 1)", None, "page",
         ["CONTROL-ERROR", "X"]),
        ("return-from an unknown block in an include", '(echo (p (inc "../parts/bad-part.lisp")))',
         "(echo \"partial\") (return-from nowhere 1)\n", "include", ["NOWHERE"]),
        ("unbounded recursion", "(defun down (n) (+ 1 (down n))) (echo (down 1))", None, "page",
         ["STACK-OVERFLOW"]),
        ("unbounded recursion in an include", '(echo (inc "../parts/bad-part.lisp"))',
         "(defun down-too (n) (cons n (down-too (1+ n)))) (down-too 0)\n", "include",
         ["STACK-OVERFLOW"]),
        ("list nested 60,000 levels deep", DEEP_LIST, None, "page", [TOO_DEEP, "line 1, column "]),
        ("quoted list nested 60,000 levels deep", DEEP_QUOTED, None, "page",
         [TOO_DEEP, "line 1, column "]),
        ("unclosed nesting in an include", '(echo (inc "../parts/bad-part.lisp"))',
         DEEP_UNCLOSED + "\n", "include", [TOO_DEEP, "line 1, column "]),
        ("form made 600,000 levels deep as it is read", "(echo (length #.(let ((f 1)) "
         "(dotimes (i 600000 f) (setf f (list 'list f))))))", None, "page", ["STACK-OVERFLOW"]),
    ]

    def test_failing_pages_answer_500_and_server_goes_on(self):
        self.site.write("bad/ok.lisp", self.page("fine"))
        self.site.write("parts/placeholder.txt", "")
        self.site.write("exclude.lisp", '("parts")\n')
        self.start()
        self.assertStillServing()
        for label, source, include, in_file, needles in self.FAILING:
            # The same source asked for as a page and as part of its
            # directory's batch; twice each, so that a failure that leaves the
            # environment damaged (a stack not recovered) shows.
            for url in ("/bad/page.html", "/bad/", "/bad/page.html", "/bad/"):
                with self.subTest(label, url=url):
                    self.site.write("bad/page.lisp", source + "\n")
                    if include is not None:
                        self.site.write("parts/bad-part.lisp", include)
                    named = "bad/page.lisp" if in_file == "page" else "parts/bad-part.lisp"
                    resp = self.site.get(url)
                    self.assertReport(resp, named, *needles)
                    self.assertNotIn("partial", resp.text)
                    self.assertFalse(self.site.exists("bad/page.html"))
                    self.assertIsNone(self.site.proc.poll())
                    self.assertStillServing()
            os.remove(self.site.path("bad/page.lisp"))

    # Conditions that no containment takes: the page goes on and is served.
    PASSING = [
        ("warning of another class", "(warn 'style-warning) (echo \"after\")", "after"),
        ("signal of a plain warning", "(signal (make-condition 'warning)) (echo \"after\")", "after"),
        ("error caught by the page", '(echo (handler-case (error "inner") (error () "caught")))',
         "caught"),
        ("throw to the page's own catch", "(echo (catch 'x (throw 'x \"thrown\")))", "thrown"),
    ]

    def test_conditions_nobody_contains_let_the_page_finish(self):
        for n, (label, source, text) in enumerate(self.PASSING):
            self.site.write("pass-%d.lisp" % n, source + "\n")
        self.start()
        for n, (label, source, text) in enumerate(self.PASSING):
            with self.subTest(label):
                self.assertOk(self.site.get("/pass-%d.html" % n), text)
        self.assertStillServing()


class DeepNestingTest(BadPageCase):
    """Forms nested deeper than the reader can go fail with their place, in
    --build (in one process and in workers) as when served."""

    DEEP_PAGES = {"deep.lisp": DEEP_LIST, "quoted.lisp": DEEP_QUOTED, "unclosed.lisp": DEEP_UNCLOSED}

    def test_build_reports_each_deep_page_and_builds_the_others(self):
        for name, source in self.DEEP_PAGES.items():
            self.site.write(name, source + "\n")
        self.site.write("normal.lisp", self.page("fine"))
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                status, out, err = run_to_end(("--build", "--force", "--jobs", jobs), self.site.start_dir)
                self.assertEqual(status, 1, out + err)
                for name in self.DEEP_PAGES:
                    self.assertRegex(err, r"failed: %s\.html\n  %s:1:\d+: %s \d+ levels deep\.\n"
                                     % (name[:-5], name, TOO_DEEP))
                    self.assertFalse(self.site.exists(name[:-5] + ".html"))
                self.assertIn("1 rebuilt, 3 failed", out)
                self.assertEqual(self.site.read("normal.html").decode(), self.page_html("fine"))

    def test_listing_of_a_page_info_nested_too_deep_fails(self):
        self.site.write("posts/deep.lisp", "(page-info :title \"t\" :tags '%s%s)\n(echo \"post\")\n"
                        % ("(" * DEEP, ")" * DEEP))
        self.site.write("posts/deep.html", "post", mtime=BASE_TIME + 10)
        self.site.set_mtime("posts/deep.lisp", BASE_TIME)
        self.site.write("list.lisp", '(echo (length (pages "posts/")))\n')
        self.start()
        self.assertReport(self.site.get("/list.html"), "list.lisp", TOO_DEEP)
        self.assertIsNone(self.site.proc.poll())
        self.assertStillServing()


class HugePageTest(BadPageCase):

    SIZE = 100_000_000

    def stream_get(self, path):
        """GET PATH without keeping the body: the status line, the headers,
        the body's length and whether it holds nothing but 'a'."""
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=REPLY_WAIT * 4) as s:
            s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(65536)
                if not chunk:
                    break
                head += chunk
            head, _, body = head.partition(b"\r\n\r\n")
            length, only_a = len(body), body.count(b"a") == len(body)
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                length += len(chunk)
                only_a = only_a and chunk.count(b"a") == len(chunk)
        lines = head.decode("latin-1").split("\r\n")
        headers = dict(line.split(": ", 1) for line in lines[1:])
        return lines[0], headers, length, only_a

    def test_page_of_100_megabytes(self):
        self.site.write("huge.lisp",
                        "(dotimes (i 1000000) (echo (make-string 100 :initial-element #\\a)))\n")
        self.start()
        for attempt in ("built", "served from disk"):
            with self.subTest(attempt):
                status, headers, length, only_a = self.stream_get("/huge.html")
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual(headers.get("Content-Length"), str(self.SIZE))
                self.assertEqual(length, self.SIZE)
                self.assertTrue(only_a)
                self.assertEqual(os.path.getsize(self.site.path("huge.html")), self.SIZE)
                self.assertIsNone(self.site.proc.poll())
                self.assertStillServing()


class RedefinedElementsTest(BadPageCase):
    """What a page defines stays defined for everyone afterwards, the report
    page of a batch build included."""

    # label, the redefining page, what the report of a batch that rebuilt two
    # pages holds (or None for a failed report), how a paragraph renders later.
    CASES = [
        ("li returns a constant",
         '(defun mivo:li (&rest args) (declare (ignore args)) "LI") (echo "redefined")',
         "<ul>LILI</ul>", None),
        ("p declared again with line feeds",
         "(def-elem p :newline mivo::both) (echo \"redefined\")",
         "\n<p>List of updated files. Click on each to test it.</p>\n<ul>",
         lambda text: "\n<p>%s</p>\n" % text),
        ("ul signals an error",
         '(defun mivo:ul (&rest args) (declare (ignore args)) (error "ul is gone")) '
         '(echo "redefined")',
         None, None),
    ]

    def test_report_page_uses_redefined_elements(self):
        for label, source, in_report, normal_p in self.CASES:
            with self.subTest(label):
                self.site = self.fresh_site()
                self.site.write("redefine.lisp", source + "\n")
                self.site.write("sub/one.lisp", self.page("one"))
                self.site.write("sub/two.lisp", self.page("two"))
                self.start()
                self.assertOk(self.site.get("/redefine.html"), "redefined")
                resp = self.site.get("/sub/")
                if in_report is None:
                    # The report page failed, no page: the report names no file.
                    self.assertServerError(resp)
                    self.assertRegex(resp.text, r"\A\n#<a SIMPLE-ERROR")
                    self.assertIn("ul is gone", resp.text)
                else:
                    self.assertOk(resp)
                    self.assertIn(in_report, resp.text)
                # Both pages were written whatever became of the report.
                for name in ("one", "two"):
                    self.assertTrue(self.site.exists("sub/%s.html" % name))
                # Nothing stale: the report needs no list, and comes back.
                resp = self.site.get("/sub/")
                self.assertOk(resp)
                self.assertIn("All HTML files are up to date in this directory.", resp.text)
                self.assertStillServing(normal_p)

    def fresh_site(self):
        site = Site()
        self.addCleanup(site.cleanup)
        site.write_conf(conf_text(site.port))
        site.write("style.css", STATIC)
        self.normal_builds = 0
        return site


class PageSettingsTest(BadPageCase):
    """A page that changes the package, the reader or the printer at its top
    changes them for itself only."""

    maxDiff = None

    PROBE = ('(echo (p :class "probe" "ten is " 10) " " \'world " " (package-name *package*))\n')
    PROBE_HTML = '<p class="probe">ten is 10</p> WORLD COMMON-LISP-USER'

    # label, top of the page, what the page itself renders.
    PACKAGE = [
        ("in-package MIVO", '(in-package "MIVO")',
         '(echo (package-name *package*) " " (p "in"))', "MIVO <p>in</p>"),
    ]
    PRINTER_AND_READER = [
        ("print-case downcase", "(setf *print-case* :downcase)", "(echo 'sym)", "sym"),
        ("print-base 16", "(setf *print-base* 16)", "(echo 255)", "FF"),
        ("read-base 16", "(setf *read-base* 16)", "(echo 10)", "16"),
    ]

    def check_settings(self, cases):
        """Return, per case, the page's own rendering and the probe's
        rendering afterwards wherever they differ from what is expected."""
        wrong = {}
        for label, top, body, own in cases:
            site = self.site
            site.write("probe.lisp", self.PROBE)
            site.write("setting.lisp", top + "\n" + body + "\n")
            for name in ("probe.html", "setting.html"):
                if site.exists(name):
                    os.remove(site.path(name))
            before = site.get("/probe.html").text
            page = site.get("/setting.html").text
            os.remove(site.path("probe.html"))
            after = site.get("/probe.html").text
            got = {"page": page, "probe before": before, "probe after": after}
            want = {"page": own, "probe before": self.PROBE_HTML, "probe after": self.PROBE_HTML}
            if got != want:
                wrong[label] = got
        return wrong

    def test_package_change_stays_with_page(self):
        self.start()
        self.assertEqual(self.check_settings(self.PACKAGE), {})
        self.assertStillServing()

    def test_printer_and_reader_settings_stay_with_page(self):
        wrong = {}
        for case in self.PRINTER_AND_READER:
            self.site.stop()
            self.start()
            wrong.update(self.check_settings([case]))
        self.assertEqual(wrong, {})

    def test_dependency_file_reads_back_after_any_setting(self):
        self.site.write("with-part.lisp", '(echo (inc "part.lisp"))\n')
        self.site.write("part.lisp", '(echo "part")\n')
        cases = self.PACKAGE + self.PRINTER_AND_READER + [
            ("print-length 1, print-level 1", "(setf *print-length* 1 *print-level* 1)",
             '(echo "short")', "short"),
            ("print-readably", "(setf *print-readably* t)", '(echo "readably")', "readably"),
            ("print-escape off", "(setf *print-escape* nil)", '(echo "plain")', "plain"),
        ]
        for n, (label, top, body, own) in enumerate(cases):
            self.site.write("set-%d.lisp" % n, top + "\n" + body + "\n")
        self.start()
        # All in one server, one setting on top of the other; what each page
        # renders is not checked here (settings that outlive their page are
        # the test above), only that the dependency file survives them.
        for n, (label, top, body, own) in enumerate(cases):
            with self.subTest(label):
                self.assertOk(self.site.get("/set-%d.html" % n))
                # A build after the setting writes the dependency file.
                if self.site.exists("with-part.html"):
                    os.remove(self.site.path("with-part.html"))
                self.assertOk(self.site.get("/with-part.html"))
                deps = parse_dependency_file(self.site.read("deps.lisp").decode())
                self.assertEqual(deps[self.site.path("with-part.lisp")], [self.site.path("part.lisp")])
        # A dependency file that cannot be read is a start-up error; after
        # the restart the stored include alone makes the page stale.
        self.site.stop()
        self.start()
        self.site.set_mtime("with-part.lisp", BASE_TIME)
        self.site.set_mtime("with-part.html", BASE_TIME + 10)
        self.site.set_mtime("part.lisp", BASE_TIME + 20)
        resp = self.site.get("/")
        self.assertOk(resp)
        self.assertIn('href="with-part.html"', resp.text)
        self.assertStillServing()


class BuildTimeLimitTest(BadPageCase):

    LIMIT = 2
    conf_extra = "(defparameter *build-time-limit* %d)\n" % LIMIT
    LIMIT_TEXT = "build time limit of %d seconds" % LIMIT

    # label, files, URL, the file the report names.
    NEVER_ENDING = [
        ("busy loop", {"slow/page.lisp": "(loop)\n"}, "/slow/page.html", "slow/page.lisp"),
        ("allocating loop", {"slow/page.lisp": "(loop (make-string 1000))\n"},
         "/slow/page.html", "slow/page.lisp"),
        ("sleeping", {"slow/page.lisp": "(sleep 100000)\n"}, "/slow/page.html", "slow/page.lisp"),
        ("loop in an include", {"slow/page.lisp": '(echo (inc "../parts/forever.lisp"))\n',
                                "parts/forever.lisp": "(loop)\n"},
         "/slow/page.html", "parts/forever.lisp"),
        ("loop in a batch", {"slow/page.lisp": "(loop)\n"}, "/slow/", "slow/page.lisp"),
        ("busy loop again", {"slow/page.lisp": "(loop)\n"}, "/slow/page.html", "slow/page.lisp"),
    ]

    def test_never_ending_pages_are_cut_off(self):
        self.site.write("exclude.lisp", '("parts")\n')
        self.site.write("parts/none.txt", "")
        self.start()
        figures = []
        for label, files, url, in_file in self.NEVER_ENDING:
            with self.subTest(label):
                for rel, text in files.items():
                    self.site.write(rel, text)
                started = time.monotonic()
                resp = self.site.get(url)
                elapsed = time.monotonic() - started
                figures.append("%s %.2f s" % (label, elapsed))
                self.assertReport(resp, in_file, self.LIMIT_TEXT, "*build-time-limit*")
                self.assertFalse(self.site.exists("slow/page.html"))
                self.assertStillServing()
        print("\nanswered after (limit %d s): %s" % (self.LIMIT, "; ".join(figures)))

    def test_a_cut_off_markdown_rendering_gives_its_memory_back(self):
        # A 2 MB table of 20,000 columns, which cmark-gfm takes far longer
        # than the limit to render, asked for again and again: the memory
        # each rendering held comes back, so the server's stays at its level.
        columns = 20000
        table = ("|" + "a|" * columns + "\n|" + "-|" * columns + "\n"
                 + ("|" + "b|" * columns + "\n") * 50)
        self.site.write("wide.md", table)
        self.site.write("wide.lisp", '(echo (markdown-file "wide.md"))\n')
        self.start()
        pid = self.site.proc.pid
        levels = []
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                self.assertReport(self.site.get("/wide.html"), "wide.lisp", self.LIMIT_TEXT)
            levels.append(rss_kib(pid))
        print("\nresident after each cut-off rendering (MB): %s"
              % " ".join("%.0f" % (kib / 1024) for kib in levels))
        # Each cut-off rendering held about 20 MB at the limit.  AddressSanitizer
        # keeps freed memory in quarantine, so the level is not checked there.
        if not os.environ.get("MIVO_SANITIZED"):
            self.assertLess(levels[-1] - levels[1], 40 * 1024, levels)
        self.assertStillServing()

    def test_page_within_the_limit_is_built(self):
        self.site.write("short.lisp", '(sleep 0.3) (echo "slept")\n')
        self.start()
        self.assertOk(self.site.get("/short.html"), "slept")
        self.assertStillServing()

    def test_page_that_catches_the_limit_is_still_cut_off(self):
        self.site.write("stubborn.lisp", "(loop (ignore-errors (loop)))\n")
        self.start()
        try:
            with socket.create_connection(("127.0.0.1", self.site.port),
                                          timeout=5 * self.LIMIT) as s:
                s.sendall(b"GET /stubborn.html HTTP/1.1\r\n\r\n")
                answer = s.recv(100)
        except socket.timeout:
            self.site.proc.kill()
            self.fail("no answer within %d s: the page holds the server" % (5 * self.LIMIT))
        self.assertTrue(answer.startswith(b"HTTP/1.1 500 "), answer)
        self.assertStillServing()


if __name__ == "__main__":
    unittest.main()
