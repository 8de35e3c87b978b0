"""Markdown pages: a NAME.md that begins with front matter is the page source
of NAME.html with *markdown-pages* on, rendered by a layout (or as a minimal
document), requested, built by directory requests, --build and --jobs,
listed by `pages` with tags, summaries and page bundles, left out as drafts,
never published as sources; `*page*` in Lisp pages; mivo --new."""

import json
import os
import re
import socket
import threading
import time
import xml.etree.ElementTree as ET

from mivo_harness import BASE_TIME, Response, SiteTestCase, conf_text, file_tree, read_all, run_to_end

# A write date after anything the server writes during a test: an edit.
LATER = BASE_TIME + 200000

ATOM = "{http://www.w3.org/2005/Atom}"

DEFAULT_LAYOUT = ('(echo (html (head (title (page-get *page* :title)))'
                  ' (body (p :class "layout" (page-href *page*)) (page-content *page*))))\n')
PLAIN_LAYOUT = '(echo "PLAIN " (page-get *page* :title) " " (page-content *page*))\n'

LINK_RE = re.compile(r'<a target="_blank" href="([^"]+)">')


def post(title, body="Body.", **keys):
    lines = ["---", "title: %s" % title]
    lines += ["%s: %s" % (key, value) for key, value in keys.items()]
    return "\n".join(lines + ["---", body, ""])


class MarkdownSiteCase(SiteTestCase):
    """A site with Markdown pages on and, unless LAYOUTS is None, a layouts
    directory beside the start directory's conf.lisp."""
    LAYOUTS = {"default.lisp": DEFAULT_LAYOUT, "plain.lisp": PLAIN_LAYOUT}
    MARKDOWN_PAGES = "t"

    def setUp(self):
        super().setUp()
        extra = ""
        if self.MARKDOWN_PAGES is not None:
            extra += "(defparameter *markdown-pages* %s)\n" % self.MARKDOWN_PAGES
        extra += '(defparameter *layouts-directory* "layouts/")\n'
        self.site.write_conf(conf_text(self.site.port) + extra)
        for name, text in (self.LAYOUTS or {}).items():
            self.site.write_abs(os.path.join(self.site.start_dir, "layouts", name), text, mtime=BASE_TIME)

    def layout_path(self, name):
        return os.path.join(self.site.start_dir, "layouts", name)

    def build(self, *args):
        return run_to_end(["--build"] + list(args), cwd=self.site.start_dir)


