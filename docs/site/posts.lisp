;;;; Chapter 6: posts as Markdown pages, many pages from one source, and a
;;;; Hugo or Jekyll blog brought over.

(inc "parts/helpers.lisp")

(defun key-row (key meaning)
  (tr (td (tt key)) (td meaning)))

(defun mapping-row (theirs ours)
  (tr (td theirs) (td ours)))

(tvar (page-name "posts"
       page-body
       (list
        (p "A blog is mostly posts, and a post is mostly prose. With one setting, a Markdown "
           "file is a page of its own: its front matter says what the post is, a layout written "
           "in Lisp frames it, and listings, feeds and the sitemap read it like any page. One "
           "page source can also write many pages, for numbered listings and a page per tag. "
           "Together they take in a blog written for Hugo or Jekyll as it is.")

        (sect "markdown-pages" "Posts as Markdown pages"
              (p "Set " (a :href "configuration.html#markdown-pages" (tt "*markdown-pages*"))
                 " in conf.lisp, and name the directory of the layouts with "
                 (a :href "configuration.html#layouts-directory" (tt "*layouts-directory*"))
                 " (relative to the directory mivo is started in). A " (tt "NAME.md") " whose "
                 "first line is " (tt "---") " (YAML front matter) or " (tt "+++") " (TOML) is "
                 "then the page source of " (tt "NAME.html") ", built, listed and published as a "
                 (tt ".lisp") " page source is. The layout " (tt "default.lisp") " renders every "
                 "post, or " (tt "NAME.lisp") " the posts whose front matter says "
                 (tt "layout: NAME") ":")
              (example-command "--build" "note.html
posts/hello.html
2 rebuilt, 0 failed, 0 up to date
"
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* \"layouts/\")")
                                        ("layouts/default.lisp" "(echo (html (head (meta :charset \"utf-8\") (title (cont (page-get *page* :title))))
            (body (article (h1 (cont (page-get *page* :title)))
                           (p (datetime (page-get *page* :date)))
                           (page-content *page*)))))")
                                        ("layouts/note.lisp" "(echo (html (head (meta :charset \"utf-8\") (title (cont (page-get *page* :title))))
            (body (aside (page-content *page*)))))")
                                        ("site/posts/hello.md" "---
title: Hello & welcome
date: 2024-03-01
tags: [lisp, web]
---
The *first* post.
")
                                        ("site/note.md" "+++
title = \"A note\"
layout = \"note\"
+++
Short.
"))
                               :also '(("site/posts/hello.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Hello &amp; welcome</title></head><body><article><h1>Hello &amp; welcome</h1><p><time>2024-03-01</time></p><p>The <em>first</em> post.</p>
</article></body></html>")
                                       ("site/note.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>A note</title></head><body><aside><p>Short.</p>
</aside></body></html>")))
              (p "A " (tt ".md") " file without front matter stays a static file, served and "
                 "published as it is, and so is every one while " (tt "*markdown-pages*")
                 " is unset. Where " (tt "NAME.lisp") " and " (tt "NAME.md") " both exist, the "
                 (tt ".lisp") " file is the page source, and the Markdown file is its data. "
                 "The examples of this chapter that show a page run in a site that sets "
                 (tt "*markdown-pages*") " without a layouts directory."))

        (sect "front-matter" "Front matter"
              (p "The front matter is read as " (ref "read-data") " reads a data file: its keys "
                 "become keywords, " (tt "_") " turned into " (tt "-") " (" (tt "last_updated")
                 " is " (tt ":last-updated") "), lists become lists, and a date stays the text "
                 "it was written as. " (ref "page-get") " reads a key. These keys mean something "
                 "to mivo; every other key is yours, for the layout to read:")
              (div :class "wide"
                   (table
                    (thead (tr (th "Key") (th "What mivo does with it")))
                    (tbody
                     (key-row "title" "The page's title; without one, its file name.")
                     (key-row "date" (list "The date listings sort by (" (tt ":sort-by :date")
                                           ") and that feeds and the sitemap give: "
                                           (tt "2024-03-01") " or an RFC 3339 date and time, "
                                           (tt "2024-03-01T10:00:00+01:00") "."))
                     (key-row "updated" "The date of the last change, for feeds and the sitemap, before the date.")
                     (key-row "summary" (list "The summary of listings and feeds; see "
                                              (a :href "#summaries" "summaries") "."))
                     (key-row "tags" (list "A list of tags, for " (tt "(pages DIR :tag TAG)") " and "
                                           (ref "group-pages") "."))
                     (key-row "draft" (list (tt "true") " makes the post a "
                                            (a :href "#drafts" "draft") "."))
                     (key-row "layout" (list "The layout " (tt "NAME.lisp") " instead of "
                                             (tt "default.lisp") "."))
                     (key-row "aliases" (list "Old paths of the page, each written as a "
                                              (a :href "#aliases" "redirect page") "."))
                     (key-row "author" "The author of the post's entry in a feed."))))
              (p "A front matter that does not parse fails the page, at the line and column where "
                 "the parser stopped, and so does every listing of it:")
              (example-failure "---
title: [unclosed
---
Text.
"
                               "…/broken.md:3:1: did not find expected ',' or ']' while parsing a flow sequence"
                               :page "broken.md"))

        (sect "page-record" "Layouts and *page*"
              (p "A layout is evaluated as an include of the page it renders, so the page depends "
                 "on it: editing the layout rebuilds every post on its next request. While it runs, "
                 (ref "*page*") " holds the page's record, the same as " (ref "pages")
                 " makes for a listing: " (tt "(page-get *page* :title)") " reads its front matter, "
                 (tt "(page-href *page*)") " is its own link, and " (ref "page-content")
                 " gives the HTML of the Markdown after the front matter. Without a layouts "
                 "directory a post is its HTML in a minimal document; a " (tt "layout:")
                 " that names no file of the layouts directory fails the page.")
              (p "A layout names its own includes relative to itself, as every file names its "
                 "neighbours, so Hugo's " (tt "partials/") " can stay beside the layouts. A "
                 "page reads only files inside the document root, and the layouts directory's "
                 "own: " (tt "layouts/") " beside " (tt "site/") " keeps them apart from the "
                 "site, or " (tt "(defparameter *layouts-directory* \"site/layouts/\")")
                 " puts them inside it, where mivo leaves them out of builds of the tree and never "
                 "publishes them.")
              (p "A " (tt ".lisp") " page has a " (tt "*page*") " too, read from its first "
                 "top-level " (ref "page-info") ", so that a layout shared by both kinds of page "
                 "reads both the same way:")
              (example "(page-info :title \"About this blog\")
(echo (h1 (cont (page-get *page* :title))) (p (page-href *page*)))"
                       "<h1>About this blog</h1><p>about.html</p>"
                       :page "about.lisp")
              (p "Two more things a layout often wants. " (tt "(page-get *page* :toc)") " is the "
                 (a :href "content.html#contents" "table of contents") " of a post whose front "
                 "matter asks for one with " (tt "toc: true") " (or a number, the depth of "
                 "headings listed), and " (tt "nil") " for any other, so a layout can always ask. "
                 (ref "root-href") " gives the link from the page being built to a file named from "
                 "the document root, so that one layout links the stylesheet and the home page "
                 "right from a post at any depth, and the links still work in a copy published "
                 "under another path:")
              (example-command "--build" "posts/2024/setup.html
1 rebuilt, 0 failed, 0 up to date
"
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* \"layouts/\")")
                                        ("layouts/default.lisp" "(echo (html (head (meta :charset \"utf-8\") (title (cont (page-get *page* :title)))
                  (link :rel \"stylesheet\" :href (root-href \"style.css\")))
            (body (a :href (root-href \"\") \"Home\")
                  (page-get *page* :toc)
                  (page-content *page*))))")
                                        ("site/posts/2024/setup.md" "---
title: Setting up
toc: true
---
## Install

### On Debian

## Use
"))
                               :also '(("site/posts/2024/setup.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Setting up</title><link rel=\"stylesheet\" href=\"../../style.css\"/></head><body><a href=\"../../\">Home</a><nav class=\"toc\"><ul><li><a href=\"#install\">Install</a><ul><li><a href=\"#on-debian\">On Debian</a></li></ul></li><li><a href=\"#use\">Use</a></li></ul></nav><h2 id=\"install\">Install</h2>
<h3 id=\"on-debian\">On Debian</h3>
<h2 id=\"use\">Use</h2>
</body></html>"))))

        (sect "summaries" "Listings, summaries and page bundles"
              (p (tt "(pages DIR)") " lists Markdown pages and " (tt ".lisp") " pages alike. A "
                 "Markdown page's " (tt ":summary") " is the " (tt "summary") " of its front "
                 "matter, else the text before a line " (tt "<!--more-->") ", else its first "
                 "paragraph, as plain text. " (tt ":recursive t") " lists the pages of the "
                 "subdirectories too; a folder holding an " (tt "index.md") ", a page bundle, is "
                 "listed by the folder's link, and its images and files sit beside the post "
                 "(" (tt "![The sea](sea.jpg)") " in " (tt "trip/index.md") " shows "
                 (tt "trip/sea.jpg") "). Drafts are never listed.")
              (example "(echo (ul (mapcar (lambda (post)
                    (li (a :href (page-href post) (cont (page-get post :title)))
                        \": \" (cont (page-get post :summary))))
                  (pages \"posts/\" :recursive t :sort-by :date :reverse t))))"
                       "<ul><li><a href=\"posts/given.html\">Given</a>: Said in the front matter.</li><li><a href=\"posts/more.html\">More</a>: What comes before the line.</li><li><a href=\"posts/first.html\">First paragraph</a>: The first paragraph.</li><li><a href=\"posts/trip/\">A trip</a>: Photos of a trip.</li></ul>"
                       :page "blog/index.lisp"
                       :files '(("blog/posts/given.md" "---
title: Given
date: 2024-03-04
summary: Said in the front matter.
---
The body.
")
                                ("blog/posts/more.md" "---
title: More
date: 2024-03-03
---
What comes *before*
the line.

<!--more-->

The rest.
")
                                ("blog/posts/first.md" "---
title: First paragraph
date: 2024-03-02
---
The first paragraph.

The second.
")
                                ("blog/posts/trip/index.md" "---
title: A trip
date: 2024-03-01
---
Photos of a trip.
")
                                ("blog/posts/later.md" "---
title: Not yet
date: 2024-03-05
draft: true
---
Unfinished.
"))))

        (sect "drafts" "Drafts and new posts"
              (p (tt "draft: true") " in the front matter (or " (tt ":draft t") " in a "
                 (tt "page-info") ") makes a draft. A draft is built when it is asked for "
                 "directly, so that you can read it in the browser as you write; builds of a "
                 "directory and " (tt "--build") " leave it out, and listings, feeds, sitemaps "
                 "and " (tt "--out") " never have it. " (tt "mivo --build --drafts")
                 " builds and lists drafts as other pages, to read the whole site as it will "
                 "be; " (tt "--out") " still leaves them out.")
              (p (tt "mivo --new PATH.md") " starts a post: it writes a draft with a title made "
                 "from the file's name and today's date, making the directories it needs, and "
                 "leaves an existing file alone. Remove the " (tt "draft") " line to publish it.")
              (example-command "--new site/posts/my-first-post.md" "site/posts/my-first-post.md
"
                               :also '(("site/posts/my-first-post.md" "---
title: \"My First Post\"
date: …
draft: true
---

"))))

        (sect "feed" "A feed of whole posts"
              (p (tt ":content t") " makes " (ref "write-atom-feed") " put each Markdown post's "
                 "HTML in its entry, so that feed readers show the whole post, not only its "
                 "summary:")
              (example "(write-atom-feed \"feed.xml\" (pages \"posts/\" :sort-by :date :reverse t)
                 :title \"My blog\" :base-url \"https://example.org/\"
                 :author \"Ann\" :content t)
(echo (p (a :href \"feed.xml\" \"Feed\")))"
                       "<p><a href=\"feed.xml\">Feed</a></p>"
                       :page "blog/index.lisp"
                       :files '(("blog/posts/hello.md" "---
title: Hello
date: 2024-03-01T10:00:00+01:00
---
The *first* post.
"))
                       :also '(("blog/feed.xml" "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<feed xmlns=\"http://www.w3.org/2005/Atom\">
  <title>My blog</title>
  <id>https://example.org/…blog/feed.xml</id>
  <link rel=\"self\" href=\"https://example.org/…blog/feed.xml\"/>
  <link href=\"https://example.org/…blog/index.html\"/>
  <updated>2024-03-01T09:00:00Z</updated>
  <author><name>Ann</name></author>
  <entry>
    <title>Hello</title>
    <link href=\"https://example.org/…blog/posts/hello.html\"/>
    <id>https://example.org/…blog/posts/hello.html</id>
    <updated>2024-03-01T09:00:00Z</updated>
    <summary>The first post.</summary>
    <content type=\"html\">&lt;p&gt;The &lt;em&gt;first&lt;/em&gt; post.&lt;/p&gt;
</content>
  </entry>
</feed>
"))))

        (sect "out" "What --out publishes"
              (p (tt "mivo --build --out public") " publishes the posts' pages and what lies "
                 "beside them, and leaves out the Markdown page sources, the Markdown files that "
                 "pages render with " (ref "markdown-file") ", the layouts directory (when it is "
                 "inside the document root) and drafts. A Markdown file without front matter is "
                 "a static file and is published:")
              (example-command "--build --out public" "posts/hello.html
posts/trip/index.html
2 rebuilt, 0 failed, 0 up to date
published to public: 4 copied, 0 unchanged, 0 removed
"
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* \"site/layouts/\")")
                                        ("site/layouts/default.lisp" "(echo (html (body (page-content *page*))))")
                                        ("site/posts/hello.md" "---
title: Hello
---
Hello.
")
                                        ("site/posts/draft.md" "---
title: Not yet
draft: true
---
Unfinished.
")
                                        ("site/posts/trip/index.md" "---
title: A trip
---
Photos of a trip.
")
                                        ("site/posts/trip/sea.jpg" "(a photo)")
                                        ("site/notes.md" "Notes, without front matter.
"))
                               :also '(("public/" ".published-by-mivo
notes.md
posts/hello.html
posts/trip/index.html
posts/trip/sea.jpg
"))))

        (sect "many-pages" "Many pages from one source"
              (p "A page source makes one page, its " (tt ".html") ", by printing it. It may also "
                 "write more: " (ref "write-page") " writes a page named relative to the source "
                 "(inside the document root) as an " (em "output") " of the source. Outputs are "
                 "written once the source has been built without failure (a page that fails "
                 "writes nothing), built again with it, recorded in the dependency file, and "
                 "removed when a later build no longer writes them. A request for an output "
                 "builds its source first when the source, or anything it depends on, is newer; "
                 "reports, " (tt "--build") ", " (tt "--out") " and live reload treat outputs as "
                 "pages. An output may not be a page source, the page of another source, nor "
                 "another source's output: that fails the page.")

              (subsect "Numbered pages"
                       (p (ref "paginate") " splits a list into pages of " (tt ":per-page")
                          " items, names each with " (tt ":name") ", a format control that gets "
                          "the page's number, or " (tt ":first") " for the first page, and gives "
                          "the links between them. The index shows the first page itself and "
                          "writes the others:")
                       (example "(dolist (page (paginate (pages \"posts/\" :sort-by :date :reverse t)
                        :per-page 2 :name \"page/~d.html\" :first \"index.html\"))
  (let ((html (html (body (ul (mapcar (lambda (post)
                                        (li (a :href (page-href post (getf page :name))
                                               (cont (page-get post :title)))))
                                      (getf page :items)))
                          (p \"Page \" (getf page :number) \" of \" (getf page :count))
                          (when (getf page :previous) (a :href (getf page :previous) \"Newer\"))
                          (when (getf page :next) (a :href (getf page :next) \"Older\"))))))
    (if (= (getf page :number) 1)
        (echo html)
        (write-page (getf page :name) html))))"
                                "<!DOCTYPE html>
<html><body><ul><li><a href=\"posts/three.html\">Three</a></li><li><a href=\"posts/two.html\">Two</a></li></ul><p>Page 1 of 2</p><a href=\"page/2.html\">Older</a></body></html>"
                                :page "blog/index.lisp"
                                :files '(("blog/posts/one.md" "---
title: One
date: 2024-03-01
---
One.
")
                                         ("blog/posts/two.md" "---
title: Two
date: 2024-03-02
---
Two.
")
                                         ("blog/posts/three.md" "---
title: Three
date: 2024-03-03
---
Three.
"))
                                :also '(("blog/page/2.html" "<!DOCTYPE html>
<html><body><ul><li><a href=\"../posts/one.html\">One</a></li></ul><p>Page 2 of 2</p><a href=\"../index.html\">Newer</a></body></html>")))
                       (p (tt "(page-href post NAME)") " gives the link to a post from the page "
                          (tt "NAME") " that the source writes, as " (tt "page/2.html") " needs "
                          (tt "../") " where the index does not."))

              (subsect "A page per tag"
                       (p (tt "(pages DIR :tag \"lisp\")") " lists the posts whose " (tt "tags")
                          " hold " (tt "\"lisp\"") ". For a page per tag, " (ref "group-pages")
                          " groups a listing by a key, a post in the group of each of its tags, "
                          "and " (ref "tag-slug") " makes a tag a file name:")
                       (example "(lvar (groups (group-pages (pages \"posts/\") :tags))
  (dolist (group groups)
    (let ((name (cat \"tags/\" (tag-slug (first group)) \".html\")))
      (write-page name (html (body (h1 (cont (first group)))
                                   (ul (mapcar (lambda (post)
                                                 (li (a :href (page-href post name)
                                                        (cont (page-get post :title)))))
                                               (rest group))))))))
  (echo (ul (mapcar (lambda (group)
                      (li (a :href (cat \"tags/\" (tag-slug (first group)) \".html\")
                             (cont (first group)))
                          \" (\" (length (rest group)) \")\"))
                    groups))))"
                                "<ul><li><a href=\"tags/common-lisp.html\">Common Lisp</a> (1)</li><li><a href=\"tags/web.html\">web</a> (2)</li></ul>"
                                :page "blog/index.lisp"
                                :files '(("blog/posts/a.md" "---
title: Parsing with CL-PPCRE
tags: [Common Lisp, web]
---
Text.
")
                                         ("blog/posts/b.md" "---
title: Small pages
tags: [web]
---
Text.
"))
                                :also '(("blog/tags/web.html" "<!DOCTYPE html>
<html><body><h1>web</h1><ul><li><a href=\"../posts/a.html\">Parsing with CL-PPCRE</a></li><li><a href=\"../posts/b.html\">Small pages</a></li></ul></body></html>")))
                       (p "The tag pages are outputs of the index: a post given a new tag "
                          "changes the listing, which rebuilds the index, which writes the new "
                          "tag's page; a tag no post has any more loses its page. Tags that "
                          "differ only in case, " (tt "Web") " and " (tt "web") ", are one "
                          "group and one page, named as the first post listed spells it, as "
                          "Hugo merges them; " (tt "(pages \"posts/\" :tag \"web\")") " finds "
                          "both spellings too."))

              (subsect "Aliases: the old addresses of a page" 
                       (p :id "aliases" "A page that moved keeps its old links working with "
                          (tt "aliases") " in its front matter (or " (tt ":aliases") " in its "
                          (tt "page-info") "): mivo writes a small page at each old path that "
                          "sends the browser on, with a " (tt "<meta http-equiv=\"refresh\">")
                          " and a canonical link. An old path is relative to the page, or to the "
                          "document root when it begins with " (tt "/") "; one that ends in "
                          (tt "/") ", as " (tt "/2019/03/hello/") ", gets " (tt "index.html")
                          ". The redirect pages are outputs of the page.")
                       (example "---
title: Hello
aliases: [old-hello.html]
---
Moved here.
"
                                "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"><title>Hello</title></head>
<body>
<p>Moved here.</p>
</body></html>
"
                                :page "posts/hello.md"
                                :also '(("posts/old-hello.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Hello</title><link rel=\"canonical\" href=\"hello.html\"/><meta http-equiv=\"refresh\" content=\"0; url=hello.html\"/></head><body><p>This page has moved to <a href=\"hello.html\">hello.html</a>.</p></body></html>")))))

        (sect "hugo-jekyll" "Bringing a Hugo or Jekyll blog over"
              (p "The posts come over as they are: same files, same front matter, same Markdown. "
                 "What changes is around them: the templates become Lisp layouts, and the "
                 "listings become page sources.")
              (subsect "Where things go"
                       (div :class "wide"
                            (table
                             (thead (tr (th "Hugo, Jekyll") (th "mivo")))
                             (tbody
                              (mapping-row (list (tt "content/") ", the posts of " (tt "_posts/"))
                                           (list "The document root, " (tt "site/") ". A Jekyll post "
                                                 (tt "_posts/2024-03-01-hello.md") " becomes "
                                                 (tt "site/posts/hello.md") ": the path of a file is "
                                                 "its address, and the date goes in the front matter."))
                              (mapping-row (list (tt "static/") ", Jekyll's other files")
                                           (list "The document root too: files are served and published "
                                                 "as they are."))
                              (mapping-row (list (tt "layouts/") ", " (tt "_layouts/") ", "
                                                 (tt "_includes/") ", " (tt "layouts/partials/"))
                                           (list (tt "site/layouts/") " with "
                                                 (tt "(defparameter *layouts-directory* \"site/layouts/\")")
                                                 ", layouts and their includes in Lisp (below)."))
                              (mapping-row (list (tt "data/") ", " (tt "_data/"))
                                           (list (tt "site/data/") ", read with " (ref "read-data")
                                                 ". Like any file of the root, its files are published."))
                              (mapping-row (list (tt "config.toml") ", " (tt "_config.yml"))
                                           (list (tt "conf.lisp") " for mivo's settings; the site's own "
                                                 "(its title, its address) in a data file that the "
                                                 "layouts read."))
                              (mapping-row (list (tt "_index.md") ", a section's list template")
                                           (list "An " (tt "index.lisp") " that calls " (ref "pages") "."))
                              (mapping-row (list (tt "hugo") ", " (tt "jekyll build"))
                                           (list (tt "mivo --build --out public") "; "
                                                 (tt "hugo server") " is " (tt "mivo") " with "
                                                 (tt "*live-reload*") "."))))))
              (subsect "Front matter"
                       (div :class "wide"
                            (table
                             (thead (tr (th "Hugo, Jekyll") (th "mivo")))
                             (tbody
                              (mapping-row (tt "title") (list "The same."))
                              (mapping-row (tt "date")
                                           (list "The same, written " (tt "2024-03-01") " or "
                                                 (tt "2024-03-01T10:00:00+01:00") ", as Hugo writes it. "
                                                 "Jekyll's " (tt "2024-03-01 10:00:00 +0100")
                                                 " is neither: write it with a " (tt "T") " and "
                                                 (tt "+01:00") "."))
                              (mapping-row (list (tt "lastmod") ", " (tt "last_modified_at"))
                                           (tt "updated"))
                              (mapping-row (list (tt "tags") ", " (tt "categories"))
                                           (list (tt "tags") " as a list, " (tt "[lisp, web]")
                                                 " (Jekyll's " (tt "tags: lisp web") " is one tag, "
                                                 (tt "\"lisp web\"") "). Other keys are kept for "
                                                 (tt "page-get") " and " (tt "group-pages")
                                                 ", " (tt "(group-pages posts :categories)") "."))
                              (mapping-row (list (tt "draft: true") ", " (tt "published: false"))
                                           (tt "draft: true"))
                              (mapping-row (list (tt "summary") ", " (tt "description") ", "
                                                 (tt "excerpt"))
                                           (list (tt "summary") "; the others stay keys of your own."))
                              (mapping-row (tt "aliases")
                                           (list "The same, " (tt "[/2019/03/hello/]") ". The "
                                                 (tt "redirect_from") " of jekyll-redirect-from is "
                                                 (tt "aliases") "."))
                              (mapping-row (tt "layout")
                                           (list "The same: " (tt "layout: post") " is "
                                                 (tt "post.lisp") " in the layouts directory."))
                              (mapping-row (list (tt "slug") ", " (tt "url") ", " (tt "permalink"))
                                           (list "None: a page's address is its file's path. Name the "
                                                 "file for the address, and list the old addresses "
                                                 "in " (tt "aliases") "."))))))
              (subsect "The Markdown"
                       (bullets (list (tt "## Heading {#id}") " chooses the heading's id, as in Hugo "
                                      "and kramdown; every other heading gets the id GitHub gives it.")
                                (list "Links to other posts can stay links to their files: "
                                      (tt "[the trip](trip/index.md)") " becomes a link to "
                                      (tt "trip/index.html") ". Hugo's "
                                      (tt "[other]({{< ref \"other.md\" >}})") " becomes "
                                      (tt "[other](other.md)") ".")
                                (list "A line " (tt "<!--more-->") " ends the summary, as in Hugo; "
                                      "without it the summary is the first paragraph, as "
                                      "Jekyll's excerpt is. A Jekyll " (tt "excerpt_separator")
                                      " other than that line must become it.")
                                (list "Raw HTML in the Markdown is kept; a fenced code block in a "
                                      "known language is highlighted (see "
                                      (a :href "content.html#highlighting" "highlighted code") ").")))
              (subsect "Templates become layouts"
                       (p "A Go or Liquid template becomes a Lisp file that prints the page, with "
                          "the element functions and the page's record in " (tt "*page*") ":")
                       (div :class "wide"
                            (table
                             (thead (tr (th "Hugo") (th "Jekyll") (th "mivo")))
                             (tbody
                              (tr (td (tt "{{ .Title }}")) (td (tt "{{ page.title }}"))
                                  (td (tt "(cont (page-get *page* :title))")))
                              (tr (td (tt "{{ .Content }}")) (td (tt "{{ content }}"))
                                  (td (tt "(page-content *page*)")))
                              (tr (td (tt "{{ .Params.author }}")) (td (tt "{{ page.author }}"))
                                  (td (tt "(page-get *page* :author)")))
                              (tr (td (tt "{{ .Summary }}")) (td (tt "{{ post.excerpt }}"))
                                  (td (tt "(page-get post :summary)")))
                              (tr (td (tt "{{ .RelPermalink }}")) (td (tt "{{ post.url }}"))
                                  (td (tt "(page-href post)")))
                              (tr (td (tt "{{ range .Pages }}")) (td (tt "{% for post in site.posts %}"))
                                  (td (tt "(mapcar (lambda (post) ...) (pages \"posts/\"))")))
                              (tr (td (tt "{{ partial \"header.html\" . }}")) (td (tt "{% include header.html %}"))
                                  (td (tt "(inc \"partials/header.lisp\")")))
                              (tr (td (tt "{{ site.Data.menu }}")) (td (tt "{{ site.data.menu }}"))
                                  (td (tt "(read-data \"../data/menu.yaml\")")))
                              (tr (td (tt "{{ .TableOfContents }}")) (td "a plugin")
                                  (td (tt "(page-get *page* :toc)") " with " (tt "toc: true")))
                              (tr (td (tt "{{ \"style.css\" | relURL }}")) (td (tt "{{ \"/style.css\" | relative_url }}"))
                                  (td (tt "(root-href \"style.css\")")))
                              (tr (td (tt "{{ .Date.Format \"2006-01-02\" }}")) (td (tt "{{ page.date | date: \"%Y-%m-%d\" }}"))
                                  (td (tt "(subseq (page-get *page* :date) 0 10)"))))))
                       (p "Hugo's " (tt "layouts/_default/single.html") " of a small blog,")
                       (verbatim "<!DOCTYPE html>
<html><head><title>{{ .Title }} · {{ site.Data.site.title }}</title></head>
<body>{{ partial \"header.html\" . }}
<article><h1>{{ .Title }}</h1>{{ .Content }}</article></body></html>" "text")
                       (p "becomes " (tt "site/layouts/default.lisp") ", with the partial beside it, "
                          "and the post, as Hugo wrote it, builds as it is:")
                       (example-command "--build" "posts/hello.html
old/hello/index.html
1 rebuilt, 0 failed, 0 up to date
"
                                        :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* \"site/layouts/\")")
                                                 ("site/data/site.yaml" "title: Ann's notes
")
                                                 ("site/layouts/default.lisp" "(lvar (site (read-data \"../data/site.yaml\"))
  (echo (html (head (meta :charset \"utf-8\")
                    (title (cont (page-get *page* :title) \" · \" (getf site :title))))
              (body (inc \"partials/header.lisp\")
                    (article (h1 (cont (page-get *page* :title)))
                             (page-content *page*))))))")
                                                 ("site/layouts/partials/header.lisp" "(echo (header (a :href \"/\" (cont (getf (read-data \"../../data/site.yaml\") :title)))))")
                                                 ("site/posts/hello.md" "---
title: \"Hello\"
date: 2024-03-01T10:00:00+01:00
tags: [\"lisp\", \"web\"]
categories: [\"notes\"]
draft: false
aliases: [\"/old/hello/\"]
---
The first post. See [the trip](trip.md).

<!--more-->

## How it is made {#how}

With *Markdown*.
")
                                                 ("site/posts/trip.md" "---
title: \"A trip\"
date: 2024-03-02
draft: true
---
Soon.
"))
                                        :also '(("site/posts/hello.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Hello · Ann's notes</title></head><body><header><a href=\"/\">Ann's notes</a></header><article><h1>Hello</h1><p>The first post. See <a href=\"trip.html\">the trip</a>.</p>
<!--more-->
<h2 id=\"how\">How it is made</h2>
<p>With <em>Markdown</em>.</p>
</article></body></html>")))
                       (p "The draft " (tt "trip.md") " is not built, and the link to it already "
                          "leads to its page; " (tt "old/hello/index.html") " is the redirect of "
                          "the alias. The index of the posts, the pages per tag, the feed and "
                          "the sitemap are page sources of a few lines, as the sections above "
                          "show.")
                       (p "A date that is no date fails the first feed or sitemap that reads it, "
                          "which names the post:")
                       (example-failure "(write-atom-feed \"feed.xml\" (pages \"posts/\") :title \"Notes\"
                 :base-url \"https://example.org/\" :author \"Ann\")
(echo (p \"Feed written.\"))"
                                        "The date \"2024-03-01 10:00:00 +0100\" of …/posts/hello.md is neither YYYY-MM-DD nor an RFC 3339 date and time."
                                        :page "blog/index.lisp"
                                        :files '(("blog/posts/hello.md" "---
title: Hello
date: 2024-03-01 10:00:00 +0100
---
Text.
"))))
              (subsect "Shortcodes"
                       (p "mivo has no shortcodes: " (tt "{{< figure >}}") " or "
                          (tt "{% include video.html %}") " in a post stays text. Instead:")
                       (bullets (list "write the HTML into the Markdown, which keeps it: a "
                                      (tt "<figure>") " with its " (tt "<img>") " and "
                                      (tt "<figcaption>") "; " (tt "![A cat](cat.jpg)")
                                      " already gets the image's width and height;")
                                (list "put what the shortcode took into the front matter, "
                                      (tt "video: dQw4w9WgXcQ") ", and let the layout render it, "
                                      (tt "(let ((id (page-get *page* :video))) (when id (iframe ...)))")
                                      ";")
                                (list "make the post a page source, " (tt "hello.lisp") " with its "
                                      (tt "page-info") ", and compute what you need in Lisp "
                                      "beside its prose: " (tt "(markdown \"...\")") " for the text, "
                                      (ref "image") " for resized photos, a function of your own "
                                      "for what a shortcode did."))))))
  (echo (inc "parts/layout.lisp")))
