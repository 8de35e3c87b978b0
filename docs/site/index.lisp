;;;; The home page of the guide: what mivo is, and the contents.

(inc "parts/helpers.lisp")

(tvar (page-name "index"
       page-body
       (list
        (p "mivo is a personal web server and static site builder. A site is a directory "
           "tree; besides ordinary files it holds " (em "page sources") ": Common Lisp files "
           "that compute an HTML page with a vocabulary of element functions. mivo serves the "
           "tree over HTTP, turns " (tt "about.lisp") " into " (tt "about.html") " when the "
           "page is asked for and its source (or anything it includes) has changed, and "
           "builds whole directories at once.")
        (example "(echo (html (head (title \"Hello\"))
            (body (h1 \"Hello\") (p \"A page in \" (a :href \"about.html\" \"Lisp\") \".\"))))"
                 "<!DOCTYPE html>
<html><head><title>Hello</title></head><body><h1>Hello</h1><p>A page in <a href=\"about.html\">Lisp</a>.</p></body></html>"
                 :page "hello.lisp")
        (p "This guide takes you from nothing to a published site. It is a mivo site itself: "
           "every page you read was made from a Lisp file in " (tt "docs/site/") ", with a shared "
           "layout and helpers in " (tt "docs/site/parts/") ", and every example in it is "
           "evaluated by the test suite, which compares what mivo gives with what the guide shows.")
        (section :id "contents"
                 (h2 "Contents")
                 (ol :class "contents"
                     (mapcar (lambda (entry)
                               (when (chapter-number (first entry))
                                 (li (page-link (first entry)))))
                             *guide-pages*))
                 (p "The " (page-link "reference") " lists every name that the package "
                    (tt "MIVO") " exports, with its arguments and documentation, as the "
                    "running mivo knows them."))
        (sect "serve-the-guide" "Reading the guide on your machine"
              (p "From a checkout of mivo, after " (tt "tools/setup.sh") " has built it:")
              (shell "cd docs && ../build/mivo")
              (p "Then open " (tt "http://localhost:8081/") ": the first request builds every "
                 "page and lists them; " (tt "index.html") " is this page. Or build the guide once "
                 "and read the files, with no server:")
              (shell "cd docs && ../build/mivo --build")
              (p "The reference is made from the mivo that builds it: after an upgrade, "
                 (tt "--build --force") " makes it anew."))))
  (echo (inc "parts/layout.lisp")))