class RequestTest(MarkdownSiteCase):
    def test_what_a_request_for_a_page_gets(self):
        self.site.write("post.md", post("Hello", "Some *text*."), mtime=BASE_TIME)
        self.site.write("chosen.md", post("Chosen", "Other.", layout="plain"), mtime=BASE_TIME)
        self.site.write("notes.md", "# Notes\n\nNo front matter.\n", mtime=BASE_TIME)
        self.site.write("both.md", post("Markdown"), mtime=BASE_TIME)
        self.site.write("both.lisp", self.page("from lisp"), mtime=BASE_TIME)
        self.site.write("toml.md", "+++\ntitle = 1\n+++\nToml body.\n", mtime=BASE_TIME)
        self.site.write("missing-layout.md", post("M", layout="nowhere"), mtime=BASE_TIME)
        self.site.write("unclosed.md", "---\ntitle: never closed\n", mtime=BASE_TIME)
        self.site.start()
        cases = (
            # path, status, what the body holds (None: anything)
            ("/post.html", 200, '<title>Hello</title></head><body><p class="layout">post.html</p>'
                                '<p>Some <em>text</em>.</p>\n</body></html>'),
            ("/chosen.html", 200, "PLAIN Chosen <p>Other.</p>\n"),
            ("/notes.html", 404, None),
            ("/notes.md", 200, "# Notes\n\nNo front matter.\n"),
            ("/both.html", 200, "<p>from lisp</p>"),
            ("/both.md", 200, post("Markdown")),
            ("/toml.html", 200, "<p>Toml body.</p>"),
            ("/missing-layout.html", 500, "The layout nowhere of"),
            ("/unclosed.html", 500, "unclosed.md:1:1: the front matter has no closing --- line"),
        )
        for path, status, body in cases:
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertEqual(resp.status, status, resp)
                if body is not None:
                    self.assertIn(body, resp.text)

    def test_editing_the_layout_or_the_post_rebuilds_the_page(self):
        self.site.write("post.md", post("Hello", "One."), mtime=BASE_TIME)
        self.site.start()
        self.assertIn("<p>One.</p>", self.site.get("/post.html").text)
        self.assertIn(self.layout_path("default.lisp"), self.site.deps_text())
        self.site.write_abs(self.layout_path("default.lisp"), '(echo "NEW " (page-content *page*))\n',
                            mtime=LATER)
        self.assertEqual(self.site.get("/post.html").text, "NEW <p>One.</p>\n")
        self.site.write("post.md", post("Hello", "Two."), mtime=LATER + 1000)
        self.assertEqual(self.site.get("/post.html").text, "NEW <p>Two.</p>\n")

    def test_a_directory_request_builds_pages_but_not_drafts(self):
        self.site.write("blog/one.md", post("One"), mtime=BASE_TIME)
        self.site.write("blog/draft.md", post("Draft", draft="true"), mtime=BASE_TIME)
        self.site.write("blog/two.lisp", self.page("two"), mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(sorted(LINK_RE.findall(self.site.get("/blog/").text)), ["one.html", "two.html"])
        self.assertFalse(self.site.exists("blog/draft.html"))
        # A draft asked for directly is a preview.
        self.assertIn("<p>Body.</p>", self.site.get("/blog/draft.html").text)


class MinimalDocumentTest(MarkdownSiteCase):
    LAYOUTS = None

    def test_without_layouts_a_page_is_a_minimal_document(self):
        self.site.write("post.md", post("Fish & chips", "Text."))
        self.site.start()
        self.assertEqual(self.site.get("/post.html").text,
                         '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Fish &amp; chips</title>'
                         '</head>\n<body>\n<p>Text.</p>\n</body></html>\n')


class LaterDefaultLayoutTest(MarkdownSiteCase):
    LAYOUTS = {"plain.lisp": PLAIN_LAYOUT}

    def test_a_default_layout_added_later_rebuilds_the_page(self):
        self.site.write("post.md", post("Hello", "Text."), mtime=BASE_TIME)
        self.site.start()
        self.assertTrue(self.site.get("/post.html").text.startswith("<!DOCTYPE html>"))
        self.site.write_abs(self.layout_path("default.lisp"), PLAIN_LAYOUT, mtime=LATER)
        self.assertEqual(self.site.get("/post.html").text, "PLAIN Hello <p>Text.</p>\n")


class OffByDefaultTest(MarkdownSiteCase):
    MARKDOWN_PAGES = None

    def test_without_the_setting_markdown_files_stay_static(self):
        self.site.write("post.md", post("Hello"))
        self.site.start()
        self.assertEqual(self.site.get("/post.html").status, 404)
        self.assertEqual(self.site.get("/post.md").text, post("Hello"))
        self.assertEqual(LINK_RE.findall(self.site.get("/").text), [])
        status, out, err = self.build("--out", os.path.join(self.site.dir, "out"))
        self.assertEqual(status, 0, err)
        self.assertIn("post.md", file_tree(os.path.join(self.site.dir, "out")))


class BuildTest(MarkdownSiteCase):
    def lay_out(self):
        self.site.write("index.md", post("Home"))
        self.site.write("blog/one.md", post("One"))
        self.site.write("blog/draft.md", post("Draft", draft="true"))
        self.site.write("blog/lisp-draft.lisp", '(page-info :title "D" :draft t)\n' + self.page("d"))
        # Saying so only past what a directory scan reads of each source.
        self.site.write("blog/long-draft.lisp",
                        ";" * 20000 + '\n(page-info :title "L" :draft t)\n' + self.page("l"))
        self.site.write("blog/wrapped.lisp", '(echo (html (body (markdown-file "wrapped-text.md"))))\n')
        self.site.write("blog/wrapped-text.md", "Wrapped.\n")
        self.site.write("blog/plain.md", "Static Markdown.\n")
        self.site.write("bundle/index.md", post("Bundle"))
        self.site.write("bundle/picture.png", "PNG")

    def test_build_and_jobs_build_markdown_pages_but_not_drafts(self):
        self.lay_out()
        for args in ((), ("--jobs", "2"), ("--force", "--jobs", "1")):
            with self.subTest(args=args):
                status, out, err = self.build(*args)
                self.assertEqual(status, 0, err)
                built = sorted(name for name in file_tree(self.site.root).keys() if name.endswith(".html"))
                self.assertEqual(built, ["blog/one.html", "blog/wrapped.html", "bundle/index.html", "index.html"])
                self.assertIn(os.path.join(self.site.root, "blog", "one.md"), self.site.deps_text())

    def test_a_front_matter_that_does_not_parse_fails_the_build_with_its_place(self):
        self.site.write("good.md", post("Good"))
        self.site.write("unclosed.md", "---\ntitle: never closed\n")
        status, out, err = self.build()
        self.assertEqual(status, 1, err)
        self.assertIn("failed: unclosed.html", err)
        self.assertIn("unclosed.md:1:1: the front matter has no closing --- line", err)
        self.assertTrue(self.site.exists("good.html"))

    def test_drafts_includes_drafts(self):
        self.lay_out()
        status, out, err = self.build("--drafts")
        self.assertEqual(status, 0, err)
        self.assertTrue(self.site.exists("blog/draft.html"))
        self.assertTrue(self.site.exists("blog/lisp-draft.html"))
        self.assertTrue(self.site.exists("blog/long-draft.html"))

    def test_out_leaves_out_sources_layouts_rendered_markdown_and_drafts(self):
        self.lay_out()
        # A layouts directory inside the root is left out of batches too.
        self.site.write_conf(conf_text(self.site.port) + '(defparameter *markdown-pages* t)\n'
                             '(defparameter *layouts-directory* "../root/layouts/")\n')
        self.site.write("layouts/default.lisp", DEFAULT_LAYOUT)
        self.site.start()
        self.assertEqual(self.site.get("/blog/draft.html").status, 200)  # a preview leaves its page
        self.site.stop()
        out = os.path.join(self.site.dir, "out")
        # Drafts built with --drafts are not published either.
        for args in ((), ("--drafts",)):
            with self.subTest(args=args):
                status, stdout, err = self.build("--out", out, *args)
                self.assertEqual(status, 0, err)
                self.assertFalse(self.site.exists("layouts/default.html"))
                published = set(file_tree(out))
                self.assertEqual(published, {".published-by-mivo", "index.html", "blog/one.html",
                                             "blog/wrapped.html", "blog/plain.md", "bundle/index.html",
                                             "bundle/picture.png"})
        self.assertTrue(self.site.exists("blog/lisp-draft.html"))


class ListingTest(MarkdownSiteCase):
    INDEX = ('(echo (mapcat (lambda (r) (format nil "~a|~a|~a~%%" (page-href r) (page-get r :title)'
             ' (page-get r :summary))) (pages "posts/" %s)))\n')

    def test_listings_of_markdown_and_lisp_pages(self):
        self.site.write("posts/a.md", post("A", "First para\nof *A*.\n\nSecond.", tags="[x, y]"))
        self.site.write("posts/b.md", post("B", "Before &amp; <b>more</b>.\n<!--more-->\nAfter.", tags="[y]"))
        self.site.write("posts/c.md", post("C", "Text.", summary='"Given summary"', tags="x"))
        self.site.write("posts/d.md", post("D", draft="true", tags="[x, y]"))
        self.site.write("posts/e.lisp", '(page-info :title "E" :summary "Lisp summary" :tags ("y"))\n'
                        + self.page("e"))
        # Data of e.lisp's, not a page of its own.
        self.site.write("posts/e.md", post("E as Markdown", tags="[x, y]"))
        self.site.write("posts/sub/index.md", post("Bundle", "In a bundle.", tags="[x]"))
        self.site.write("posts/sub/f.md", post("F", "In sub."))
        cases = (
            ("", ["posts/a.html|A|First para of A.", "posts/b.html|B|Before & more.",
                  "posts/c.html|C|Given summary", "posts/e.html|E|Lisp summary"]),
            (':tag "x"', ["posts/a.html|A|First para of A.", "posts/c.html|C|Given summary"]),
            (':tag "y"', ["posts/a.html|A|First para of A.", "posts/b.html|B|Before & more.",
                          "posts/e.html|E|Lisp summary"]),
            # A tag is one in any case.
            (':tag "X"', ["posts/a.html|A|First para of A.", "posts/c.html|C|Given summary"]),
            (":recursive t", ["posts/a.html|A|First para of A.", "posts/b.html|B|Before & more.",
                              "posts/c.html|C|Given summary", "posts/e.html|E|Lisp summary",
                              "posts/sub/f.html|F|In sub.", "posts/sub/|Bundle|In a bundle."]),
            (':recursive t :tag "x"', ["posts/a.html|A|First para of A.", "posts/c.html|C|Given summary",
                                       "posts/sub/|Bundle|In a bundle."]),
        )
        for number, (arguments, expected) in enumerate(cases):
            with self.subTest(arguments=arguments):
                self.site.write("list%d.lisp" % number, self.INDEX % arguments)
        self.site.start()
        for number, (arguments, expected) in enumerate(cases):
            with self.subTest(arguments=arguments):
                resp = self.site.get("/list%d.html" % number)
                self.assertEqual(resp.status, 200, resp)
                self.assertEqual(resp.text.splitlines(), expected)

    def test_a_recursive_listing_follows_a_new_post_in_a_subdirectory(self):
        self.site.write("posts/a.md", post("A"), mtime=BASE_TIME)
        self.site.write("list.lisp", self.INDEX % ":recursive t", mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(len(self.site.get("/list.html").text.splitlines()), 1)
        self.site.write("posts/new/index.md", post("New"), mtime=LATER)
        os.utime(self.site.path("posts"), (LATER, LATER))
        self.assertEqual(len(self.site.get("/list.html").text.splitlines()), 2)

    def test_a_draft_made_public_joins_the_listing(self):
        self.site.write("posts/a.md", post("A", draft="true"), mtime=BASE_TIME)
        self.site.write("list.lisp", self.INDEX % "", mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(self.site.get("/list.html").text, "")
        self.site.write("posts/a.md", post("A"), mtime=LATER)
        self.assertEqual(self.site.get("/list.html").text, "posts/a.html|A|Body.\n")

    def test_feed_with_content_and_sitemap_leave_drafts_out(self):
        self.site.write("posts/a.md", post("A", "Whole *text*.", date="2026-03-01"))
        self.site.write("posts/d.md", post("D", date="2026-03-02", draft="true"))
        self.site.write("feed.lisp", '(write-atom-feed "feed.xml" (pages "posts/") :title "F" '
                        ':base-url "http://example.org/" :author "Ann" :content t)\n'
                        '(write-sitemap "sitemap.xml" :base-url "http://example.org/")\n(echo "ok")\n')
        self.site.start()
        self.assertEqual(self.site.get("/feed.html").text, "ok")
        feed = ET.fromstring(self.site.read("feed.xml"))
        entries = feed.findall(ATOM + "entry")
        self.assertEqual([entry.findtext(ATOM + "title") for entry in entries], ["A"])
        self.assertEqual(entries[0].find(ATOM + "content").get("type"), "html")
        self.assertEqual(entries[0].findtext(ATOM + "content"), "<p>Whole <em>text</em>.</p>\n")
        sitemap = self.site.read("sitemap.xml").decode("utf-8")
        self.assertIn("http://example.org/posts/a.html", sitemap)
        self.assertNotIn("posts/d.html", sitemap)

    def test_front_matter_is_read_once_per_write_date(self):
        # Same write date, other text: the server keeps what it read.
        self.site.write("posts/a.md", post("First"), mtime=BASE_TIME)
        self.site.write("list.lisp", self.INDEX % "", mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(self.site.get("/list.html").text, "posts/a.html|First|Body.\n")
        self.site.write("posts/a.md", post("Other"), mtime=BASE_TIME)
        self.site.write("list.lisp", self.INDEX % "", mtime=LATER)
        self.assertEqual(self.site.get("/list.html").text, "posts/a.html|First|Body.\n")
        self.site.write("posts/a.md", post("Third"), mtime=LATER + 1000)
        self.assertEqual(self.site.get("/list.html").text, "posts/a.html|Third|Body.\n")


class LispPageRecordTest(MarkdownSiteCase):
    def test_a_lisp_page_sees_its_own_record(self):
        self.site.write("part.lisp", '(echo "")\n')
        cases = (
            ("first.lisp", '(page-info :title "First")\n', "First|first.html"),
            ("late.lisp", '(inc "../part.lisp")\n;; a comment\n(page-info :title "Late" :n 2)\n', "Late|late.html"),
            ("none.lisp", '(inc "../part.lisp")\n', "none|none.html"),
            ("quoted.lisp", '(echo "(page-info :title \\"no\\")")\n(page-info :title "Yes")\n', "Yes|quoted.html"),
        )
        for name, head, _ in cases:
            self.site.write("sub/" + name, head + '(echo (page-get *page* :title) "|" (page-href *page*))\n')
        self.site.start()
        for name, _, expected in cases:
            with self.subTest(name=name):
                text = self.site.get("/sub/" + name.replace(".lisp", ".html")).text
                self.assertTrue(text.endswith(expected), text)

    def test_a_markdown_page_record_names_its_files(self):
        self.site.write("layouts/files.lisp", '(echo (namestring (page-source *page*)) "|"'
                        ' (namestring (page-html *page*)) "|" (page-get *page* :n))\n')
        self.site.write_conf(conf_text(self.site.port) + '(defparameter *markdown-pages* t)\n'
                             '(defparameter *layouts-directory* "../root/layouts/")\n')
        self.site.write("post.md", post("P", layout="files", n="3"))
        self.site.start()
        self.assertEqual(self.site.get("/post.html").text,
                         "%s|%s|3" % (self.site.path("post.md"), self.site.path("post.html")))


class LayoutHelpersTest(MarkdownSiteCase):
    """What a layout asks of *page*: its contents list when the post wants
    one, and links to the root's files from any directory."""
    LAYOUTS = {"default.lisp": '(echo (html (head (title (page-get *page* :title))'
                               ' (link :rel "stylesheet" :href (root-href "style.css")))'
                               ' (body (a :href (root-href "/") "Home") (page-get *page* :toc)'
                               ' (page-content *page*))))\n'}

    def test_contents_and_root_links_from_each_directory(self):
        body = "# Notes\n\n## Install\n\n### On Debian\n"
        self.site.write("index.md", post("Home", body))
        self.site.write("blog/deep/post.md", post("Deep", body, toc="true"))
        self.site.write("blog/short.md", post("Short", body, toc=1))
        self.site.write("style.css", "p {}\n")
        self.site.start()
        cases = (
            # (page, its stylesheet's href, the home href, the contents list)
            ("index.html", "style.css", "./", None),
            ("blog/deep/post.html", "../../style.css", "../../",
             '<nav class="toc"><ul><li><a href="#notes">Notes</a><ul><li><a href="#install">Install</a>'
             '<ul><li><a href="#on-debian">On Debian</a></li></ul></li></ul></li></ul></nav>'),
            ("blog/short.html", "../style.css", "../", '<nav class="toc"><ul><li><a href="#notes">Notes</a></li></ul></nav>'),
        )
        for page, css, home, toc in cases:
            with self.subTest(page=page):
                html = self.site.get("/" + page).text
                self.assertIn('<link rel="stylesheet" href="%s"/>' % css, html)
                self.assertIn('<a href="%s">Home</a>' % home, html)
                if toc:
                    self.assertIn(toc, html)
                else:
                    self.assertNotIn("<nav", html)


class LayoutNeighboursTest(MarkdownSiteCase):
    """A layouts directory beside the document root: its layouts include and
    read the files beside them, and nothing else outside the root."""
    LAYOUTS = {"default.lisp": '(echo (html (body (inc "partials/menu.lisp") (page-content *page*))))\n',
               "partials/menu.lisp": '(echo (nav (mapcar (lambda (item) (a :href (getf item :url) (getf item :name)))'
                                     ' (read-data "menu.yaml"))))\n',
               "partials/menu.yaml": "- {name: Home, url: /}\n- {name: Posts, url: /posts/}\n",
               "outside.lisp": '(echo (inc "../secret.lisp"))\n'}

    def test_a_layout_includes_and_reads_its_neighbours_but_nothing_beyond(self):
        self.site.write("post.md", post("Post"))
        self.site.write("other.md", post("Other", layout="outside"))
        self.site.write_abs(os.path.join(self.site.start_dir, "secret.lisp"), '(echo "secret")\n')
        self.site.start()
        html = self.site.get("/post.html").text
        self.assertIn('<nav><a href="/">Home</a><a href="/posts/">Posts</a></nav>', html)
        # Editing a neighbour rebuilds the page.
        self.site.write_abs(self.layout_path("partials/menu.yaml"), "- {name: Start, url: /}\n", mtime=LATER)
        self.assertIn('<nav><a href="/">Start</a></nav>', self.site.get("/post.html").text)
        resp = self.site.get("/other.html")
        self.assertServerError(resp)
        self.assertNotIn("secret</", resp.text)
        self.assertIn("no such file inside the document root", resp.text)


class NewPostTest(MarkdownSiteCase):
    def test_new_writes_a_draft_and_refuses_an_existing_file(self):
        path = os.path.join(self.site.root, "posts", "my-first_post.md")
        status, out, err = run_to_end(["--new", path], cwd=self.site.start_dir)
        self.assertEqual((status, out.strip()), (0, path), err)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertRegex(text, r'^---\ntitle: "My First Post"\ndate: \d{4}-\d{2}-\d{2}\ndraft: true\n---\n')
        cases = ((["--new", path], 1), (["--new", "post.txt"], 2), (["--new", path, "--build"], 2))
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(run_to_end(args, cwd=self.site.start_dir)[0], expected)
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        # The new post is a page, and a draft.
        self.site.start()
        self.assertEqual(LINK_RE.findall(self.site.get("/").text), [])
        self.assertIn("<title>My First Post</title>", self.site.get("/posts/my-first_post.html").text)


class LiveReloadTest(MarkdownSiteCase):
    """A parked wait of live reload answers when a file of the page changes:
    for a Markdown page its source and its layout, for a listing of them a
    post that changes or comes."""
    SCRIPT = re.compile(rb'<script src="/\.mivo/live-reload\.js" data-since="(\d+)" data-html="(\d+)"></script>')

    def setUp(self):
        super().setUp()
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *markdown-pages* t)\n"
                             '(defparameter *layouts-directory* "layouts/")\n(defparameter *live-reload* t)\n')

    def wait(self, query, timeout=10):
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=timeout) as s:
            s.sendall(b"GET /.mivo/wait?%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % query.encode())
            return Response(read_all(s))

    def test_waits_answer_when_a_file_of_the_page_changes(self):
        self.site.write("post.md", post("Post"))
        self.site.write("posts/one.md", post("One"))
        self.site.write("list.lisp", '(echo (html (body (mapcat (lambda (r) (p (page-get r :title)))'
                                     ' (pages "posts/")))))\n')
        self.site.start()
        changes = (
            ("/post.html", "the post changed", lambda: self.site.write("post.md", post("Post 2"))),
            ("/post.html", "its layout changed",
             lambda: self.site.write_abs(self.layout_path("default.lisp"), DEFAULT_LAYOUT + "\n")),
            ("/list.html", "a listed post changed", lambda: self.site.write("posts/one.md", post("One 2"))),
            ("/list.html", "a post came", lambda: self.site.write("posts/two.md", post("Two"))),
        )
        for path, name, change in changes:
            with self.subTest(change=name):
                resp = self.site.get(path)
                self.assertEqual(resp.status, 200, resp)
                html = int(self.SCRIPT.search(resp.body).group(2))
                time.sleep(0.05)  # past the build's own writes, which the wait would see
                since = int(time.time() * 1000000)
                query = "since=%d&page=%s&html=%d" % (since, path.replace("/", "%2F"), html)
                answers = []
                waiter = threading.Thread(target=lambda: answers.append(self.wait(query)))
                waiter.start()
                time.sleep(0.6)
                self.assertEqual(answers, [], "the wait answered with nothing changed")
                change()
                waiter.join(10)
                self.assertEqual(len(answers), 1)
                self.assertGreaterEqual(json.loads(answers[0].body)["pages"][0]["date"], since)
