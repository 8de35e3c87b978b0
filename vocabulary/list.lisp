;;;; Taking lists apart.

(in-package "MIVO")

(defun flatten (x)
  "Return the flattened version of a list."
  ;; The items of X at any depth in order, NIL left out; a quoted form (QUOTE
  ;; and at most one more item) stays one item; a dotted list is a type error.
  ;; The element renderer flattens by the same native.
  (%flatten x))

(defun every-other (list start)
  ;; Elements at START, START+2, ... of LIST, NIL elements left out.
  (check-type list list)
  (loop for tail = (nthcdr start list) then (cddr tail)
        while tail
        do (unless (listp (cdr tail))
             (error 'type-error :datum list :expected-type 'list))
        when (car tail) collect (car tail)))

(defun even-elements (list)
  "Return the even elements of a list as another list."
  (every-other list 1))

(defun odd-elements (list)
  "Return the odd elements of a list as another list."
  (every-other list 0))

(defun pair-elements (list)
  "Pair elements of a list (but not recursively) and return the new list of
pairs."
  (check-type list list)
  (loop for tail = list then (cddr tail)
        while tail
        do (unless (and (consp tail) (listp (cdr tail)))
             (error 'type-error :datum list :expected-type 'list))
        collect (list (car tail) (cadr tail))))
