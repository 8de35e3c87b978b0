;;;; Building strings out of nested lists.

(in-package "MIVO")

(defun cat (&rest values)
  "Convert any argument into a string, flatten nested lists and return the
concatenation of all strings."
  (format nil "~{~a~}" (flatten values)))

(defun mapcat (funct list)
  "Apply funct to every member of list, convert the result to a string
and return the concatenation of results as a string."
  (check-type list list)
  (format nil "~{~a~}" (flatten (mapcar funct list))))

(defun echo (&rest values)
  "Flat lists, convert elements to strings, concatenate strings
and output everything to *standard-output*."
  (let ((text (apply #'cat values)))
    (write-string text)
    text))

(defmacro strcat (&rest forms)
  "A macro shortcut to concatenate strings."
  `(concatenate 'string ,@forms))
