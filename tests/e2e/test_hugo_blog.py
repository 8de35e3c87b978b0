"""A blog brought over from Hugo as it is: Markdown posts whose front matter
is what Hugo writes (dates with an offset, tag lists, draft, summary,
aliases, categories that mivo does not use, TOML as well as YAML), a post
with <!--more-->, a page bundle with an image, one layout, and a single
page source, the index, that lists the posts with their summaries, writes a
page per tag, an Atom feed and a sitemap.  No post has a .lisp page source
of its own.  --build builds it, and --out publishes the pages and the
redirects of the aliases, never the Markdown, the layout or the draft."""

import os
import re
import unittest
import xml.etree.ElementTree as ET

from mivo_harness import Site, conf_text, file_tree, run_to_end
from test_images import png

ATOM = "{http://www.w3.org/2005/Atom}"
SITEMAP = "{http://www.sitemaps.org/schemas/sitemap/0.9}"

LAYOUT = """(echo (html (head (meta :charset "utf-8") (title (cont (page-get *page* :title))))
            (body (article :class "post"
                           (h1 (cont (page-get *page* :title)))
                           (p :class "date" (page-get *page* :date))
                           (page-content *page*)))))
"""

# The one page source: the index, the tag pages, the feed and the sitemap.
INDEX = """(page-info :title "Notes")
(lvar (posts (pages "posts/" :recursive t :sort-by :date :reverse t))
  (dolist (group (group-pages posts :tags))
    (let ((name (cat "tags/" (tag-slug (first group)) ".html")))
      (write-page name (html (body (h1 (cont (first group)))
                                   (ul (mapcar (lambda (post) (li (a :href (page-href post name)
                                                                     (cont (page-get post :title)))))
                                               (rest group))))))))
  (write-atom-feed "feed.xml" posts :title "Notes" :base-url "https://example.org/"
                   :author "Ann" :content t)
  (write-sitemap "sitemap.xml" :base-url "https://example.org/")
  (echo (html (body (ul (mapcar (lambda (post)
                                  (li (a :href (page-href post) (cont (page-get post :title)))
                                      "|" (cont (page-get post :summary))))
                                posts))))))
"""

POSTS = {
    "posts/hello.md": """---
title: "Hello & welcome"
date: 2024-03-01T10:00:00+01:00
tags: ["lisp", "web"]
categories: ["notes"]
draft: false
summary: "The first post, in short."
aliases: ["/2024/03/hello/"]
---
The first post links to [the trip](trip/index.md).

## How it is made {#made}

With *Markdown*.
""",
    "posts/more.md": """---
title: "Read more"
date: 2024-03-05T18:30:00+01:00
tags:
  - lisp
categories:
  - notes
---
Before the *cut*.

<!--more-->

After the cut.
""",
    "posts/toml.md": """+++
title = "Written in TOML"
date = 2024-03-04T08:00:00Z
tags = ["web"]
+++
Hugo's own front matter.
""",
    "posts/unfinished.md": """---
title: "Not yet"
date: 2024-03-06T09:00:00+01:00
tags: ["lisp"]
draft: true
---
Unfinished.
""",
    "posts/trip/index.md": """---
title: "A trip"
date: 2024-03-03T12:00:00+01:00
tags: ["travel"]
---
Photos of a trip.

![The sea](sea.png)
""",
}


