(page-info :title "Hello, Markdown" :date "2026-12-01"
           :summary "Posts are Markdown files that a page source renders.")

(tvar (page-title "Hello, Markdown" post-markdown "hello-markdown.md")
  (echo (inc "post.lisp")))
