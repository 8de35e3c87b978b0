"""File names are data: names that Lisp would parse as syntax, names that are
not UTF-8, and symbolic links, in requests, batch builds and the dependency
file."""

import html
import os
import re
import shutil
import unittest
import urllib.parse

from mivo_harness import SECRET, SiteTestCase, conf_text

HREF_RE = re.compile(rb'<li><a target="_blank" href="([^"]*)">')


def hrefs(resp):
    return [h.decode("ascii") for h in HREF_RE.findall(resp.body)]


def url(name):
    """NAME (str or bytes) as a request path, each byte percent-encoded."""
    if isinstance(name, str):
        name = name.encode("utf-8")
    return "/" + urllib.parse.quote_from_bytes(name, safe="/")


class OddNamesTest(SiteTestCase):
    """Names holding ~, ?, *, \\ and colons are names like any other."""

    NAMES = ["~/page", "~/index", "~nobody/x", "what?", "b*c", "back\\slash",
             "faq?/q", "sub/Re:x", "semi;colon", "a.b.c/d*"]

    def test_each_page_is_built_by_request_and_by_the_batch(self):
        text = lambda name: name.replace("\\", "/")  # as a Lisp string holds it
        for name in self.NAMES:
            self.site.write(name + ".lisp", self.page(text(name)))
        self.site.write("~/notes.txt", "static")
        self.site.start()
        for name in self.NAMES:
            with self.subTest(name=name):
                self.assertOk(self.site.get(url(name + ".html")), self.page_html(text(name)))
                self.assertEqual(self.site.read(name + ".html"), self.page_html(text(name)).encode())
                os.remove(self.site.path(name + ".html"))
        self.assertOk(self.site.get("/~/notes.txt"), "static", content_type="text/plain")
        resp = self.site.get("/")
        self.assertOk(resp)
        self.assertEqual(sorted(urllib.parse.unquote(h) for h in hrefs(resp)),
                         sorted(n + ".html" for n in self.NAMES))
        for href in hrefs(resp):
            with self.subTest(href=href):
                self.assertOk(self.site.get("/" + href))
        # Nothing was evaluated or written outside the root, the home
        # directory among them.
        self.assertEqual(sorted(os.listdir(self.site.dir)), ["root", "secret.txt", "start",
                                                              "stderr.log", "stdout.log"])
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_tilde_directories_are_the_ones_in_the_root(self):
        self.site.write("~/page.lisp", self.page("tilde"))
        self.site.write("~nobody/y.lisp", self.page("nobody"))
        self.site.start()
        for path in ("/~/", "/~", "/~nobody/", "/~/page.html", "/~nobody/y.html"):
            with self.subTest(path=path):
                self.assertOk(self.site.get(path))
        self.assertEqual(self.site.read("~/page.html"), self.page_html("tilde").encode())
        self.assertEqual(self.site.read("~nobody/y.html"), self.page_html("nobody").encode())
        self.assertNotFound(self.site.get("/~nobody/x.html"))
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_colon_names_in_a_subdirectory_report_reach_their_pages(self):
        self.site.write("sub/Re:x.lisp", self.page("re"))
        self.site.write("sub/ok.lisp", self.page("ok"))
        self.site.start()
        resp = self.site.get("/sub/")
        self.assertEqual(sorted(hrefs(resp)), ["./Re:x.html", "ok.html"])
        os.remove(self.site.path("sub/Re:x.html"))
        self.assertOk(self.site.get("/sub/Re:x.html"), self.page_html("re"))

    def test_colon_names_at_the_root_reach_their_pages(self):
        # No drive letters here: a colon in the first segment is a character
        # of the name, whatever Lisp would read before it as a host.
        names = ["Re:x", "C:x", "SYS:x", "http:x", "c:/inner"]
        for name in names:
            self.site.write(name + ".lisp", self.page(name))
        self.site.write("C:/notes.txt", "static")
        self.site.start()
        resp = self.site.get("/")
        self.assertEqual(sorted(hrefs(resp)), sorted("./" + n + ".html" for n in names))
        for name in names:
            with self.subTest(name=name):
                self.assertOk(self.site.get("/" + name + ".html"), self.page_html(name))
                os.remove(self.site.path(name + ".html"))
                self.assertOk(self.site.get(url(name + ".html")), self.page_html(name))
        self.assertOk(self.site.get("/C:/notes.txt"), "static", content_type="text/plain")
        self.assertNotFound(self.site.get("/C:/../../secret.txt"))
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_names_that_look_like_markup_are_text_in_the_report(self):
        # A browser reads the report as HTML: a name is its text, and each
        # href, decoded from its attribute as a browser decodes it, reaches
        # the page.
        names = ["<img src=x onerror=alert(1)>", "a&amp;b", "x&y", 'q"uote', "it's"]
        for name in names:
            self.site.write(name + ".lisp", self.page("p"))
        self.site.write("<dir>/inner.lisp", self.page("p"))
        self.site.start()
        resp = self.site.get("/")
        self.assertOk(resp)
        body = resp.text
        self.assertNotIn("<img", body)
        self.assertNotIn("<dir>", body)
        self.assertIn("&lt;img src=x onerror=alert(1)&gt;.html</a>", body)
        self.assertIn("a&amp;amp;b.html</a>", body)
        links = [html.unescape(h) for h in hrefs(resp)]
        self.assertEqual(sorted(urllib.parse.unquote(h) for h in links),
                         sorted([n + ".html" for n in names] + ["<dir>/inner.html"]))
        for link in links:
            with self.subTest(link=link):
                self.assertOk(self.site.get("/" + link), self.page_html("p"))
        resp = self.site.get(url("<dir>/"))
        self.assertNotIn("<dir>", resp.text)


