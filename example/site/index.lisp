;;;; The home page, which also writes the sitemap of the site.

(write-sitemap "sitemap.xml" :base-url "http://localhost:8080/")

(tvar (site-root ""
       page-title "Welcome"
       page-body
       (list (h1 "Welcome to the mivo example")
             (p "Every page of this site is a Lisp file that mivo turns into HTML when you ask for it. "
                "Edit " (code "site/index.lisp") ", reload, and the page is rebuilt.")
             (p "The " (a :href "language.html" "page language") " page shows elements, escaping and templates; "
                "the " (a :href "notes/index.html" "notes") " live in a subdirectory, and the "
                (a :href "blog/index.html" "blog") " is written in Markdown, one file per post.")
             (p "Open " (a :href "/" "the root URL") " to rebuild every stale page at once and see the report; "
                (a :href "sitemap.xml" "the sitemap") " lists every page.")))
  (echo (inc "parts/layout.lisp")))
