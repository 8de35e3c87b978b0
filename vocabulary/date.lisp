;;;; Names for the HTTP date.  GET-GMT-DATESTRING is a native of the C++ side,
;;;; which also holds the names.

(in-package "MIVO")

(defun define-date-names ()
  "Define +DAY-NAMES+ and +MONTH-NAMES+ as vectors of symbols from the names
that the C++ side writes HTTP dates with."
  (destructuring-bind (days months) (%date-names)
    (flet ((symbols (names)
             (map 'vector (lambda (name) (intern (string-upcase name) "MIVO")) names)))
      (eval `(defconstant +day-names+ ',(symbols days) "Short weekday names."))
      (eval `(defconstant +month-names+ ',(symbols months)
               "Abbreviations of the names of the months.")))))

;;; A native function has no lambda list of its own; GET-GMT-DATESTRING's is
;;; recorded for EXT:FUNCTION-LAMBDA-LIST, which the guide's reference reads.
(ext:annotate 'get-gmt-datestring :lambda-list nil '(&optional universal-time))
