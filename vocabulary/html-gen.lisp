;;;; Page evaluation and includes, element rendering and escaping, and the
;;;; element functions.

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

(defvar *include-chain* '()
  "Truenames of the files being evaluated, innermost first.  An include of
one of them would recurse without end.")

(define-condition include-cycle (error)
  ((chain :initarg :chain :reader include-cycle-chain))
  (:report (lambda (condition stream)
             (format stream "Include cycle: ~{~a~^ includes ~}"
                     (mapcar #'display-name (include-cycle-chain condition))))))

(defun read-source-text (truename)
  "Return the text of the file TRUENAME, read as UTF-8, and its length."
  (multiple-value-bind (text failure) (%read-text-file (pathname-file-name truename))
    (unless text
      (error 'file-failure :pathname truename :message (%file-name-text failure)))
    (values text (length text))))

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

(defun form-start (text offset)
  "Return the offset of the first character at or after OFFSET in TEXT that
is neither blank nor in a comment."
  (let ((end (length text)))
    (loop
      (loop while (and (< offset end) (member (char text offset) '(#\Space #\Tab #\Newline #\Return #\Page)))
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

(defun root-relative-name (truename)
  "Return the name of TRUENAME relative to the document root, as text."
  (let ((root (and (boundp '*document-root*) (symbol-value '*document-root*))))
    (display-name (if (pathnamep root) (enough-namestring truename root) truename))))

(defun evaluate-file (truename)
  "Read and evaluate the forms of the file TRUENAME one after another, as LOAD
does for a source file, and return what they print as a string."
  (multiple-value-bind (text end) (read-source-text truename)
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
                                    (read in nil eof))
                  until (eq form eof)
                  do (setf reading nil)
                     (when (and (consp form) (member (car form) '(defun defmacro def-elem)))
                       (note-redefinition form text truename))
                     (evaluate form))))))))

;;; The build time limit.  With *BUILD-TIME-LIMIT* set (seconds) in conf.lisp,
;;; a page whose evaluation takes longer fails with BUILD-TIME-LIMIT-EXCEEDED.
;;; A watchdog thread of the C++ side interrupts this thread at the deadline;
;;; the interrupt acts only while *TIME-LIMITED-EVALUATION* is bound true.
;;; The failure reaches the server's containment of the request (a 500 and
;;; a console report), not the build's own.

(defvar *time-limited-evaluation* nil
  "True while a page is evaluated under the build time limit: the only time
the watchdog's interrupt acts.")

;;; The condition is no ERROR, so that IGNORE-ERRORS in a page does not
;;; swallow it, and the watchdog interrupts again each second until the
;;; evaluation has ended, also inside cleanup forms.

(define-condition build-time-limit-exceeded (serious-condition)
  ((seconds :initarg :seconds :reader build-time-limit-seconds))
  (:report (lambda (condition stream)
             (format stream "The page took longer than the build time limit of ~a seconds ~
                             (*build-time-limit* in conf.lisp)."
                     (build-time-limit-seconds condition)))))

(defun build-time-limit ()
  (let ((limit (and (boundp '*build-time-limit*) (symbol-value '*build-time-limit*))))
    (and (realp limit) (plusp limit) limit)))

(defun time-limit-interrupt ()
  (when *time-limited-evaluation*
    (error 'build-time-limit-exceeded :seconds (build-time-limit))))

(defmacro with-time-limit (&body body)
  (let ((limit (gensym "LIMIT")))
   `(let ((,limit (build-time-limit)))
     (if (or (null ,limit) *time-limited-evaluation*)
         (progn ,@body)
         (let ((*time-limited-evaluation* t))
           (%arm-time-limit ,limit)
           (unwind-protect (progn ,@body)
             (setf *time-limited-evaluation* nil)
             (%disarm-time-limit)))))))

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
    (let ((text (let ((*default-pathname-defaults*
                        (make-pathname :name nil :type nil :version nil
                                       :defaults truename))
                      (*include-chain* (cons truename *include-chain*))
                      (*includers* (if place (cons place *includers*) *includers*)))
                  ;; Also when the include fails: the includer may go on.
                  (unwind-protect (evaluate-file truename)
                    (when place (%restore-evaluation-place (source-place-steps place)))))))
      (setf *lisp-file* includer)
      text)))

(defun existing-file (name &optional (path name))
  "Return the truename of the file NAME (byte form), which must exist inside
the document root; a file error for PATH, the name as given, otherwise."
  (multiple-value-bind (truename kind) (located name)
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
  "Include an external Lisp file and add it to the dynamic, auto-generated
dependency list for current *lisp-mainfile*. Return whatever the included file
prints as a string."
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
        (*readtable* (copy-readtable *readtable*)))
    (setf (gethash truename *lisp-dependencies*) '())
    (setf *lisp-file* truename)
    (progv *page-io-variables* (mapcar #'symbol-value *page-io-variables*)
      (handler-bind ((condition #'note-failure))
        (with-time-limit (include-truename truename))))))

(defun inc-first (file)
  (evaluate-page (source-truename file)))



;;; Rendering.  CLOSED-ELEM and VOID-ELEM hand the work to a native renderer
;;; that builds each element's string in one allocation; ATTRIBS-CONTENT and
;;; ATTRIBS give the part after the tag by the same rules, from the same
;;; renderer.

(defun attribs-content (list)
  "Convert a tag's argument list into a proper HTML attribute string and
content. Return this string. For empty attribute lists, a > sign is returned."
  ;; Each name (a symbol) lower-cased, followed by its value; a last name
  ;; without one gets NIL; then ">" and the content items, each as ~a prints it.
  (%render-attributes list nil))

(defun attribs (list)
  "Convert an attribute list into a proper HTML attribute string.
Return this string, except that empty attribute lists are returned as nil."
  ;; Every item a name lower-cased, followed by its value; a last name
  ;; without one gets an empty value.
  (when list
    (%render-attributes list t)))

;; Inline, so that the element functions call the renderer directly.
(declaim (inline closed-elem void-elem))

(defun closed-elem (tag args)
  (%render-element tag args nil))

(defun void-elem (tag args)
  (%render-element tag args t))

;;; Escaping.  Each replaces single characters by fixed texts, left to right,
;;; "&" before the others so that inserted entities are not escaped again;
;;; a native does it in one pass.

(defun escape-content (text)
  (when text
    (check-type text string)
    (%escape-content text)))

(defun cont (&rest strings)
  "Escape and catenate one or more content strings. It should always be used
unless you are sure the strings do not contain < or > signs."
  (if (and strings (null (cdr strings)))
      (or (escape-content (car strings)) "")
      (mapcat #'escape-content strings)))

(defun attr (string)
  "Escape an attribute string. It should always be used unless you are sure
the string does not contain any double quote character or the attribute is a
URI or URL."
  (when string
    (check-type string string)
    (%escape-attribute string)))

;;; Element definitions

(defmacro def-elem (name &key fun desc void newline)
  "Define the element function FUN (by default NAME) that renders the element
NAME: closed, or self-closed when VOID is true, with DESC as its documentation
and line feeds BEFORE, AFTER or BOTH around it as NEWLINE says."
  (let* ((doctype (if (eq name 'html) (format nil "~&<!DOCTYPE html>~C" #\Newline) ""))
         (prefix (if (member newline '(before both))
                     (concatenate 'string doctype (string #\Newline))
                     doctype))
         (suffix (when (member newline '(after both)) (string #\Newline)))
         (args (gensym "ARGS"))
         (call `(,(if void 'void-elem 'closed-elem) ',name ,args)))
    `(defun ,(or fun name) (&rest ,args)
       ,@(when desc (list desc))
       ,(if (or (plusp (length prefix)) suffix)
            ;; As STRCAT of the prefix, the element and the suffix, joined
            ;; in one allocation instead of CONCATENATE's element by element.
            `(%cat (list ,@(when (plusp (length prefix)) (list prefix))
                         ,call
                         ,@(when suffix (list suffix))))
            call))))

(def-elem a :desc "Define a hyperlink.")
(def-elem abbr :desc "Define an abbreviation.")
(def-elem address :desc "Define contact information for the author/owner of a document/article. Actually named address in HTML")
(def-elem area :void t :desc "Define an area inside an image-map.")
(def-elem article :desc "Define an article.")
(def-elem aside :desc "Define content aside from the page content.")
(def-elem audio :desc "Define sound content.")
(def-elem b :desc "Define bold text.")
(def-elem base :void t :desc "Specify the base URL/target for all relative URLs in a document.")
(def-elem bdi :desc "Isolate a part of text that might be formatted in a different direction from other text outside it.")
(def-elem bdo :desc "Override the current text direction.")
(def-elem blockquote :desc "Define a section that is quoted from another source.")
(def-elem body :desc "Define the document's body.")
(def-elem br :void t :desc "Define a single line break.")
(def-elem button :desc "Define a clickable button.")
(def-elem canvas :desc "Use to draw graphics, on the fly, via scripting (usually JavaScript).")
(def-elem caption :desc "Define a table caption.")
(def-elem cite :desc "Define the title of a work.")
(def-elem code :desc "Define a piece of computer code.")
(def-elem col :void t :desc "Specify column properties for each column within a <colgroup> element.")
(def-elem colgroup :desc "Specify a group of one or more columns in a table for formatting.")
(def-elem command :void t :desc "Define a command button that a user can invoke.")
(def-elem datalist :desc "Specify a list of pre-defined options for input controls.")
(def-elem dd :desc "Define a description of an item in a definition list.")
(def-elem del :desc "Define a text that has been deleted from a document.")
(def-elem details :desc "Define additional details that the user can view or hide.")
(def-elem dfn :desc "Define a definition term.")
(def-elem div :desc "Define a section in a document.")
(def-elem dl :desc "Define a definition list.")
(def-elem dt :desc "Define a term (an item) in a definition list.")
(def-elem em :desc "Define emphasized text.")
(def-elem embed :void t :desc "Define a container for an external application or interactive content (a plug-in).")
(def-elem fieldset :desc "Group related elements in a form.")
(def-elem figcaption :desc "Define a caption for a <figure> element.")
(def-elem figure :desc "Specify self-contained content.")
(def-elem footer :desc "Define a footer for a document or section.")
(def-elem form :desc "Define an HTML form for user input.")
(def-elem h1 :desc "Define HTML level 1 headings.")
(def-elem h2 :desc "Define HTML level 2 headings.")
(def-elem h3 :desc "Define HTML level 3 headings.")
(def-elem h4 :desc "Define HTML level 4 headings.")
(def-elem h5 :desc "Define HTML level 5 headings.")
(def-elem h6 :desc "Define HTML level 6 headings.")
(def-elem head :desc "Define information about the document.")
(def-elem header :desc "Define a header for a document or section.")
(def-elem hgroup :desc "Group heading (<h1> to <h6>) elements.")
(def-elem hr :void t :desc " Define a thematic change in the content.")
(def-elem html :desc "Define the root of an HTML document.")
(def-elem i :desc "Define a part of text in an alternate voice or mood.")
(def-elem iframe :desc "Define an inline frame.")
(def-elem img :void t :desc "Define an image.")
(def-elem input :void t :desc "Define an input control.")
(def-elem ins :desc "Define a text that has been inserted into a document.")
(def-elem kbd :desc "Define keyboard input.")
(def-elem keygen :void t :desc "Define a key-pair generator field (for forms).")
(def-elem label :desc "Define a label for an input element.")
(def-elem legend :desc "Define a caption for a <fieldset>, <figure>, or <details> element.")
(def-elem li :desc "Define a list item.")
(def-elem link :void t :desc "Define the relationship between a document and an external resource (most used to link to style sheets).")
(def-elem map :fun imgmap :desc "Define a client-side image-map. Actually named map in HTML.")
(def-elem mark :desc "Define marked/highlighted text.")
(def-elem menu :desc "Define a list/menu of commands.")
(def-elem meta :void t :desc "Define metadata about an HTML document.")
(def-elem meter :desc "Define a scalar measurement within a known range (a gauge).")
(def-elem nav :desc "Define navigation links.")
(def-elem noscript :desc "Define an alternate content for users that do not support client-side scripts.")
(def-elem object :desc "Define an embedded object.")
(def-elem ol :desc "Define an ordered list.")
(def-elem optgroup :desc "Define a group of related options in a drop-down list.")
(def-elem option :desc "Define an option in a drop-down list.")
(def-elem output :desc "Define the result of a calculation.")
(def-elem p :desc "Define a paragraph.")
(def-elem param :void t :desc "Define a parameter for an object.")
(def-elem pre :desc "Define preformatted text.")
(def-elem progress :desc "Represent the progress of a task.")
(def-elem q :desc "Define a short quotation.")
(def-elem rp :desc "Define what to show in browsers that do not support ruby annotations.")
(def-elem rt :desc "Define an explanation/pronunciation of characters (for East Asian typography).")
(def-elem ruby :desc "Define a ruby annotation (for East Asian typography).")
(def-elem s :desc "Define text that is no longer correct.")
(def-elem samp :desc "Define sample output from a computer program.")
(def-elem script :desc "Define a client-side script.")
(def-elem section :desc "Define a section in a document.")
(def-elem select :desc "Define a drop-down list.")
(def-elem small :desc "Define smaller text.")
(def-elem source :void t :desc "Define multiple media resources for media elements (<video> and <audio>).")
(def-elem span :desc "Define a section in a document.")
(def-elem strong :desc "Define important text.")
(def-elem style :desc "Define style information for a document.")
(def-elem sub :desc "Define subscripted text.")
(def-elem summary :desc "Define a visible heading for a <details> element.")
(def-elem sup :desc "Define superscripted text.")
(def-elem table :desc "Define a table.")
(def-elem tbody :desc "Group the body content in a table.")
(def-elem td :desc "Define a cell in a table.")
(def-elem textarea :desc "Define a multiline input control (text area).")
(def-elem tfoot :desc "Group the footer content in a table.")
(def-elem th :desc "Define a header cell in a table.")
(def-elem thead :desc "Group the header content in a table.")
(def-elem time :fun datetime :desc "Define a date/time. Actually named time in HTML.")
(def-elem title :desc "Define a title for the document.")
(def-elem tr :desc "Define a row in a table.")
(def-elem track :void t :desc "Define text tracks for media elements (<video> and <audio>).")
(def-elem u :desc "Define underlined text.")
(def-elem ul :desc "Define an unordered list.")
(def-elem var :desc "Define a variable. Actually named var in HTML.")
(def-elem video :desc "Define a video or movie.")
(def-elem wbr :void t :desc "Define a possible line-break.")
