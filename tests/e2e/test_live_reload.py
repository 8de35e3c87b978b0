"""Live reload over plain HTTP: the script element in HTML answers (never in
the files on disk), the reserved paths, and the parked wait that answers
when a file of the page changes, with every path confined to the root."""

import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest
from unittest import mock

from mivo_harness import BINARY, SECRET, Response, SiteTestCase, conf_text, read_all

SCRIPT = re.compile(rb'<script src="/\.mivo/live-reload\.js" data-since="(\d+)" data-html="(\d+)"></script>')
PAGE = '(echo (html (head (title "t") (link :rel "stylesheet" :href "s.css")) (body (inc "menu.lisp") (p "page"))))\n'


class LiveReloadOffTest(SiteTestCase):

    def test_without_the_setting_nothing_changes(self):
        self.site.write("page.lisp", self.page("x"))
        self.site.write("static.html", "<html><body>s</body></html>")
        self.site.start()
        self.assertOk(self.site.get("/page.html"), self.page_html("x"), "text/html; charset=utf-8")
        self.assertEqual(self.site.get("/static.html").body, b"<html><body>s</body></html>")
        self.assertNotFound(self.site.get("/.mivo/live-reload.js"))
        self.assertNotFound(self.site.get("/.mivo/wait?since=0"))


