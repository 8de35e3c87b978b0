;;;; A table of contents: the headings of a page's HTML as nested lists of
;;;; links to their ids.

(in-package "MIVO")

(defun heading-text (html)
  ;; The text of a heading's content HTML, as a link may hold it: its tags
  ;; and footnote references dropped, its blanks made single spaces.
  (let* ((without-notes (cl-ppcre:regex-replace-all
                         (cached-scanner "(?is)<sup class=\"footnote-ref\">.*?</sup>") html ""))
         (text (cl-ppcre:regex-replace-all (cached-scanner "<[^>]*>") without-notes "")))
    (string-trim " " (cl-ppcre:regex-replace-all (cached-scanner "\\s+") text " "))))

(defun heading-entries (html)
  ;; (LEVEL ID TEXT) of each heading of HTML that has an id, in order; ID as
  ;; the attribute is written, escaped.
  (let ((entries '()))
    (cl-ppcre:do-scans (start end starts ends
                        (cached-scanner "(?is)<h([1-6])(?:\\s[^>]*?)?\\sid=\"([^\"]*)\"[^>]*>(.*?)</h\\1\\s*>")
                        html)
      (declare (ignore start end))
      (push (list (parse-integer html :start (aref starts 0) :end (aref ends 0))
                  (subseq html (aref starts 1) (aref ends 1))
                  (heading-text (subseq html (aref starts 2) (aref ends 2))))
            entries))
    (nreverse entries)))

(defun table-of-contents (html &key (depth 3))
  "Return a table of contents of the headings of HTML that have an id (as
every heading Markdown renders has): a <nav class=\"toc\"> of nested lists,
each item a link to its heading.  The highest level of heading in HTML is
the outer list; DEPTH levels are listed from it.  Return NIL when HTML has
no heading with an id.
  (table-of-contents \"<h2 id=\\\"a\\\">A</h2><h3 id=\\\"b\\\">B</h3>\")
  => \"<nav class=\\\"toc\\\"><ul><li><a href=\\\"#a\\\">A</a><ul><li><a href=\\\"#b\\\">B</a></li></ul></li></ul></nav>\""
  (check-type html string)
  (check-type depth (integer 1))
  (let* ((entries (heading-entries html))
         (top (and entries (reduce #'min entries :key #'first)))
         (listed (remove-if (lambda (entry) (>= (first entry) (+ top depth))) entries)))
    (when listed
      (with-output-to-string (out)
        (write-string "<nav class=\"toc\">" out)
        ;; The levels of the lists open, innermost first; a heading deeper
        ;; than the last opens a list in its item, one no deeper than the
        ;; list around the innermost closes it.
        (let ((open '()))
          (dolist (entry listed)
            (destructuring-bind (level id text) entry
              (cond ((or (null open) (> level (first open)))
                     (write-string "<ul>" out)
                     (push level open))
                    (t
                     (loop while (and (rest open) (<= level (second open)))
                           do (write-string "</li></ul>" out)
                              (pop open))
                     (write-string "</li>" out)))
              (format out "<li><a href=\"#~a\">~a</a>" id text)))
          (dolist (level open)
            (declare (ignore level))
            (write-string "</li></ul>" out)))
        (write-string "</nav>" out)))))
