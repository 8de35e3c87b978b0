"""Writing content over the wire: a blog of Markdown posts whose index is
built with `pages`, kept exact by the on-demand and the batch rebuilds as
posts come, change and go; its Atom feed read with a standard XML parser;
a published copy whose sitemap and feed follow the pages they cover; and
the example site's pages checked with an HTML5 parser."""

import os
import re
import shutil
import unittest
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

import html5lib

from mivo_harness import BASE_TIME, SiteTestCase, run_to_end

HERE = os.path.dirname(os.path.abspath(__file__))

ATOM = "{http://www.w3.org/2005/Atom}"
RFC3339 = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")

INDEX = """(defparameter *posts* (pages "." :sort-by :date :reverse t))
(write-atom-feed "feed.xml" *posts* :title "Blog" :base-url "http://localhost/" :author "Ann")
(echo (html (body (ul (mapcar (lambda (p) (li (a :href (page-href p) (page-get p :title)))) *posts*)))))
"""

FRAME = '(echo (html (body (markdown-file post-markdown))))\n'

ITEM_RE = re.compile(r'<li><a href="([^"]+)">([^<]*)</a></li>')
REPORT_RE = re.compile(r'<a target="_blank" href="([^"]+)">')


def post(title, date, markdown_name):
    return ('(page-info :title "%s" :date "%s" :summary "About %s")\n'
            '(tvar (post-markdown "%s") (echo (inc "frame.lisp")))\n' % (title, date, title, markdown_name))


