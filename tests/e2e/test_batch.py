"""Batch builds of a directory tree and their report page."""

import os
import re
import unittest

from mivo_harness import BASE_TIME, SiteTestCase

UP_TO_DATE = "<p>All HTML files are up to date in this directory.</p>"
LIST_INTRO = "<p>List of updated files. Click on each to test it.</p>"
FOOTER = '<footer><a href="index.html">Homepage</a></footer>'


def report(directory, inner, footer=""):
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf8"/><title>%s</title></head>'
            '<body><header><h1>%s</h1></header>%s%s</body></html>'
            % (directory, directory, inner, footer))


def item(href, text):
    return '<li><a target="_blank" href="%s">%s</a></li>' % (href, text)


def listing(*items):
    return LIST_INTRO + "<ul>" + "".join(items) + "</ul>"


ITEM_RE = re.compile(r'<li><a target="_blank" href="[^"]*">[^<]*</a></li>')


class BatchReportTest(SiteTestCase):

    def stale(self, rel, text=None):
        """A page source newer than its generated page."""
        name = os.path.basename(rel)[:-5]
        self.site.write(rel, self.marking_page(text or name, name), mtime=BASE_TIME + 10)
        self.site.write(rel[:-5] + ".html", "OLD", mtime=BASE_TIME)

    def fresh(self, rel):
        """A page source older than its generated page."""
        name = os.path.basename(rel)[:-5]
        self.site.write(rel, self.marking_page(name, name), mtime=BASE_TIME)
        self.site.write(rel[:-5] + ".html", "KEPT", mtime=BASE_TIME + 10)

    def test_stale_page_deep_down_is_the_one_item(self):
        self.stale("a/b/c/page.lisp", "deep")
        self.fresh("a/top.lisp")
        self.fresh("other.lisp")
        self.site.write("a/b/style.css", "x")
        self.site.start()
        resp = self.site.get("/")
        root = self.site.root_ns
        self.assertOk(resp, report(root, listing(item("a/b/c/page.html", root + "a/b/c/page.html"))))
        self.assertEqual(self.site.read("a/b/c/page.html"), self.page_html("deep").encode())
        self.assertEqual(self.site.read("a/top.html"), b"KEPT")
        self.assertEqual(self.site.read("other.html"), b"KEPT")
        self.assertFalse(self.site.exists("a/evaluated-top"))
        self.assertFalse(self.site.exists("evaluated-other"))

    def test_nothing_stale(self):
        self.fresh("a/top.lisp")
        self.site.start()
        self.assertOk(self.site.get("/"), report(self.site.root_ns, UP_TO_DATE))
        self.assertEqual(self.site.read("a/top.html"), b"KEPT")

    def test_footer_only_with_index_html(self):
        self.site.write("index.html", "home")
        self.site.write("sub/other.html", "no index here")
        self.site.start()
        self.assertOk(self.site.get("/"), report(self.site.root_ns, UP_TO_DATE, FOOTER))
        self.assertOk(self.site.get("/sub/"), report(self.site.root_ns + "sub/", UP_TO_DATE))

    def test_index_page_built_by_the_batch_gives_footer(self):
        self.site.write("index.lisp", self.page("home"))
        self.site.start()
        root = self.site.root_ns
        self.assertOk(self.site.get("/"),
                      report(root, listing(item("index.html", root + "index.html")), FOOTER))

    def test_own_pages_come_before_subdirectories(self):
        self.stale("zzz.lisp")
        self.stale("aaa/inner.lisp")
        self.stale("aaa/deeper/leaf.lisp")
        self.site.start()
        resp = self.site.get("/")
        items = ITEM_RE.findall(resp.text)
        root = self.site.root_ns
        self.assertEqual(items, [item("zzz.html", root + "zzz.html"),
                                 item("aaa/inner.html", root + "aaa/inner.html"),
                                 item("aaa/deeper/leaf.html", root + "aaa/deeper/leaf.html")])

    def test_several_pages_in_one_directory(self):
        names = ["one", "two", "three"]
        for n in names:
            self.stale(n + ".lisp")
        self.site.start()
        resp = self.site.get("/")
        root = self.site.root_ns
        self.assertCountEqual(ITEM_RE.findall(resp.text),
                              [item(n + ".html", root + n + ".html") for n in names])
        for n in names:
            self.assertEqual(self.site.read(n + ".html"), self.page_html(n).encode())
        # Pages are written in place: no other file is left behind.
        self.assertEqual(sorted(os.listdir(self.site.root)),
                         sorted(["deps.lisp"] + [n + ext for n in names
                                                 for ext in (".lisp", ".html")]
                                + ["evaluated-" + n for n in names]))
        # Second batch: everything is up to date now.
        self.assertOk(self.site.get("/"), report(root, UP_TO_DATE))

    def test_subdirectory_report_links_are_relative_to_it(self):
        self.stale("sub/inner/page.lisp")
        self.stale("elsewhere.lisp")
        self.site.start()
        sub = self.site.root_ns + "sub/"
        # Without the final slash a browser resolves the links against the
        # parent, so they begin with the directory's own name there.
        for path, href in (("/sub", "sub/inner/page.html"), ("/sub/", "inner/page.html")):
            with self.subTest(path=path):
                self.stale("sub/inner/page.lisp")
                self.assertOk(self.site.get(path),
                              report(sub, listing(item(href, sub + "inner/page.html"))))
        self.assertEqual(self.site.read("elsewhere.html"), b"OLD")

    def test_head_on_directory_runs_batch_without_body(self):
        self.stale("sub/page.lisp")
        self.site.start()
        resp = self.site.head("/sub/")
        self.assertOk(resp, b"")
        sub = self.site.root_ns + "sub/"
        expected = report(sub, listing(item("page.html", sub + "page.html"))).encode()
        self.assertEqual(resp.header("Content-Length"), str(len(expected)))
        self.assertEqual(self.site.read("sub/page.html"), self.page_html("page").encode())

    def test_dependency_file_rewritten_by_every_batch(self):
        self.site.write("deps.lisp", "\n(  )\n", mtime=BASE_TIME)
        self.site.start()
        self.assertOk(self.site.get("/"), report(self.site.root_ns, UP_TO_DATE))
        self.assertEqual(self.site.deps_text(), "\nNIL")
        self.assertGreater(self.site.mtime("deps.lisp"), BASE_TIME)

    def test_batch_records_includes(self):
        self.site.write("page.lisp", '(echo (inc "part.lisp"))\n')
        self.site.write("part.lisp", '(echo "one")\n')
        self.site.start()
        self.site.get("/")
        self.assertEqual(self.site.read("page.html"), b"one")
        self.assertIn('#P"%s"' % self.site.path("part.lisp"), self.site.deps_text())
        self.site.set_mtime("page.lisp", BASE_TIME)
        self.site.set_mtime("page.html", BASE_TIME + 10)
        self.site.write("part.lisp", '(echo "two")\n', mtime=BASE_TIME + 20)
        root = self.site.root_ns
        self.assertOk(self.site.get("/"), report(root, listing(item("page.html", root + "page.html"))))
        self.assertEqual(self.site.read("page.html"), b"two")

    def test_names_that_need_escaping_in_links(self):
        cases = [("café", "caf%C3%A9.html"), ("a b", "a%20b.html"), ("x#y", "x%23y.html"),
                 ("50%", "50%25.html")]
        for name, _ in cases:
            self.site.write(name + ".lisp", self.page(name))
        self.site.start()
        resp = self.site.get("/")
        root = self.site.root_ns
        self.assertCountEqual(ITEM_RE.findall(resp.text),
                              [item(href, root + name + ".html") for name, href in cases])
        for name, href in cases:
            with self.subTest(name=name):
                self.assertEqual(self.site.read(name + ".html"), self.page_html(name).encode())
                # The link leads to the page.
                self.assertOk(self.site.get("/" + href), self.page_html(name))

    def test_non_ascii_page_built_on_demand(self):
        self.site.write("café.lisp", self.page("crème"))
        self.site.start()
        self.assertOk(self.site.get("/caf%C3%A9.html"), self.page_html("crème"))
        self.assertEqual(self.site.read("café.html"), self.page_html("crème").encode())

    def test_non_ascii_directory_name_in_report(self):
        self.stale("répertoire/page.lisp")
        self.site.start()
        d = self.site.root_ns + "répertoire/"
        self.assertOk(self.site.get("/r%C3%A9pertoire/"),
                      report(d, listing(item("page.html", d + "page.html"))))
        root = self.site.root_ns
        self.stale("répertoire/page.lisp")
        self.assertOk(self.site.get("/"), report(root, listing(
            item("r%C3%A9pertoire/page.html", root + "répertoire/page.html"))))


