(page-info :title "Tables and task lists" :date "2026-12-08"
           :summary "GitHub's extensions: tables, task lists, strikethrough, autolinks.")

(tvar (page-title "Tables and task lists" post-markdown "tables-and-tasks.md")
  (echo (inc "post.lisp")))
