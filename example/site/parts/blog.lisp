;;;; What the blog's pages share: where a tag's page is, and the list of
;;;; posts that the index, its numbered pages and the tag pages show.

(defun blog-tag-page (tag)
  ;; The page of the posts tagged TAG, relative to blog/, as write-page
  ;; names it and as a post links to it.
  (format nil "tags/~a.html" (tag-slug tag)))

(defun blog-post-list (posts from)
  ;; POSTS, each linked from the page FROM (relative to blog/), with its
  ;; date and summary.
  (ul :class "posts"
      (mapcar (lambda (post)
                (li (a :href (page-href post from) (cont (page-get post :title)))
                    " " (datetime :datetime (page-get post :date) (page-get post :date))
                    (p (cont (page-get post :summary)))))
              posts)))