class PathnameDesignatorTest(SiteTestCase):

    def test_inc_takes_a_pathname_as_it_takes_a_namestring(self):
        self.site.write("menü.lisp", '(echo "M")\n')
        self.site.write("page.lisp", '(echo (inc "menü.lisp") (inc #P"menü.lisp")'
                                     ' (inc (merge-pathnames "menü.lisp"))'
                                     ' (inc (make-pathname :name "menü" :type "lisp")))\n')
        self.site.write("sub/café/page.lisp", '(echo (inc "../../menü.lisp") (inc #P"../../menü.lisp")'
                                              ' (inc (merge-pathnames "../../menü.lisp")))\n')
        self.site.start()
        self.assertOk(self.site.get("/page.html"), "MMMM")
        self.assertOk(self.site.get(url("sub/café/page.html")), "MMM")


class NonUtf8NamesTest(SiteTestCase):

    def write_bytes(self, rel, data):
        path = os.path.join(os.fsencode(self.site.root), rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)
        return path

    def test_a_name_that_is_not_utf8_is_linked_and_reached(self):
        self.write_bytes(b"caf\xe9.lisp", self.page("latin"))
        self.write_bytes(b"d\xe9p/inner.lisp", self.page("inner"))
        self.write_bytes(b"raw\xff.txt", "RAW")
        self.site.start()
        resp = self.site.get("/")
        self.assertEqual(sorted(hrefs(resp)), ["caf%E9.html", "d%E9p/inner.html"])
        for href in hrefs(resp):
            self.assertOk(self.site.get("/" + href))
        os.remove(os.path.join(os.fsencode(self.site.root), b"caf\xe9.html"))
        self.assertOk(self.site.get("/caf%E9.html"), self.page_html("latin"))
        self.assertOk(self.site.get("/raw%FF.txt"), "RAW", content_type="text/plain")
        self.assertNotFound(self.site.get("/caf%E8.html"))
        self.assertNotFound(self.site.get("/caf%E9%00.html"))
        # The dependency file keeps the name's bytes through a restart: a
        # newer include still rebuilds the page.
        self.write_bytes(b"caf\xe9.lisp", '(echo (inc "part.lisp"))\n')
        self.write_bytes(b"part.lisp", '(echo "one")\n')
        os.utime(os.path.join(os.fsencode(self.site.root), b"caf\xe9.lisp"), (2**31, 2**31))
        self.assertOk(self.site.get("/caf%E9.html"), "one")
        self.assertIn("\\xE9.lisp", self.site.deps_text())
        self.site.restart()
        self.write_bytes(b"part.lisp", '(echo "two")\n')
        os.utime(os.path.join(os.fsencode(self.site.root), b"part.lisp"), (2**31 + 10, 2**31 + 10))
        self.assertOk(self.site.get("/caf%E9.html"), "two")
        self.assertOk(self.site.get("/"))
        self.assertNotIn("While handling", self.site.stderr_text())


