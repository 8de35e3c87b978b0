;;;; Notes: a page in a subdirectory.  Includes are relative to this file.

(tvar (site-root "../"
       page-title "Notes"
       page-body
       (list (h1 "Notes")
             (article (h2 "Café notes")
                      (p "Names and text are UTF-8: café, naïve, ☃.")
                      (p "A page in a subdirectory includes the shared parts with "
                         (code "(inc \"../parts/layout.lisp\")") "."))))
  (echo (inc "../parts/layout.lisp")))
