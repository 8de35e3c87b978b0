;;;; Where a page failed: the file, line and column of the form being
;;;; evaluated (or where the reader stopped), and the includes that led there.
;;;; The evaluation only keeps places (evaluation.lisp); this reads the file
;;;; again to turn them into positions, once per reported failure.

(in-package "MIVO")

(defstruct (source-position (:constructor make-source-position (file line column)))
  "A position in a source file: its truename, and line and column from 1."
  file line column)

(defstruct (failure-location (:constructor make-failure-location (at message form-start includes)))
  "Where a failure happened: the position AT, the MESSAGE to show there, for a
reading failure the position where the unfinished form began (else NIL), and
the position of each INC that led to the file, innermost first."
  at message form-start includes)

;;; Positions of forms, found by reading the text again as the evaluation
;;; read it: the forms before the place are read and skipped, then inside
;;; each list the elements before the one the place names.

(defvar *list-end* (make-symbol "LIST-END")
  "What READ gives, with a SOURCE-READTABLE, for the ) that ends a list.")

(defvar *read-nothing* (make-symbol "READ-NOTHING")
  "What READ gives, with a SOURCE-READTABLE, for #+ or #- that skips a form.")

(defun source-readtable (readtable)
  ;; READTABLE, with ) and the #+ or #- that skip a form read as markers, so
  ;; that a list's elements can be read one at a time, each with its offset.
  (let ((copy (copy-readtable readtable)))
    (set-macro-character #\) (lambda (stream char)
                               (declare (ignore stream char))
                               *list-end*)
                         nil copy)
    (dolist (sub-char '(#\+ #\-))
      (let ((original (get-dispatch-macro-character #\# sub-char copy)))
        (when original
          (set-dispatch-macro-character
           #\# sub-char
           (lambda (stream char argument)
             (let ((values (multiple-value-list (funcall original stream char argument))))
               (if values (first values) *read-nothing*)))
           copy))))
    copy))

(defmacro with-source-reader ((in text place) &body body)
  `(with-input-from-string (,in ,text)
     (let ((*readtable* (source-readtable (source-place-readtable ,place)))
           (*package* (source-place-package ,place))
           ;; Code in the text has run once already.
           (*read-eval* nil))
       ,@body)))

(defun list-at-p (text offset)
  (and (< offset (length text)) (char= (char text offset) #\()))

(defun next-element (in text)
  "Read the next form from IN, whose text is TEXT; return it (or *LIST-END*)
and the offset where it starts."
  (loop (let* ((start (form-start text (file-position in)))
               (element (read in)))
          (unless (eq element *read-nothing*)
            (return (values element start))))))

(defun element-at (in text list-offset index)
  "Return the offset and the form of element INDEX (from 0) of the list that
starts at LIST-OFFSET, or NIL when the list is shorter."
  (file-position in (1+ list-offset))
  (loop repeat index
        when (eq (next-element in text) *list-end*) do (return-from element-at nil))
  (multiple-value-bind (element start) (next-element in text)
    (unless (eq element *list-end*) (values start element))))

(defun place-offset (text place)
  "Return the offset in TEXT of the form at PLACE, and that form.  A form
that a reader macro made stands for all the forms inside it."
  (with-source-reader (in text place)
    (loop repeat (source-place-form-number place) do (next-element in text))
    (multiple-value-bind (form offset) (next-element in text)
      ;; Down as far as the text reads; the function name comes before
      ;; argument STEP.
      (dolist (step (source-place-steps place))
        (multiple-value-bind (start element)
            (and (consp form) (list-at-p text offset)
                 (ignore-errors (element-at in text offset (1+ step))))
          (unless start (return))
          (setf offset start form element)))
      (values offset form))))

(defun find-element (text place offset test)
  "Return the offset of the first form inside the list at OFFSET, depth
first and in the order of the text, for which TEST is true, or NIL."
  (with-source-reader (in text place)
    (labels ((walk (list-offset)
               (file-position in (1+ list-offset))
               (loop (multiple-value-bind (element start) (next-element in text)
                       (when (eq element *list-end*) (return))
                       (when (funcall test element) (return-from find-element start))
                       (when (and (consp element) (list-at-p text start))
                         (let ((after (file-position in)))
                           (walk start)
                           (file-position in after)))))))
      (walk offset)
      nil)))

(defun inc-call-p (form)
  (and (consp form) (symbolp (car form)) (string= (symbol-name (car form)) "INC")))

(defun failing-element-test (condition)
  ;; How to find the form that CONDITION is about inside a larger form that
  ;; EVAL evaluated whole: the variable or the call of the function it names.
  (typecase condition
    (unbound-variable (let ((name (cell-error-name condition)))
                        (lambda (form) (eq form name))))
    (undefined-function (let ((name (cell-error-name condition)))
                          (lambda (form) (and (consp form) (eq (car form) name)))))))

(defun narrowed-offset (text place test)
  ;; The offset of the form at PLACE, or of the form inside it that TEST
  ;; finds when it is no such form itself.
  (multiple-value-bind (offset form) (place-offset text place)
    (or (and test (consp form) (not (funcall test form)) (list-at-p text offset)
             (ignore-errors (find-element text place offset test)))
        offset)))

(defun place-position (place test)
  "Return the SOURCE-POSITION of the form at PLACE, narrowed by TEST, or the
file alone when its text no longer reads as it did."
  (let ((file (source-place-file place)))
    (or (and (source-place-form-number place)
             (ignore-errors
         (let* ((text (read-source-text file))
                (offset (narrowed-offset text place test)))
           (destructuring-bind (line column) (line-and-column text offset)
             (make-source-position file line column)))))
        (make-source-position file nil nil))))

(defun text-position (file text offset)
  (destructuring-bind (line column) (line-and-column text offset)
    (make-source-position file line column)))

(defun condition-message (condition)
  ;; The report on one line.
  (let ((report (handler-case (princ-to-string condition)
                  (error () (format nil "a condition of type ~s" (type-of condition))))))
    (substitute #\Space #\Newline (string-trim '(#\Space #\Newline) report))))

(defun data-failure-includes (condition places)
  ;; The positions that led to the file of CONDITION, a FRONT-MATTER-FAILURE:
  ;; the form that read it (unless that is the file itself, a Markdown page
  ;; read before its first form), then the INC calls, innermost first.
  (let ((file (front-matter-failure-pathname condition)))
    (loop for (place . nil) on places
          for first = t then nil
          unless (and first (equal (source-place-file place) file))
            collect (place-position place (if first nil #'inc-call-p)))))

(defun data-failure-location (condition places)
  ;; The FAILURE-LOCATION of a FRONT-MATTER-FAILURE: the position it names.
  (make-failure-location (make-source-position (front-matter-failure-pathname condition)
                                               (front-matter-failure-line condition)
                                               (front-matter-failure-column condition))
                         (condition-message (front-matter-failure-message condition))
                         nil (data-failure-includes condition places)))

(defun failure-location (condition)
  "Return the FAILURE-LOCATION of CONDITION, a failure of a page evaluation
or a FRONT-MATTER-FAILURE, or NIL when CONDITION is neither."
  (let ((places (noted-places condition)))
    (when (typep condition 'front-matter-failure)
      (return-from failure-location (data-failure-location condition places)))
    (when places
      (let ((includes (mapcar (lambda (place) (place-position place #'inc-call-p)) (rest places))))
        (if (typep condition 'source-read-failure)
            (let ((file (source-read-failure-pathname condition))
                  (text (source-read-failure-text condition)))
              (make-failure-location (text-position file text (source-read-failure-stop condition))
                                     (condition-message (source-read-failure-message condition))
                                     (text-position file text (source-read-failure-start condition))
                                     includes))
            (make-failure-location (place-position (first places) (failing-element-test condition))
                                   (condition-message condition) nil includes))))))

(defun failure-file (condition)
  "Return the truename of the file where the page failure CONDITION happened
(for a FRONT-MATTER-FAILURE, its file), or NIL when it is no page failure."
  (let ((places (noted-places condition)))
    (cond ((typep condition 'front-matter-failure) (front-matter-failure-pathname condition))
          ((null places) nil)
          ((typep condition 'source-read-failure) (source-read-failure-pathname condition))
          (t (source-place-file (first places))))))

;;; The location as text: one line with the position and the message, then
;;; where the unfinished form began and the includes, innermost first, with
;;; names relative to the document root.

(defun position-text (position name-text)
  (format nil "~a~@[:~d~]~@[:~d~]" (funcall name-text (source-position-file position))
          (source-position-line position) (source-position-column position)))

(defun location-text (location name-text)
  (with-output-to-string (out)
    (format out "mivo: ~a: ~a~%" (position-text (failure-location-at location) name-text)
            (failure-location-message location))
    (let ((start (failure-location-form-start location)))
      (when start (format out "  the form began at ~a~%" (position-text start name-text))))
    (dolist (include (failure-location-includes location))
      (format out "  included from ~a~%" (position-text include name-text)))))

(defun failure-location-block (condition &optional (name-text #'root-relative-name))
  "Return the location of the page failure CONDITION as lines of text, each
ended by a line feed: \"mivo: FILE:LINE:COLUMN: MESSAGE\", for a reading
failure \"  the form began at FILE:LINE:COLUMN\", and for each include that
led to FILE, innermost first, \"  included from FILE:LINE:COLUMN\".  Names
are relative to the document root, as NAME-TEXT gives each truename.  Return
NIL when CONDITION is no page failure."
  (let ((location (failure-location condition)))
    (and location (location-text location name-text))))

(defun report-failure-location (condition)
  "Write the location block of the page failure CONDITION to the console."
  (let ((block (failure-location-block condition)))
    (when block
      (fresh-line *error-output*)
      (write-string block *error-output*)
      (finish-output *error-output*))))

(defun failure-location-header (condition)
  "Return the value of the X-Mivo-Location header for the page failure
CONDITION: its location block, percent-encoded; NIL when it is no page
failure."
  (let ((block (failure-location-block condition)))
    (and block (percent-encoded block))))