class LinkTest(SiteTestCase):
    """A link is followed only where its target is inside the root."""

    def setUp(self):
        super().setUp()
        outside = os.path.join(self.site.dir, "outside")
        os.mkdir(outside)
        self.site.write_abs(os.path.join(outside, "page.lisp"), self.page("outside"))
        self.site.write_abs(os.path.join(outside, "data.txt"), SECRET)
        self.site.write_abs(os.path.join(self.site.dir, "lone.lisp"), self.page("lone"))
        self.site.write("index.lisp", self.page("index"))
        self.site.write("sub/inner.lisp", self.page("inner"))
        os.symlink("..", self.site.path("sub/up"))
        os.symlink(outside, self.site.path("out"))
        os.symlink("../outside", self.site.path("sub/out"))
        os.symlink(os.path.join(self.site.dir, "lone.lisp"), self.site.path("lone.lisp"))
        os.symlink(os.path.join(outside, "data.txt"), self.site.path("data.txt"))
        os.symlink("index.lisp", self.site.path("home.lisp"))
        os.symlink(self.site.path("sub"), self.site.path("alias"))
        self.outside = outside

    def assertOutsideUntouched(self):
        self.assertEqual(sorted(os.listdir(self.outside)), ["data.txt", "page.lisp"])
        self.assertFalse(os.path.exists(os.path.join(self.site.dir, "lone.html")))

    def test_batch_visits_each_directory_once_and_stays_inside(self):
        self.site.start()
        resp = self.site.get("/")
        self.assertOk(resp)
        links = hrefs(resp)
        # sub and alias are one directory, built once by either name.
        self.assertIn(sorted(links), (["alias/inner.html", "home.html", "index.html"],
                                      ["home.html", "index.html", "sub/inner.html"]))
        self.assertNotIn(self.site.dir.encode(), b"".join(HREF_RE.findall(resp.body)))
        self.assertEqual(self.site.read("home.html"), self.page_html("index").encode())
        self.assertTrue(os.path.islink(self.site.path("home.lisp")))
        self.assertOutsideUntouched()
        self.assertEqual(hrefs(self.site.get("/")), [])

    def test_requests_treat_links_outside_as_absent(self):
        self.site.start()
        for path in ("/out/page.html", "/out/data.txt", "/out/", "/data.txt", "/lone.html",
                     "/sub/out/page.html", "/sub/up/out/data.txt", "/lone.lisp"):
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertNotFound(resp)
                self.assertNotIn(SECRET.encode(), resp.body)
        self.assertOutsideUntouched()
        self.assertOk(self.site.get("/home.html"), self.page_html("index"))
        self.assertOk(self.site.get("/sub/up/index.html"), self.page_html("index"))
        self.assertOk(self.site.get("/alias/inner.html"), self.page_html("inner"))
        self.assertEqual(self.site.read("sub/inner.html"), self.page_html("inner").encode())
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_subdirectory_report_through_a_link_cycle(self):
        self.site.start()
        resp = self.site.get("/sub/")
        self.assertEqual(sorted(hrefs(resp)), ["inner.html", "up/home.html", "up/index.html"])
        for href in hrefs(resp):
            self.assertOk(self.site.get("/sub/" + href))
        self.assertOutsideUntouched()