class ExclusionTest(SiteTestCase):

    def test_listed_page_is_skipped_by_batch_but_built_on_request(self):
        self.site.write("exclude.lisp", '("skip.lisp" #P"also.lisp")\n')
        self.site.write("skip.lisp", self.marking_page("skipped", "skip"))
        self.site.write("also.lisp", self.marking_page("also", "also"))
        self.site.start()
        self.assertOk(self.site.get("/"), report(self.site.root_ns, UP_TO_DATE))
        for name in ("skip", "also"):
            self.assertFalse(self.site.exists(name + ".html"))
            self.assertFalse(self.site.exists("evaluated-" + name))
        self.assertOk(self.site.get("/skip.html"), self.page_html("skipped"))
        self.assertOk(self.site.get("/also.html"), self.page_html("also"))

    def test_listed_subdirectory_is_not_entered(self):
        self.site.write("exclude.lisp", '("drafts" "also/")\n')
        for d in ("drafts", "also", "kept"):
            self.site.write(d + "/page.lisp", self.page(d))
        self.site.start()
        root = self.site.root_ns
        self.assertOk(self.site.get("/"), report(root, listing(item("kept/page.html", root + "kept/page.html"))))
        self.assertFalse(self.site.exists("drafts/page.html"))
        self.assertFalse(self.site.exists("also/page.html"))
        # Skipped by the batch only: a request builds it.
        self.assertOk(self.site.get("/drafts/page.html"), self.page_html("drafts"))

    def test_exclusions_belong_to_their_own_directory(self):
        # The root's list names a file inside sub: no effect on sub.  Nor is
        # the root's list inherited by sub.
        self.site.write("exclude.lisp", '("sub/a.lisp" "b.lisp")\n')
        self.site.write("b.lisp", self.page("root b"))
        self.site.write("sub/a.lisp", self.page("a"))
        self.site.write("sub/b.lisp", self.page("sub b"))
        self.site.start()
        resp = self.site.get("/")
        root = self.site.root_ns
        self.assertCountEqual(ITEM_RE.findall(resp.text),
                              [item("sub/a.html", root + "sub/a.html"),
                               item("sub/b.html", root + "sub/b.html")])
        self.assertFalse(self.site.exists("b.html"))

    def test_exclusion_and_dependency_files_are_no_pages(self):
        self.site.write("exclude.lisp", '()\n')
        self.site.write("sub/exclude.lisp", 'NIL\n')
        self.site.write("sub/deeper/exclude.lisp", '')
        self.site.start()
        self.assertOk(self.site.get("/"), report(self.site.root_ns, UP_TO_DATE))
        for name in ("exclude.html", "deps.html", "sub/exclude.html", "sub/deeper/exclude.html"):
            self.assertFalse(self.site.exists(name), name)

    def test_unusable_exclusion_file_fails_batch(self):
        cases = [
            ("missing name", '("no-such-file.lisp")'),
            ("not a list", '42'),
            ("unreadable", '("a.lisp"'),
        ]
        for label, text in cases:
            with self.subTest(label):
                self.site.write("sub/exclude.lisp", text)
                self.site.write("sub/a.lisp", self.page("a"))
                self.site.restart() if self.site.proc else self.site.start()
                resp = self.site.get("/")
                self.assertServerError(resp)
                self.assertFalse(self.site.exists("sub/a.html"))


