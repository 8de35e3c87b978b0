;;;; Chapter 1: a first site, from nothing to a published copy.

(inc "parts/helpers.lisp")

(tvar (page-name "first-site"
       page-body
       (list
        (p "This chapter makes a new site, serves it, changes it while it is served and builds "
           "a copy to publish. It assumes mivo is built (" (tt "tools/setup.sh") " in the "
           "repository makes " (tt "build/mivo") "); " (tt "mivo") " below means that binary.")
        (p "To have " (tt "mivo") " on your path, with " (tt "man mivo") " and the completion "
           "of its options in bash, install it: " (tt "sudo cmake --install build") " (under "
           (tt "/usr/local") "), or make a Debian package with " (tt "cd build && cpack -G DEB")
           " and install that with " (tt "sudo apt install ./mivo_*.deb") ". The installed binary "
           "needs nothing from the repository; this guide is installed with it, in "
           (tt "share/doc/mivo/guide/") ".")

        (sect "init" "Make a site"
              (example-command "--init mysite" "Made a new site in mysite. Serve it with:
  cd mysite && mivo
")
              (p "The new directory holds:")
              (verbatim "mysite/
  conf.lisp                the settings; mivo reads it from the directory it starts in
  README.md
  layouts/default.lisp     how a post is laid out
  site/                    the document root: everything here is served
    index.lisp             the home page's source: lists the posts, writes feed.xml and sitemap.xml
    posts/hello.md         a post: Markdown with front matter
    posts/writing-posts.md another
    parts/layout.lisp      the frame every page includes
    exclude.lisp           tells builds of the whole tree to skip parts/
    style.css")
              (p "A post is one Markdown file whose front matter gives its title, date and "
                 "summary; the layout puts it in the frame (" (page-link "posts")
                 " tells all a post can say). The home page binds its title and body with "
                 (ref "tvar") " and includes the frame, which reads them. Open "
                 (tt "site/index.lisp") ": it is a few lines of Lisp, and " (page-link "page-model")
                 " and " (page-link "layouts") " explain each."))

        (sect "serve" "Serve it"
              (shell "cd mysite" "mivo")
              (verbatim ";;; Welcome to Mivo 0.1.1
;;; Document root is /home/you/mysite/site/
;;; Minimize this window and point your browser to http://127.0.0.1:8080/")
              (p "Open " (tt "http://127.0.0.1:8080/index.html") ": mivo sees that "
                 (tt "index.html") " does not exist yet, evaluates " (tt "index.lisp")
                 " and answers with the page. The root URL, " (tt "http://127.0.0.1:8080/") ", builds "
                 "every stale page of the site at once and lists them."))

        (sect "edit" "Edit, and watch the page change"
              (p "Change the heading in " (tt "site/index.lisp") " and save. The page in the browser "
                 "reloads itself: the new site's conf.lisp sets " (tt "*live-reload*") ", so every "
                 "page mivo serves carries a small script that waits for a change of the files the "
                 "page is made of. The source is newer than " (tt "index.html") ", so mivo builds "
                 "the page again before it answers. Change " (tt "site/parts/layout.lisp") ", and "
                 "every open page that includes it reloads; change " (tt "site/style.css") ", and "
                 "the stylesheet is swapped in place, without a reload.")
              (p "A mistake shows the failure report over the page, and the console says where it "
                 "is (see " (page-link "errors") "). Save the fix and the page comes back by itself. "
                 "Without " (tt "*live-reload*") ", reload by hand: each request for a stale page "
                 "builds it.")
              (p "Stop the server with Ctrl-C in its console."))

        (sect "publish" "Build a copy to publish"
              (p "One command builds every page, without a server, and makes a directory that "
                 "holds the site to publish: every file but the page sources, the dependency file "
                 "and the exclusion files.")
              (example-command "--build --out public" "index.html
posts/writing-posts.html
posts/hello.html
3 rebuilt, 0 failed, 0 up to date
published to public: 6 copied, 0 unchanged, 0 removed
"
                               :init "mysite")
              (p (tt "public/") " now holds " (tt "index.html") ", " (tt "posts/hello.html") ", "
                 (tt "posts/writing-posts.html") ", " (tt "feed.xml") ", " (tt "sitemap.xml") " and "
                 (tt "style.css") ", and none of the sources. Copy it to any web server or static host; "
                 (page-link "publishing") " shows how, with a tested nginx configuration. When a "
                 "page fails, nothing is published and the exit status is 1, so a script can run "
                 (tt "mivo --build --out public && rsync ...") " safely."))))
  (echo (inc "parts/layout.lisp")))