class BlogTest(SiteTestCase):
    POSTS = (("first", "First post", "2026-12-01"),
             ("second", "Second post", "2026-12-02"),
             ("third", "Third post", "2026-12-03"))

    def setUp(self):
        super().setUp()
        self.site.write("blog/index.lisp", INDEX)
        self.site.write("blog/frame.lisp", FRAME)
        self.site.write("blog/exclude.lisp", '("frame.lisp")\n')
        for name, title, date in self.POSTS:
            self.add_post(name, title, date)
        self.site.start()
        self.assertEqual(sorted(REPORT_RE.findall(self.site.get("/").text)),
                         ["blog/first.html", "blog/index.html", "blog/second.html", "blog/third.html"])
        self.age_everything()

    def add_post(self, name, title, date):
        self.site.write("blog/%s.md" % name, "# %s\n\nText of %s.\n" % (title, name))
        self.site.write("blog/%s.lisp" % name, post(title, date, name + ".md"))

    def age_everything(self):
        """Date every file in the past, generated pages after their sources,
        so that nothing counts as changed within the test's own second."""
        for entry in os.listdir(self.site.path("blog")):
            if not entry.endswith(".html"):
                self.site.set_mtime("blog/" + entry, BASE_TIME)
        for entry in os.listdir(self.site.path("blog")):
            if entry.endswith(".html"):
                self.site.set_mtime("blog/" + entry, BASE_TIME + 10)
        self.site.set_mtime("blog", BASE_TIME + 10)

    def listed(self, text):
        return ITEM_RE.findall(text)

    def index_on_request(self):
        resp = self.site.get("/blog/index.html")
        self.assertOk(resp)
        return self.listed(resp.text)

    def batch(self):
        """The root batch: the hrefs of its report, and the index as written."""
        links = REPORT_RE.findall(self.site.get("/").text)
        return sorted(links), self.listed(self.site.read("blog/index.html").decode("utf-8"))

    def test_index_lists_posts_newest_first(self):
        self.assertEqual(self.listed(self.site.read("blog/index.html").decode()),
                         [("third.html", "Third post"), ("second.html", "Second post"),
                          ("first.html", "First post")])
        self.assertIn('<h1 id="first-post">First post</h1>', self.site.read("blog/first.html").decode())

    def test_added_post_is_listed_on_the_next_request(self):
        self.add_post("fourth", "Fourth post", "2026-12-04")
        self.assertEqual(self.index_on_request()[0], ("fourth.html", "Fourth post"))

    def test_added_post_is_listed_by_the_next_batch(self):
        self.add_post("fourth", "Fourth post", "2026-12-04")
        links, index = self.batch()
        self.assertEqual(links, ["blog/fourth.html", "blog/index.html"])
        self.assertEqual(index[0], ("fourth.html", "Fourth post"))
        self.assertIn('<h1 id="fourth-post">', self.site.read("blog/fourth.html").decode())

    def test_changed_title_is_listed(self):
        for how in ("request", "batch"):
            with self.subTest(how=how):
                self.age_everything()
                title = "Renamed by " + how
                self.site.write("blog/second.lisp", post(title, "2026-12-02", "second.md"),
                                mtime=BASE_TIME + 20)
                if how == "request":
                    index = self.index_on_request()
                else:
                    links, index = self.batch()
                    self.assertEqual(links, ["blog/index.html", "blog/second.html"])
                self.assertEqual(index[1], ("second.html", title))

    def test_deleted_post_leaves_the_index(self):
        os.remove(self.site.path("blog/second.lisp"))
        self.assertEqual(self.index_on_request(),
                         [("third.html", "Third post"), ("first.html", "First post")])
        self.age_everything()
        os.remove(self.site.path("blog/third.lisp"))
        links, index = self.batch()
        self.assertEqual(links, ["blog/index.html"])
        self.assertEqual(index, [("first.html", "First post")])

    def test_renamed_post_is_listed_under_its_new_name(self):
        os.rename(self.site.path("blog/first.lisp"), self.site.path("blog/earliest.lisp"))
        self.assertEqual(self.index_on_request()[-1], ("earliest.html", "First post"))

    def test_edited_markdown_rebuilds_only_the_page_that_uses_it(self):
        self.site.write("blog/second.md", "# Second post\n\nEdited.\n", mtime=BASE_TIME + 20)
        links, _ = self.batch()
        self.assertEqual(links, ["blog/second.html"])
        self.assertIn("<p>Edited.</p>", self.site.read("blog/second.html").decode())
        # Writing the post's page touched the directory; the index is still up to date.
        links, _ = self.batch()
        self.assertEqual(links, [])
        self.site.write("blog/first.md", "# First post\n\nEdited too.\n", mtime=BASE_TIME + 30)
        self.site.set_mtime("blog/first.html", BASE_TIME + 10)
        resp = self.site.get("/blog/first.html")
        self.assertIn("<p>Edited too.</p>", resp.text)
        self.assertEqual(self.site.mtime("blog/index.html"), BASE_TIME + 10)

    def test_dependency_file_keeps_the_listing_across_a_restart(self):
        self.site.restart()
        self.add_post("fourth", "Fourth post", "2026-12-04")
        links, index = self.batch()
        self.assertEqual(links, ["blog/fourth.html", "blog/index.html"])
        self.assertIn(':PAGES #P"%s/"' % self.site.path("blog"), self.site.deps_text())

    def test_feed_is_atom_and_rewritten_with_its_page(self):
        resp = self.site.get("/blog/feed.xml")
        self.assertOk(resp, content_type="application/xml")
        feed = ET.fromstring(resp.body)
        self.assertEqual(feed.tag, ATOM + "feed")
        for name in ("id", "title", "updated"):
            self.assertIsNotNone(feed.find(ATOM + name), name)
        self.assertEqual(feed.find(ATOM + "author/" + ATOM + "name").text, "Ann")
        self.assertEqual(feed.find(ATOM + "updated").text, "2026-12-03T00:00:00Z")
        self.assertEqual(feed.find(ATOM + "link[@rel='self']").get("href"), "http://localhost/blog/feed.xml")
        entries = feed.findall(ATOM + "entry")
        self.assertEqual([e.find(ATOM + "title").text for e in entries],
                         ["Third post", "Second post", "First post"])
        for entry in entries:
            self.assertRegex(entry.find(ATOM + "updated").text, RFC3339)
            self.assertTrue(entry.find(ATOM + "id").text.startswith("http://localhost/blog/"))
            self.assertEqual(entry.find(ATOM + "link").get("href"), entry.find(ATOM + "id").text)
            self.assertTrue(entry.find(ATOM + "summary").text.startswith("About "))
        self.add_post("fourth", "Fourth & <last>", "2026-12-04")
        self.index_on_request()
        feed = ET.fromstring(self.site.read("blog/feed.xml"))
        self.assertEqual(feed.find(ATOM + "entry/" + ATOM + "title").text, "Fourth & <last>")

    def test_markdown_that_is_not_utf8_fails_naming_it_and_the_server_goes_on(self):
        self.site.write("blog/second.md", b"caf\xe9\n", mtime=BASE_TIME + 20)
        resp = self.site.get("/blog/second.html")
        self.assertServerError(resp)
        self.assertIn("%s: not UTF-8 text" % self.site.path("blog/second.md"), resp.text)
        self.assertOk(self.site.get("/blog/first.html"))
        self.site.write("blog/second.md", "# Fixed\n", mtime=BASE_TIME + 30)
        self.assertIn('<h1 id="fixed">Fixed</h1>', self.site.get("/blog/second.html").text)


VOID_ELEMENTS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
                 "source", "track", "wbr"}


LOC_RE = re.compile(r"<loc>https://example\.org/([^<]*)</loc>")


