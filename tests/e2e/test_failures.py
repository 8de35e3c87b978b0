"""Pages that fail: the server-error response, what stays on disk, and what
the console shows."""

import re
import socket
import unittest
import urllib.parse

from mivo_harness import BASE_TIME, SiteTestCase, conf_text, run_to_end

FIRST_LINE = ";;; While handling request first line"


class FailedPageTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        # A page built first, so that the dependency file has content.
        self.site.write("good.lisp", '(echo (inc "part.lisp"))\n')
        self.site.write("part.lisp", '(echo "part")\n')
        self.site.write("broken-part.lisp", '(echo "x") (error "part is broken")\n')

    def provoke_console_line(self):
        """A client that closes at once makes the server write a console
        message; return standard error once that message is there."""
        socket.create_connection(("127.0.0.1", self.site.port)).close()
        return self.site.wait_stderr(FIRST_LINE)

    def test_failing_sources_leave_page_and_dependency_file_alone(self):
        cases = [
            ("error", '(echo "partial") (error "boom ~a" 1)', "bad.lisp", "boom 1"),
            ("simple warning", '(echo "partial") (warn "careful ~a" 2)', "bad.lisp", "careful 2"),
            ("unbound variable", "(echo *no-such-variable*)", "bad.lisp", None),
            ("reader error", '(echo (p "unclosed")', "bad.lisp", None),
            ("failing include", '(echo (p (inc "broken-part.lisp")))', "broken-part.lisp", "part is broken"),
            ("missing include", '(echo (p (inc "no-such-part.lisp")))', "bad.lisp", None),
        ]
        self.site.start()
        self.assertOk(self.site.get("/good.html"), "part")
        for label, source, in_file, message in cases:
            with self.subTest(label):
                self.site.write("bad.lisp", source + "\n", mtime=BASE_TIME + 10)
                self.site.write("bad.html", "OLD PAGE", mtime=BASE_TIME)
                deps_before = self.site.read("deps.lisp")
                resp = self.site.get("/bad.html")
                self.assertServerError(resp)
                self.assertIsNone(resp.header("Content-Length"))
                pattern = r"\A\n;;; In file %s\n#<.*> \n;;; " % re.escape(self.site.path(in_file))
                self.assertRegex(resp.text, pattern)
                if message:
                    self.assertTrue(resp.text.endswith("\n;;; " + message), resp.text)
                self.assertNotIn("partial", resp.text)
                self.assertEqual(self.site.read("bad.html"), b"OLD PAGE")
                self.assertEqual(self.site.read("deps.lisp"), deps_before)

    def test_report_names_non_ascii_file_as_text(self):
        self.site.write("déjà vu/café.lisp", '(error "raté")\n')
        self.site.start()
        resp = self.site.get("/d%C3%A9j%C3%A0%20vu/caf%C3%A9.html")
        self.assertServerError(resp)
        self.assertTrue(resp.text.startswith("\n;;; In file %s\n" % self.site.path("déjà vu/café.lisp")),
                        resp.text)
        self.assertTrue(resp.text.endswith("\n;;; raté"), resp.text)

    def test_fixed_source_is_built_by_next_request(self):
        self.site.write("bad.lisp", '(error "boom")\n')
        self.site.start()
        self.assertServerError(self.site.get("/bad.html"))
        self.assertFalse(self.site.exists("bad.html"))
        # Still failing: tried again, not served from anywhere.
        self.assertServerError(self.site.get("/bad.html"))
        self.site.write("bad.lisp", self.page("fixed"))
        self.assertOk(self.site.get("/bad.html"), self.page_html("fixed"))
        self.assertEqual(self.site.read("bad.html"), self.page_html("fixed").encode())

    def test_unbounded_recursion_fails_page_and_server_goes_on(self):
        self.site.write("deep.lisp", "(defun f (x) (+ 1 (f x))) (f 1)\n")
        self.site.start()
        for _ in range(2):
            resp = self.site.get("/deep.html")
            self.assertServerError(resp)
            self.assertFalse(self.site.exists("deep.html"))
            self.assertOk(self.site.get("/good.html"), "part")

    def test_failed_build_writes_only_its_location_to_console(self):
        self.site.write("bad.lisp", '(error "boom")\n')
        self.site.write("sub/bad.lisp", '\n  (error "boom")\n')
        self.site.start()
        self.assertServerError(self.site.get("/bad.html"))
        self.assertServerError(self.site.get("/sub/"))
        text = self.provoke_console_line()
        self.assertTrue(text.startswith("mivo: bad.lisp:1:1: boom\nmivo: sub/bad.lisp:2:3: boom\n" + FIRST_LINE),
                        text)

    def test_later_report_names_no_page(self):
        # A failure that has nothing to do with pages names no file, not even
        # after a page has failed.
        self.site.write("bad.lisp", '(error "boom")\n')
        self.site.start()
        self.assertOk(self.site.get("/good.html"), "part")
        self.assertServerError(self.site.get("/bad.html"))
        self.provoke_console_line()
        text = self.site.wait_stderr("before sending a request line.")
        self.assertIn(FIRST_LINE + "\n#<", text)
        self.assertNotIn("In file", text)

    def test_failure_outside_build_is_reported_on_console(self):
        # A dependency map whose include list holds a number: the rebuild
        # rule, which runs before any build, fails on it.
        self.site.write("good.lisp", self.page("x"), mtime=BASE_TIME)
        self.site.write("good.html", "KEPT", mtime=BASE_TIME + 10)
        self.site.write("deps.lisp", '\n(#P"%s" (42))' % self.site.path("good.lisp"))
        self.site.start()
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                resp = self.site.request("/good.html", method)
                self.assertServerError(resp)
                self.assertIn("42", resp.text)
                text = self.site.wait_stderr(";;; While handling request for /good.html")
                self.assertIn(";;; While handling request for /good.html" + resp.text, text)
        self.assertEqual(self.site.read("good.html"), b"KEPT")


