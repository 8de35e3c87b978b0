;;;; The blog: its Markdown posts listed newest first, two to a page (this
;;;; page, then page/2.html, ... written beside it), a page per tag in tags/,
;;;; and the Atom feed.  Adding, renaming or removing a post, or changing its
;;;; front matter, rebuilds this page and the pages it writes.

(inc "../parts/blog.lisp")

(defparameter *blog-posts* (pages "." :sort-by :date :reverse t))

(write-atom-feed "feed.xml" *blog-posts*
                 :title "The mivo example blog"
                 :base-url "http://localhost:8080/"
                 :author "The mivo example"
                 :content t)

(defun blog-page (name title body)
  ;; The page NAME, relative to this page's directory, in the site's frame.
  (tvar (site-root (cat (root-href "") (loop for char across name when (char= char #\/) collect "../"))
         page-title title
         page-body body)
    (inc "../parts/layout.lisp")))

(defun numbered-page-links (page)
  (nav :class "pages"
       (when (getf page :previous) (list (a :href (getf page :previous) "Newer posts") " · "))
       "Page " (getf page :number) " of " (getf page :count)
       (when (getf page :next) (list " · " (a :href (getf page :next) "Older posts")))))

(defun tag-links (groups)
  ;; A link to each tag's page from this page, with its number of posts.
  (ul :class "tags"
      (mapcar (lambda (group)
                (li (a :href (blog-tag-page (first group)) (cont (first group)))
                    " (" (length (rest group)) ")"))
              groups)))

(defparameter *blog-tags* (group-pages *blog-posts* :tags))

;; The numbered pages: this one first, the others written beside it.
(dolist (page (paginate *blog-posts* :per-page 2 :name "page/~d.html" :first "index.html"))
  (let* ((first (= (getf page :number) 1))
         (html (blog-page (getf page :name)
                          (if first "Blog" (format nil "Blog, page ~d" (getf page :number)))
                          (list (h1 "Blog")
                                (when first
                                  (list (p "Posts written in Markdown, each one file, listed by "
                                           (code "pages") ". " (a :href "feed.xml" "Atom feed") ".")
                                        (h2 "Tags")
                                        (tag-links *blog-tags*)
                                        (h2 "Posts")))
                                (blog-post-list (getf page :items) (getf page :name))
                                (numbered-page-links page)))))
    (if first (echo html) (write-page (getf page :name) html))))

;; A page per tag.
(dolist (group *blog-tags*)
  (let ((name (blog-tag-page (first group))))
    (write-page name (blog-page name (format nil "Posts tagged ~a" (first group))
                                (list (h1 "Posts tagged " (cont (first group)))
                                      (blog-post-list (rest group) name)
                                      (p (a :href "../index.html" "All posts")))))))