class PublishedSitemapAndFeedTest(SiteTestCase):
    """The page that writes the sitemap and the page that writes the feed
    depend on the pages they cover: each --build --out after a page comes,
    goes, is renamed or changes its page-info publishes them up to date."""

    def setUp(self):
        super().setUp()
        self.site.write("index.lisp", '(write-sitemap "sitemap.xml" :base-url "https://example.org/")\n'
                                      '(echo (html (body (p "home"))))\n')
        self.site.write("blog/index.lisp", INDEX)
        self.site.write("blog/first.lisp", self.post("First"))

    @staticmethod
    def post(title):
        return '(page-info :title "%s" :date "2026-12-01")\n(echo (html (body (p "%s"))))\n' % (title, title)

    def publish(self):
        status, out, err = run_to_end(["--build", "--out", "../public"], self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        public = os.path.join(self.site.dir, "public")
        with open(os.path.join(public, "sitemap.xml"), encoding="utf-8") as f:
            sitemap = sorted(LOC_RE.findall(f.read()))
        feed = ET.parse(os.path.join(public, "blog", "feed.xml")).getroot()
        titles = sorted(e.find(ATOM + "title").text for e in feed.findall(ATOM + "entry"))
        self.age_the_site()
        return sitemap, titles

    def age_the_site(self):
        """Date the site in the past, generated pages after their sources, so
        that the next change counts within the test's own second."""
        for directory, _, files in os.walk(self.site.root):
            for name in files:
                os.utime(os.path.join(directory, name), (BASE_TIME, BASE_TIME) if name.endswith(".lisp")
                         else (BASE_TIME + 10, BASE_TIME + 10))
            os.utime(directory, (BASE_TIME + 10, BASE_TIME + 10))

    def test_each_build_publishes_the_sitemap_and_the_feed_of_the_pages_there_are(self):
        def rename(old, new):
            os.rename(self.site.path(old), self.site.path(new))

        steps = [
            ("nothing yet", lambda: None,
             ["blog/first.html", "blog/index.html", "index.html"], ["First"]),
            ("a post added", lambda: self.site.write("blog/second.lisp", self.post("Second")),
             ["blog/first.html", "blog/index.html", "blog/second.html", "index.html"], ["First", "Second"]),
            ("a post renamed", lambda: rename("blog/second.lisp", "blog/later.lisp"),
             ["blog/first.html", "blog/index.html", "blog/later.html", "index.html"], ["First", "Second"]),
            ("a page-info changed", lambda: self.site.write("blog/later.lisp", self.post("Later")),
             ["blog/first.html", "blog/index.html", "blog/later.html", "index.html"], ["First", "Later"]),
            ("a post removed", lambda: os.remove(self.site.path("blog/later.lisp")),
             ["blog/first.html", "blog/index.html", "index.html"], ["First"]),
            ("a page in a new directory", lambda: self.site.write("notes/a.lisp", self.post("Note")),
             ["blog/first.html", "blog/index.html", "index.html", "notes/a.html"], ["First"]),
        ]
        for name, change, sitemap, titles in steps:
            with self.subTest(step=name):
                change()
                self.assertEqual(self.publish(), (sitemap, titles))



class NestingChecker(HTMLParser):
    """Python's HTML parser with a check that the document has its doctype,
    closes every element it opens, in order, and repeats no id."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.ids, self.problems, self.doctype = [], set(), [], False

    def handle_decl(self, decl):
        self.doctype = self.doctype or decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        names = [name for name, _ in attrs]
        if len(names) != len(set(names)):
            self.problems.append("repeated attribute in <%s>" % tag)
        for name, value in attrs:
            if name == "id":
                if value in self.ids:
                    self.problems.append("repeated id %r" % value)
                self.ids.add(value)
        if tag not in VOID_ELEMENTS:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID_ELEMENTS:
            self.problems.append("<%s/> is no void element" % tag)
            self.open.pop()

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.problems.append("</%s> while %s is open" % (tag, self.open[-1:] or "nothing"))
        else:
            self.open.pop()

    def check(self, text):
        self.feed(text)
        self.close()
        if not self.doctype:
            self.problems.append("no <!DOCTYPE html>")
        if self.open:
            self.problems.append("never closed: %s" % self.open)
        return self.problems


class ExampleSiteTest(SiteTestCase):
    """The example site as it ships: every page is well-formed HTML5 and the
    blog's feed is Atom."""

    POSTS = ["blog/hello-markdown.html", "blog/listing-pages.html", "blog/sunset.html",
             "blog/tables-and-tasks.html"]

    def setUp(self):
        super().setUp()
        self.site.use_example(live_reload=False)

    def test_pages_are_html5_and_the_feed_is_atom(self):
        self.site.start()
        links = REPORT_RE.findall(self.site.get("/").text)
        self.assertEqual(sorted(l for l in links if l.startswith("blog/") and l.endswith(".html")),
                         sorted(["blog/index.html", "blog/page/2.html"] + self.POSTS
                                + ["blog/tags/%s.html" % tag for tag in ("extensions", "images", "lisp", "markdown")]))
        for link in links:
            if not link.endswith(".html"):
                continue
            with self.subTest(page=link):
                resp = self.site.get("/" + link)
                self.assertOk(resp)
                self.assertEqual(NestingChecker().check(resp.text), [])
                html5lib.HTMLParser(strict=True).parse(resp.body)
        feed = ET.fromstring(self.site.read("blog/feed.xml"))
        self.assertEqual(feed.tag, ATOM + "feed")
        self.assertEqual(len(feed.findall(ATOM + "entry")), 4)
        # Each entry holds the whole HTML of its post's text.
        for entry in feed.findall(ATOM + "entry"):
            page = entry.find(ATOM + "link").get("href").replace("http://localhost:8080/", "")
            self.assertIn(page, self.POSTS)
            self.assertIn(entry.find(ATOM + "content").text, self.site.read(page).decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
