;;;; The frame of every page.  A page binds page-name (its file name without
;;;; type) and page-body with tvar, then includes this file; the title, the
;;;; chapter number and the links to the neighbouring pages come from
;;;; *guide-pages* in helpers.lisp.

(lvar (number (chapter-number page-name)
       position (position page-name *guide-pages* :key #'first :test #'string=)
       previous (and (plusp position) (first (nth (1- position) *guide-pages*)))
       next (first (nth (1+ position) *guide-pages*)))
  (echo
   (html :lang "en"
    (head (meta :charset "utf-8")
          (meta :name "viewport" :content "width=device-width, initial-scale=1")
          (title (cont (guide-page-title page-name)) " · mivo")
          (link :rel "stylesheet" :href "style.css"))
    (body
     (header :class "site"
             (a :class "home" :href "index.html" "mivo")
             (span " · a page author's guide · ")
             (a :href "index.html#contents" "Contents"))
     (main
      (h1 (when number (span :class "number" number ". "))
          (cont (guide-page-title page-name)))
      page-body)
     (footer :class "site"
             (nav :class "pager"
                  (when previous (p "Previous: " (page-link previous)))
                  (when next (p "Next: " (page-link next))))
             (p "This guide is itself a mivo site: its sources are in "
                (tt "docs/site/") " of the mivo repository."))))))
