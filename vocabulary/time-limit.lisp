;;;; The build time limit.  With *BUILD-TIME-LIMIT* set (seconds) in conf.lisp or
;;;; by the command line, a page whose evaluation takes longer fails with
;;;; BUILD-TIME-LIMIT-EXCEEDED.
;;;; A watchdog thread of the C++ side interrupts this thread at the deadline;
;;;; the interrupt acts only while *TIME-LIMITED-EVALUATION* is bound true.
;;;; It is reported as any page failure is: a 500 and a console report on
;;;; request, a failure line in --build.

(in-package "MIVO")

(defvar *time-limited-evaluation* nil
  "True while a page is evaluated under the build time limit: the only time
the watchdog's interrupt acts.")

;;; The condition is no ERROR, so that IGNORE-ERRORS in a page does not
;;; swallow it, and the watchdog interrupts again each second until the
;;; evaluation has ended, also inside cleanup forms.

(defvar *build-time-limit-origin* "*build-time-limit* in conf.lisp"
  "What set the build time limit, as its failure report names it: conf.lisp,
or the command line when it replaced the limit.")

(define-condition build-time-limit-exceeded (serious-condition)
  ((seconds :initarg :seconds :reader build-time-limit-seconds))
  (:report (lambda (condition stream)
             (format stream "The page took longer than the build time limit of ~a second~:p (~a)."
                     (build-time-limit-seconds condition) *build-time-limit-origin*))))

(defun build-time-limit ()
  (let ((limit (and (boundp '*build-time-limit*) (symbol-value '*build-time-limit*))))
    (and (realp limit) (plusp limit) limit)))

(defun time-limit-interrupt ()
  (when *time-limited-evaluation*
    (error 'build-time-limit-exceeded :seconds (build-time-limit))))

(defmacro with-time-limit (&body body)
  (let ((limit (gensym "LIMIT")))
   `(let ((,limit (build-time-limit)))
     (if (or (null ,limit) *time-limited-evaluation*)
         (progn ,@body)
         (let ((*time-limited-evaluation* t))
           (%arm-time-limit ,limit)
           (unwind-protect (progn ,@body)
             (setf *time-limited-evaluation* nil)
             (%disarm-time-limit)))))))
