"""Start-up: conf.lisp, the command line, the dependency file, the banner and
set-up failures."""

import os
import re
import socket
import unittest

from mivo_harness import BASE_TIME, SiteTestCase, conf_text


def banner(root, address, port):
    return (";;; Welcome to Mivo 0.1.1\n"
            ";;; Document root is %s\n"
            ";;; Minimize this window and point your browser to http://%s:%d/\n"
            % (root, address, port))


class CommandLineTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        self.site.write("which.txt", "conf root")
        self.other = os.path.join(self.site.dir, "other")
        self.site.write_abs(os.path.join(self.other, "which.txt"), "other root")

    def which(self):
        return self.site.get("/which.txt").body

    def test_no_word_keeps_conf_root(self):
        out = self.site.start()
        self.assertEqual(out, banner(self.site.root_ns, "#(127 0 0 1)", self.site.port))
        self.assertEqual(self.which(), b"conf root")

    def test_words_replace_conf_root(self):
        cases = [
            ("relative word", ["../other"]),
            ("relative word with slash", ["../other/"]),
            ("absolute word", [self.other]),
            ("only the first of two words", ["../other", "../root"]),
        ]
        for label, words in cases:
            with self.subTest(label):
                out = self.site.restart(*words) if self.site.proc else self.site.start(*words)
                self.assertEqual(out, banner(self.other + "/", "#(127 0 0 1)", self.site.port))
                self.assertEqual(self.which(), b"other root")

    def test_word_replaces_unusable_conf_root(self):
        self.site.write_conf(document_root='"no/such/dir/"')
        self.site.start("../other")
        self.assertEqual(self.which(), b"other root")

    def test_conf_found_in_start_directory_with_root_elsewhere(self):
        self.site.write_conf(document_root='"%s"' % self.other)
        out = self.site.start()
        self.assertIn(";;; Document root is %s/\n" % self.other, out)
        self.assertEqual(self.which(), b"other root")
        self.assertTrue(os.path.exists(os.path.join(self.other, "deps.lisp")))
        self.assertFalse(os.path.exists(self.site.path("deps.lisp")))


class BannerTest(SiteTestCase):

    def test_address_forms(self):
        cases = [
            (":any", "ANY"),
            ("#(127 0 0 1)", "#(127 0 0 1)"),
            ('"localhost"', "localhost"),
            ('"127.0.0.1"', "127.0.0.1"),
        ]
        self.site.write("a.txt", "served")
        for value, shown in cases:
            with self.subTest(value):
                self.site.write_conf(server_address=value)
                out = self.site.restart() if self.site.proc else self.site.start()
                self.assertEqual(out, banner(self.site.root_ns, shown, self.site.port))
                self.assertEqual(self.site.get("/a.txt").body, b"served")

    def test_non_ascii_root_in_banner(self):
        root = os.path.join(self.site.dir, "söme ☃ root")
        self.site.write_abs(os.path.join(root, "a.txt"), "x")
        out = self.site.start(root)
        self.assertIn(";;; Document root is %s/\n" % root, out)


