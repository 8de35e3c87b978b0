;;;; Chapter 8: publishing the built site on a real web server.

(inc "parts/helpers.lisp")

(tvar (page-name "publishing"
       page-body
       (list
        (p "mivo is the server you write with. What you publish is its output: plain files that "
           "any web server, object store or content delivery network serves as they are, at "
           "any scale, with no Lisp and no mivo on the other side.")

        (sect "out" "Build the copy: --build --out"
              (shell "mivo --build --out public")
              (p "builds every stale page, then makes " (tt "public/") " a copy of the site to "
                 "publish:")
              (bullets (list "every file of the document root except the page sources ("
                             (tt ".lisp") ", and with " (tt "*markdown-pages*") " the " (tt ".md")
                             " files with front matter), the Markdown files that pages render with "
                             (tt "markdown-file") ", a layouts directory inside the root, the pages of "
                             "drafts, the dependency file and the exclusion files, in the "
                             "same directory layout, without empty directories;")
                       (list "files that the site no longer has are gone from it; a file whose size "
                             "and date are unchanged is not copied again;")
                       (list "the new copy is made in a directory beside it, " (tt ".public.mivo-publishing-PID")
                             ", which takes the place of " (tt "public/") " in one step once it is whole: "
                             "a web server or a deploy reading the directory sees the old copy or the new "
                             "one, never a mixture, whatever happens to mivo on the way. Unchanged files "
                             "are linked from the old copy, not copied. The directory that holds "
                             (tt "public/") " must be writable, and " (tt "public/")
                             " must not be a mount point; what a killed run leaves beside it, the next "
                             "one removes;")
                       (list "when a page fails, or the build or the copy is stopped (Ctrl-C, SIGTERM), "
                             "the directory is not touched at all and the exit status is not 0: a broken "
                             "or unfinished build never reaches the published copy."))
              (p (tt "public/") " may be anywhere but inside the document root (nor the root "
                 "inside it). mivo marks a directory it made with a small file, "
                 (tt ".published-by-mivo") ", and refuses a directory that is not empty and has no "
                 "such mark, touching nothing: a mistyped name never costs a file. Add "
                 (tt "--force") " to rebuild every page first, after an upgrade of mivo or a change "
                 "of conf.lisp.")
              (p "Copy the directory to the machine that serves it with any tool; with rsync, "
                 "leaving mivo's mark behind:")
              (shell "mivo --build --out public && rsync -a --delete --exclude .published-by-mivo public/ www.example.org:/srv/www/site/")
              (p "An object store or a static host takes the directory as it is (for instance "
                 (tt "aws s3 sync public/ s3://bucket/") ")."))

        (sect "nginx" "An nginx server block"
              (p "For the copy in " (tt "/srv/www/site") ", this server block serves it. The test "
                 "suite builds this guide with " (tt "--build --out") ", starts Debian's nginx with "
                 "this very block (on a free loopback port, with the root changed to the copy) and "
                 "fetches every page through it.")
              (verbatim (inc "parts/nginx-server-block.lisp") "nginx")
              (p (tt "try_files") " answers " (tt "/notes/") " with " (tt "/notes/index.html")
                 " and sends 404 for what is not there; mivo's report pages for directory "
                 "requests exist only while you write. " (tt "charset utf-8") " tells browsers "
                 "what mivo's pages are. Pages link to each other by relative " (tt ".html")
                 " names, so the site works below any path."))

        (sect "why" "Why plain files"
              (p "Everything a visitor receives was computed when the page was built, so the "
                 "published site has no moving parts: nothing to keep running, no state to lose, "
                 "nothing to attack but the web server. Files are served from memory by nginx, "
                 "and cached by a CDN close to the reader. A site that outgrows one machine is "
                 "copied to more of them."))))
  (echo (inc "parts/layout.lisp")))
