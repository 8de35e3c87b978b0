;;;; Template helpers: template variables and elements written as lists.

(in-package "MIVO")

(defmacro tvar (vars &body body)
  "Bind the variables of VARS, a plain list of names and values, in order (each
value sees the names before it) as special variables, and return the values
of BODY.  Files included in BODY see them: the way a page hands values to
its layout.
  (tvar (a 1 b (+ a 1)) (list a b)) => (1 2)"
  `(let* ,(pair-elements vars)
     (declare (special ,@(odd-elements vars)))
     ,@body))

(defmacro lvar (vars &body body)
  "Bind the variables of VARS, a plain list of names and values, in order as
LET* does, and return the values of BODY.  The variables are lexical: files
included in BODY do not see them.
  (lvar (a 1 b (+ a 1)) (list a b)) => (1 2)"
  `(let* ,(pair-elements vars)
     ,@body))

(defun attribute-tail (elem)
  ;; The part of ELEM from its first content item on.
  (loop for tail = (cdr elem) then (cddr tail)
        while (and (consp tail) (car tail) (symbolp (car tail)))
        finally (return tail)))

(defun attr-val (elem attr)
  "Return the value of the attribute ATTR (a keyword) of ELEM, an element
written as a list (its name, attributes, then content), or NIL when it has
none.
  (attr-val '(a :href \"index.html\" \"Home\") :href) => \"index.html\""
  (check-type elem list)
  (loop for tail = (cdr elem) then (cddr tail)
        while (and (consp tail) (car tail) (symbolp (car tail)))
        when (eq (car tail) attr) return (cadr tail)))

(defun cont-list (elem)
  "Return the content of ELEM, an element written as a list, that is what
follows its attributes, or NIL.
  (cont-list '(a :href \"index.html\" \"Home\")) => (\"Home\")"
  (check-type elem list)
  (attribute-tail elem))
