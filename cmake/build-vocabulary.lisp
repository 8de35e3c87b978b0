;;; Compiles the vocabulary modules into one static library each, so that
;;; start-up can initialise them one by one in its own order.
;;; Run as: ecl -norc -shell cmake/build-vocabulary.lisp CL-PPCRE-SOURCE SOURCE-DIR OUTPUT-DIR MODULE...
;;; Each module NAME is SOURCE-DIR/NAME.lisp and becomes OUTPUT-DIR/libmivo-NAME.a
;;; with the init function init_mivo_NAME (hyphens as underscores).
(require 'asdf)
(require 'cmp)

(defun fail (fmt &rest args)
  (apply #'format *error-output* fmt args)
  (terpri *error-output*)
  (ext:quit 1))

(defun directory-pathname (text)
  (pathname (concatenate 'string (string-right-trim "/" text) "/")))

(defun init-name (module)
  (format nil "init_mivo_~a" (substitute #\_ #\- module)))

(defun build-module (module source-dir output-dir)
  (let* ((source (merge-pathnames (make-pathname :name module :type "lisp") source-dir))
         (object (merge-pathnames (make-pathname :name module :type "o") output-dir))
         (library (merge-pathnames (make-pathname :name (format nil "libmivo-~a" module) :type "a")
                                   output-dir)))
    (multiple-value-bind (output warnings-p failure-p)
        (compile-file source :output-file object :system-p t :external-format :utf-8)
      (declare (ignore warnings-p))
      (when (or (null output) failure-p)
        (fail "Compiling ~a failed." source)))
    ;; Later modules need this one's macros and definitions while compiling.
    (load source :external-format :utf-8 :verbose nil)
    (unless (c:build-static-library library :lisp-files (list object)
                                            :init-name (init-name module))
      (fail "Building ~a failed." library))))

(let* ((args (ext:command-args))
       (tail (cddr (member "-shell" args :test #'string=)))
       (ppcre (first tail))
       (source-dir (second tail))
       (output-dir (third tail))
       (modules (nthcdr 3 tail)))
  (unless (and ppcre source-dir output-dir modules)
    (fail "usage: build-vocabulary.lisp CL-PPCRE-SOURCE SOURCE-DIR OUTPUT-DIR MODULE..."))
  (push (directory-pathname ppcre) asdf:*central-registry*)
  ;; Its macros and compiler macros are needed while compiling: the source is enough.
  (let ((*load-verbose* nil) (*compile-verbose* nil))
    (asdf:operate 'asdf:load-source-op :cl-ppcre))
  (dolist (module modules)
    (build-module module (directory-pathname source-dir) (directory-pathname output-dir)))
  (ext:quit 0))