class DependencyFileStartTest(SiteTestCase):

    def test_first_start_creates_empty_file(self):
        self.site.start()
        # An empty file, or an empty map as the server writes it.
        self.assertIn(self.site.deps_text(), ("", "\nNIL"))

    def test_configured_type_is_replaced_by_lisp(self):
        for value in ('"deps.txt"', '"deps"', '"sub/../deps.html"'):
            with self.subTest(value):
                for name in ("deps.lisp", "deps.txt", "deps.html", "deps"):
                    if self.site.exists(name):
                        os.remove(self.site.path(name))
                self.site.write("sub/x.txt", "")
                self.site.write_conf(lisp_dep_file=value)
                self.site.restart() if self.site.proc else self.site.start()
                self.assertTrue(self.site.exists("deps.lisp"))
                self.assertEqual(sorted(n for n in os.listdir(self.site.root) if n.startswith("deps")),
                                 ["deps.lisp"])

    def test_existing_file_is_kept_as_it_is(self):
        text = '\n(#P"%s" NIL)' % self.site.path("a.lisp")
        self.site.write("deps.lisp", text, mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(self.site.deps_text(), text)
        self.assertEqual(self.site.mtime("deps.lisp"), BASE_TIME)

    def test_a_file_that_holds_the_map_is_not_written_again(self):
        # As the server wrote it, spaced otherwise, with its entries in
        # another order: an up-to-date root request leaves each alone; a
        # page that now includes another file has the file written again.
        self.site.write("menu.lisp", '(echo "menu")')
        for name in ("a", "b", "c"):
            self.site.write("%s.lisp" % name, '(echo (html (body (inc "menu.lisp"))))')
        self.site.start()
        self.assertOk(self.site.get("/"))
        written = self.site.deps_text()
        self.assertTrue(written.startswith("\n(") and written.endswith(")"), written)
        lines = written[2:-1].split("\n ")
        self.assertGreaterEqual(len(lines), 3, written)
        cases = [
            ("as written", written),
            ("spaced otherwise", "\n(  " + "\n\n  ".join(lines) + " )"),
            ("in another order", "\n(" + "\n ".join(reversed(lines)) + ")"),
        ]
        for label, text in cases:
            with self.subTest(label):
                self.site.stop()
                self.site.write("deps.lisp", text, mtime=BASE_TIME)
                self.site.start()
                self.assertOk(self.site.get("/"))
                self.assertEqual(self.site.mtime("deps.lisp"), BASE_TIME)
                self.assertEqual(self.site.deps_text(), text)
        self.site.write("other.lisp", '(echo "other")')
        self.site.write("a.lisp", '(echo (html (body (inc "other.lisp"))))')
        self.assertOk(self.site.get("/"))
        self.assertNotEqual(self.site.mtime("deps.lisp"), BASE_TIME)
        self.assertIn(self.site.path("other.lisp"), self.site.deps_text())

    def test_unreadable_file_stops_start_and_is_not_replaced(self):
        cases = [
            ("cut short", '\n(#P"/x" ('),
            ("not a list", "\n42"),
            ("unreadable datum", '\n(#P"/x" #<unreadable>)'),
        ]
        for label, text in cases:
            with self.subTest(label):
                self.site.write("deps.lisp", text)
                self.site.stop()
                self.site.clear_logs()
                self.site.launch()
                self.assertNotEqual(self.site.wait_exit(), 0)
                err = self.site.stderr_text()
                self.assertIn(";;; mivo:", err)
                if label == "cut short":
                    self.assertIn(self.site.path("deps.lisp"), err)
                self.assertNotIn(b"Welcome", self.site.stdout())
                self.assertEqual(self.site.deps_text(), text)


class StartFailureTest(SiteTestCase):
    """Configurations that keep the server from starting."""

    def assertNoStart(self, *words, expect=()):
        self.site.launch(*words)
        status = self.site.wait_exit()
        self.assertNotEqual(status, 0)
        err = self.site.stderr_text()
        self.assertIn(";;; mivo:", err)
        for text in expect:
            self.assertIn(text.lower(), err.lower())
        self.assertNotIn(b"Welcome", self.site.stdout())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.site.port), timeout=5).close()
        return err

    def test_variables_outside_package_are_unset(self):
        self.site.write_conf(conf_text(self.site.port, package=False))
        self.assertNoStart(expect=["*document-root*"])

    def test_each_unset_variable_is_named(self):
        for name in ("document_root", "lisp_dep_file", "server_address", "server_port"):
            with self.subTest(name):
                self.site.write_conf(**{name: None})
                self.assertNoStart(expect=["*%s*" % name.replace("_", "-")])

    def test_missing_conf(self):
        # The usual slip: mivo started in the wrong directory.  One line says
        # where it looked and what to do.
        os.remove(os.path.join(self.site.start_dir, "conf.lisp"))
        err = self.assertNoStart(expect=["conf.lisp", self.site.start_dir, "--init"])
        self.assertEqual(len(err.strip().splitlines()), 1, err)

    def test_conf_with_syntax_error(self):
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *oops* \n")
        self.assertNoStart()

    def test_conf_with_failing_form(self):
        self.site.write_conf(conf_text(self.site.port) + '(error "conf is broken")\n')
        self.assertNoStart(expect=["conf is broken"])

    def test_unusable_document_root(self):
        self.site.write_abs(os.path.join(self.site.dir, "plain-file"), "x")
        for label, value in [("missing", '"no/such/dir/"'), ("a file", '"../plain-file"'),
                             ("a file as directory", '"../plain-file/"')]:
            with self.subTest(label):
                self.site.write_conf(document_root=value)
                self.assertNoStart()
                self.site.stop()
                self.site.clear_logs()

    def test_missing_root_on_command_line(self):
        self.assertNoStart("../no-such-root")


