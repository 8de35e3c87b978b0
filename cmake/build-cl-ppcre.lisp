;;; Compiles CL-PPCRE from Debian's source tree into two static libraries:
;;;   cl-ppcre.a         (init_lib_CL_PPCRE) the package, its variables, its
;;;                      conditions and utilities, started with mivo;
;;;   cl-ppcre-engine.a  (init_lib_CL_PPCRE_ENGINE) the rest: parser, regex
;;;                      classes, matchers and the API, started the first
;;;                      time any of its functions or macros is used.
;;; The engine defines some 20 classes and 100 methods, and defining them is
;;; most of what starting CL-PPCRE costs; ECL cannot save an image with them
;;; made, so they are made only when a page or the server needs them.
;;; cl-ppcre.a ends with a file made here, autoload.lisp: for every function,
;;; macro and setf function that the engine defines, a stand-in that starts
;;; the engine and then calls the real definition, and the engine's exported
;;; variables with their values.
;;; Run as: ecl -norc -shell cmake/build-cl-ppcre.lisp SOURCE-DIR OUTPUT-DIR
(require 'asdf)
(require 'cmp)

(defun fail (fmt &rest args)
  (apply #'format *error-output* fmt args)
  (terpri *error-output*)
  (ext:quit 1))

(defun directory-pathname (text)
  (pathname (concatenate 'string (string-right-trim "/" text) "/")))

;; The files started with mivo: everything a page can name without calling
;; the engine (the package, its variables, its conditions).
(defparameter *started-at-once* '("packages" "specials" "util" "errors"))

(defun system-files ()
  "CL-PPCRE's source files in their load order."
  (mapcar #'asdf:component-pathname
          (asdf:component-children (asdf:find-system :cl-ppcre))))

(defun compile-and-load (source output-dir)
  "Compile SOURCE into an object in OUTPUT-DIR, load it, return the object."
  (let ((object (make-pathname :name (pathname-name source) :type "o" :defaults output-dir)))
    (multiple-value-bind (output warnings-p failure-p)
        (compile-file source :output-file object :system-p t)
      (declare (ignore warnings-p))
      (when (or (null output) failure-p)
        (fail "Compiling ~a failed." source)))
    ;; Later files need this one's macros and definitions while compiling.
    (load source :verbose nil)
    object))

(defun definitions ()
  "What the symbols of CL-PPCRE have defined: a list of (KIND NAME)."
  (let ((package (find-package "CL-PPCRE"))
        (found '()))
    (do-symbols (symbol package)
      (when (eq (symbol-package symbol) package)
        (cond ((macro-function symbol) (push (list :macro symbol) found))
              ((fboundp symbol) (push (list :function symbol) found)))
        (when (fboundp `(setf ,symbol)) (push (list :function `(setf ,symbol)) found))
        (when (and (boundp symbol)
                   (eq (nth-value 1 (find-symbol (symbol-name symbol) package)) :external))
          (push (list :variable symbol) found))))
    found))

(defun exported-variables ()
  "CL-PPCRE's exported variables with their values, as lists (NAME VALUE)."
  (let ((found '()))
    (do-external-symbols (symbol "CL-PPCRE")
      (when (boundp symbol)
        (let ((value (symbol-value symbol)))
          (unless (typep value '(or number character symbol string))
            (fail "CL-PPCRE's variable ~s has a value that cannot be written: ~s" symbol value))
          (push (list symbol value) found))))
    found))

(defun write-autoloads (file engine-definitions)
  (let ((functions '()) (macros '()) (variables '()))
    (loop for (kind name) in engine-definitions
          do (ecase kind
               (:function (push name functions))
               (:macro (push name macros))
               (:variable (push (list name (symbol-value name)) variables))))
    (with-open-file (out file :direction :output :if-exists :supersede)
      (with-standard-io-syntax
        (let ((*package* (find-package "CL-PPCRE")))
          (format out *autoload-template*
                  (mapcar (lambda (variable) (format nil "(defvar ~s '~s)" (first variable) (second variable)))
                          variables)
                  functions macros (exported-variables)))))))

;; The text of autoload.lisp: the engine's exported variables, the names of
;; its functions and macros, and every exported variable with its value once
;; CL-PPCRE has started.  Read in CL-PPCRE, so that the names here are its
;; internal symbols and none lands in CL-USER.
(defparameter *autoload-template* ";;;; Made by cmake/build-cl-ppcre.lisp: stand-ins that start CL-PPCRE's engine.
(in-package \"CL-PPCRE\")
(ffi:clines \"extern void init_lib_CL_PPCRE_ENGINE(cl_object);\")
~{~a~%~}
(let ((%started nil)
      (%functions '~s)
      (%macros '~s)
      (%defaults '~s))
  (flet ((%start-engine ()
           ;; Not while a time limit may interrupt the engine's definitions.
           (mp:without-interrupts
             (unless %started
               ;; The engine's own DEFGENERIC and DEFMACRO forms find the names free.
               (mapc #'fmakunbound %functions)
               (mapc #'fmakunbound %macros)
               ;; The engine makes scanners as it starts: with the settings it
               ;; would have had starting with the server, whatever the page
               ;; that first uses it has bound; the current package stays.
               (with-standard-io-syntax
                 (progv (mapcar #'first %defaults) (mapcar #'second %defaults)
                   (ffi:c-inline () () :void \"ecl_init_module(OBJNULL, init_lib_CL_PPCRE_ENGINE)\"
                                 :one-liner t)))
               (setf %started t)))))
    (dolist (%name %functions)
      (let ((%name %name))
        (setf (fdefinition %name)
              (lambda (&rest %arguments)
                (%start-engine)
                (apply (fdefinition %name) %arguments)))))
    (dolist (%name %macros)
      (let ((%name %name))
        (setf (macro-function %name)
              (lambda (%form %environment)
                (%start-engine)
                (funcall (macro-function %name) %form %environment)))))))
")

(defun build-library (library objects init-name)
  (unless (c:build-static-library library :lisp-files objects :init-name init-name)
    (fail "Building ~a failed." library)))

(let* ((args (ext:command-args))
       (tail (member "-shell" args :test #'string=))
       (source (third tail))
       (output (fourth tail)))
  (unless (and source output)
    (fail "usage: build-cl-ppcre.lisp SOURCE-DIR OUTPUT-DIR"))
  (let* ((output-dir (directory-pathname output))
         (object-dir (merge-pathnames "cl-ppcre/" output-dir))
         (*load-verbose* nil)
         (*compile-verbose* nil))
    (ensure-directories-exist object-dir)
    (push (directory-pathname source) asdf:*central-registry*)
    (let* ((files (system-files))
           (split (or (position (car (last *started-at-once*)) files
                                :key #'pathname-name :test #'string=)
                      (fail "CL-PPCRE has no file ~a." (car (last *started-at-once*)))))
           (base-files (subseq files 0 (1+ split)))
           (engine-files (subseq files (1+ split))))
      (unless (equal (mapcar #'pathname-name base-files) *started-at-once*)
        (fail "CL-PPCRE's first files are not ~a." *started-at-once*))
      (let* ((base-objects (mapcar (lambda (file) (compile-and-load file object-dir)) base-files))
             (base-definitions (definitions))
             (engine-objects (mapcar (lambda (file) (compile-and-load file object-dir)) engine-files))
             (engine-definitions (set-difference (definitions) base-definitions :test #'equal))
             (autoloads (make-pathname :name "autoload" :type "lisp" :defaults object-dir)))
        (write-autoloads autoloads engine-definitions)
        ;; Compiled, not loaded: here the real definitions stay.
        (multiple-value-bind (object warnings-p failure-p)
            (compile-file autoloads :output-file (make-pathname :type "o" :defaults autoloads) :system-p t)
          (declare (ignore warnings-p))
          (when (or (null object) failure-p) (fail "Compiling ~a failed." autoloads))
          (build-library (merge-pathnames "cl-ppcre.a" output-dir)
                         (append base-objects (list object)) "init_lib_CL_PPCRE"))
        (build-library (merge-pathnames "cl-ppcre-engine.a" output-dir)
                       engine-objects "init_lib_CL_PPCRE_ENGINE"))))
  (ext:quit 0))
