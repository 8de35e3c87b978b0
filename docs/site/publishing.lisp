;;;; Chapter 8: publishing the built site on a real web server.

(inc "parts/helpers.lisp")

(tvar (page-name "publishing"
       page-body
       (list
        (p "mivo is the server you write with. What you publish is its output: plain files that "
           "any web server, object store or content delivery network serves as they are, at "
           "any scale, with no Lisp and no mivo on the other side.")

        (sect "what" "What to copy"
              (p "Bring every page up to date first, by a request for the root URL. Then the "
                 "document root holds the whole site. Copy everything except:")
              (bullets (list "the page sources, " (tt "*.lisp") " (they are your program, and a "
                             "published source is served as text);")
                       (list "the dependency file and the exclusion files, which are " (tt ".lisp")
                             " files too."))
              (p "With rsync, to a directory that the web server serves:")
              (shell "rsync -a --delete --exclude '*.lisp' site/ www.example.org:/srv/www/site/")
              (p (tt "--delete") " removes files that the site no longer has. Copy to a local "
                 "directory the same way, and hand that to any static host."))

        (sect "nginx" "An nginx server block"
              (p "For a copy in " (tt "/srv/www/site") ", this server block serves it. The test "
                 "suite starts Debian's nginx with this very block (on a free loopback port, for "
                 "a copy of this guide) and fetches pages through it.")
              (verbatim (inc "parts/nginx-server-block.lisp") "nginx")
              (p (tt "try_files") " answers " (tt "/notes/") " with " (tt "/notes/index.html")
                 " and sends 404 for what is not there; mivo's report pages for directory "
                 "requests exist only while you write. Pages link to each other by relative "
                 (tt ".html") " names, so the site works below any path."))

        (sect "why" "Why plain files"
              (p "Everything a visitor receives was computed when the page was built, so the "
                 "published site has no moving parts: nothing to keep running, no state to lose, "
                 "nothing to attack but the web server. Files are served from memory by nginx, "
                 "and cached by a CDN close to the reader. A site that outgrows one machine is "
                 "copied to more of them."))))
  (echo (inc "parts/layout.lisp")))
