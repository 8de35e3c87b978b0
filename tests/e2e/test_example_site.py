"""The example site built as --build --out writes it: the blog's Markdown
posts in their layout, its numbered index pages and a page per tag, the
highlighted code, the footnote, the contents list and the resized photo;
the draft neither built, listed nor published; every link of the published
copy leading to a file of it."""

import os
import re
import shutil
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
from html.parser import HTMLParser

from mivo_harness import copy_example, run_to_end
from test_images import jpeg_size

ATOM = "{http://www.w3.org/2005/Atom}"
SITEMAP = "{http://www.sitemaps.org/schemas/sitemap/0.9}"

# The posts, newest first, with their tags.
POSTS = [("sunset.html", ["images"]),
         ("listing-pages.html", ["lisp", "markdown"]),
         ("tables-and-tasks.html", ["markdown", "extensions"]),
         ("hello-markdown.html", ["markdown"])]


class Page(HTMLParser):
    """What a page holds: its links (href, src and srcset), its ids, and the
    attributes of each element by tag."""

    def __init__(self, text):
        super().__init__()
        self.links, self.ids, self.elements = [], set(), {}
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.elements.setdefault(tag, []).append(attributes)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        for name in ("href", "src"):
            if attributes.get(name):
                self.links.append(attributes[name])
        for candidate in (attributes.get("srcset") or "").split(","):
            if candidate.strip():
                self.links.append(candidate.split()[0])


class ExampleBuildTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="mivo-example-")
        cls.example = os.path.join(cls.directory, "example")
        copy_example(cls.example)
        cls.status, cls.out, cls.err = run_to_end(["--build", "--out", "public"], cwd=cls.example)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, True)

    def setUp(self):
        self.assertEqual(self.status, 0, self.err)

    def path(self, rel, tree="public"):
        return os.path.join(self.example, tree, *rel.split("/"))

    def text(self, rel, tree="public"):
        with open(self.path(rel, tree), encoding="utf-8") as f:
            return f.read()

    def page(self, rel):
        return Page(self.text(rel))

    def listed_posts(self, rel):
        """The posts that the list of posts of the page REL links to, in order,
        by their names relative to blog/."""
        directory = os.path.dirname(rel)
        found = re.findall(r'<li><a href="([^"]+)">', self.text(rel).split('<ul class="posts">')[1].split("</ul>")[0])
        return [os.path.relpath(os.path.normpath(os.path.join(directory, href)), "blog") for href in found]

    def test_the_index_is_numbered_pages_of_two_posts(self):
        self.assertEqual(self.listed_posts("blog/index.html"), [name for name, _ in POSTS[:2]])
        self.assertEqual(self.listed_posts("blog/page/2.html"), [name for name, _ in POSTS[2:]])
        self.assertIn('<a href="page/2.html">Older posts</a>', self.text("blog/index.html"))
        self.assertIn('<a href="../index.html">Newer posts</a>', self.text("blog/page/2.html"))
        self.assertFalse(os.path.exists(self.path("blog/page/3.html")))
        self.assertFalse(os.path.exists(self.path("blog/page/1.html")))

    def test_a_page_per_tag_lists_its_posts(self):
        tags = sorted({tag for _, post_tags in POSTS for tag in post_tags})
        self.assertEqual(sorted(os.listdir(self.path("blog/tags"))), ["%s.html" % tag for tag in tags])
        for tag in tags:
            with self.subTest(tag=tag):
                self.assertEqual(self.listed_posts("blog/tags/%s.html" % tag),
                                 [name for name, post_tags in POSTS if tag in post_tags])
        # Each post links to the pages of its tags.
        for name, post_tags in POSTS:
            with self.subTest(post=name):
                links = self.page("blog/" + name).links
                self.assertEqual([link for link in links if link.startswith("tags/")],
                                 ["tags/%s.html" % tag for tag in post_tags])

    def test_fenced_code_is_highlighted_with_its_stylesheet(self):
        post = self.text("blog/listing-pages.html")
        for language, token in (("lisp", '<span class="hl-keyword">defparameter</span>'),
                                ("yaml", '<span class="hl-key">title</span>')):
            with self.subTest(language=language):
                block = post.split('<pre><code class="language-%s">' % language)[1].split("</code></pre>")[0]
                self.assertIn(token, block)
        self.assertRegex(post, r"<style>\.hl-keyword, [^<]*</style></head>")
        # A post without code goes without the stylesheet.
        self.assertNotIn("<style>", self.text("blog/hello-markdown.html"))

    def test_the_footnote_and_its_reference_lead_to_each_other(self):
        post = self.page("blog/hello-markdown.html")
        self.assertIn("#fn-frame", post.links)
        self.assertIn("#fnref-frame", post.links)
        self.assertLessEqual({"fn-frame", "fnref-frame"}, post.ids)
        self.assertIn('<section class="footnotes" data-footnotes>', self.text("blog/hello-markdown.html"))

    def test_the_post_with_toc_has_a_contents_list_of_its_headings(self):
        text = self.text("blog/listing-pages.html")
        contents = re.search(r'<nav class="toc">(.*?)</nav>', text)
        self.assertIsNotNone(contents, text)
        entries = re.findall(r'<li><a href="#([^"]+)">([^<]+)</a>', contents.group(1))
        headings = re.findall(r'<h2 id="([^"]+)">([^<]+)</h2>', text)
        self.assertEqual(entries, headings)
        self.assertEqual(len(headings), 3)
        # The other posts have none.
        for name, _ in POSTS:
            if name != "listing-pages.html":
                self.assertNotIn('<nav class="toc">', self.text("blog/" + name), name)

    def test_the_photo_is_shown_in_resized_copies(self):
        (img,) = self.page("blog/sunset.html").elements["img"][1:]   # after the logo
        self.assertEqual(img, {"src": "sunset-600w.jpg", "srcset": "sunset-600w.jpg 1x, sunset-1200w.jpg 2x",
                               "width": "600", "height": "400", "loading": "lazy",
                               "alt": "The sun setting over the sea beside a dark hill"})
        for name, size in (("sunset-600w.jpg", (600, 400)), ("sunset-1200w.jpg", (1200, 800))):
            with self.subTest(copy=name):
                with open(self.path("blog/" + name), "rb") as f:
                    self.assertEqual(jpeg_size(f.read()), size)

    def test_the_draft_is_neither_built_listed_nor_published(self):
        for tree in ("site", "public"):
            self.assertFalse(os.path.exists(self.path("blog/next-post.html", tree)), tree)
        self.assertNotIn("next-post", self.out + self.err)
        self.assertFalse(os.path.exists(self.path("blog/tags/drafts.html")))
        listings = ["blog/index.html", "blog/page/2.html", "blog/feed.xml", "sitemap.xml"] + \
            ["blog/tags/" + name for name in os.listdir(self.path("blog/tags"))]
        for rel in listings:
            with self.subTest(listing=rel):
                self.assertNotIn("next-post", self.text(rel))
                self.assertNotIn("The next post", self.text(rel))

    def test_the_feed_and_the_sitemap_name_the_posts(self):
        feed = ET.fromstring(self.text("blog/feed.xml"))
        self.assertEqual([entry.find(ATOM + "link").get("href") for entry in feed.findall(ATOM + "entry")],
                         ["http://localhost:8080/blog/" + name for name, _ in POSTS])
        sitemap = ET.fromstring(self.text("sitemap.xml"))
        locations = {url.find(SITEMAP + "loc").text for url in sitemap.findall(SITEMAP + "url")}
        self.assertLessEqual({"http://localhost:8080/blog/" + name for name, _ in POSTS}
                             | {"http://localhost:8080/index.html", "http://localhost:8080/blog/index.html"},
                             locations)

    def test_the_published_copy_holds_no_source_and_every_link_leads_to_a_file_of_it(self):
        public = self.path("")
        files = {os.path.relpath(os.path.join(parent, name), public).replace(os.sep, "/")
                 for parent, _, names in os.walk(public) for name in names}
        self.assertEqual([name for name in files if name.endswith((".md", ".lisp"))], [])
        self.assertFalse(os.path.exists(self.path("layouts")))
        for rel in sorted(name for name in files if name.endswith(".html")):
            page = self.page(rel)
            for link in page.links:
                target = urllib.parse.urlsplit(urllib.parse.urljoin("/" + rel, link))
                if target.scheme or target.netloc:
                    continue
                with self.subTest(page=rel, link=link):
                    path = urllib.parse.unquote(target.path).lstrip("/")
                    if path == "" or path.endswith("/"):
                        path += "index.html"
                    self.assertIn(path, files)
                    if target.fragment and path == rel:
                        self.assertIn(target.fragment, page.ids)


if __name__ == "__main__":
    unittest.main()
