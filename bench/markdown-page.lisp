;;;; The cost of Markdown per page: 500 pages of the same realistic frame,
;;;; built with INC-FIRST once with a 5 KB Markdown post rendered into each
;;;; (MARKDOWN-FILE, through cmark-gfm) and once without it, in turns.

(in-package "CL-USER")

(defparameter *pages* 500)

(defun post-markdown (n)
  ;; About 5 KB of a blog post: headings, inline markup, lists, a table, a
  ;; task list, code, a quotation and a little raw HTML.
  (with-output-to-string (out)
    (format out "# Post ~d: notes from the week~%~%" n)
    (dotimes (section 8)
      (format out "## Section ~d of post ~d~%~%" section n)
      (format out "Some *emphasis*, some **strong words**, a `code span` and a [link](page~d.html \"title\"). ~
                   Autolinked: www.example.org/~d and https://example.org/a?b=~d. A sentence that goes on ~
                   for a while, as prose does, with ~~~~a mistake~~~~ fixed.~%~%" section n section)
      (format out "- first item with _emphasis_~%- second item~%  - nested item~%- third item~%~%")
      (format out "| Column | Value | Note |~%|:-------|------:|------|~%")
      (dotimes (row 4) (format out "| row ~d | ~d | *ok* |~%" row (* row section)))
      (format out "~%- [x] done~%- [ ] to do~%~%```lisp~%(echo (p \"code ~d\"))~%```~%~%" section)
      (format out "> A quotation that spans~%> two lines.~%~%<div class=\"note\">raw HTML</div>~%~%"))))

(defun page-source (n with-markdown)
  (with-output-to-string (out)
    (format out "(echo (html (head (meta :charset \"utf-8\") (title (cont \"Post ~d\"))~%" n)
    (format out "  (link :rel \"stylesheet\" :href \"style.css\"))~%")
    (format out " (body (header (h1 :class \"title\" \"Post ~d\") (inc \"menu.lisp\"))~%" n)
    (format out "  (article :class \"content\"~%")
    (when with-markdown (format out "   (markdown-file \"post~d.md\")~%" n))
    (format out "   (p (a :href \"index.html\" \"All posts\")))~%")
    (format out "  (footer (p \"Built \" (span :class \"date\" \"today\"))))))~%")))

(defun write-text (path text)
  (with-open-file (out path :direction :output :if-exists :supersede :external-format :utf-8)
    (write-string text out)))

(defun write-site (directory)
  (ensure-directories-exist directory)
  (write-text (merge-pathnames "menu.lisp" directory)
              "(echo (nav (ul (li (a :href \"index.html\" \"Home\")) (li (a :href \"about.html\" \"About\")))))")
  (let ((markdown-bytes 0))
    (loop for n below *pages*
          for markdown = (post-markdown n)
          do (incf markdown-bytes (length markdown))
             (write-text (merge-pathnames (format nil "post~d.md" n) directory) markdown)
             (write-text (merge-pathnames (format nil "with~d.lisp" n) directory) (page-source n t))
             (write-text (merge-pathnames (format nil "without~d.lisp" n) directory) (page-source n nil))
          collect (truename (merge-pathnames (format nil "with~d.lisp" n) directory)) into with
          collect (truename (merge-pathnames (format nil "without~d.lisp" n) directory)) into without
          finally (return (values with without (round markdown-bytes *pages*))))))

(defun seconds (function)
  (si:gc t)
  (let ((start (get-internal-real-time)))
    (funcall function)
    (/ (- (get-internal-real-time) start) internal-time-units-per-second)))

(defun run-benchmark (directory)
  (multiple-value-bind (with without markdown-bytes) (write-site directory)
    (let ((bytes-with 0) (bytes-without 0))
      (flet ((round-of (paths) (seconds (lambda () (dolist (path paths) (mivo::inc-first path)))))
             (per-page (s) (* 1000 (/ s *pages*))))
        (setf bytes-with (length (mivo::inc-first (first with)))
              bytes-without (length (mivo::inc-first (first without))))
        (round-of without) (round-of with)
        (let ((best-without most-positive-fixnum) (best-with most-positive-fixnum))
          (loop repeat 7
                do (setf best-without (min best-without (round-of without))
                         best-with (min best-with (round-of with))))
          (format t "~&pages: ~d; Markdown per post: ~d characters; HTML per page: ~d without, ~d with~%"
                  *pages* markdown-bytes bytes-without bytes-with)
          (format t "page without Markdown (reference): ~,3f ms per page~%" (per-page best-without))
          (format t "page with a 5 KB post (cmark-gfm): ~,3f ms per page~%" (per-page best-with))
          (format t "cost of the post:                  ~,3f ms per page, ~,2f times the page without it~%"
                  (per-page (- best-with best-without)) (/ best-with best-without)))))))
