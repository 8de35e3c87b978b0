;;;; The site menu: one link per page, relative to the page's directory.

(defparameter *menu*
  '(("Home" "index.html")
    ("The page language" "language.html")
    ("Notes" "notes/index.html")
    ("Blog" "blog/index.html")
    ("Media" "media.html")))

(echo
 (nav
  (ul (mapcar (lambda (entry)
                (li (a :href (cat site-root (second entry)) (cont (first entry)))))
              *menu*))))
