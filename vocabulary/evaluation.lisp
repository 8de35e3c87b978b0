;;;; Page evaluation and includes: reading a page source's forms, evaluating
;;;; them, keeping the place of a failure, and the dependency map of includes.

(in-package "MIVO")

;;; Evaluation

;;; EVAL compiles every top-level form to bytecode first, which for a page's
;;; one big tree of element calls costs about as much as reading it.  Most of
;;; such a tree is calls of global functions on literals and on other calls;
;;; the native %EVALUATE evaluates those directly, as EVAL would (arguments
;;; from left to right, then the function applied to them), and hands every
;;; other form (special forms, macros, variables) to EVAL.

(defun evaluate (form)
  "Evaluate FORM in the null lexical environment, as EVAL does."
  (%evaluate form))

;;; Evaluation state

(defvar *lisp-dependencies* (make-hash-table :test 'equal)
  "The dependency map: the truename of each page source, to the truenames of
the files its last evaluation included, newest first.")

(defvar *lisp-mainfile*)
(setf (documentation '*lisp-mainfile* 'variable)
      "The truename of the page source being built; unbound outside a build.")

(defvar *lisp-file*)
(setf (documentation '*lisp-file* 'variable)
      "The truename of the file being evaluated, the page source or one of its
includes; unbound until the first build.")

(defvar *page* nil
  "While a page is built, its own record, as PAGES makes records: read it
with PAGE-GET, PAGE-HREF, PAGE-SOURCE, PAGE-HTML and PAGE-CONTENT.  A
Markdown page's record reads its front matter, a Lisp page's its first
top-level PAGE-INFO form; a layout reads the page it renders.
  (page-get *page* :title) => \"Hello\"")

(defvar *include-chain* '()
  "Truenames of the files being evaluated, innermost first.  An include of
one of them would recurse without end.")

(define-condition include-cycle (error)
  ((chain :initarg :chain :reader include-cycle-chain))
  (:report (lambda (condition stream)
             (format stream "Include cycle: ~{~a~^ includes ~}"
                     (mapcar #'display-name (include-cycle-chain condition))))))

(defun read-source-text (truename)
  "Return the text of the file TRUENAME, read as UTF-8, its length, and the
file's write date and size as it was read."
  (multiple-value-bind (text failure missing date size) (%read-text-file (pathname-file-name truename))
    (declare (ignore missing))
    (unless text
      (error 'file-failure :pathname truename :message (%file-name-text failure)))
    (values text (length text) date size)))

(defvar *include-texts* (make-hash-table :test 'equal)
  "The texts of the files pages include, by truename: (date size inode changed text).")

(defconstant +include-texts-kept+ 64
  "How many included files' texts are kept; past that the table starts anew.")

(defun settled-p (changed)
  ;; Whether a file whose inode changed in the second CHANGED (of the Unix
  ;; epoch) did so a while ago: a change within the same tick of a coarse
  ;; clock would not show in its stamp.
  (< (+ changed 2208988800 2) (get-universal-time)))

(defun include-text (truename)
  "Return the text of the included file TRUENAME, as READ-SOURCE-TEXT does:
read again unless its write date, size, inode and change second are those it
was read at, and it had settled then (SETTLED-P).  A file written whole is a
new inode; one written in place has a new change second, also when its write
date is put back.  Every page of a site reads the same layouts and partials."
  (multiple-value-bind (kind date size inode changed) (%file-status (pathname-file-name truename))
    (destructuring-bind (&optional known-date known-size known-inode known-changed text)
        (gethash truename *include-texts*)
      (if (and (eq kind :file) text (eql known-date date) (eql known-size size) (eql known-inode inode)
               (eql known-changed changed))
          (values text (length text))
          (multiple-value-bind (text end) (read-source-text truename)
            ;; Stamped before the read: a change meanwhile reads it again.
            (when (and (eq kind :file) (settled-p changed))
              (when (>= (hash-table-count *include-texts*) +include-texts-kept+)
                (clrhash *include-texts*))
              (setf (gethash truename *include-texts*) (list date size inode changed text)))
            (values text end))))))

(defvar *last-page-text* nil
  "The page source last evaluated, as it was read: (truename (date . size)
text).  Its build looks for its page-info in that text.")

(defun evaluated-text (truename)
  ;; The text of TRUENAME for EVALUATE-FILE, and its length.
  (if (equal truename *lisp-mainfile*)
      (multiple-value-bind (text end date size) (read-source-text truename)
        (setf *last-page-text* (list truename (cons date size) text))
        (values text end))
      (include-text truename)))

;;; Where a failure happened.  The evaluation keeps its place cheaply: the
;;; file, the number of its top-level form and (in the native evaluator) the
;;; argument numbers down to the form being evaluated; each include keeps
;;; the place of its INC.  A condition that leaves the page's own handlers is
;;; noted with a copy of that place, and only a report of the failure reads
;;; the file again to turn the place into a line and column.

(defvar *evaluated-file* nil
  "Truename of the file whose forms are being evaluated.")

(defvar *form-number* 0
  "Number (from 0) of the top-level form of *EVALUATED-FILE* being read or
evaluated.")

(defvar *form-start* 0
  "Offset in *EVALUATED-FILE*'s text where the reading of the current
top-level form began: after the previous form, before blanks and comments.")

(defvar *includers* '()
  "The places of the INC calls that lead to *EVALUATED-FILE*, innermost
first, as SOURCE-PLACEs.")

(defstruct (source-place (:constructor make-source-place (file form-number steps package readtable)))
  "A form of a source file, by its top-level form number and the argument
numbers down to it, with the package and readtable to read the file with."
  file form-number steps package readtable)

(defun current-source-place ()
  (make-source-place *evaluated-file* *form-number* (%evaluation-place) *package* *readtable*))

(defvar *noted-failure* nil
  "The last condition that left a page's own handlers, and the list of the
places of the evaluation at its signal: the form being evaluated, then the
INC calls around it, innermost first.")

(defun note-failure (condition)
  (setf *noted-failure*
        (cons condition
              (if *evaluated-file*
                  (cons (current-source-place) *includers*)
                  ;; Before the page's first form: the page, with no position.
                  (list (make-source-place *lisp-mainfile* nil '() *package* *readtable*))))))

(defmacro with-failures-noted-before-the-debugger (&body body)
  "Evaluate BODY, noting a condition that it gives to the debugger without
signalling it (BREAK, INVOKE-DEBUGGER) as a signalled one is, then passing
it on to the debugger hook in effect around BODY."
  (let ((outer (gensym "OUTER")))
    `(let* ((,outer ext:*invoke-debugger-hook*)
            (ext:*invoke-debugger-hook* (lambda (condition hook)
                                          (declare (ignore hook))
                                          (note-failure condition)
                                          (when ,outer (funcall ,outer condition ,outer)))))
       ,@body)))

(defun noted-places (condition)
  "Return the places noted for CONDITION: the failing form's first, then those
of the INC calls that led to its file; NIL when CONDITION was not noted."
  (let ((noted *noted-failure*))
    (and noted (eq (car noted) condition) (cdr noted))))

;;; Reading failures name the file, the line and column where the reader
;;; stopped and where the unfinished form began.

(define-condition source-read-failure ()
  ((pathname :initarg :pathname :reader source-read-failure-pathname)
   (message :initarg :message :reader source-read-failure-message)
   (stop :initarg :stop :reader source-read-failure-stop)
   (start :initarg :start :reader source-read-failure-start)
   (text :initarg :text :reader source-read-failure-text)))

(defun report-source-read-failure (condition stream)
  (let ((text (source-read-failure-text condition))
        (name (display-name (source-read-failure-pathname condition))))
    (destructuring-bind (line column) (line-and-column text (source-read-failure-stop condition))
      (if (typep condition 'end-of-file)
          (destructuring-bind (start-line start-column)
              (line-and-column text (source-read-failure-start condition))
            (format stream "Unexpected end of file in ~a, line ~d, column ~d: the form that began ~
                            at line ~d, column ~d is not finished."
                    name line column start-line start-column))
          (format stream "Reader error in file ~a, line ~d, column ~d:~%~a"
                  name line column (source-read-failure-message condition))))))

(define-condition source-end-of-file (source-read-failure end-of-file) ()
  (:report report-source-read-failure))

(define-condition source-reader-error (source-read-failure reader-error) ()
  (:report report-source-read-failure))

(defun line-and-column (text offset)
  "Return the line and column (both from 1) of the character at OFFSET in TEXT."
  (let ((line-start (let ((newline (position #\Newline text :end offset :from-end t)))
                      (if newline (1+ newline) 0))))
    (list (1+ (count #\Newline text :end offset)) (1+ (- offset line-start)))))

(defun blank-char-p (char)
  "Whether CHAR is whitespace to the reader's standard syntax: an ASCII blank
or the byte order mark, which may begin a source.  The C++ side's copy of
this rule is is_lisp_whitespace in src/base/text.hpp."
  (member char '(#\Space #\Tab #\Newline #\Return #\Page #.(code-char #xFEFF))))

(defun form-start (text offset)
  "Return the offset of the first character at or after OFFSET in TEXT that
is neither blank nor in a comment."
  (let ((end (length text)))
    (loop
      (loop while (and (< offset end) (blank-char-p (char text offset)))
            do (incf offset))
      (cond ((>= offset end) (return end))
            ((char= (char text offset) #\;)
             (setf offset (or (position #\Newline text :start offset) end)))
            ((and (< (1+ offset) end) (char= (char text offset) #\#) (char= (char text (1+ offset)) #\|))
             (setf offset (block-comment-end text (+ offset 2))))
            (t (return offset))))))

(defun block-comment-end (text offset)
  ;; The offset after the |# that closes a #| comment opened before OFFSET.
  (let ((depth 1) (end (length text)))
    (loop while (and (plusp depth) (< (1+ offset) end))
          do (let ((pair (subseq text offset (+ offset 2))))
               (cond ((string= pair "|#") (decf depth) (incf offset 2))
                     ((string= pair "#|") (incf depth) (incf offset 2))
                     (t (incf offset)))))
    (if (plusp depth) end offset)))

(defun signal-read-failure (condition in text truename)
  ;; CONDITION, signalled while reading a top-level form from IN, again as a
  ;; failure that names the file.  The message drops the stream from the
  ;; reader's own report, which names a string stream.
  (let* ((eof (typep condition 'end-of-file))
         (position (file-position in))
         (stop (if (or eof (zerop position)) position (1- position)))
         (message (if eof "The file ends inside a form." (reader-message condition))))
    (error (if eof 'source-end-of-file 'source-reader-error)
           :stream in :pathname truename :text text :message message :stop stop
           :start (form-start text *form-start*))))

(defun reader-message (condition)
  ;; ECL's reader errors report "Reader error in file STREAM, position N:"
  ;; and the message on a line of its own.
  (let* ((report (princ-to-string condition))
         (newline (position #\Newline report)))
    (if (and newline (search "Reader error" report :end2 newline))
        (subseq report (1+ newline))
        report)))

(defun note-redefinition (form text truename)
  ;; A warning on the console for a top-level DEFUN, DEFMACRO or DEF-ELEM of
  ;; a name that MIVO exports: the page language changes for every page
  ;; built after this one.
  (let ((name (and (consp form) (consp (cdr form))
                   (case (car form)
                     ((defun defmacro) (second form))
                     (def-elem (getf (cddr form) :fun (second form)))))))
    (when (and name (symbolp name)
               (eq (nth-value 1 (find-symbol (symbol-name name) "MIVO")) :external)
               (eq (symbol-package name) (find-package "MIVO"))
               (fboundp name))
      (destructuring-bind (line column) (line-and-column text (form-start text *form-start*))
        (format *error-output* "~&mivo: ~a:~d:~d: warning: redefines ~a, ~a of MIVO; pages built ~
                                after this one see the new definition.~%"
                (root-relative-name truename) line column name
                (if (macro-function name) "a macro" "a function"))
        (finish-output *error-output*)))))

(defun root-relative-file-name (truename)
  "Return the file name (byte form) of TRUENAME relative to the document root."
  (let ((root (and (boundp '*document-root*) (symbol-value '*document-root*))))
    (if (pathnamep root) (enough-namestring truename root) (pathname-file-name truename))))

(defun root-relative-name (truename)
  "Return the name of TRUENAME relative to the document root, as text."
  (display-name (root-relative-file-name truename)))

(defun read-source-form (in text end eof)
  "Read the next form of IN, a stream over TEXT up to END, as READ does (EOF
at the end): a plain form natively, any other with READ."
  (multiple-value-bind (form next) (%read-plain-form text (file-position in) end eof)
    (cond (next (file-position in next) form)
          (t (check-nesting in text end)
             (read in nil eof)))))

(defun check-nesting (in text end)
  "Signal an error, with IN just past the place, when the form at IN's
position in TEXT (up to END) is nested deeper than READ can read."
  (multiple-value-bind (offset limit) (%nesting-beyond-limit text (file-position in) end)
    (when offset
      (file-position in (1+ offset))
      (error "The form is nested more than ~d levels deep." limit))))

(defun evaluate-file (truename)
  "Read and evaluate the forms of the file TRUENAME one after another, as LOAD
does for a source file, and return what they print as a string."
  (multiple-value-bind (text end) (evaluated-text truename)
    (with-output-to-string (*standard-output*)
      (let ((*package* *package*)
            (*readtable* *readtable*)
            (*load-pathname* truename)
            (*load-truename* truename)
            (*evaluated-file* truename)
            (*form-number* 0)
            (*form-start* 0)
            (eof '#:eof)
            (reading nil))
        (with-input-from-string (in text :end end)
          (handler-bind ((error (lambda (condition)
                                  (when reading
                                    (setf reading nil)
                                    (signal-read-failure condition in text truename)))))
            (loop for number from 0
                  for form = (progn (setf *form-number* number
                                          *form-start* (file-position in)
                                          reading t)
                                    (read-source-form in text end eof))
                  until (eq form eof)
                  do (setf reading nil)
                     (when (and (consp form) (member (car form) '(defun defmacro def-elem)))
                       (note-redefinition form text truename))
                     (evaluate form))))))))

(defun record-include (truename)
  (let ((mainfile *lisp-mainfile*))
    (unless (equal truename mainfile)
      (let ((includes (gethash mainfile *lisp-dependencies*)))
        (unless (member truename includes :test #'equal)
          (setf (gethash mainfile *lisp-dependencies*) (cons truename includes)))))))

(defun include-truename (truename)
  ;; INC of a file whose truename is known.
  (let ((includer *lisp-file*)
        (place (and *evaluated-file* (current-source-place))))
    (when (member truename *include-chain* :test #'equal)
      (error 'include-cycle :chain (reverse (cons truename *include-chain*))))
    (setf *lisp-file* truename)
    (record-include truename)
    (let ((text (let ((*default-pathname-defaults* (directory-pathname truename))
                      (*include-chain* (cons truename *include-chain*))
                      (*includers* (if place (cons place *includers*) *includers*)))
                  ;; Also when the include fails: the includer may go on.
                  (unwind-protect (evaluate-file truename)
                    (when place (%restore-evaluation-place (source-place-steps place)))))))
      (setf *lisp-file* includer)
      text)))

(defun located-for-page (name)
  ;; What LOCATED finds of NAME, or else inside the layouts directory: its
  ;; layouts include and read the files beside them, as pages do theirs.
  (multiple-value-bind (truename kind) (located name)
    (let ((layouts (and (not kind) (boundp '*layouts-truename*) (symbol-value '*layouts-truename*))))
      (if layouts
          (multiple-value-bind (kind found) (%locate name (pathname-file-name layouts))
            (and kind (values (known-pathname found) kind)))
          (values truename kind)))))

(defun existing-file (name &optional (path name))
  "Return the truename of the file NAME (byte form), which must exist inside
the document root or the layouts directory; a file error for PATH, the name
as given, otherwise."
  (multiple-value-bind (truename kind) (located-for-page name)
    (unless (eq kind :file)
      (error 'file-failure
             :pathname path
             :message (format nil "Cannot open ~a: ~a" (%file-name-text name)
                              (cond (kind "it is not a regular file")
                                    ((root-file-name) "no such file inside the document root")
                                    (t "no such file")))))
    truename))

(defun source-truename (file)
  ;; The truename of FILE, a page source or include named by page code.
  (existing-file (native-file-name file) file))

(defun inc (file)
  "Evaluate the Lisp file FILE as a page is evaluated, record it as an include
of the page being built (editing it rebuilds the page), and return what it
printed as a string.  A relative FILE is relative to the file that calls
INC.
  (inc \"parts/footer.lisp\") => \"<footer><p>Made with mivo.</p></footer>\""
  ;; The includer first: outside a build this signals unbound-variable
  ;; before the file system is asked.
  (symbol-value '*lisp-file*)
  (include-truename (source-truename file)))

(defparameter *page-io-variables*
  '(*print-array* *print-base* *print-case* *print-circle* *print-escape*
    *print-gensym* *print-length* *print-level* *print-lines* *print-miser-width*
    *print-pprint-dispatch* *print-pretty* *print-radix* *print-readably*
    *print-right-margin* *read-base* *read-default-float-format* *read-eval*
    *read-suppress*)
  "Printer and reader settings rebound around each page, as LOAD rebinds the
package and the readtable around each file: a page that assigns one changes
it for itself and its includes, not for the pages built after it.")

(defun evaluate-page (truename)
  "Evaluate the page source TRUENAME and return the text it prints, with its
entry in the dependency map made anew.  The page reads with a copy of the
readtable, so that a change to it (its case, a macro character) is the
page's own and its includes'."
  (let ((*lisp-mainfile* truename)
        (*include-chain* '())
        (*readtable* (copy-readtable *readtable*))
        (*page* (own-page-record truename)))
    (setf (gethash truename *lisp-dependencies*) '())
    (setf *lisp-file* truename)
    (progv *page-io-variables* (mapcar #'symbol-value *page-io-variables*)
      (handler-bind ((condition #'note-failure))
        (with-failures-noted-before-the-debugger
          (with-time-limit (page-text truename)))))))

(defun inc-first (file)
  (evaluate-page (source-truename file)))
