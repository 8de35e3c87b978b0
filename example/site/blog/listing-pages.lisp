(page-info :title "Listing pages" :date "2026-12-15"
           :summary "How the blog page finds its posts.")

(tvar (page-title "Listing pages" post-markdown "listing-pages.md")
  (echo (inc "post.lisp")))
