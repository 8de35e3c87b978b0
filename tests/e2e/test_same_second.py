"""Saves within the second of the last build: the rebuild rule compares
write dates to the nanosecond, on request, in --build and in what --out
publishes; where every date is a whole second, as on a file system that
keeps no more, the page's own second counts as newer."""

import os
import time
import unittest

from mivo_harness import BASE_TIME, SiteTestCase, run_to_end

SECOND = BASE_TIME + 50   # a whole second the dates below fall in
PAGES = ("page.html", "list.html", "posts/one.html")
SOURCES = ("page.lisp", "part.lisp", "post.md", "list.lisp", "posts/one.lisp")


def page_source(version):
    return '(echo (html (body (p "page-%s") (inc "part.lisp") (markdown-file "post.md"))))\n' % version


def include(version):
    return '(echo (span "part-%s"))\n' % version


def markdown(version):
    return "post-%s\n" % version


def listed_page(version):
    return '(page-info :title "listed-%s")\n(echo (html (body (p "listed-%s"))))\n' % (version, version)


# The files a save changes: the file, its text of a version, the marker that
# text shows, and the pages built from it, which show that marker.
SAVES = (
    ("page source", "page.lisp", page_source, "page-%s", ("page.html",)),
    ("include", "part.lisp", include, "part-%s", ("page.html",)),
    ("Markdown file", "post.md", markdown, "post-%s", ("page.html",)),
    ("listed page source", "posts/one.lisp", listed_page, "listed-%s", ("list.html", "posts/one.html")),
)

# Dates, in nanoseconds after SECOND: of the files not saved, of the pages,
# of the saved file; and whether the pages built from it are stale.
DATES = (
    ("later in the page's second", 100000000, 300000000, 500000000, True),
    ("a nanosecond after the page", 100000000, 300000000, 300000001, True),
    ("earlier in the page's second", 100000000, 300000000, 200000000, False),
    ("whole seconds, the page's own", -10**9, 0, 0, True),
    ("whole seconds, a second before", -10**9, 0, -10**9, False),
)


class SameSecondCase(SiteTestCase):

    def setUp(self):
        super().setUp()
        for _, rel, text, _, _ in SAVES:
            self.site.write(rel, text("A"))
        self.site.write("list.lisp", '(echo (html (body (mapcar (lambda (p) (p (page-get p :title))) '
                                     '(pages "posts/")))))\n')

    def date(self, rel, offset_ns):
        self.site.set_mtime(rel, SECOND, offset_ns)

    def save_with_dates(self, rel, text, others, pages, saved):
        """Date every file as a save of REL would leave them, REL with TEXT."""
        for source in SOURCES:
            self.date(source, others)
        for page in PAGES:
            self.date(page, pages)
        self.site.write(rel, text)
        self.date(rel, saved)

    def assertShows(self, pages, marker, read):
        for page in pages:
            self.assertIn(marker, read(page), page)

    def each_save(self, build, check):
        """For each save and dates: build the tree with BUILD() after the
        first version of the file is saved and after the dated second, then
        CHECK(pages built from the file, the marker they should show, whether
        they should have been rebuilt, what the second build gave)."""
        for name, rel, text, marker, built in SAVES:
            for dates, others, pages, saved, stale in DATES:
                with self.subTest(save=name, dates=dates):
                    self.site.write(rel, text("A"))
                    build()
                    self.save_with_dates(rel, text("B"), others, pages, saved)
                    check(built, marker % ("B" if stale else "A"), stale, build())


class OnRequestTest(SameSecondCase):

    def get_text(self, page):
        resp = self.site.get("/" + page)
        self.assertEqual(resp.status, 200, resp)
        return resp.text

    def request_every_page(self):
        for page in PAGES:
            self.get_text(page)

    def test_a_save_in_the_page_second_rebuilds_it(self):
        self.site.start()
        self.each_save(self.request_every_page,
                       lambda built, marker, stale, _: self.assertShows(built, marker, self.get_text))

    def test_saves_two_tenths_of_a_second_apart(self):
        self.site.start()
        for name, rel, text, marker, built in SAVES:
            with self.subTest(save=name):
                self.site.write(rel, text("A"))
                self.assertShows(built, marker % "A", self.get_text)
                time.sleep(0.2)
                self.site.write(rel, text("B"))
                self.assertShows(built, marker % "B", self.get_text)


class BuildOnceTest(SameSecondCase):

    def build(self, *args):
        status, out, err = run_to_end(("--build",) + args, self.site.start_dir)
        self.assertEqual((status, err), (0, ""))
        return out

    def test_build_rebuilds_a_page_saved_in_its_second(self):
        def check(built, marker, stale, out):
            self.assertEqual(sorted(out.splitlines()[:-1]), sorted(built) if stale else [], out)
            self.assertShows(built, marker, lambda page: self.site.read(page).decode())
        for jobs in ((), ("--jobs", "2")):
            with self.subTest(jobs=jobs):
                self.each_save(lambda: self.build(*jobs), check)

    def test_out_publishes_a_page_saved_in_its_second(self):
        public = os.path.join(self.site.dir, "public")

        def published(page):
            with open(os.path.join(public, page), encoding="utf-8") as f:
                return f.read()

        def check(built, marker, stale, out):
            rebuilt = sorted(built) if stale else []
            self.assertEqual(sorted(out.splitlines()[:len(rebuilt)]), rebuilt, out)
            self.assertTrue(out.splitlines()[len(rebuilt)].startswith("%d rebuilt," % len(rebuilt)), out)
            self.assertShows(built, marker, published)
        self.each_save(lambda: self.build("--out", "../public"), check)


if __name__ == "__main__":
    unittest.main()