class LongNameTest(SiteTestCase):

    def test_a_page_whose_name_fits_is_built(self):
        names = ["p" * 245, "\u3042" * 80]  # 250 and 245 bytes with ".lisp"
        for name in names:
            self.site.write(name + ".lisp", self.page("long"))
        self.site.write("short.lisp", self.page("short"))
        self.site.start()
        resp = self.site.get("/")
        self.assertOk(resp)
        self.assertEqual(len(hrefs(resp)), 3)
        for name in names:
            self.assertEqual(self.site.read(name + ".html"), self.page_html("long").encode())
            os.remove(self.site.path(name + ".html"))
            self.assertOk(self.site.get(url(name + ".html")), self.page_html("long"))
        self.assertFalse([n for n in os.listdir(self.site.root) if ".mivo-" in n])


class DataFileTest(SiteTestCase):
    """The dependency file and the exclusion files are data, never pages."""

    def test_their_pages_are_not_found_unless_such_files_exist(self):
        self.site.write("exclude.lisp", '("draft.lisp")\n')
        self.site.write("sub/exclude.lisp", "()\n")
        self.site.write("draft.lisp", self.page("draft"))
        self.site.start()
        for path in ("/deps.html", "/exclude.html", "/sub/exclude.html"):
            with self.subTest(path=path):
                self.assertNotFound(self.site.get(path))
                self.assertFalse(self.site.exists(path[1:]))
        # An excluded page is left out of the batch, but built on request.
        self.assertEqual(hrefs(self.site.get("/")), [])
        self.assertOk(self.site.get("/draft.html"), self.page_html("draft"))
        # The files themselves are served as they are.
        self.assertOk(self.site.get("/exclude.lisp"), '("draft.lisp")\n', content_type="application/octet-stream")
        # Such a page that exists is a static file.
        self.site.write("exclude.html", "STATIC")
        self.site.write("deps.html", "DEPS")
        self.site.set_mtime("exclude.lisp", 2**31)
        self.assertOk(self.site.get("/exclude.html"), "STATIC")
        self.assertOk(self.site.get("/deps.html"), "DEPS")


class DependencyFileWriteTest(SiteTestCase):

    def test_the_file_is_written_only_when_its_text_changes(self):
        self.site.write("page.lisp", '(echo (inc "part.lisp"))\n')
        self.site.write("part.lisp", '(echo "part")\n')
        self.site.write("exclude.lisp", '("part.lisp" "more.lisp")\n')
        self.site.write("more.lisp", '(echo "more")\n')
        for n in range(40):  # enough entries for their order to matter
            self.site.write("many/p%d.lisp" % n, '(echo (inc "../part.lisp"))\n')
        self.site.start()
        self.assertOk(self.site.get("/"))
        written = os.stat(self.site.path("deps.lisp"))
        for path in ("/", "/", "/page.html"):
            self.assertOk(self.site.get(path))
        self.assertEqual(os.stat(self.site.path("deps.lisp")).st_ino, written.st_ino)
        # A rebuild that records the same includes changes nothing either.
        self.site.set_mtime("part.lisp", 2**31)
        self.assertOk(self.site.get("/page.html"), "part")
        self.assertEqual(os.stat(self.site.path("deps.lisp")).st_ino, written.st_ino)
        # A new include is saved, and after a restart nothing is rewritten.
        self.site.write("page.lisp", '(echo (inc "part.lisp") (inc "more.lisp"))\n', mtime=2**31 + 5)
        self.assertOk(self.site.get("/page.html"), "partmore")
        self.assertIn("more.lisp", self.site.deps_text())
        saved = os.stat(self.site.path("deps.lisp")).st_ino
        self.assertNotEqual(saved, written.st_ino)
        self.site.restart()
        self.assertOk(self.site.get("/"))
        self.assertEqual(os.stat(self.site.path("deps.lisp")).st_ino, saved)
        # A dependency file that has gone is written again.
        os.remove(self.site.path("deps.lisp"))
        self.assertOk(self.site.get("/"))
        self.assertIn("more.lisp", self.site.deps_text())