class FailureLocationTest(SiteTestCase):
    """Where a page failed, on the console and in the X-Mivo-Location header."""

    def setUp(self):
        super().setUp()
        self.site.write("blog/index.lisp", ';; the blog\n(echo (html (body\n   (inc "post.lisp"))))\n')
        self.site.write("blog/post.lisp", '(tvar (x 1)\n  (echo (p "a"\n     (b page-titel))))\n')

    def location(self, resp):
        return urllib.parse.unquote(resp.header("X-Mivo-Location"), errors="strict")

    def test_console_block_and_header_name_file_line_and_includes(self):
        block = ("mivo: blog/post.lisp:3:9: The variable PAGE-TITEL is unbound.\n"
                 "  included from blog/index.lisp:3:4\n")
        self.site.start()
        for count, method in enumerate(("GET", "HEAD"), 1):
            with self.subTest(method=method):
                resp = self.site.request("/blog/index.html", method)
                self.assertServerError(resp)
                # The body names the file of the failing form.
                self.assertTrue(resp.text.startswith("\n;;; In file %s\n" % self.site.path("blog/post.lisp")),
                                resp.text)
                self.assertEqual(self.location(resp), block)
                self.assertEqual(self.site.wait_stderr(block * count).count(block), count)

    def test_batch_build_and_reader_error_at_end_of_file(self):
        self.site.write("sub/unclosed.lisp", '(echo "a")\n(echo (p "unclosed")')
        self.site.start()
        resp = self.site.get("/sub/")
        self.assertServerError(resp)
        block = ("mivo: sub/unclosed.lisp:2:21: The file ends inside a form.\n"
                 "  the form began at sub/unclosed.lisp:2:1\n")
        self.assertEqual(self.location(resp), block)
        self.assertIn(block, self.site.wait_stderr(block))
        self.assertIn("\n;;; Unexpected end of file in %s, line 2, column 21: " % self.site.path("sub/unclosed.lisp"),
                      resp.text)

    def test_non_ascii_names_are_encoded_in_the_header(self):
        self.site.write("café/ça.lisp", '(echo (p (error "raté")))\n')
        self.site.start()
        resp = self.site.get("/caf%C3%A9/%C3%A7a.html")
        self.assertServerError(resp)
        self.assertRegex(resp.header("X-Mivo-Location"), r"\A[A-Za-z0-9%_.!~*'()-]+\Z")
        self.assertEqual(self.location(resp), "mivo: café/ça.lisp:1:10: raté\n")

    def test_failure_outside_a_page_has_no_location(self):
        # The rebuild rule fails on a dependency map holding a number.
        self.site.write("good.lisp", self.page("x"), mtime=BASE_TIME)
        self.site.write("good.html", "KEPT", mtime=BASE_TIME + 10)
        self.site.write("deps.lisp", '\n(#P"%s" (42))' % self.site.path("good.lisp"))
        self.site.start()
        resp = self.site.get("/good.html")
        self.assertServerError(resp)
        self.assertIsNone(resp.header("X-Mivo-Location"))
        self.assertNotIn("In file", resp.text)

    def test_time_limit_is_located_too(self):
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *build-time-limit* 1)\n")
        self.site.write("slow.lisp", '(echo "a")\n(loop)\n')
        self.site.start()
        resp = self.site.get("/slow.html")
        self.assertServerError(resp)
        self.assertEqual(self.location(resp).split(": ")[:2], ["mivo", "slow.lisp:2:1"])

    # Conditions given to the debugger without being signalled, and one of no
    # type that a build contains, failing as an error does.
    DEBUGGER_CASES = {
        "brk.lisp": ('(echo "a")\n  (break "stop")\n', "mivo: brk.lisp:2:3: stop\n"),
        "invoke.lisp": ('(echo (p (invoke-debugger (make-condition \'simple-condition :format-control "handed over"))))\n',
                        "mivo: invoke.lisp:1:10: handed over\n"),
        "plain.lisp": ("(define-condition plain (condition) () (:report \"plain stop\"))\n(echo (error 'plain))\n",
                       "mivo: plain.lisp:2:7: plain stop\n"),
    }

    def test_conditions_that_reach_the_debugger_are_located_as_errors_are(self):
        for name, (text, _) in self.DEBUGGER_CASES.items():
            self.site.write(name, text)
        self.site.start()
        for name, (_, block) in self.DEBUGGER_CASES.items():
            with self.subTest(page=name):
                resp = self.site.get("/" + name.replace(".lisp", ".html"))
                self.assertServerError(resp)
                self.assertTrue(resp.text.startswith("\n;;; In file %s\n" % self.site.path(name)), resp.text)
                self.assertEqual(self.location(resp), block)
                self.site.wait_stderr(block)
        self.assertNotIn("While handling", self.site.stderr_text())
        self.site.stop()
        status, _, err = run_to_end(["--build"], self.site.start_dir)
        self.assertEqual(status, 1, err)
        for name, (_, block) in self.DEBUGGER_CASES.items():
            with self.subTest(page=name):
                self.assertIn("failed: %s\n  %s" % (name.replace(".lisp", ".html"), block[len("mivo: "):]), err)

    def test_redefining_a_mivo_function_warns_once_per_build(self):
        self.site.write("redefine.lisp", '(echo (p "x"))\n(defun title (&rest args) (apply #\'h2 args))\n')
        self.site.start()
        self.assertOk(self.site.get("/redefine.html"), "<p>x</p>")
        warning = ("mivo: redefine.lisp:2:1: warning: redefines TITLE, a function of MIVO; "
                   "pages built after this one see the new definition.\n")
        self.site.wait_stderr(warning)
        self.assertEqual(self.site.stderr_text().count("warning"), 1)


if __name__ == "__main__":
    unittest.main()
