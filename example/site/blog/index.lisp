;;;; The blog: its posts listed from their page-info forms, newest first, and
;;;; the Atom feed written beside this page.  Adding, renaming or removing a
;;;; post, or changing its page-info, rebuilds this page.

(defparameter *blog-posts* (pages "." :sort-by :date :reverse t))

(write-atom-feed "feed.xml" *blog-posts*
                 :title "The mivo example blog"
                 :base-url "http://localhost:8080/"
                 :author "The mivo example")

(tvar (site-root "../"
       page-title "Blog"
       page-body
       (list (h1 "Blog")
             (p "Posts written in Markdown, listed by " (code "pages") ". "
                (a :href "feed.xml" "Atom feed") ".")
             (ul :class "posts"
                 (mapcar (lambda (post)
                           (li (a :href (page-href post) (cont (page-get post :title)))
                               " " (datetime :datetime (page-get post :date) (page-get post :date))
                               (p (cont (page-get post :summary)))))
                         *blog-posts*))))
  (echo (inc "../parts/layout.lisp")))
