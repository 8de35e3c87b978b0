;;;; Building strings out of nested lists.

(in-package "MIVO")

(defun cat (&rest values)
  "Convert any argument into a string, flatten nested lists and return the
concatenation of all strings."
  ;; The printed forms are those of ~a; a native joins them in one allocation.
  (%cat values))

(defun mapcat (funct list)
  "Apply funct to every member of list, convert the result to a string
and return the concatenation of results as a string."
  (check-type list list)
  (%cat (mapcar funct list)))

(defun echo (&rest values)
  "Flat lists, convert elements to strings, concatenate strings
and output everything to *standard-output*."
  (%write-text (%cat values) *standard-output*))

(defmacro strcat (&rest forms)
  "A macro shortcut to concatenate strings."
  `(concatenate 'string ,@forms))
