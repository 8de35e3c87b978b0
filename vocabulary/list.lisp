;;;; Taking lists apart.

(in-package "MIVO")

(defun flatten (x)
  "Return the flattened version of a list."
  (let ((result '()))
    (labels ((walk (item)
               (cond ((null item))
                     ((atom item) (push item result))
                     ((and (eq (car item) 'quote) (listp (cdr item)) (null (cddr item)))
                      (push item result))
                     (t (loop for rest = item then (cdr rest)
                              while rest
                              do (if (consp rest)
                                     (walk (car rest))
                                     (error 'type-error :datum rest :expected-type 'list)))))))
      (walk x))
    (nreverse result)))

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
