"""The guide as a site: a copy of docs/ served by the real mivo builds
completely, every page is well-formed HTML5, every internal link and
fragment resolves, and the reference lists every exported name."""

import email.utils
import html.parser
import os
import posixpath
import re
import subprocess
import unittest
import urllib.parse

import html5lib

import guide_support
from guide_support import mivo_harness

# The pages the guide must have; a chapter that stops building shows here.
PAGES = ["command-line.html", "configuration.html", "content.html", "elements.html", "errors.html",
         "first-site.html", "index.html", "layouts.html", "page-model.html", "posts.html", "publishing.html",
         "reference.html"]


class Links(html.parser.HTMLParser):
    """The ids of a page and the URLs it refers to."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = set()
        self.references = []

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        for name in ("href", "src"):
            if name in attributes and tag in ("a", "link", "img", "script", "source", "iframe"):
                self.references.append(attributes[name])


def parse_links(text):
    parser = Links()
    parser.feed(text)
    parser.close()
    return parser


def exported_names():
    """The names MIVO exports, asked of the running mivo, in lower case."""
    site = mivo_harness.Site()
    try:
        site.write("exports.lisp", '(do-external-symbols (s "MIVO") (echo (string-downcase (symbol-name s)) " "))')
        site.start()
        response = site.get("/exports.html")
        assert response.status == 200, response
        return sorted(response.text.split())
    finally:
        site.cleanup()


class TheGuideAsASite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guide = guide_support.ServedGuide()

    @classmethod
    def tearDownClass(cls):
        cls.guide.close()

    def test_a_request_for_the_root_builds_every_page(self):
        self.assertEqual(self.guide.report.status, 200, self.guide.report.text)
        self.assertIn("List of updated files", self.guide.report.text)
        self.assertEqual(self.guide.built_pages(), PAGES)
        # The includes are not pages of their own.
        self.assertFalse(os.path.exists(os.path.join(self.guide.site, "parts", "layout.html")))

    def test_a_build_from_the_command_line_builds_every_page(self):
        run = subprocess.run([mivo_harness.BINARY, "--build", "--force"], cwd=self.guide.guide,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(run.returncode, 0, run)
        self.assertEqual(run.stdout.decode().splitlines()[-1], "%d rebuilt, 0 failed, 0 up to date" % len(PAGES))
        self.assertEqual(self.guide.built_pages(), PAGES)

    def test_the_command_line_chapter_has_a_row_for_every_option(self):
        usage = subprocess.run([mivo_harness.BINARY, "--help"], capture_output=True, timeout=60).stdout.decode()
        options = [option for line in usage.splitlines() if line.startswith("  -")
                   for option in re.findall(r"--?[a-z-]+", line.split("  ")[1])]
        self.assertIn("--build", options)
        rows = re.findall(r"<tr><td><code>([^<]*)</code></td>", self.guide.read("command-line.html"))
        shown = {option for row in rows for option in re.findall(r"--?[a-z-]+", row)}
        self.assertEqual(sorted(set(options) - shown), [], "options of mivo --help without a row")

    def test_every_page_is_well_formed_html5(self):
        for page in self.guide.built_pages():
            with self.subTest(page=page):
                parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
                try:
                    document = parser.parse(self.guide.read(page))
                except html5lib.html5parser.ParseError as error:
                    self.fail("%s: %s" % (page, error))
                self.assertIsNotNone(document.find("head/title"), page)
                self.assertIsNotNone(document.find("head/meta[@name='viewport']"), page)
                self.assertEqual(len(document.findall(".//h1")), 1, page)

    def test_every_page_is_reached_and_every_internal_link_resolves(self):
        parsed = {page: parse_links(self.guide.read(page)) for page in self.guide.built_pages()}
        reached = {"index.html"}
        pending = ["index.html"]
        broken = []
        while pending:
            page = pending.pop()
            for reference in parsed[page].references:
                url = urllib.parse.urlsplit(reference)
                if url.scheme or url.netloc:
                    continue
                target = posixpath.normpath(posixpath.join(posixpath.dirname(page), url.path)) if url.path else page
                if not os.path.isfile(os.path.join(self.guide.site, target)):
                    broken.append("%s -> %s" % (page, reference))
                    continue
                if target.endswith(".html"):
                    if url.fragment and url.fragment not in parsed[target].ids:
                        broken.append("%s -> %s (no id %r)" % (page, reference, url.fragment))
                    if target not in reached:
                        reached.add(target)
                        pending.append(target)
        self.assertEqual(broken, [])
        self.assertEqual(sorted(reached), self.guide.built_pages())

    def test_live_reload_adds_its_script_to_answers_not_to_files(self):
        # The guide's conf.lisp turns live reload on, as the page-model chapter describes.
        answer = self.guide.get("/layouts.html").text
        on_disk = self.guide.read("layouts.html")
        self.assertNotIn("<script", on_disk)
        self.assertIn("<script", answer)
        head = on_disk.index("<head>") + len("<head>")
        self.assertEqual(answer[:answer.index("<script")], on_disk[:head])
        self.assertEqual(answer[answer.index("</script>") + len("</script>"):], on_disk[head:])

    def test_files_are_sent_as_the_page_model_chapter_says(self):
        page = self.guide.get("/index.html")
        self.assertEqual(page.status, 200)
        self.assertEqual(page.header("Content-Type"), "text/html; charset=utf-8")
        stylesheet = self.guide.get("/style.css")
        self.assertEqual(stylesheet.status, 200)
        self.assertEqual(stylesheet.header("Content-Type"), "text/css")
        self.assertEqual(stylesheet.header("Cache-Control"), "no-cache")
        again = self.guide.request("/style.css", "If-None-Match: " + stylesheet.header("ETag"))
        self.assertEqual((again.status, again.body), (304, b""))
        later = email.utils.formatdate(email.utils.parsedate_to_datetime(
            stylesheet.header("Last-Modified")).timestamp() + 1, usegmt=True)
        again = self.guide.request("/style.css", "If-Modified-Since: " + later)
        self.assertEqual((again.status, again.body), (304, b""))
        part = self.guide.request("/style.css", "Range: bytes=0-9")
        self.assertEqual((part.status, part.body), (206, stylesheet.body[:10]))
        # The sources are served as they are while mivo serves the tree.
        source = self.guide.get("/index.lisp")
        self.assertEqual(source.status, 200)
        self.assertIn(b"(tvar (page-name", source.body)


class TheReference(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guide = guide_support.ServedGuide()
        cls.page = cls.guide.read("reference.html")
        cls.names = exported_names()

    @classmethod
    def tearDownClass(cls):
        cls.guide.close()

    def test_lists_every_exported_name_once(self):
        ids = parse_links(self.page).ids
        self.assertGreaterEqual(len(self.names), 153)
        missing = [name for name in self.names if name not in ids]
        self.assertEqual(missing, [], "exported names missing from the reference")
        for name in self.names:
            self.assertEqual(self.page.count(' id="%s"' % name), 1, name)

    def test_groups_names_as_the_export_list_does(self):
        for heading in ("Files, dependency store, HTTP and site builder", "Lists and strings",
                        "The core of the page language", "Element functions"):
            self.assertIn("<h2>%s</h2>" % heading, self.page)
        # The export list names every export; nothing is left for an extra group.
        self.assertNotIn("Other exported names", self.page)

    def test_shows_arguments_and_element_tags_from_the_running_vocabulary(self):
        for text in ("<code>(inc file)</code>", "<code>(def-elem name &amp;key fun desc void newline)</code>",
                     "<code>(cont &amp;rest strings)</code>",
                     '<dt id="imgmap"><code>imgmap</code> <span class="kind">closed, gives '
                     '<code>&lt;map&gt;&lt;/map&gt;</code></span></dt>',
                     '<dt id="br"><code>br</code> <span class="kind">void, gives <code>&lt;br/&gt;</code></span></dt>'):
            self.assertIn(text, self.page)


if __name__ == "__main__":
    unittest.main()
