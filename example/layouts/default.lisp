;;;; The layout of a Markdown page (the blog's posts): its front matter and
;;;; body in the frame every page of the site shares.  Front matter read
;;;; here besides title and date: tags, toc: true for a contents list, and
;;;; photo (a file beside the post) with photo_alt for a photo above the text.

(inc "../site/parts/blog.lisp")

(lvar (content (page-content *page*)
       photo (page-get *page* :photo))
  (tvar (site-root (root-href "")
         page-title (page-get *page* :title)
         ;; The stylesheet of highlighted code, for a post that has some.
         page-head (when (search "class=\"hl-" content) (style (highlight-css)))
         page-body
         (list (article
                (h1 (cont (page-get *page* :title)))
                (p :class "meta"
                   (datetime :datetime (page-get *page* :date) (page-get *page* :date))
                   (loop for tag in (page-get *page* :tags)
                         for before = " · Tagged " then ", "
                         collect (list before (a :href (blog-tag-page tag) (cont tag)))))
                (when photo
                  (p :class "photo"
                     (image (merge-pathnames photo (page-source *page*))
                            :width 600 :alt (page-get *page* :photo-alt))))
                (page-get *page* :toc)
                content)
               (p (a :href "index.html" "All posts"))))
    (echo (inc "../site/parts/layout.lisp"))))
