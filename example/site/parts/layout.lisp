;;;; The frame every page shares: head, menu, content and footer.
;;;; Pages bind the template variables page-title and page-body with tvar.

(echo
 (html
  (head (meta :charset "utf-8")
        (title (cont page-title " · mivo example"))
        (link :rel "stylesheet" :href (cat site-root "style.css")))
  (body
   (header (img :src (cat site-root "logo.svg") :alt "mivo" :width 48 :height 48)
           (inc "menu.lisp"))
   (div :class "content" page-body)
   (inc "footer.lisp"))))
