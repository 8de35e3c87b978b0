;;;; Page evaluation benchmark: 1,000 generated page sources of realistic size,
;;;; evaluated with INC-FIRST in one process, against the floor of only
;;;; READing every form of the same files: each page and the include it loads.

(in-package "CL-USER")

(defparameter *pages* 1000)

(defun page-source (n)
  ;; About 50 nested element calls with attributes, CONT on text and one include.
  (with-output-to-string (out)
    (format out "(echo (html (head (meta :charset \"utf-8\") (title (cont \"Page ~d & more\"))~%" n)
    (format out "  (link :rel \"stylesheet\" :href \"style.css\"))~%")
    (format out " (body (header (h1 :class \"title\" \"Page ~d\") (inc \"menu.lisp\"))~%" n)
    (format out "  (div :class \"content\" :id \"main\"~%")
    (dotimes (section 8)
      (format out "   (section :id \"s~d\" (h2 (cont \"Section ~d <~d>\"))~%" section section n)
      (format out "    (p :class \"lead\" \"Some text of the section with \" (b \"bold\") \" and \" (i \"italic\") \" words.\")~%")
      (format out "    (ul (li (a :href \"a~d.html\" \"first\")) (li (a :href \"b~d.html\" :target \"_blank\" \"second\"))))~%"
              section section))
    (format out "   (p (cont \"Fish & chips\") (br) (img :src \"x.png\" :alt \"x\")))~%")
    (format out "  (footer (p \"Built \" (span :class \"date\" \"today\"))))))~%")))

(defun write-site (directory)
  (ensure-directories-exist directory)
  (with-open-file (out (merge-pathnames "menu.lisp" directory) :direction :output :if-exists :supersede)
    (write-string "(echo (nav (ul (li (a :href \"index.html\" \"Home\")) (li (a :href \"about.html\" \"About\")))))" out))
  (loop for n below *pages*
        for path = (merge-pathnames (format nil "page~d.lisp" n) directory)
        do (with-open-file (out path :direction :output :if-exists :supersede :external-format :utf-8)
             (write-string (page-source n) out))
        collect (truename path)))

(defun read-all-forms (path)
  (with-open-file (in path :external-format :utf-8)
    (loop with eof = '#:eof
          for form = (read in nil eof)
          until (eq form eof))))

(defun seconds (function)
  ;; Each round starts from a collected heap, so that it pays for its own
  ;; garbage and not for the previous round's.
  (si:gc t)
  (let ((start (get-internal-real-time)))
    (funcall function)
    (/ (- (get-internal-real-time) start) internal-time-units-per-second)))

(defun run-benchmark (directory)
  (let* ((paths (write-site directory))
         (bytes 0))
    ;; Warm up both, then take the best of three rounds of each.
    (flet ((floor-round () (seconds (lambda () (dolist (path paths)
                                                  (read-all-forms path)
                                                  (read-all-forms (merge-pathnames "menu.lisp" path))))))
           (eval-round () (seconds (lambda () (dolist (path paths)
                                                 (setf bytes (length (mivo::inc-first path)))))))
           (per-page (s) (* 1000 (/ s *pages*))))
      (floor-round) (eval-round)
      ;; The rounds take turns, and each figure is the best of seven, so that
      ;; a busy moment of the machine weighs on neither side alone.
      (let ((floor most-positive-fixnum) (evaluation most-positive-fixnum))
        (loop repeat 7
              do (setf floor (min floor (floor-round))
                       evaluation (min evaluation (eval-round))))
        (format t "~&pages: ~d, HTML per page: ~d characters~%" *pages* bytes)
        (format t "floor (READ every form):  ~,3f ms per page~%" (per-page floor))
        (format t "inc-first (evaluate):     ~,3f ms per page~%" (per-page evaluation))
        (format t "ratio to the floor:       ~,2f (goal: at most 1.5)~%" (/ evaluation floor))))))