class LiveReloadTest(SiteTestCase):
    """With the kernel's notices of changes (inotify) beside the polling."""

    POLL_ONLY = ""      # the value of MIVO_LIVE_RELOAD_POLL_ONLY for the server

    def setUp(self):
        super().setUp()
        environment = mock.patch.dict(os.environ, {"MIVO_LIVE_RELOAD_POLL_ONLY": self.POLL_ONLY})
        environment.start()
        self.addCleanup(environment.stop)
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *live-reload* t)\n")
        self.site.write("menu.lisp", '(echo (p "menu one"))\n')
        self.site.write("page.lisp", PAGE)
        self.site.write("s.css", "p {}")
        self.site.write("static.html", "<html><BODY><p>static</p></body></html>")
        self.site.write("fragment.html", "<p>no body</p>")

    def test_html_answers_carry_the_script_and_files_on_disk_do_not(self):
        self.site.start()
        for path, before in [("/page.html", b"<p>menu one</p><p>page</p>"),
                             ("/static.html", b"<html><BODY><p>static</p>"),
                             ("/fragment.html", b"<p>no body</p>"), ("/", None)]:
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertEqual(resp.status, 200, resp)
                found = SCRIPT.findall(resp.body)
                self.assertEqual(len(found), 1, resp)
                self.assertEqual(resp.header("Content-Length"), str(len(resp.body)))
                if before is not None:
                    self.assertTrue(resp.body.startswith(before) or before in resp.body, resp)
                if before is not None:   # a report changes from one build to the next
                    head = self.site.head(path)
                    self.assertEqual(head.header("Content-Length"), resp.header("Content-Length"))
                    self.assertEqual(head.body, b"")
        self.assertNotIn(b"<script", self.site.read("page.html"))
        self.assertNotIn(b"<script", self.site.read("static.html"))
        page = self.site.get("/page.html").body
        self.assertRegex(page, rb"<head><script[^>]*></script><title>t</title>")
        self.assertTrue(self.site.get("/fragment.html").body.startswith(b"<script"))
        self.assertTrue(self.site.get("/static.html").body.startswith(b"<script"))
        # Other files are sent as they are.
        self.assertEqual(self.site.get("/s.css").body, b"p {}")
        script = self.site.get("/.mivo/live-reload.js")
        self.assertEqual(script.header("Content-Type"), "text/javascript; charset=utf-8")
        self.assertIn(b"SharedWorker", script.body)

    def test_a_large_static_page_is_sent_from_its_file(self):
        # Slow readers of a large file: the server holds none of it whole.
        start = b"<!DOCTYPE html>\n<html><head><title>big</title></head><body><pre>"
        size = 64 << 20
        with open(self.site.path("big.html"), "wb") as f:
            f.write(start)
            f.truncate(size - len(b"</pre></body></html>"))
            f.seek(0, os.SEEK_END)
            f.write(b"</pre></body></html>")
        self.site.start()
        resident = lambda: int(re.search(r"VmRSS:\s+(\d+) kB", open("/proc/%d/status" % self.site.proc.pid).read())
                                 .group(1)) << 10
        before = resident()
        readers = []
        self.addCleanup(lambda: [s.close() for s in readers])
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", self.site.port), timeout=10)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /big.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
            s.recv(4096)
            readers.append(s)
        self.assertEqual(self.site.get("/s.css").body, b"p {}")     # all four have been answered
        self.assertLess(resident() - before, size // 2, "the server holds the file in memory")
        whole = self.site.get("/big.html")
        self.assertEqual(whole.status, 200)
        self.assertEqual(int(whole.header("Content-Length")), len(whole.body))
        found = SCRIPT.search(whole.body)
        self.assertEqual(whole.body[:found.start()], start[:start.index(b"<title>")])
        on_disk = self.site.read("big.html")
        self.assertEqual(whole.body[:found.start()] + whole.body[found.end():], on_disk)

    def test_a_build_and_its_published_copy_get_no_script(self):
        if not BINARY:
            self.skipTest("MIVO_BINARY is not set")
        out = os.path.join(self.site.dir, "out")
        result = subprocess.run([BINARY, "--build", "--out", out], cwd=self.site.start_dir,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result)
        for name in ("page.html", "static.html", "fragment.html"):
            with self.subTest(name=name):
                self.assertNotIn(b"<script", self.site.read(name))
                with open(os.path.join(out, name), "rb") as f:
                    self.assertNotIn(b"<script", f.read())

    def test_a_failed_page_gets_no_script(self):
        self.site.write("bad.lisp", "(echo (p no-such-variable))\n")
        self.site.start()
        resp = self.site.get("/bad.html")
        self.assertEqual(resp.status, 500)
        self.assertNotIn(b"<script", resp.body)

    def wait(self, query, timeout=30, method="GET"):
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=timeout) as s:
            s.sendall(b"%s /.mivo/wait?%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % (method.encode(), query.encode()))
            return Response(read_all(s))

    def test_a_head_of_a_wait_is_answered_at_once(self):
        self.site.start()
        since, html = self.stamps("/page.html")
        query = "since=%d&page=%%2Fpage.html&html=%d&asset=%%2Fs.css" % (since, html)
        began = time.monotonic()
        head = self.wait(query, timeout=5, method="HEAD")
        self.assertLess(time.monotonic() - began, 5)
        self.assertEqual((head.status, head.body), (200, b""), head)
        self.assertEqual(head.header("Content-Type"), "application/json")
        self.assertGreater(int(head.header("Content-Length")), len('{"now":0,"pages":[],"assets":[]}'))

    def stamps(self, path):
        since, html = SCRIPT.search(self.site.get(path).body).groups()
        return int(since), int(html)

    def test_a_wait_is_answered_when_an_include_changes_and_holds_no_one_up(self):
        self.site.start()
        since, html = self.stamps("/page.html")
        query = "since=%d&page=%%2Fpage.html&html=%d&asset=%%2Fs.css" % (since, html)
        answers = []
        waiter = threading.Thread(target=lambda: answers.append(self.wait(query)))
        waiter.start()
        time.sleep(0.6)
        self.assertEqual(answers, [], "the wait answered with nothing changed")
        self.assertEqual(self.site.get("/s.css").body, b"p {}")    # others are served meanwhile
        self.site.write("menu.lisp", '(echo (p "menu two"))\n')
        written = time.time()
        waiter.join(10)
        self.assertEqual(len(answers), 1)
        self.assertLess(time.time() - written, 2)
        answer = json.loads(answers[0].body)
        self.assertEqual(answers[0].header("Content-Type"), "application/json")
        self.assertEqual([p["url"] for p in answer["pages"]], ["/page.html"])
        self.assertGreaterEqual(answer["pages"][0]["date"], since)
        self.assertEqual(answer["pages"][0]["html"], html)
        self.assertEqual([a["url"] for a in answer["assets"]], ["/s.css"])
        self.assertLess(answer["assets"][0]["date"], since)
        self.assertGreaterEqual(answer["now"], since)

    def test_a_stylesheet_change_is_told_apart(self):
        self.site.start()
        since, html = self.stamps("/page.html")
        threading.Timer(0.3, lambda: self.site.write("s.css", "p {color: red}")).start()
        answer = json.loads(self.wait("since=%d&page=%%2Fpage.html&html=%d&asset=%%2Fs.css"
                                      % (since, html)).body)
        self.assertLess(answer["pages"][0]["date"], since)
        self.assertGreaterEqual(answer["assets"][0]["date"], since)

    def test_a_listing_page_waits_on_its_posts_and_their_directory(self):
        self.site.write("blog/index.lisp", '(echo (html (body (p (length (pages "posts/"))) (inc "menu.lisp"))))\n')
        self.site.write("blog/menu.lisp", '(echo (p "menu"))\n')
        self.site.write("blog/posts/one.lisp", '(page-info :title "One")\n')
        self.site.start()
        changes = [("an include changed", lambda: self.site.write("blog/menu.lisp", '(echo (p "menu 2"))\n')),
                   ("a post changed", lambda: self.site.write("blog/posts/one.lisp", '(page-info :title "1")\n')),
                   ("a post added", lambda: self.site.write("blog/posts/two.lisp", "(echo)\n")),
                   ("a post renamed", lambda: os.rename(self.site.path("blog/posts/two.lisp"),
                                                        self.site.path("blog/posts/three.lisp"))),
                   ("a post removed", lambda: os.remove(self.site.path("blog/posts/three.lisp")))]
        for name, change in changes:
            with self.subTest(change=name):
                since, html = self.stamps("/blog/index.html")
                time.sleep(0.05)    # past the build's own writes, which the wait would see
                since = int(time.time() * 1000000)
                query = "since=%d&page=%%2Fblog%%2Findex.html&html=%d" % (since, html)
                answers = []
                waiter = threading.Thread(target=lambda: answers.append(self.wait(query, timeout=10)))
                waiter.start()
                time.sleep(0.6)
                self.assertEqual(answers, [], "the wait answered with nothing changed")
                change()
                waiter.join(10)
                self.assertEqual(len(answers), 1)
                self.assertGreaterEqual(json.loads(answers[0].body)["pages"][0]["date"], since)
        self.assertNotIn("live reload watches only", self.site.stderr_text())

    def test_a_page_whose_dependencies_cannot_be_told_is_reported_and_waits_on_its_source(self):
        # A dependency file that holds something else than files and listings
        # for the page.
        self.site.write("deps.lisp", '\n(#P"%s" (42))\n' % self.site.path("page.lisp"))
        self.site.start()
        since = int(time.time() * 1000000)
        answers = []
        waiter = threading.Thread(
            target=lambda: answers.append(self.wait("since=%d&page=%%2Fpage.html&html=0" % since, timeout=10)))
        waiter.start()
        needle = "mivo: live reload watches only page.lisp and its page: what it depends on cannot be told: "
        err = self.site.wait_stderr(needle)
        self.assertIn(needle, err)
        line = [l for l in err.splitlines() if needle in l]
        self.assertEqual(len(line), 1, err)
        self.assertIn("42", line[0])
        self.assertEqual(answers, [])
        self.site.write("page.lisp", PAGE)
        waiter.join(10)
        self.assertEqual(len(answers), 1)
        self.assertGreaterEqual(json.loads(answers[0].body)["pages"][0]["date"], since)

    def test_paths_of_a_wait_stay_inside_the_root(self):
        self.site.start()
        outside = ["/../secret.txt", "/%2e%2e/secret.txt", "//" + self.site.dir.lstrip("/") + "/secret.txt",
                   "/..%5csecret.txt", "http://localhost/../secret.txt", "/%00"]
        query = "since=0&" + "&".join("asset=" + self.quote(url) for url in outside)
        query += "&page=" + self.quote("/../secret.html") + "&html=0"
        answer = json.loads(self.wait(query).body)   # since 0: answered at once
        self.assertEqual([a["date"] for a in answer["assets"]], [0] * len(outside))
        self.assertEqual(answer["pages"][0]["date"], 0)
        self.assertNotIn(SECRET, json.dumps(answer))
        for bad in ["", "since=x", "page=%2Fa.html", "since=1&nonsense=2"]:
            with self.subTest(query=bad):
                self.assertNotFound(self.wait(bad))
        self.assertEqual(self.site.get("/s.css").body, b"p {}")

    def inotify_watches(self):
        """The inodes of the directories the server's inotify descriptors
        watch, one entry per watch; None when it has no such descriptor."""
        fds = "/proc/%d/fd" % self.site.proc.pid
        watches = None
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)) != "anon_inode:inotify":
                    continue
                with open("/proc/%d/fdinfo/%s" % (self.site.proc.pid, fd)) as info:
                    lines = info.read().splitlines()
            except FileNotFoundError:
                continue    # closed meanwhile
            watches = (watches or []) + [int(re.search(r"\bino:([0-9a-f]+)", l).group(1), 16)
                                         for l in lines if l.startswith("inotify wd:")]
        return watches

    def parked_watches(self, query, directories):
        """Parks a wait of QUERY; once the server watches as many
        directories as DIRECTORIES names (or at once, with the polling
        alone), gives the inodes watched, then ends the wait."""
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=10) as s:
            s.sendall(b"GET /.mivo/wait?%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % query.encode())
            for _ in range(500):
                watches = self.inotify_watches()
                if self.POLL_ONLY or len(watches or []) >= len(directories):
                    break
                time.sleep(0.01)
        return watches

    def test_a_parked_wait_watches_the_directories_of_its_files_while_it_waits(self):
        self.site.write("blog/index.lisp", '(echo (html (body (p (length (pages "posts/"))) (inc "menu.lisp"))))\n')
        self.site.write("blog/menu.lisp", '(echo (p "menu"))\n')
        self.site.write("blog/posts/one.lisp", '(page-info :title "One")\n')
        self.site.write("other/unused.lisp", "(echo)\n")
        self.site.start()
        self.assertEqual(self.inotify_watches(), None if self.POLL_ONLY else [])
        inode = lambda rel: os.stat(self.site.path(rel)).st_ino
        cases = [("a page, its include and a stylesheet", "/page.html", "s.css", [""]),
                 ("a listing: its directory, and the directory that holds it", "/blog/index.html", None,
                  ["blog", "blog/posts"])]
        for name, page, asset, directories in cases:
            with self.subTest(case=name):
                since, html = self.stamps(page)
                query = "since=%d&page=%s&html=%d" % (since + 10**9, self.quote(page), html)
                if asset:
                    query += "&asset=" + self.quote("/" + asset)
                watched = self.parked_watches(query, directories)
                if self.POLL_ONLY:
                    self.assertIsNone(watched)
                else:
                    self.assertEqual(sorted(watched), sorted(inode(d) for d in directories))
                self.assertEqual(self.site.get("/s.css").body, b"p {}")     # the wait has gone
                for _ in range(500):
                    if not self.inotify_watches():
                        break
                    time.sleep(0.01)
                self.assertEqual(self.inotify_watches(), None if self.POLL_ONLY else [],
                                 "a watch outlived every wait that needed it")

    def test_a_page_saved_by_a_rename_answers_its_wait(self):
        self.site.start()
        since, html = self.stamps("/page.html")
        time.sleep(0.05)    # past the build's own writes
        since = int(time.time() * 1000000)
        query = "since=%d&page=%%2Fpage.html&html=%d&asset=%%2Fs.css" % (since, html)
        answers = []
        waiter = threading.Thread(target=lambda: answers.append(self.wait(query, timeout=10)))
        waiter.start()
        time.sleep(0.6)
        self.assertEqual(answers, [], "the wait answered with nothing changed")
        self.site.write("menu.lisp.saving", '(echo (p "menu two"))\n')
        os.replace(self.site.path("menu.lisp.saving"), self.site.path("menu.lisp"))
        waiter.join(10)
        self.assertEqual(len(answers), 1)
        answer = json.loads(answers[0].body)
        self.assertGreaterEqual(answer["pages"][0]["date"], since)
        self.assertLess(answer["assets"][0]["date"], since)

    @staticmethod
    def quote(url):
        from urllib.parse import quote
        return quote(url, safe="")


class LiveReloadPollingAloneTest(LiveReloadTest):
    """The same answers with the polling alone, as on a file system that
    gives no notices of changes."""

    POLL_ONLY = "1"


if __name__ == "__main__":
    unittest.main()
