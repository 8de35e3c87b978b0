;;;; The frame of a blog post.  A post binds post-markdown, the name of its
;;;; Markdown file, and includes this file.

(tvar (site-root "../"
       page-body (list (article (markdown-file post-markdown))
                       (p (a :href "index.html" "All posts"))))
  (echo (inc "../parts/layout.lisp")))