class BatchFailureTest(SiteTestCase):

    def test_error_in_subdirectory_stops_batch(self):
        self.site.write("good.lisp", self.page("good"))
        self.site.write("sub/bad.lisp", '(error "bad page ~a" 7)\n')
        self.site.write("sub/deeper/later.lisp", self.page("later"))
        self.site.start()
        resp = self.site.get("/")
        self.assertServerError(resp)
        self.assertIn("\n;;; In file %s\n" % self.site.path("sub/bad.lisp"), resp.text)
        self.assertTrue(resp.text.endswith("\n;;; bad page 7"), resp)
        self.assertEqual(self.site.read("good.html"), self.page_html("good").encode())
        self.assertFalse(self.site.exists("sub/bad.html"))
        self.assertFalse(self.site.exists("sub/deeper/later.html"))
        # The map was saved although the batch failed.
        self.assertIn('#P"%s"' % self.site.path("good.lisp"), self.site.deps_text())
        # A failed build writes nothing to the console.
        self.assertNotIn(";;;", self.site.stderr_text())

    def test_failed_batch_sends_report_for_head_too(self):
        self.site.write("sub/bad.lisp", '(error "bad page")\n')
        self.site.start()
        resp = self.site.head("/sub/")
        self.assertServerError(resp)
        self.assertTrue(resp.text.endswith("\n;;; bad page"), resp)


if __name__ == "__main__":
    unittest.main()