class SetUpFailureTest(SiteTestCase):
    """Settings that stop the start, or fail only batch builds."""

    def test_unset_backlog_stops_start(self):
        self.site.write_conf(server_backlog=None)
        self.site.launch()
        self.assertEqual(self.site.wait_exit(), 2)
        self.assertIn("*server-backlog*", self.site.stderr_text())
        self.assertNotIn(b"Welcome", self.site.stdout())

    def test_invalid_connections_per_client_stops_start(self):
        for value in ("0", "-1", "1.5", '"8"', "nil", "(1+ most-positive-fixnum)", str(2**63), str(2**64)):
            with self.subTest(value):
                self.site.write_conf(conf_text(self.site.port)
                                     + "(defparameter *max-connections-per-client* %s)\n" % value)
                self.site.launch()
                self.assertEqual(self.site.wait_exit(), 2)
                err = self.site.stderr_text()
                self.assertTrue(err.startswith(";;; mivo: "), err)
                self.assertIn("*max-connections-per-client* in conf.lisp is", err)
                self.assertIn("not a positive integer", err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertNotIn(b"Welcome", self.site.stdout())
                self.site.clear_logs()
        self.site.write_conf(conf_text(self.site.port)
                             + "(defparameter *max-connections-per-client* most-positive-fixnum)\n")
        self.site.write("a.txt", "served")
        self.site.start()
        self.assertOk(self.site.get("/a.txt"), "served", content_type="text/plain")

    def test_unset_exclusion_name_fails_only_batches(self):
        self.site.write_conf(exclude_file_name=None)
        self.site.write("a.lisp", self.page("a"))
        self.site.start()
        self.assertOk(self.site.get("/a.html"), self.page_html("a"))
        resp = self.site.get("/")
        self.assertServerError(resp)
        self.assertIn("*EXCLUDE-FILE-NAME*", resp.text)


class ExampleConfTest(SiteTestCase):

    def test_shipped_configurations_let_a_crowd_wait(self):
        top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        self.site.write("backlog.lisp", "(echo mivo::*server-backlog*)\n")
        for conf_file in ("example/conf.lisp", "docs/conf.lisp"):
            with self.subTest(conf_file):
                with open(os.path.join(top, conf_file)) as f:
                    conf = f.read()
                conf = re.sub(r"\(defparameter \*document-root\* [^)]*\)", '(defparameter *document-root* "../root/")',
                              conf)
                conf = re.sub(r"\(defparameter \*server-port\* [^)]*\)",
                              "(defparameter *server-port* %d)" % self.site.port, conf)
                self.site.write_conf(conf)
                self.site.restart() if self.site.proc else self.site.start()
                resp = self.site.get("/backlog.html")
                self.assertOk(resp)
                # The page as written: the live-reload script is added only on the way out.
                self.assertEqual(self.site.read("backlog.html"), b"511")

    def test_example_site_limits_the_build_time(self):
        example = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                               "example", "conf.lisp")
        with open(example) as f:
            conf = f.read()
        conf = conf.replace('"site/"', '"../root/"').replace("8080", str(self.site.port))
        self.site.write_conf(conf)
        self.site.write("limit.lisp", "(echo mivo::*build-time-limit*)\n")
        self.site.start()
        resp = self.site.get("/limit.html")
        self.assertOk(resp)
        # The example turns live reload on: its script starts a page without a head.
        self.assertTrue(resp.body.startswith(b'<script src="/.mivo/live-reload.js"'), resp.body)
        self.assertTrue(resp.body.endswith(b"</script>10"), resp.body)


if __name__ == "__main__":
    unittest.main()