class ConsoleTest(SiteTestCase):
    """What a visitor sends reaches the console with its control bytes and
    invalid UTF-8 written as \\xHH."""

    def test_request_lines_and_paths_are_escaped(self):
        odd = "e\x1b]0;title\x07\r"
        # A page over the build time limit fails past the build's own
        # containment, which reports the request on the console.
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *build-time-limit* 0.2)\n")
        self.site.write(odd + "/fail.lisp", "(loop)\n")
        self.site.start()
        self.site.raw(b"\x1b[2J\x1b]52;c;aGk=\x07\r;;;forged\xff\xc2\x9b\r\n\r\n")
        resp = self.site.get(url(odd + "/fail.html"))
        self.assertServerError(resp)
        err = self.site.wait_stderr("While handling request for")
        self.site.stop()
        err = self.site.stderr()
        first = err.split(b";;; While handling request first line", 1)[1]
        self.assertIn(b"\\x1B[2J\\x1B]52;c;aGk=\\x07\\x0D;;;forged\\xFF\\xC2\\x9B", first)
        self.assertIn(b";;; While handling request for /e\\x1B]0;title\\x07\\x0D/fail.html", err)
        line = err.split(b";;; While handling request for", 1)[1].split(b"\n", 1)[0]
        self.assertNotIn(b"\x1b", line)
        self.assertNotIn(b"\x1b[2J", err)
        self.assertNotIn(b"\x07\r;;;forged", err)


class BatchAndRequestsAgreeTest(SiteTestCase):
    """The batch build and on-demand builds give the same pages, and the
    report's links reach them, for a tree of links, odd names and names that
    are not UTF-8."""

    def lay_out(self, root):
        b = os.fsencode(root)
        pages = [b"index", b"~/page", b"what?", b"b*c", b"back\\slash", b"faq?/q", b"sub/Re:x",
                 b"caf\xe9", b"d\xe9p/x", "menü".encode(), b"sub/deep/p"]
        for number, name in enumerate(pages):
            path = os.path.join(b, name + b".lisp")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(self.page("page %d" % number).encode())
        os.symlink(b"index.lisp", os.path.join(b, b"home.lisp"))
        os.symlink(b"..", os.path.join(b, b"sub/up"))
        os.symlink(b"sub/deep", os.path.join(b, b"deep-alias"))
        os.symlink(os.fsencode(os.path.dirname(root)), os.path.join(b, b"escape"))

    def generated(self, root):
        found = {}
        for directory, dirs, files in os.walk(os.fsencode(root)):
            for f in files:
                if f.endswith(b".html"):
                    path = os.path.join(directory, f)
                    with open(path, "rb") as fh:
                        found[os.path.relpath(path, os.fsencode(root))] = fh.read()
        return found

    def test_same_pages_and_links(self):
        self.lay_out(self.site.root)
        self.site.start()
        resp = self.site.get("/")
        self.assertOk(resp)
        links = hrefs(resp)
        batch = self.generated(self.site.root)
        for href in links:
            self.assertOk(self.site.get("/" + href))
        self.site.stop()
        # A second tree, built page by page on request.
        shutil.rmtree(self.site.root)
        os.mkdir(self.site.root)
        self.lay_out(self.site.root)
        self.site.restart()
        for href in links:
            with self.subTest(href=href):
                self.assertOk(self.site.get("/" + href))
        self.assertEqual(self.generated(self.site.root), batch)
        self.assertEqual(len(links), len(batch))
        self.assertEqual(hrefs(self.site.get("/")), [])
        self.assertNotIn("While handling", self.site.stderr_text())


if __name__ == "__main__":
    unittest.main()
