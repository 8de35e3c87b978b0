;;;; Taking lists apart.

(in-package "MIVO")

(defun flatten (x)
  "Return a new list of the atoms of X in order, the items of nested lists
spliced in at any depth and NIL left out; a quoted form ('x) stays whole.
An atom gives a list of itself.  Element functions flatten their arguments
this way.
  (flatten '(1 (2 (3 nil)) \"a\")) => (1 2 3 \"a\")"
  ;; The items of X at any depth in order, NIL left out; a quoted form (QUOTE
  ;; and at most one more item) stays one item; a dotted list is a type error.
  ;; The element renderer flattens by the same native.
  (%flatten x))

(defun proper-list-p (object)
  ;; Whether OBJECT is a list of one element or more, neither dotted nor
  ;; circular.
  (and (consp object) (ignore-errors (list-length object))))

(defun every-other (list start)
  ;; Elements at START, START+2, ... of LIST, NIL elements left out.
  (check-type list list)
  (loop for tail = (nthcdr start list) then (cddr tail)
        while tail
        do (unless (listp (cdr tail))
             (error 'type-error :datum list :expected-type 'list))
        when (car tail) collect (car tail)))

(defun even-elements (list)
  "Return a new list of the 2nd, 4th, ... elements of LIST, leaving out those
that are NIL: the values of a plain list of names and values.
  (even-elements '(:a 1 :b nil :c 3)) => (1 3)"
  (every-other list 1))

(defun odd-elements (list)
  "Return a new list of the 1st, 3rd, ... elements of LIST, leaving out those
that are NIL: the names of a plain list of names and values.
  (odd-elements '(:a 1 :b 2)) => (:A :B)"
  (every-other list 0))

(defun pair-elements (list)
  "Return a new list of LIST's elements in pairs, each a list of two: the 1st
with the 2nd, the 3rd with the 4th, ...; a last element alone is paired with
NIL.  Pairs are not made recursively.
  (pair-elements '(a 1 b 2 c)) => ((A 1) (B 2) (C NIL))"
  (check-type list list)
  (loop for tail = list then (cddr tail)
        while tail
        do (unless (and (consp tail) (listp (cdr tail)))
             (error 'type-error :datum list :expected-type 'list))
        collect (list (car tail) (cadr tail))))
