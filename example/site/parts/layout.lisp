;;;; The frame every page shares: head, menu, content and footer.
;;;; Pages bind the template variables page-title, page-body and site-root
;;;; (the way up to the top of the site: "", "../", ...) with tvar, and may
;;;; bind page-head, more elements for the head.

(echo
 (html
  (head (meta :charset "utf-8")
        (title (cont page-title " · mivo example"))
        (link :rel "stylesheet" :href (cat site-root "style.css"))
        (when (boundp 'page-head) page-head))
  (body
   (header (img :src (cat site-root "logo.svg") :alt "mivo" :width 48 :height 48)
           (inc "menu.lisp"))
   (div :class "content" page-body)
   (inc "footer.lisp"))))
