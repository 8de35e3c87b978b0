;;;; The home page.

(tvar (site-root ""
       page-title "Welcome"
       page-body
       (list (h1 "Welcome to the mivo example")
             (p "Every page of this site is a Lisp file that mivo turns into HTML when you ask for it. "
                "Edit " (code "site/index.lisp") ", reload, and the page is rebuilt.")
             (p "The " (a :href "language.html" "page language") " page shows elements, escaping and templates; "
                "the " (a :href "notes/index.html" "notes") " live in a subdirectory, and the "
                (a :href "blog/index.html" "blog") " is written in Markdown.")
             (p "Open " (a :href "/" "the root URL") " to rebuild every stale page at once and see the report.")))
  (echo (inc "parts/layout.lisp")))
