"""The command line: help, version, usage errors, the serving options, the
one-off build with its exit statuses, publishing with --out, and --init."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

from mivo_harness import (BASE_TIME, BINARY, SECRET, SiteTestCase, conf_text, exchange, file_tree, free_port,
                          run_to_end)

USAGE_LINE = "usage: mivo [OPTION]... [DOCUMENT-ROOT]"
OPTIONS = ("-h, --help", "--version", "--port N", "--address HOST", "--build", "--force",
           "--out DIR", "--compress", "--time-limit S", "--jobs N", "--init DIR")


def ecl_version():
    """The version of the ECL that the build used, as ecl --version prints it."""
    printed = subprocess.run(["ecl", "--version"], capture_output=True, text=True, check=True).stdout
    return re.search(r"ECL (\S+)", printed).group(1)


def cmark_gfm_version():
    """The version of cmark-gfm's headers, from Debian's libcmark-gfm-dev."""
    with open("/usr/include/cmark-gfm_version.h") as header:
        return re.search(r'CMARK_GFM_VERSION_STRING "([^"]+)"', header.read()).group(1)


def directories(directory):
    return sorted(os.path.relpath(os.path.join(parent, d), directory)
                  for parent, names, _ in os.walk(directory) for d in names)


class CommandLineCase(SiteTestCase):
    """A site whose conf.lisp leaves a mark when it is read."""

    CONF_MARK = "conf-was-read"

    def setUp(self):
        super().setUp()
        mark = '(with-open-file (s "%s" :direction :output :if-exists :supersede) (print 1 s))\n' % self.CONF_MARK
        self.site.write_conf(conf_text(self.site.port) + mark)

    def run_mivo(self, *args, **kw):
        return run_to_end(args, kw.pop("cwd", self.site.start_dir), **kw)

    def conf_was_read(self):
        path = os.path.join(self.site.start_dir, self.CONF_MARK)
        read = os.path.exists(path)
        if read:
            os.remove(path)
        return read


class HelpAndVersionTest(CommandLineCase):

    def test_help_lists_every_option_without_conf(self):
        os.remove(os.path.join(self.site.start_dir, "conf.lisp"))
        for word in ("-h", "--help"):
            with self.subTest(word):
                status, out, err = self.run_mivo(word)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(USAGE_LINE + "\n"), out)
                self.assertIn("conf.lisp is read from the directory mivo is started in", out)
                self.assertIn("definitions a page makes are seen only by pages built in the same worker", out)
                for option in OPTIONS:
                    self.assertEqual(len([l for l in out.splitlines() if l.strip().startswith(option)]), 1,
                                     option)

    def test_one_version_in_the_version_the_banner_and_the_server_header(self):
        status, out, err = self.run_mivo("--version")
        self.assertEqual((status, err), (0, ""))
        match = re.fullmatch(r"mivo (\S+)\nbuilt with ECL (\S+) and cmark-gfm (\S+)\n", out)
        self.assertTrue(match, out)
        self.assertEqual(match.group(2), ecl_version())
        self.assertEqual(match.group(3), cmark_gfm_version())
        self.assertFalse(self.conf_was_read())
        version = match.group(1)
        banner = self.site.start()
        self.assertIn(";;; Welcome to Mivo %s\n" % version, banner)
        self.site.write("a.txt", "x")
        self.assertEqual(self.site.get("/a.txt").header("Server"), "mivo/" + version)


class UsageErrorTest(CommandLineCase):

    def test_usage_errors_exit_2_without_reading_conf(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x", "root"], "unknown option '-x'"),
            (["--port"], "option '--port' needs a value"),
            (["--port", "0"], "--port needs a number from 1 to 65535, not '0'"),
            (["--port", "65536"], "--port needs a number from 1 to 65535, not '65536'"),
            (["--port", "80x"], "--port needs a number from 1 to 65535, not '80x'"),
            (["--port=-1"], "--port needs a number from 1 to 65535, not '-1'"),
            (["--address"], "option '--address' needs a value"),
            (["--time-limit", "soon", "--build"], "--time-limit needs a number of seconds"),
            (["--build", "--jobs", "0"], "--jobs needs a number of processes from 1 up, not '0'"),
            (["--build=yes"], "option '--build' takes no value"),
            (["--force"], "--force works only with --build"),
            (["--out", "x"], "--out works only with --build"),
            (["--jobs", "2"], "--jobs works only with --build"),
            (["--build", "--compress"], "--compress works only with --out"),
            (["--init", "x", "--build"], "--init and --build cannot be used together"),
            (["--init", "x", "--port", "9000"], "--init takes a directory and no other option"),
            (["--init"], "option '--init' needs a value"),
        ]
        for words, message in cases:
            with self.subTest(words=words):
                status, out, err = self.run_mivo(*words)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertTrue(lines[0].startswith("mivo: " + message), lines[0])
                self.assertTrue(lines[1].startswith(USAGE_LINE), lines[1])
                self.assertFalse(self.conf_was_read())


class PresentFormTest(CommandLineCase):

    def test_document_root_beginning_with_a_dash_and_options_on_either_side(self):
        dash_root = os.path.join(self.site.start_dir, "-site")
        self.site.write_abs(os.path.join(dash_root, "which.txt"), "dash root")
        other_port = free_port()
        for words in (["./-site", "--port", str(other_port)], ["--port", str(other_port), "./-site"]):
            with self.subTest(words=words):
                out = self.site.restart(*words) if self.site.proc else self.site.start(*words)
                self.assertIn(";;; Document root is %s/\n" % dash_root, out)
                self.assertIn("http://#(127 0 0 1):%d/" % other_port, out)
                resp = exchange(other_port, b"GET /which.txt HTTP/1.1\r\n\r\n")
                self.assertTrue(resp.endswith(b"dash root"), resp)

    def test_address_replaces_the_configured_one(self):
        self.site.write("a.txt", "served")
        out = self.site.start("--address", "127.0.0.1")
        self.assertIn("http://127.0.0.1:%d/" % self.site.port, out)
        self.assertEqual(self.site.get("/a.txt").body, b"served")


class ExitAndSignalTest(CommandLineCase):

    def test_busy_port_is_one_line_and_status_1_without_a_prompt(self):
        # What start-up alone takes on this machine: a build of an empty site.
        start = time.monotonic()
        self.assertEqual(self.run_mivo("--build")[0], 0)
        start_up = time.monotonic() - start
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", self.site.port))
            taken.listen(1)
            # Standard input stays open: a prompt would wait on it for ever.
            reader, writer = os.pipe()
            try:
                start = time.monotonic()
                status, out, err = self.run_mivo(stdin=reader, timeout=30)
                elapsed = time.monotonic() - start
            finally:
                os.close(reader)
                os.close(writer)
        self.assertEqual(status, 1)
        self.assertEqual(out, "")
        self.assertEqual(err, "mivo: cannot listen on 127.0.0.1:%d: Address already in use "
                              "(is another mivo running? try --port)\n" % self.site.port)
        # mivo gives up at once: within a second of start-up, with room for a
        # busy machine, but not after waiting for the port to come free.
        self.assertLess(elapsed, 2 * start_up + 1.0,
                        "exited after %.2f s; start-up takes %.2f s" % (elapsed, start_up))

    def test_unknown_host_is_one_line_and_status_1(self):
        # A name with an empty label is no DNS name: the resolver refuses it
        # without asking a name server, so no network is needed.
        host = "no-such-host..invalid"
        self.site.write_conf(server_address='"%s"' % host)
        status, out, err = self.run_mivo()
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(err.startswith("mivo: cannot listen on %s:%d: " % (host, self.site.port)), err)
        self.assertIn("%s not found" % host, err)

    def test_stop_signals_end_the_server_with_status_0_without_a_terminal(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig.name):
                # A new session: no terminal, and SIGINT ignored as a shell
                # without job control leaves it for a background command.
                proc = subprocess.Popen([BINARY], cwd=self.site.start_dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
                try:
                    line = b""
                    while b"point your browser" not in line:
                        line = proc.stdout.readline()
                        if not line:
                            self.fail(proc.stderr.read())
                    proc.send_signal(sig)
                    self.assertEqual(proc.wait(10), 0)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    proc.stderr.close()

    def test_stop_signal_during_a_page_build_leaves_no_partial_file(self):
        self.site.write("slow.lisp", '(sleep 30) (echo "late")\n')
        self.site.start()
        conn = socket.create_connection(("127.0.0.1", self.site.port))
        try:
            conn.sendall(b"GET /slow.html HTTP/1.1\r\n\r\n")
            time.sleep(0.5)
            self.site.proc.send_signal(signal.SIGTERM)
            self.assertEqual(self.site.proc.wait(5), 0)
        finally:
            conn.close()
        self.assertEqual(sorted(os.listdir(self.site.root)), ["deps.lisp", "slow.lisp"])

    def test_every_unset_variable_named_in_one_message(self):
        self.site.write_conf(conf_text(self.site.port, server_port=None, server_backlog=None,
                                       lisp_dep_file=None))
        status, out, err = self.run_mivo()
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("must set *server-port*, *server-backlog* and *lisp-dep-file*", err)


class BuildTest(CommandLineCase):
    """--build: every page, past failures, with one line each and a summary."""

    def lay_out(self):
        self.site.write("exclude.lisp", '("parts")\n')
        self.site.write("parts/frame.lisp", '(echo (html (head (title "t")) (body (p text))))\n')
        self.site.write("parts/broken.lisp", '(echo (p (no-such-function)))\n')
        self.site.write("index.lisp", '(tvar (text "home") (echo (inc "parts/frame.lisp")))\n')
        self.site.write("a/one.lisp", self.page("one"))
        self.site.write("a/two.lisp", '(echo (inc "../parts/broken.lisp"))\n')
        self.site.write("a/b/three.lisp", self.page("three"))
        self.site.write("style.css", "p {}\n")

    def test_build_goes_past_a_broken_page_and_exits_1(self):
        self.lay_out()
        status, out, err = self.run_mivo("--build")
        self.assertEqual(status, 1, err)
        self.assertEqual(sorted(out.splitlines()[:-1]), ["a/b/three.html", "a/one.html", "index.html"])
        self.assertEqual(out.splitlines()[-1], "3 rebuilt, 1 failed, 0 up to date")
        # The page, where it failed (the include), why, and how it got there.
        self.assertEqual(err, "failed: a/two.html\n"
                              "  parts/broken.lisp:1:10: The function NO-SUCH-FUNCTION is undefined.\n"
                              "    included from a/two.lisp:1:7\n")
        self.assertEqual(self.site.read("index.html"), self.page_html("home").encode())
        self.assertFalse(self.site.exists("a/two.html"))
        deps = self.site.deps_text()
        self.assertIn(self.site.path("parts/frame.lisp"), deps)
        self.assertIn(self.site.path("parts/broken.lisp"), deps)

        # Mended, only the failed page is stale.
        self.site.write("parts/broken.lisp", '(echo (p "mended"))\n')
        status, out, err = self.run_mivo("--build")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "a/two.html\n1 rebuilt, 0 failed, 3 up to date\n")
        status, out, _ = self.run_mivo("--build")
        self.assertEqual((status, out), (0, "0 rebuilt, 0 failed, 4 up to date\n"))
        status, out, _ = self.run_mivo("--build", "--force")
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[-1], "4 rebuilt, 0 failed, 0 up to date")

    def test_names_are_printed_escaped_as_the_console_does(self):
        root = os.fsencode(self.site.root)
        for name, text in [(b"a\nb", self.page("a")), (b"esc\x1b[2J", self.page("e")), (b"caf\xe9", self.page("c")),
                           ("menü".encode(), self.page("m")), (b"bad\r\nforged", '(error "boom")\n')]:
            with open(os.path.join(root, name + b".lisp"), "wb") as f:
                f.write(text.encode())
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                status, out, err = self.run_mivo("--build", "--force", "--jobs", jobs)
                self.assertEqual(status, 1, err)
                self.assertEqual(sorted(out.splitlines()[:-1]),
                                 ["a\\x0Ab.html", "caf\\xE9.html", "esc\\x1B[2J.html", "menü.html"])
                self.assertEqual(err, "failed: bad\\x0D\\x0Aforged.html\n"
                                      "  bad\\x0D\\x0Aforged.lisp:1:1: boom\n")

    def test_failures_of_every_kind_are_contained(self):
        cases = {
            "error.lisp": '(error "plain error")\n',
            "warning.lisp": '(warn "a warning fails a page as a request does")\n',
            "break.lisp": "(break)\n",
            "throw.lisp": "(throw :nowhere 1)\n",
            "deep.lisp": "(defun deep (n) (1+ (deep n))) (deep 1)\n",
            "reader.lisp": "(echo (p \"unclosed\"\n",
            "loop.lisp": "(loop)\n",
        }
        for name, text in cases.items():
            self.site.write(name, text)
        self.site.write("good.lisp", self.page("good"))
        status, out, err = self.run_mivo("--build", "--time-limit", "1")
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "good.html\n1 rebuilt, %d failed, 0 up to date\n" % len(cases))
        failed = sorted(re.findall(r"^failed: (\S+)$", err, re.M))
        self.assertEqual(failed, sorted(n.replace(".lisp", ".html") for n in cases))
        self.assertIn("plain error", err)
        self.assertIn("build time limit of 1 second", err)

    def test_conf_time_limit_holds_and_the_command_line_replaces_it(self):
        self.site.write_conf(conf_text(self.site.port) + "(defparameter mivo::*build-time-limit* 1)\n")
        self.site.write("loop.lisp", "(loop)\n")
        status, _, err = self.run_mivo("--build")
        self.assertEqual(status, 1)
        self.assertIn("build time limit of 1 second (*build-time-limit* in conf.lisp)", err)
        status, _, err = self.run_mivo("--build", "--time-limit", "0.5")
        self.assertEqual(status, 1)
        self.assertIn("build time limit of 0.5 seconds (--time-limit)", err)

    def test_a_broken_exclusion_file_fails_its_directory_only(self):
        self.site.write("a/exclude.lisp", '("no-such-file")\n')
        self.site.write("a/one.lisp", self.page("one"))
        self.site.write("b/two.lisp", self.page("two"))
        status, out, err = self.run_mivo("--build")
        self.assertEqual(status, 1)
        self.assertEqual(out, "b/two.html\n1 rebuilt, 1 failed, 0 up to date\n")
        self.assertEqual(err.splitlines()[0], "failed: a/")

    def test_start_up_errors_exit_2(self):
        self.site.write_conf(conf_text(self.site.port, exclude_file_name=None, lisp_dep_file=None,
                                       server_port=None, server_address=None, server_backlog=None))
        status, out, err = self.run_mivo("--build")
        self.assertEqual((status, out), (2, ""))
        # No socket, so no address or port is needed; the build's own are.
        self.assertIn("must set *lisp-dep-file* and *exclude-file-name*", err)
        status, _, err = self.run_mivo("--build", "../no-such-root")
        self.assertEqual(status, 2)


class PublishTest(CommandLineCase):
    """--build --out DIR."""

    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.site.dir, "public")
        self.site.write("exclude.lisp", '("parts")\n')
        self.site.write("parts/frame.lisp", "(echo (p text))\n")
        self.site.write("index.lisp", '(tvar (text "home") (echo (inc "parts/frame.lisp")))\n')
        self.site.write("posts/first.lisp", self.page("first"))
        self.site.write("posts/img/cat.svg", "<svg/>")
        self.site.write(".htaccess", "deny nothing")
        os.makedirs(self.site.path("really-empty"))
        os.symlink("posts", self.site.path("linked"))
        os.symlink("no-such-target", self.site.path("dangling.css"))

    def publish(self, *extra):
        return self.run_mivo("--build", "--out", "../public", *extra)

    EXPECTED = {".htaccess", "index.html", "posts/first.html", "posts/img/cat.svg", "linked/first.html",
                "linked/img/cat.svg", ".published-by-mivo"}

    def inodes(self):
        return {rel: os.stat(os.path.join(self.out, rel)).st_ino for rel in file_tree(self.out)}

    def test_out_is_an_exact_copy_and_unchanged_files_are_kept(self):
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines()[-1], "published to ../public: 6 copied, 0 unchanged, 0 removed")
        files = file_tree(self.out)
        self.assertEqual(set(files), self.EXPECTED)
        for rel, data in files.items():
            if rel != ".published-by-mivo":
                self.assertEqual(data, self.site.read(rel), rel)
        self.assertEqual(directories(self.out), ["linked", "linked/img", "posts", "posts/img"])
        first = self.inodes()

        # A file removed from the site leaves the copy, with the directory it
        # leaves empty; a changed one is copied again; the others stay as
        # they are, the same files.
        os.remove(self.site.path("posts/img/cat.svg"))
        self.site.write("posts/first.lisp", self.page("first, again"))
        self.site.set_mtime("posts/first.html", BASE_TIME)
        self.site.write("style.css", "p {}")
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertIn("posts/first.html", out)
        self.assertTrue(out.endswith(": 3 copied, 2 unchanged, 4 removed\n"), out)
        files = file_tree(self.out)
        self.assertEqual(set(files), self.EXPECTED - {"posts/img/cat.svg", "linked/img/cat.svg"} | {"style.css"})
        self.assertEqual(directories(self.out), ["linked", "posts"])
        self.assertEqual(files["posts/first.html"], self.page_html("first, again").encode())
        second = self.inodes()
        for rel in (".htaccess", "index.html", ".published-by-mivo"):
            self.assertEqual(second[rel], first[rel], rel)
        self.assertNotEqual(second["posts/first.html"], first["posts/first.html"])

        status, out, _ = self.publish()
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(": 0 copied, 5 unchanged, 0 removed\n"), out)
        self.assertEqual(self.inodes(), second)

    def test_links_leading_outside_the_root_are_not_published(self):
        # The server answers these with 404; the copy for the public must not
        # hold them either.
        outside = os.path.join(self.site.dir, "private")
        os.makedirs(outside)
        with open(os.path.join(outside, "notes.txt"), "w") as f:
            f.write(SECRET)
        os.symlink(os.path.join(self.site.dir, "secret.txt"), self.site.path("secret.txt"))
        os.symlink(outside, self.site.path("private"))
        os.symlink("../../private/notes.txt", self.site.path("posts/notes.txt"))
        status, out, err = self.publish()
        self.assertEqual(status, 0, err)
        self.assertEqual(set(file_tree(self.out)), self.EXPECTED)
        self.site.start()
        for path in ("/secret.txt", "/private/notes.txt", "/posts/notes.txt"):
            self.assertNotFound(self.site.get(path))

    def test_a_broken_page_leaves_out_untouched(self):
        self.assertEqual(self.publish()[0], 0)
        before = {rel: os.stat(os.path.join(self.out, rel)).st_mtime_ns for rel in file_tree(self.out)}
        self.site.write("posts/broken.lisp", '(error "broken")\n')
        self.site.write("new.txt", "new")
        status, out, err = self.publish()
        self.assertEqual(status, 1)
        self.assertIn("failed: posts/broken.html", err)
        self.assertNotIn("published", out)
        after = {rel: os.stat(os.path.join(self.out, rel)).st_mtime_ns for rel in file_tree(self.out)}
        self.assertEqual(after, before)

        # A first build that fails does not even make the directory.
        shutil.rmtree(self.out)
        self.assertEqual(self.publish()[0], 1)
        self.assertFalse(os.path.exists(self.out))

    def test_refused_directories_are_not_touched(self):
        stranger = os.path.join(self.site.dir, "stranger")
        self.site.write_abs(os.path.join(stranger, "keep.txt"), "mine")
        plain = self.site.write_abs(os.path.join(self.site.dir, "plain"), "a file")
        cases = [
            (self.site.path("out"), "it is inside the document root"),
            (self.site.root, "it is inside the document root"),
            (self.site.dir, "it holds the document root"),
            (stranger, "it is not empty and was not made by mivo --out"),
            (plain, "it is not a directory"),
        ]
        for directory, message in cases:
            with self.subTest(directory=directory):
                status, out, err = self.run_mivo("--build", "--out", directory)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertIn("mivo: --out %s: %s" % (directory, message), err)
        self.assertEqual(file_tree(stranger), {"keep.txt": b"mine"})
        self.assertFalse(os.path.exists(self.site.path("out")))
        self.assertFalse(self.site.exists("index.html"))  # refused before anything was built


class LinkCollector(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value:
                self.links.append(value)


class InitTest(unittest.TestCase):

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="mivo-init-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.proc = None
        self.addCleanup(self.stop)

    def stop(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                self.proc.wait(10)
            self.proc.stdout.close()
            self.proc.stderr.close()

    def test_new_site_serves_valid_pages_whose_links_all_resolve(self):
        status, out, err = run_to_end(["--init", "mysite"], cwd=self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("cd mysite && mivo", out)
        site = os.path.join(self.dir, "mysite")
        with open(os.path.join(site, "conf.lisp")) as f:
            conf = f.read()
        for setting in ('(defparameter *server-address* "127.0.0.1")', "(defparameter *server-port* 8080)",
                        "(defparameter *server-backlog* 511)", "(defparameter *live-reload* t)", "(defparameter *build-time-limit* 10)"):
            self.assertIn(setting, conf)
        with open(os.path.join(site, "README.md")) as f:
            self.assertIn("mivo", f.read())

        # Served on a free port (the configured 8080 may be taken here).
        port = free_port()
        self.proc = subprocess.Popen([BINARY, "--port", str(port)], cwd=site, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while b"point your browser" not in self.proc.stdout.readline():
            if self.proc.poll() is not None:
                self.fail(self.proc.stderr.read())
        seen, queue, pages = set(), ["/index.html"], []
        while queue:
            path = queue.pop()
            if path in seen:
                continue
            seen.add(path)
            raw = exchange(port, ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode())
            self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK"), (path, raw[:300]))
            if path.endswith(".html"):
                body = raw.partition(b"\r\n\r\n")[2].decode("utf-8")
                pages.append((path, body))
                collector = LinkCollector()
                collector.feed(body)
                for link in collector.links:
                    target = urllib.parse.urlsplit(urllib.parse.urljoin(path, link))
                    if not target.scheme:
                        queue.append(target.path)
        self.assertEqual(sorted(p for p, _ in pages),
                         ["/index.html", "/posts/hello.html", "/posts/writing-posts.html"])
        self.assertLessEqual({"/style.css", "/feed.xml"}, seen)
        self.valid_html(pages)

        status, _, err = run_to_end(["--init", "mysite"], cwd=self.dir)
        self.assertEqual(status, 2)
        self.assertIn("is not empty", err)

    def test_built_blog_lists_its_markdown_posts_and_publishes_no_source(self):
        self.assertEqual(run_to_end(["--init", "mysite"], cwd=self.dir)[0], 0)
        site = os.path.join(self.dir, "mysite")
        status, out, err = run_to_end(["--build", "--out", "public"], cwd=site)
        self.assertEqual(status, 0, err)
        posts = [("posts/writing-posts.html", "Writing posts"), ("posts/hello.html", "Hello, world")]
        with open(os.path.join(site, "site", "index.html"), encoding="utf-8") as f:
            index = f.read()
        # Newest first, each with the summary of its front matter.
        self.assertEqual(re.findall(r'<li><a href="([^"]+)">([^<]+)</a> <time datetime="[0-9-]+">[0-9-]+</time>'
                                    r'<p>([^<]+)</p></li>', index),
                         [(href, title, summary) for (href, title), summary in
                          zip(posts, ["How to add a post, with a draft to start from.",
                                      "The first post, one Markdown file."])])
        public = os.path.join(site, "public")
        feed = ET.parse(os.path.join(public, "feed.xml")).getroot()
        atom = "{http://www.w3.org/2005/Atom}"
        self.assertEqual([(entry.find(atom + "link").get("href"), entry.find(atom + "title").text)
                          for entry in feed.findall(atom + "entry")],
                         [("http://127.0.0.1:8080/" + href, title) for href, title in posts])
        sitemap = ET.parse(os.path.join(public, "sitemap.xml")).getroot()
        self.assertEqual(sorted(loc.text for loc in sitemap.iter("{http://www.sitemaps.org/schemas/sitemap/0.9}loc")),
                         sorted("http://127.0.0.1:8080/" + href for href in ["index.html"] + [h for h, _ in posts]))
        self.assertEqual(sorted(os.path.relpath(os.path.join(parent, name), public)
                                for parent, _, names in os.walk(public) for name in names
                                if not name.startswith(".")),
                         ["feed.xml", "index.html", "posts/hello.html",
                          "posts/writing-posts.html", "sitemap.xml", "style.css"])

    def test_the_hint_is_a_command_the_shell_runs_as_printed(self):
        # Each printed command, run by the shell, enters the new site.
        for name in ["my site", "$(touch pwned)", "it's", "-dash"]:
            with self.subTest(name=name):
                status, out, err = run_to_end(["--init", name], cwd=self.dir)
                self.assertEqual((status, err), (0, ""))
                command = out.splitlines()[-1].strip()
                self.assertTrue(command.endswith(" && mivo"), out)
                entered = subprocess.run(["sh", "-c", command[:-len(" && mivo")] + " && pwd"], cwd=self.dir,
                                         capture_output=True, text=True)
                self.assertEqual(entered.stdout.strip(), os.path.join(self.dir, name))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))

    def valid_html(self, pages):
        tidy = shutil.which("tidy")
        if tidy is None:
            self.skipTest("tidy (Debian package tidy) is not installed")
        for path, body in pages:
            checked = subprocess.run([tidy, "-q", "-errors", "--show-warnings", "yes"], input=body.encode(),
                                     capture_output=True)
            self.assertEqual((checked.returncode, checked.stderr), (0, b""), path)


if __name__ == "__main__":
    unittest.main()
