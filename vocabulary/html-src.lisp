;;;; Template variables and elements written as lists.

(in-package "MIVO")

(defmacro tvar (vars &body body)
  "Macro shortcut to define safe local dynamically scoped template variables,
using a plain list syntax, avoiding the further nest level of a let*."
  `(let* ,(pair-elements vars)
     (declare (special ,@(odd-elements vars)))
     ,@body))

(defmacro lvar (vars &body body)
  "Macro equivalent to let* for defining lexical (static) variables,
but using a plain list syntax, avoiding the further nest level of a let*."
  `(let* ,(pair-elements vars)
     ,@body))

(defun attribute-tail (elem)
  ;; The part of ELEM from its first content item on.
  (loop for tail = (cdr elem) then (cddr tail)
        while (and (consp tail) (car tail) (symbolp (car tail)))
        finally (return tail)))

(defun attr-val (elem attr)
  "Return the value of the attr attribute of element elem, or nil if not found. It assumes elem arguments are flattened."
  (check-type elem list)
  (loop for tail = (cdr elem) then (cddr tail)
        while (and (consp tail) (car tail) (symbolp (car tail)))
        when (eq (car tail) attr) return (cadr tail)))

(defun cont-list (elem)
  "Return the content of element elem as a list, or nil if void/empty. It assumes elem arguments are flattened."
  (check-type elem list)
  (attribute-tail elem))
