;;;; Chapter 1: a first site, from nothing to a page in the browser.

(inc "parts/helpers.lisp")

(tvar (page-name "first-site"
       page-body
       (list
        (p "This chapter makes a site of two pages with a shared layout, serves it, and "
           "changes it while it is served. It assumes mivo is built (" (tt "tools/setup.sh")
           " in the repository) and " (tt "mivo") " means the binary " (tt "build/mivo") ".")

        (sect "make" "Make the site"
              (p "A site is a directory with " (tt "conf.lisp") " and the document root beside it:")
              (verbatim "mysite/
  conf.lisp          settings, outside the document root
  site/              the document root: everything here is served
    index.lisp       the home page's source
    about.lisp       a second page
    style.css
    parts/           includes, which are no pages
      layout.lisp
    exclude.lisp     tells directory builds to skip parts/")
              (p (tt "mysite/conf.lisp") ":")
              (verbatim "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"localhost\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 16)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")" "lisp")
              (p "The layout, and two pages that use it. Each page binds its title and body with "
                 (ref "tvar") " and includes the layout, which reads them:")
              (example "(tvar (page-title \"Home\"
       page-body (list (h1 \"Hello\")
                       (p \"My first mivo site. See \" (a :href \"about.html\" \"about\") \".\")))
  (echo (inc \"parts/layout.lisp\")))"
                       "<!DOCTYPE html>
<html lang=\"en\"><head><meta charset=\"utf-8\"/><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/><title>Home</title><link rel=\"stylesheet\" href=\"style.css\"/></head><body><h1>Hello</h1><p>My first mivo site. See <a href=\"about.html\">about</a>.</p><footer><a href=\"index.html\">Home</a> · <a href=\"about.html\">About</a></footer></body></html>"
                       :page "index.lisp"
                       :files '(("parts/layout.lisp" "(echo
 (html :lang \"en\"
  (head (meta :charset \"utf-8\")
        (meta :name \"viewport\" :content \"width=device-width, initial-scale=1\")
        (title (cont page-title))
        (link :rel \"stylesheet\" :href \"style.css\"))
  (body page-body
        (footer (a :href \"index.html\" \"Home\") \" · \" (a :href \"about.html\" \"About\")))))")
                                ("exclude.lisp" "(\"parts\")")))
              (p (tt "site/about.lisp") " is the same with its own title and body, and "
                 (tt "site/style.css") " any stylesheet you like."))

        (sect "serve" "Serve it"
              (shell "cd mysite" "mivo")
              (p "mivo prints where it listens:")
              (verbatim ";;; Welcome to Mivo 0.1.1
;;; Document root is /home/you/mysite/site/
;;; Minimize this window and point your browser to http://localhost:8080/")
              (p "Open " (tt "http://localhost:8080/") ". That request, for the root directory, "
                 "builds every page and answers with a list of the pages it built. Follow "
                 (tt "index.html") ": that is the home page. From now on, ask for pages by their "
                 (tt ".html") " names."))

        (sect "edit" "Edit and reload"
              (p "Change the heading in " (tt "site/index.lisp") ", save, and reload the page in "
                 "the browser: mivo sees that the source is newer than " (tt "index.html") " and "
                 "builds it again before it answers. Change the layout, and every page that "
                 "includes it is rebuilt when it is next asked for. A mistake gives a report in "
                 "the browser instead of the page (see " (page-link "errors") "); fix it and reload.")
              (p "Stop the server with Ctrl-C in its console."))

        (sect "publish" "Publish it"
              (p "The generated " (tt ".html") " files sit beside their sources, so after a "
                 "request for the root has brought every page up to date, " (tt "site/")
                 " without its " (tt ".lisp") " files is the whole site, ready for any web server. "
                 (page-link "publishing") " shows how to copy it and how to serve it with nginx."))))
  (echo (inc "parts/layout.lisp")))
