;;; Compiles CL-PPCRE from Debian's source tree into a static library.
;;; Run as: ecl -norc -shell cmake/build-cl-ppcre.lisp SOURCE-DIR OUTPUT-DIR
(require 'asdf)
(defun fail (fmt &rest args)
  (apply #'format *error-output* fmt args)
  (terpri *error-output*)
  (ext:quit 1))
(let* ((args (ext:command-args))
       (tail (member "-shell" args :test #'string=))
       (source (third tail))
       (output (fourth tail)))
  (unless (and source output)
    (fail "usage: build-cl-ppcre.lisp SOURCE-DIR OUTPUT-DIR"))
  (handler-case
      (progn
        (push (pathname (concatenate 'string (string-right-trim "/" source) "/"))
              asdf:*central-registry*)
        (asdf:make-build :cl-ppcre :type :static-library
                         :move-here (pathname (concatenate 'string (string-right-trim "/" output) "/"))
                         :init-name "init_lib_CL_PPCRE"))
    (error (c) (fail "cl-ppcre build failed: ~a" c)))
  (ext:quit 0))