class AHugoBlog(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        cls.site.write_conf(conf_text(cls.site.port) + '(defparameter *markdown-pages* t)\n'
                            '(defparameter *layouts-directory* "layouts/")\n')
        cls.site.write_abs(os.path.join(cls.site.start_dir, "layouts", "default.lisp"), LAYOUT)
        cls.site.write("index.lisp", INDEX)
        for name, text in POSTS.items():
            cls.site.write(name, text)
        cls.site.write("posts/trip/sea.png", png(40, 30))
        cls.out = os.path.join(cls.site.dir, "public")
        cls.status, cls.stdout, cls.stderr = run_to_end(["--build", "--out", cls.out], cwd=cls.site.start_dir)

    @classmethod
    def tearDownClass(cls):
        cls.site.cleanup()

    def text(self, name):
        return self.site.read(name).decode("utf-8")

    def test_the_build_makes_every_page_but_the_draft(self):
        self.assertEqual(self.status, 0, self.stderr)
        built = sorted(name for name in file_tree(self.site.root) if name.endswith((".html", ".xml")))
        self.assertEqual(built, ["2024/03/hello/index.html", "feed.xml", "index.html", "posts/hello.html",
                                 "posts/more.html", "posts/toml.html", "posts/trip/index.html", "sitemap.xml",
                                 "tags/lisp.html", "tags/travel.html", "tags/web.html"])

    def test_a_post_is_its_markdown_in_the_layout(self):
        cases = (
            # page, what it holds
            ("posts/hello.html", '<title>Hello &amp; welcome</title>'),
            ("posts/hello.html", '<p class="date">2024-03-01T10:00:00+01:00</p>'),
            ("posts/hello.html", '<a href="trip/index.html">the trip</a>'),
            ("posts/hello.html", '<h2 id="made">How it is made</h2>'),
            ("posts/toml.html", "<h1>Written in TOML</h1><p class=\"date\">2024-03-04T08:00:00Z</p>"),
            ("posts/trip/index.html", '<img src="sea.png" alt="The sea" width="40" height="30"'),
        )
        for page, held in cases:
            with self.subTest(page=page, held=held):
                self.assertIn(held, self.text(page))

    def test_the_index_lists_posts_newest_first_with_their_summaries(self):
        items = re.findall(r'<li><a href="([^"]*)">([^<]*)</a>\|([^<]*)</li>', self.text("index.html"))
        self.assertEqual(items, [
            ("posts/more.html", "Read more", "Before the cut."),
            ("posts/toml.html", "Written in TOML", "Hugo's own front matter."),
            ("posts/trip/", "A trip", "Photos of a trip."),
            ("posts/hello.html", "Hello &amp; welcome", "The first post, in short."),
        ])

    def test_a_page_per_tag_links_its_posts(self):
        cases = (
            ("tags/lisp.html", "lisp", [("../posts/more.html", "Read more"),
                                        ("../posts/hello.html", "Hello &amp; welcome")]),
            ("tags/web.html", "web", [("../posts/toml.html", "Written in TOML"),
                                      ("../posts/hello.html", "Hello &amp; welcome")]),
            ("tags/travel.html", "travel", [("../posts/trip/", "A trip")]),
        )
        for page, heading, links in cases:
            with self.subTest(page=page):
                text = self.text(page)
                self.assertIn("<h1>%s</h1>" % heading, text)
                self.assertEqual(re.findall(r'<a href="([^"]*)">([^<]*)</a>', text), links)

    def test_the_feed_has_each_post_whole_with_its_date_in_utc(self):
        entries = ET.fromstring(self.site.read("feed.xml")).findall(ATOM + "entry")
        found = [(entry.findtext(ATOM + "title"), entry.findtext(ATOM + "updated")) for entry in entries]
        self.assertEqual(found, [("Read more", "2024-03-05T17:30:00Z"), ("Written in TOML", "2024-03-04T08:00:00Z"),
                                 ("A trip", "2024-03-03T11:00:00Z"), ("Hello & welcome", "2024-03-01T09:00:00Z")])
        hello = entries[-1]
        self.assertEqual(hello.findtext(ATOM + "summary"), "The first post, in short.")
        self.assertIn('<h2 id="made">How it is made</h2>', hello.findtext(ATOM + "content"))

    def test_the_sitemap_maps_the_pages_but_not_the_draft(self):
        urls = ET.fromstring(self.site.read("sitemap.xml")).findall(SITEMAP + "url")
        found = {url.findtext(SITEMAP + "loc"): url.findtext(SITEMAP + "lastmod") for url in urls}
        self.assertEqual(found, {
            "https://example.org/index.html": None,
            "https://example.org/posts/hello.html": "2024-03-01T09:00:00Z",
            "https://example.org/posts/more.html": "2024-03-05T17:30:00Z",
            "https://example.org/posts/toml.html": "2024-03-04T08:00:00Z",
            "https://example.org/posts/trip/index.html": "2024-03-03T11:00:00Z",
        })

    def test_out_publishes_pages_and_redirects_but_no_markdown_layout_or_draft(self):
        self.assertEqual(self.status, 0, self.stderr)
        published = file_tree(self.out)
        self.assertEqual(sorted(published), [".published-by-mivo", "2024/03/hello/index.html", "feed.xml",
                                             "index.html", "posts/hello.html", "posts/more.html",
                                             "posts/toml.html", "posts/trip/index.html", "posts/trip/sea.png",
                                             "sitemap.xml", "tags/lisp.html", "tags/travel.html",
                                             "tags/web.html"])
        redirect = published["2024/03/hello/index.html"].decode("utf-8")
        self.assertIn('<meta http-equiv="refresh" content="0; url=../../../posts/hello.html"/>', redirect)
        self.assertIn('<link rel="canonical" href="../../../posts/hello.html"/>', redirect)


if __name__ == "__main__":
    unittest.main()
