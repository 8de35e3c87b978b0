;;;; A tour of the page language.

(defun example (source result)
  (tr (td (code (cont source))) (td (code (cont result)))))

(tvar (site-root ""
       page-title "The page language"
       page-body
       (list (h1 "The page language")
             (p "Elements are functions: keywords start attributes, everything after them is content.")
             (table :class "examples"
                    (thead (tr (th "Source") (th "HTML")))
                    (tbody
                     (example "(p \"Hello\")" (p "Hello"))
                     (example "(a :href \"index.html\" \"Home\")" (a :href "index.html" "Home"))
                     (example "(img :src \"logo.svg\" :alt \"\")" (img :src "logo.svg" :alt ""))
                     (example "(ul (mapcar #'li '(\"a\" \"b\")))" (ul (mapcar #'li '("a" "b"))))))
             (h2 "Escaping")
             (p "Text is copied as it is; " (code "cont") " and " (code "attr") " escape it:")
             (p (cont "Fish & chips <for two>") " — "
                (span :title (attr "say \"cheese\"") "hover me"))
             (h2 "Templates")
             (p "This page binds " (code "page-title") " and " (code "page-body") " with "
                (code "tvar") "; the shared layout in " (code "parts/layout.lisp") " reads them.")))
  (echo (inc "parts/layout.lisp")))
