;;;; Chapter 5: content: Markdown, page descriptions and listings, feeds and
;;;; the sitemap, and prose written as element calls.

(inc "parts/helpers.lisp")

(tvar (page-name "content"
       page-body
       (list
        (p "A page source is a program, and its layout and structure are best written as element "
           "calls. Prose is better written as prose: mivo renders Markdown, lets a section's "
           "index list its pages from a short description at the top of each, and writes an "
           "Atom feed and a sitemap from the same descriptions.")

        (sect "markdown" "Markdown"
              (p (ref "markdown") " returns the HTML of a Markdown text as a string, ready to put "
                 "into elements like any other string. It follows CommonMark with GitHub's "
                 "extensions (tables, strikethrough, autolinks, task lists, footnotes); raw HTML in the text "
                 "is kept, since it is your own; every heading gets an " (tt "id") " made from its "
                 "text, so that " (tt "page.html#section") " links work. The id is the one GitHub "
                 "gives: the text in lower case, letters and digits of any script kept, spaces "
                 "turned into hyphens, other punctuation, symbols and emoji dropped except "
                 (tt "-") " and " (tt "_") ", and " (tt "-1") ", " (tt "-2") ", ... added to "
                 "repeats; " (tt "## Ünïcode Héading ✨") " gets " (tt "id=\"ünïcode-héading-\"") ".")
              (example "(echo (article (markdown \"## Why mivo?

Pages are *Lisp*, prose is ~~HTML~~ Markdown.\")))"
                       "<article><h2 id=\"why-mivo\">Why mivo?</h2>
<p>Pages are <em>Lisp</em>, prose is <del>HTML</del> Markdown.</p>
</article>")
              (p "Longer text lives in a file of its own. " (ref "markdown-file") " names it as "
                 (ref "inc") " names files, relative to the file being evaluated, and records it as "
                 "an include of the page: editing " (tt "hello.md") " rebuilds the page on its next "
                 "request.")
              (example "(tvar (page-title \"Hello\"
       page-body (markdown-file \"hello.md\"))
  (echo (html (head (meta :charset \"utf-8\") (title page-title))
              (body page-body))))"
                       "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Hello</title></head><body><h1 id=\"hello\">Hello</h1>
<p>A post written in Markdown, with a <a href=\"https://commonmark.org/\">link</a>.</p>
<table>
<thead>
<tr>
<th>Tool</th>
<th>Language</th>
</tr>
</thead>
<tbody>
<tr>
<td>mivo</td>
<td>Lisp</td>
</tr>
</tbody>
</table>
</body></html>"
                       :page "hello.lisp"
                       :files '(("hello.md" "# Hello

A post written in Markdown, with a [link](https://commonmark.org/).

| Tool | Language |
|------|----------|
| mivo | Lisp     |
")))
              (p "A Markdown file must be UTF-8, like a page source; one that is not fails the "
                 "page with a report that names it. Markdown escapes text itself: a " (tt "<")
                 " or " (tt "&") " that starts no tag or entity comes out escaped, while a tag is "
                 "kept as it is. The result is HTML already: do not pass it to " (ref "cont") ".")
              (example "(echo (markdown \"Fish & chips < 5 euros, <b>hot</b>.\"))"
                       "<p>Fish &amp; chips &lt; 5 euros, <b>hot</b>.</p>
")
              (p "Note that " (tt "<for two>") " would be kept: to Markdown it is a tag."))

        (sect "markdown-headings" "Chosen heading ids and footnotes"
              (p "A heading that ends in " (tt "{#id}") " gets that id instead of the one made "
                 "from its text, as in Hugo, Zola and kramdown; the " (tt "{#id}") " itself is "
                 "taken off. An id is letters, digits, " (tt "-") ", " (tt "_") ", " (tt ":")
                 " and " (tt ".") "; anything else stays text. Footnotes are written "
                 (tt "[^name]") " with a " (tt "[^name]: ...") " paragraph anywhere: they are "
                 "numbered in the order they are referred to and listed at the end, each with a "
                 "link back.")
              (example "(echo (markdown \"## Install {#setup}

Run it.[^1]

[^1]: As root.
\"))"
                       "<h2 id=\"setup\">Install</h2>
<p>Run it.<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup></p>
<section class=\"footnotes\" data-footnotes>
<ol>
<li id=\"fn-1\">
<p>As root. <a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref aria-label=\"Back to content\">↩</a></p>
</li>
</ol>
</section>
"))

        (sect "markdown-links" "Links between Markdown files"
              (p "Write links between posts as links between their Markdown files, as an editor "
                 "or a repository viewer shows them: a relative link to " (tt "OTHER.md") " (with "
                 "an optional " (tt "#fragment") ") becomes a link to " (tt "OTHER.html")
                 " when that file is a page: a Markdown page (the site sets "
                 (a :href "configuration.html" (tt "*markdown-pages*")) " and the file begins with "
                 "front matter), or a file that the page source " (tt "OTHER.lisp") " beside it "
                 "renders. The link leads from the Markdown file's directory for "
                 (ref "markdown-file") ", from the page's for " (ref "markdown") ". Every other "
                 "link is left as written: absolute URLs, links to files that are not there or are "
                 "no page, links to anything but " (tt ".md") ", and links in raw HTML.")
              (example "(echo (markdown-file \"post.md\"))"
                       "<p>See <a href=\"other.html#usage\">the other post</a> and <a href=\"notes.md\">the notes</a>.</p>
"
                       :files '(("post.md" "See [the other post](other.md#usage) and [the notes](notes.md).
")
                                ("other.md" "## Usage
")
                                ("other.lisp" "(echo (markdown-file \"other.md\"))
")
                                ("notes.md" "Notes.
"))))

        (sect "highlighting" "Highlighted code"
              (p "A fenced code block whose info string begins with a language is highlighted "
                 "when it is rendered, by GNU source-highlight: each word of the language's syntax "
                 "becomes a " (tt "<span>") " with a class (" (tt "hl-keyword") ", "
                 (tt "hl-string") ", " (tt "hl-comment") ", " (tt "hl-type") ", "
                 (tt "hl-number") ", ...), never an inline style. Common Lisp (" (tt "lisp")
                 "), C, C++ (" (tt "cpp") ", " (tt "c++") "), Python, JavaScript (" (tt "js")
                 "), shell (" (tt "sh") ", " (tt "bash") "), HTML, CSS, JSON and YAML are known, "
                 "with the other languages of source-highlight. Code in an unknown language, or in "
                 "none, is left plain and escaped, as before.")
              (example "(echo (markdown \"```lisp
(echo (p \\\"Hi\\\")) ; a page
```
\"))"
                       "<pre><code class=\"language-lisp\"><span class=\"hl-cbracket\">(</span>echo <span class=\"hl-cbracket\">(</span>p <span class=\"hl-string\">&quot;Hi&quot;</span><span class=\"hl-cbracket\">))</span> <span class=\"hl-comment\">; a page</span>
</code></pre>
")
              (p (ref "highlight") " does the same for code a page has in hand, and "
                 (ref "highlight-css") " returns a stylesheet for the classes, light, and dark "
                 "where the reader's system prefers it: put it in the head as "
                 (tt "(style (highlight-css))") ", or write it once to a file the layout links to. "
                 "Highlighting costs about a millisecond for each KB of code; a page without "
                 "code pays nothing for it.")
              (example "(echo (highlight \"x = 1 # one\" :language \"python\"))"
                       "<pre><code class=\"language-python\">x <span class=\"hl-symbol\">=</span> <span class=\"hl-number\">1</span> <span class=\"hl-comment\"># one</span></code></pre>")
              (p "source-highlight finds its language definitions where it was installed ("
                 (tt "/usr/share/source-highlight") " on Debian); the environment variable "
                 (tt "SOURCE_HIGHLIGHT_DATADIR") " names another directory. When it cannot read the "
                 "definition of a language, the page fails with a report that names the file. YAML's "
                 "definition is mivo's own, since source-highlight has none."))

        (sect "contents" "A table of contents"
              (p (tt "(table-of-contents HTML :depth 3)") " returns a " (tt "<nav class=\"toc\">")
                 " of nested lists that link to the headings of " (tt "HTML") " by their ids (every "
                 "heading Markdown renders has one): the highest level of heading in the text is "
                 "the outer list, and " (tt ":depth") " levels are listed from it. Without a "
                 "heading it returns " (tt "nil") ", which adds nothing to a page.")
              (example "(echo (table-of-contents (markdown \"# Notes
## Install
### On Debian
## Use
\")))"
                       "<nav class=\"toc\"><ul><li><a href=\"#notes\">Notes</a><ul><li><a href=\"#install\">Install</a><ul><li><a href=\"#on-debian\">On Debian</a></li></ul></li><li><a href=\"#use\">Use</a></li></ul></li></ul></nav>"))
        (sect "images" "Images"
              (p (ref "image") " shows a photo at the width the page needs. "
                 (tt "(image \"photos/cat.jpg\" :width 400 :alt \"A cat\")") " names the file as "
                 (ref "inc") " names files, writes a copy 400 pixels wide beside it, "
                 (tt "photos/cat-400w.jpg") ", and one twice as wide, " (tt "photos/cat-800w.jpg")
                 ", for screens of twice the density when the photo is at least that wide, and "
                 "returns the " (tt "<img>") " that shows them. An image is never enlarged: a photo "
                 "300 pixels wide gets one copy, " (tt "cat-300w.jpg") ". The copies keep the "
                 "format (JPEG, PNG, WebP or GIF, an animation with its frames), are turned as the "
                 "camera's EXIF orientation says, lose their metadata (the place a photo was taken "
                 "among it), and change their names when the width changes, so that no browser "
                 "shows a copy of the old width from its cache.")
              (file-box "page.lisp" "(echo (figure (image \"photos/cat.jpg\" :width 400 :alt \"A cat on a mat\")
                (figcaption \"Our cat.\")))")
              (file-box "page.html" "<figure><img src=\"photos/cat-400w.jpg\" srcset=\"photos/cat-400w.jpg 1x, photos/cat-800w.jpg 2x\" width=\"400\" height=\"300\" alt=\"A cat on a mat\" loading=\"lazy\"/><figcaption>Our cat.</figcaption></figure>" "output")
              (p "The " (tt "width") " and " (tt "height") " are the copy's, in proportion, so "
                 "that the page keeps its layout while the image loads; " (tt "loading=\"lazy\"")
                 " leaves images below the fold until the reader scrolls to them. The photo is an "
                 "include of the page and the copies are the page's outputs: replacing or editing "
                 "the photo rebuilds the page and makes the copies again, and a copy is made only "
                 "when it is missing or older than the photo. The copies are made by libvips; the "
                 "library starts with the first image a run shows. A file that is no such image "
                 "fails the page with a report naming it, and so does one whose header claims more "
                 "than 16384 × 16384 pixels, before any of them is decoded:")
              (example-failure "(echo (image \"notes.jpg\" :width 400 :alt \"Notes\"))"
                               "The image …/notes.jpg cannot be used: it is not a JPEG, PNG, WebP or GIF image."
                               :files '(("notes.jpg" "Not a photo at all.
")))
              (p "An image in Markdown, " (tt "![A cat](photos/cat.jpg)") ", gets the "
                 (tt "width") " and " (tt "height") " of its file, read from the file's header, "
                 "when its URL leads to a file of the site (relative to the page, or from the "
                 "document root when it begins with " (tt "/") "). Images of other sites, and "
                 "names of files that are not there, are left as they are."))

        (sect "page-info" "Describing a page: page-info"
              (p "A page source may begin with a " (ref "page-info") " form: keys and values of "
                 "your choice, typically " (tt ":title") ", " (tt ":date") " and " (tt ":summary")
                 ". When the page is evaluated it does nothing. Its use is that other pages can "
                 "read it without evaluating the page.")
              (verbatim "(page-info :title \"Hello\" :date \"2026-12-01\"
           :summary \"The first post.\")

(tvar (page-title \"Hello\" page-body (markdown-file \"hello.md\"))
  (echo (inc \"../parts/layout.lisp\")))" "lisp")
              (p "Dates are written " (tt "YYYY-MM-DD") " or as an RFC 3339 date and time ("
                 (tt "2026-12-01T10:30:00Z") "); the feed reads them. A post can also be a "
                 "Markdown file alone, whose front matter says the same: see "
                 (page-link "posts") "."))

        (sect "pages" "Listing a directory's pages: pages"
              (p (tt "(pages DIR)") " returns one record for each page source of the directory "
                 (tt "DIR") " (relative to the file being evaluated, as for " (tt "inc") "): not "
                 "recursive, exclusion files respected, the page being built left out. Each record "
                 "is read from the " (tt "page-info") " form at the top of the source. "
                 (tt ":sort-by KEY") " orders the records by a key's value (records without it "
                 "last) and " (tt ":reverse t") " turns the order round; without them, the order "
                 "is that of the file names.")
              (bullets (list (ref "page-get") " gives a key's value: " (tt "(page-get record :title)")
                             ". A source without a title has its file name as title.")
                       (list (ref "page-href") " gives the link to its page, relative to the page "
                             "being built.")
                       (list (ref "page-source") " and " (ref "page-html") " give the paths of the "
                             "source and of the generated page."))
              (example "(echo (ul (mapcar (lambda (post)
                    (li (datetime (page-get post :date)) \" \"
                        (a :href (page-href post) (cont (page-get post :title)))))
                  (pages \"posts/\" :sort-by :date :reverse t))))"
                       "<ul><li><time>2026-12-20</time> <a href=\"posts/second.html\">Second post</a></li><li><time>2026-12-01</time> <a href=\"posts/first.html\">Hello &amp; welcome</a></li></ul>"
                       :page "blog/index.lisp"
                       :files '(("blog/posts/first.lisp" "(page-info :title \"Hello & welcome\" :date \"2026-12-01\")
(echo (p \"The first post.\"))")
                                ("blog/posts/second.lisp" "(page-info :title \"Second post\" :date \"2026-12-20\")
(echo (p \"The second post.\"))")))
              (p "The listing depends on the directory and on every source it listed: adding, "
                 "removing or renaming a post, or changing a post's " (tt "page-info") ", makes "
                 "the listing page stale, both for its next request and for the next directory "
                 "request. Editing the body of a post rebuilds the post, and the listing too, "
                 "since its source changed."))

        (sect "feeds" "An Atom feed"
              (p (ref "write-atom-feed") " writes a feed of records, typically from the index "
                 "page of a blog, to a file named relative to that page. Each entry has the "
                 "record's title, link, date (" (tt ":updated") ", else " (tt ":date") ") and "
                 (tt ":summary") ". " (tt ":base-url") " is the site's public address, which "
                 "feed readers need for links; " (tt ":author") " names the author, unless every "
                 "post's " (tt "page-info") " has an " (tt ":author") ".")
              (example "(lvar (posts (pages \"posts/\" :sort-by :date :reverse t))
  (write-atom-feed \"feed.xml\" posts :title \"My blog\"
                   :base-url \"https://example.org/\" :author \"Ann\")
  (echo (p (length posts) \" posts; \" (a :href \"feed.xml\" \"feed\") \".\")))"
                       "<p>1 posts; <a href=\"feed.xml\">feed</a>.</p>"
                       :page "blog/index.lisp"
                       :files '(("blog/posts/first.lisp" "(page-info :title \"Hello\" :date \"2026-12-01\"
           :summary \"The first post.\")
(echo (p \"The first post.\"))"))
                       :also '(("blog/feed.xml" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<feed xmlns=\"http://www.w3.org/2005/Atom\">
  <title>My blog</title>
  <id>https://example.org/…blog/feed.xml</id>
  <link rel=\"self\" href=\"https://example.org/…blog/feed.xml\"/>
  <link href=\"https://example.org/…blog/index.html\"/>
  <updated>2026-12-01T00:00:00Z</updated>
  <author><name>Ann</name></author>
  <entry>
    <title>Hello</title>
    <link href=\"https://example.org/…blog/posts/first.html\"/>
    <id>https://example.org/…blog/posts/first.html</id>
    <updated>2026-12-01T00:00:00Z</updated>
    <summary>The first post.</summary>
  </entry>
</feed>
")))
              (p "(The “…” stands for the path of the example's directory below the document "
                 "root.) The feed is written whole whenever the index page is rebuilt, which "
                 "happens whenever a post is added, removed or renamed or its " (tt "page-info")
                 " changes: the page depends on the directories of the records it was given, "
                 "as on a listing. Link it "
                 "from the page's head so that browsers and readers find it: "
                 (tt "(link :rel \"alternate\" :type \"application/atom+xml\" :href \"feed.xml\")") "."))

        (sect "sitemap" "A sitemap"
              (p (tt "(write-sitemap \"sitemap.xml\" :base-url \"https://example.org/\")") " writes a "
                 "sitemap of every page that a request for the root would build (exclusion "
                 "files respected), each with its " (tt ":updated") " or " (tt ":date") " as its last "
                 "change, to a file named relative to the page being built. Call it from the home "
                 "page. The page that writes the sitemap depends on every page it lists, as a "
                 "listing does: adding, removing or renaming a page anywhere in the site, or "
                 "changing a page's source, makes it stale, so the sitemap is up to date after the "
                 "next request for that page, the next directory request or the next "
                 (tt "--build") "."))

        (sect "data" "Data files: read-data"
              (p (ref "read-data") " reads a YAML, TOML or JSON file, chosen by its type ("
                 (tt ".yaml") " or " (tt ".yml") ", " (tt ".toml") ", " (tt ".json") "), named as "
                 (ref "inc") " names files, and records it as an include of the page: editing the "
                 "file rebuilds every page that reads it. Menus, authors and link lists live well "
                 "there, as in Jekyll's " (tt "_data") " and Hugo's " (tt "data/") " folders.")
              (example "(echo (nav (mapcar (lambda (item) (a :href (getf item :url) (getf item :name)))
                 (read-data \"data/menu.yaml\"))))"
                       "<nav><a href=\"/\">Home</a><a href=\"/blog/\">Blog</a></nav>"
                       :files '(("data/menu.yaml" "- name: Home
  url: /
- name: Blog
  url: /blog/
")))
              (p "The file's values become Lisp values, the same as a Markdown page's front matter:")
              (bullets (list "a mapping is a property list whose keys are keywords: " (tt "title")
                             " is " (tt ":title") ", " (tt "menu_items") " is " (tt ":menu-items")
                             ", read with " (tt "getf") ";")
                       (list "a sequence is a list (an empty one, like an empty mapping, " (tt "nil")
                             "); a string is a string;")
                       (list "an integer is an integer, of any size; a float is a double-float; "
                             (tt "true") " is " (tt "t") ", " (tt "false") " and " (tt "null")
                             " are " (tt "nil") ";")
                       (list "a date stays the text it was written as, " (tt "\"2026-03-01\"") " or "
                             (tt "\"2026-03-01T10:30:00Z\"") ", as " (ref "page-info") " dates are;")
                       (list "in YAML, plain values are typed as YAML 1.2 says: " (tt "yes") ", "
                             (tt "on") " and " (tt "1_000") " are strings, as is anything quoted; "
                             "anchors and aliases give copies of their values; a file holds one "
                             "document."))
              (p "A file that does not parse, or nests deeper than 100 levels, fails the page at the "
                 "line and column where its parser stopped, followed by the place of the call that read it:")
              (example-failure "(echo (p (getf (read-data \"site.toml\") :title)))"
                               "…/site.toml:2:10: Error while parsing key-value pair: expected value, saw '\\n'"
                               :files '(("site.toml" "title = \"Notes\"
author = 
"))
                               :location "mivo: site.toml:2:10: Error while parsing key-value pair: expected value, saw '\\n'
  included from page.lisp:1:16
"))

        (sect "prose" "Prose as element calls"
              (p "Where a page is mostly structure, its text can stay in Lisp strings. Strings may "
                 "span lines, and adjacent strings are joined with nothing between them, so each "
                 "piece ends with the space it needs. Only " (tt "\"") " and " (tt "\\") " need a "
                 "backslash inside a string; typographic quotes (“ ” ‘ ’) need none.")
              (example "(echo (p \"mivo joins the pieces of a paragraph \"
         (em \"without\") \" adding spaces.\"))"
                       "<p>mivo joins the pieces of a paragraph <em>without</em> adding spaces.</p>")
              (p "Small helpers save repetition. This guide writes inline code with a helper of "
                 "two lines that escapes its text:")
              (example "(defun tt (&rest texts) (code (apply #'cont texts)))
(echo (p \"Use \" (tt \"<br>\") \" sparingly.\"))"
                       "<p>Use <code>&lt;br&gt;</code> sparingly.</p>"))

        (sect "dates" "The date of a build"
              (p (ref "get-gmt-datestring") " gives the current time in the form HTTP uses, for a "
                 "“built on” line. A page is built when it is stale, not at every request: the "
                 "date is that of the build."))))
  (echo (inc "parts/layout.lisp")))
