;;;; Chapter 5: content: prose, lists of pages kept as data, and helpers.

(inc "parts/helpers.lisp")

(tvar (page-name "content"
       page-body
       (list
        (p "A page source is a program, so the text of a page is written as element calls: a "
           "paragraph is " (tt "(p \"...\")") ", emphasis is " (tt "(em \"...\")") ". This chapter "
           "shows how to keep that pleasant for pages that are mostly prose, and how to list a "
           "section's pages from data.")

        (sect "prose" "Prose"
              (p "Strings may span lines, and adjacent strings are simply joined, so a paragraph "
                 "can be written as it reads. Only " (tt "\"") " and " (tt "\\") " need a "
                 "backslash inside a string; typographic quotes (“ ” ‘ ’) need none.")
              (example "(echo (p \"mivo joins the pieces of a paragraph \"
         (em \"without\") \" adding spaces, so each piece \"
         \"ends with the space it needs.\"))"
                       "<p>mivo joins the pieces of a paragraph <em>without</em> adding spaces, so each piece ends with the space it needs.</p>")
              (p "Small functions save the repetition. This guide, for instance, writes inline "
                 "code with a two-line helper that escapes its text:")
              (example "(defun tt (&rest texts) (code (apply #'cont texts)))
(echo (p \"Use \" (tt \"<br>\") \" sparingly.\"))"
                       "<p>Use <code>&lt;br&gt;</code> sparingly.</p>"))

        (sect "listings" "Listing pages from data"
              (p "Keep the list of a section's pages in one include that defines it as data, and "
                 "build the index from it. Because the index includes the file, adding an entry "
                 "rebuilds the index on its next request.")
              (example "(inc \"posts.lisp\")
(echo (ul (mapcar (lambda (post)
                    (destructuring-bind (file title date) post
                      (li (datetime :datetime date date) \" \" (a :href file (cont title)))))
                  *posts*)))"
                       "<ul><li><time datetime=\"2026-12-20\">2026-12-20</time> <a href=\"second.html\">Second post</a></li><li><time datetime=\"2026-12-01\">2026-12-01</time> <a href=\"first.html\">Hello &amp; welcome</a></li></ul>"
                       :page "blog/index.lisp"
                       :files '(("blog/posts.lisp" ";; The posts, newest first: file, title, date.
(defparameter *posts*
  '((\"second.html\" \"Second post\" \"2026-12-20\")
    (\"first.html\" \"Hello & welcome\" \"2026-12-01\")))")))
              (p "Lisp data can come from a file read with " (ref "read-lisp") " as well, but "
                 "that file is not tracked: the listing is not rebuilt when it changes. Prefer an "
                 "include."))

        (sect "dates" "The date"
              (p (ref "get-gmt-datestring") " gives the current time in the form HTTP uses, for "
                 "a “built on” line. Remember that a page is built when it is stale, not at every "
                 "request: the date is that of the build."))))
  (echo (inc "parts/layout.lisp")))
