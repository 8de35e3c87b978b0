"""What a Markdown post renders to, over the wire and in a batch build: code
highlighted in spans with classes, a heading's chosen id, footnotes, a table
of contents whose every link has its heading, links to Markdown pages made
links to their pages; all of it valid HTML5.  Highlighting needs nothing
from the user's home or the source tree, and a language whose definition
source-highlight cannot read fails the page, naming it."""

import os
import re
import tempfile
import unittest

import html5lib

from mivo_harness import SiteTestCase, conf_text, run_to_end

POST = """---
title: Other
---
"""

TEXT = """# A post with code {#top}

See [the other post](other.md#end), [a wrapped one](wrapped.md) and
[a plain file](notes.md).

## Lisp

```lisp
(defun square (x) "The square." (* x x)) ; <b>
```

## YAML

```yaml
title: Hello # a comment
```

## Unknown

```brainfood
<script>alert(1)</script>
```

A claim.[^source]

[^source]: Where it comes from.
"""

PAGE = """(tvar (body (markdown-file "post.md"))
  (echo (html (head (meta :charset "utf-8") (title "Post") (style (highlight-css)))
              (body (table-of-contents body) (main body)))))
"""


class RenderedPostTest(SiteTestCase):
    def setUp(self):
        super().setUp()
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *markdown-pages* t)\n")
        self.site.write("blog/post.md", TEXT)
        self.site.write("blog/page.lisp", PAGE)
        self.site.write("blog/other.md", POST)
        self.site.write("blog/wrapped.md", "Wrapped.\n")
        self.site.write("blog/wrapped.lisp", '(echo (markdown-file "wrapped.md"))\n')
        self.site.write("blog/notes.md", "No front matter.\n")

    def check_post(self, html):
        html5lib.HTMLParser(strict=True).parse(html)
        self.assertIn('<h1 id="top">A post with code</h1>', html)
        self.assertIn('<code class="language-lisp"><span class="hl-cbracket">(</span>'
                      '<span class="hl-keyword">defun</span>', html)
        self.assertIn('<span class="hl-comment">; &lt;b&gt;</span>', html)
        self.assertIn('<span class="hl-key">title</span>', html)
        self.assertIn('<pre><code class="language-brainfood">&lt;script&gt;alert(1)&lt;/script&gt;\n</code></pre>',
                      html)
        self.assertNotIn("<script", html)
        self.assertNotIn("style=", html)
        self.assertIn("@media (prefers-color-scheme: dark)", html)
        links = re.findall(r'<a href="([^"#][^"]*)"', html)
        self.assertEqual(links, ["other.html#end", "wrapped.html", "notes.md"])
        # Every link within the page, of the contents and the footnotes, has
        # its target.
        ids = set(re.findall(r' id="([^"]+)"', html))
        fragments = re.findall(r'href="#([^"]+)"', html)
        self.assertGreaterEqual(len(fragments), 6)
        self.assertEqual([f for f in fragments if f not in ids], [])
        toc = re.search(r'<nav class="toc">.*?</nav>', html).group(0)
        self.assertEqual(re.findall(r'href="#([^"]+)"', toc), ["top", "lisp", "yaml", "unknown"])
        self.assertIn('<section class="footnotes" data-footnotes>', html)

    def test_served_and_built_alike(self):
        self.site.start()
        response = self.site.get("/blog/page.html")
        self.assertOk(response)
        self.check_post(response.text)
        self.site.stop()
        status, out, err = run_to_end(["--build", "--force"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.check_post(self.site.read("blog/page.html").decode("utf-8"))

    def test_highlighting_needs_no_home_and_no_source_tree(self):
        # Started far from the source tree, with a home of nothing.
        home = tempfile.mkdtemp(prefix="mivo-home-")
        self.addCleanup(os.rmdir, home)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["HOME"] = home
        os.environ.pop("SOURCE_HIGHLIGHT_DATADIR", None)
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.check_post(self.site.read("blog/page.html").decode("utf-8"))

    def test_a_language_whose_definition_is_missing_fails_the_page_naming_it(self):
        empty = tempfile.mkdtemp(prefix="mivo-no-definitions-")
        self.addCleanup(os.rmdir, empty)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["SOURCE_HIGHLIGHT_DATADIR"] = empty
        self.site.write("yaml.lisp", '(echo (markdown (format nil "```yaml~%a: 1~%```~%```ruby~%x~%```~%")))\n')
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 1, out + err)
        self.assertIn("blog/page.lisp:1:", out + err)
        self.assertIn("source-highlight cannot highlight it (lisp.lang): cannot find input file anywhere lisp.lang",
                      out + err)
        # YAML is mivo's own; a language not known is plain, as ever.
        self.assertEqual(self.site.read("yaml.html").decode("utf-8"),
                         '<pre><code class="language-yaml"><span class="hl-key">a</span>'
                         '<span class="hl-symbol">:</span> <span class="hl-number">1</span>\n</code></pre>\n'
                         '<pre><code class="language-ruby">x\n</code></pre>\n')


if __name__ == "__main__":
    unittest.main()
