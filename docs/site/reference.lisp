;;;; The reference: every name that the package MIVO exports, with its
;;;; arguments and its documentation, read from the running mivo when this
;;;; page is built.  Nothing here is written by hand but the introduction;
;;;; after an upgrade of mivo, rebuild it (touch this file, or build with
;;;; --force) and it shows the new vocabulary.

(inc "parts/helpers.lisp")

;;; The groups are those of the export list in vocabulary/packages.lisp: a
;;; comment line there starts a group, and the strings after it name its
;;; symbols.  The guide lives in the repository beside vocabulary/, two
;;; directories up from this file.  Where that file cannot be read, or for a
;;; name exported elsewhere, the name is listed under "Other exported names".

(defparameter *package-source* "../../vocabulary/packages.lisp")

(defun source-lines (name)
  (let ((file (probe-file name)))
    (when file
      (with-open-file (in file :external-format :utf-8)
        (loop for line = (read-line in nil)
              while line
              collect line)))))

(defun quoted-names (line)
  ;; The strings of LINE, upper-case names as the export list writes them.
  (loop with start = 0
        for open = (position #\" line :start start)
        for close = (and open (position #\" line :start (1+ open)))
        while close
        collect (subseq line (1+ open) close)
        do (setf start (1+ close))))

(defun export-groups ()
  "Return a list of (heading symbol ...) in the order of the export list."
  (let ((groups '()) (in-exports nil))
    (dolist (line (source-lines *package-source*))
      (let ((text (string-trim " " line)))
        (cond ((search "(:export" text) (setf in-exports t))
              ((not in-exports))
              ((and (> (length text) 2) (string= ";;" text :end2 2))
               (push (list (string-trim "; " text)) groups))
              (groups
               (dolist (name (quoted-names text))
                 (multiple-value-bind (symbol status) (find-symbol name "MIVO")
                   (when (eq status :external)
                     (push symbol (cdr (first groups))))))))))
    (let* ((groups (mapcar (lambda (group) (cons (first group) (reverse (rest group))))
                           (reverse groups)))
           (listed (reduce #'append (mapcar #'rest groups)))
           (others '()))
      (do-external-symbols (symbol "MIVO")
        (unless (member symbol listed) (push symbol others)))
      (if others
          (append groups (list (cons "Other exported names"
                                     (sort others #'string< :key #'symbol-name))))
          groups))))

;;; What a name is, and its arguments.

(defun native-p (symbol)
  ;; A function of the C++ side: compiled, with no lambda list recorded.
  (and (fboundp symbol) (not (macro-function symbol))
       (null (nth-value 1 (ext:function-lambda-list symbol)))))

(defun kind (symbol)
  (cond ((macro-function symbol) "macro")
        ((fboundp symbol) "function")
        ((boundp symbol) (if (constantp symbol) "constant" "variable"))
        (t "the server's own operation")))

(defun argument-text (item)
  ;; An item of a lambda list as the source writes it: names in lower case
  ;; without their package, a generated name without its number.
  (cond ((and (symbolp item) item (null (symbol-package item)))
         (string-right-trim "0123456789" (string-downcase (symbol-name item))))
        ((symbolp item) (string-downcase (symbol-name item)))
        ((and (consp item) (eq (first item) 'quote))
         (cat "'" (argument-text (second item))))
        ((consp item)
         (cat "(" (format nil "~{~a~^ ~}" (mapcar #'argument-text item)) ")"))
        (t (prin1-to-string item))))

(defun call-text (symbol)
  "The name and its lambda list, as a call is written; NIL when unknown."
  (multiple-value-bind (lambda-list known) (ext:function-lambda-list symbol)
    (when known
      (argument-text (cons symbol lambda-list)))))

;;; Documentation as text: a paragraph per block of lines; lines indented by
;;; two spaces or more are shown as they are (they are examples).

(defun indented-p (line)
  (and (> (length line) 1) (string= "  " line :end2 2)))

(defun documentation-blocks (text)
  (let ((blocks '()) (current '()) (current-kind nil))
    (flet ((finish ()
             (when current
               (push (cons current-kind (reverse current)) blocks))
             (setf current '() current-kind nil)))
      (dolist (line (loop with start = 0
                          for end = (position #\Newline text :start start)
                          collect (subseq text start end)
                          while end
                          do (setf start (1+ end))))
        (let ((kind (cond ((string= (string-trim " " line) "") nil)
                          ((indented-p line) :code)
                          (t :text))))
          (unless (eq kind current-kind) (finish))
          (when kind
            (setf current-kind kind)
            (push line current))))
      (finish))
    (reverse blocks)))

(defun without-common-indentation (lines)
  (let ((indentation (reduce #'min (mapcar (lambda (line) (or (position #\Space line :test-not #'char=)
                                                                 (length line)))
                                             lines))))
    (mapcar (lambda (line) (subseq line (min indentation (length line)))) lines)))

(defun documentation-html (text)
  (mapcar (lambda (block)
            (if (eq (first block) :code)
                (pre (code (cont (format nil "~{~a~^~%~}" (without-common-indentation (rest block))))))
                (p (cont (format nil "~{~a~^ ~}" (mapcar (lambda (line) (string-trim " " line))
                                                           (rest block)))))))
          (documentation-blocks text)))

(defun symbol-documentation (symbol)
  (or (documentation symbol 'function)
      (documentation symbol 'variable)))

(defun anchor (symbol)
  (string-downcase (symbol-name symbol)))

;;; Element functions: made by def-elem, each takes only a rest list.  Called
;;; with no arguments, one gives its empty element, which names its tag.

(defun element-function-p (symbol)
  (and (fboundp symbol) (not (macro-function symbol))
       (multiple-value-bind (lambda-list known) (ext:function-lambda-list symbol)
         (and known (= (length lambda-list) 2) (eq (first lambda-list) '&rest)
              (null (symbol-package (second lambda-list)))))))

(defun empty-element (symbol)
  (let ((text (funcall symbol)))
    ;; The html element begins with the document type line.
    (subseq text (1+ (or (position #\Newline text) -1)))))

(defun element-tag (symbol)
  (let ((text (empty-element symbol)))
    (subseq text 1 (position-if (lambda (char) (member char '(#\> #\/ #\Space))) text))))

(defun element-entry (symbol)
  (let ((empty (empty-element symbol)))
    (list (dt :id (anchor symbol)
              (tt (string-downcase (symbol-name symbol))) " "
              (span :class "kind" (if (search "/>" empty) "void" "closed") ", gives " (tt empty)))
          (dd (documentation-html (or (symbol-documentation symbol) ""))))))

(defun elements-list (symbols)
  (dl :class "elements" (mapcar #'element-entry symbols)))

(defun entry (symbol)
  (let ((documentation (symbol-documentation symbol))
        (call (and (fboundp symbol) (call-text symbol))))
    (div :class "entry" :id (anchor symbol)
         (h3 (tt (string-downcase (symbol-name symbol))) " "
             (span :class "kind" (kind symbol) (when (native-p symbol) ", built into the program")))
         (when call
           (p :class "arguments" (tt call)))
         (if documentation
             (documentation-html documentation)
             (p :class "undocumented" "No documentation.")))))

(defun group-id (index)
  (format nil "group-~d" (1+ index)))

(defun group-section (group index)
  (destructuring-bind (heading &rest symbols) group
    (let ((elements (remove-if-not #'element-function-p symbols))
          (others (remove-if #'element-function-p symbols)))
      (section :id (group-id index)
               (h2 (cont (string-capitalize heading :end 1)))
               (mapcar #'entry others)
               (when elements
                 (list (p "Each element function returns its element as a string; "
                          "keywords start attributes, the rest is content (see "
                          (a :href "elements.html" "Elements and attributes") ").")
                       (elements-list elements)))))))

(lvar (groups (export-groups))
  (tvar (page-name "reference"
         page-body
         (list
          (p "Every name that the package " (tt "MIVO") " exports, grouped as its export list "
             "groups them, with the arguments each takes and its documentation. This page is "
             "generated when it is built: it reads the vocabulary of the running mivo, so it "
             "always describes the mivo that serves it.")
          (p "Page sources are read in the package " (tt "CL-USER") ", which uses " (tt "MIVO")
             ", so every name below is written without a prefix. Names that are not exported "
             "(the configuration variables among them) need " (tt "mivo::") ".")
          (nav :class "contents"
               (ul (loop for group in groups
                         for index from 0
                         collect (li (a :href (cat "#" (group-id index))
                                        (cont (string-capitalize (first group) :end 1)))
                                     " (" (length (rest group)) ")"))))
          (loop for group in groups
                for index from 0
                collect (group-section group index))))
    (echo (inc "parts/layout.lisp"))))
