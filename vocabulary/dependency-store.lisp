;;;; The dependency store: hash tables as plain lists, in memory and on disk.

(in-package "MIVO")

(defmacro list-to-hash (list-form &key (test 'equal))
  "Expand into a form that returns a new hash table filled from LIST-FORM
(evaluated), a plain list of keys and values; TEST (not evaluated) is the
table's test, EQUAL unless given.
  (gethash \"b\" (list-to-hash '(\"a\" 1 \"b\" 2))) => 2"
  (let ((table (gensym "TABLE")) (key (gensym "KEY")) (value (gensym "VALUE")))
    `(let ((,table (make-hash-table :test ',test)))
       (loop for (,key ,value) on ,list-form by #'cddr
             do (setf (gethash ,key ,table) ,value))
       ,table)))

(defun hash-to-list (hash)
  "Return the entries of the hash table HASH as a plain list of keys and
values, the form that LIST-TO-HASH reads and WRITE-HASH writes.
  (hash-to-list (list-to-hash '(\"a\" 1))) => (\"a\" 1)"
  (let ((list '()))
    (maphash (lambda (key value) (push value list) (push key list)) hash)
    list))

(defvar *printed-pathnames* (make-hash-table :test 'eq)
  "The printed forms of pathnames written by WRITE-HASH, by the very pathname
objects.  The map of a site of thousands of pages is written after every
build, and its keys and include lists are mostly the same objects each time.
The table holds its keys, so no key is collected and its address reused.")

(defun plain-quoted-name (stream)
  ;; After the opening quote: when the text being read holds the name up to
  ;; the closing quote without escapes, that name taken at once, in byte
  ;; form, and the printed pathname that names it where it is the one
  ;; PRINTED-PATHNAME would write (no empty part); NIL otherwise.
  (let* ((text (and *text-being-read* (eq (car *text-being-read*) stream) (cdr *text-being-read*)))
         (start (and text (file-position stream)))
         (end (and start (char-index #\" text start))))
    (when (and end (not (char-index #\\ text start end)))
      (file-position stream (1+ end))
      (let* ((name (subseq text start end))
             (bytes (%file-name-bytes name)))
        (values bytes (and (not (double-slash-p bytes)) (%cat (list "#P\"" name "\""))))))))

(defun double-slash-p (name)
  ;; Whether NAME holds "//", the empty part that a pathname does not keep.
  (loop for slash = (char-index #\/ name 0) then (char-index #\/ name (1+ slash))
        while (and slash (< (1+ slash) (length name)))
        thereis (char= (char name (1+ slash)) #\/)))

(defun escaped-quoted-name (stream)
  ;; After the opening quote: the name up to the closing quote in byte form,
  ;; read character by character.  \" and \\ stand for themselves and \xHH
  ;; for the byte HH of a name that is not UTF-8; such a name is in byte form
  ;; already, any other is text.
  (let ((bytes nil))
    (let ((name (with-output-to-string (out)
                  (loop for char = (read-char stream t nil t)
                        until (char= char #\")
                        do (if (char/= char #\\)
                               (write-char char out)
                               (let ((next (read-char stream t nil t)))
                                 (if (char= next #\x)
                                     (let ((code (parse-integer (coerce (list (read-char stream t nil t)
                                                                              (read-char stream t nil t))
                                                                        'string)
                                                                :radix 16)))
                                       (setf bytes t)
                                       (write-char (code-char code) out))
                                     (write-char next out))))))))
      (if bytes (coerce name 'base-string) (%file-name-bytes name)))))

(defun read-pathname-syntax (stream subchar argument)
  ;; #P"..." as the dependency file has it: the name between the quotes made
  ;; into a pathname by FILE-NAME-PATHNAME (one pathname for each name),
  ;; never parsed as a namestring.
  (declare (ignore subchar argument))
  (unless (eql (peek-char t stream t nil t) #\")
    (error 'reader-error :stream stream))
  (read-char stream t nil t)
  (multiple-value-bind (name printed) (plain-quoted-name stream)
    (let ((name (or name (escaped-quoted-name stream))))
      (unless *read-suppress*
        (read-pathname name printed)))))

(defun read-pathname (name printed)
  ;; The pathname of NAME (byte form), read from the dependency file, where
  ;; it was printed as PRINTED: remembered as its printed form, so that saving
  ;; the map need not make it, unless NIL (not as PRINTED-PATHNAME prints).
  ;; A name printed as PRINTED-PATHNAME prints it is the pathname's file name.
  (let ((pathname (known-pathname name (and printed name))))
    (when (and printed (not (gethash pathname *printed-pathnames*)))
      (setf (gethash pathname *printed-pathnames*) printed))
    pathname))

(defun file-name-readtable ()
  "A copy of the current readtable in which #P makes pathnames from names as
READ-PATHNAME-SYNTAX does."
  (let ((readtable (copy-readtable *readtable*)))
    (set-dispatch-macro-character #\# #\P #'read-pathname-syntax readtable)
    (set-dispatch-macro-character #\# #\p #'read-pathname-syntax readtable)
    readtable))

(defun read-hash (path)
  "Return a new hash table (test EQUAL) of the keys and values in the plain
list that the file PATH holds, as WRITE-HASH writes it; an empty file gives
an empty table.  The dependency file is read this way.
  (hash-table-count (read-hash \"deps.lisp\")) => 12"
  (read-hash-file (and path (native-file-name path))))

(defun read-hash-file (name)
  ;; READ-HASH of the file NAME (byte form), or of none when NAME is NIL;
  ;; the file's text as a second value, and as a third whether WRITE-HASH
  ;; writes the table as that text (in any order of its entries), when
  ;; that is known without writing it.  The text is read natively when it
  ;; is laid out as WRITE-HASH writes it, as the dependency file of a site
  ;; of thousands of pages is, else by the reader.
  (let ((text (and name (lisp-file-text name))))
    (multiple-value-bind (entries canonical) (if text (%read-dependency-text text) :unusual)
      (if (eq entries :unusual)
          ;; Text left to the reader may be any file's: read with the
          ;; collector on.
          (data-table (and text (let ((*readtable* (file-name-readtable))) (read-lisp-text text))) text nil)
          ;; All that the native reading makes stays alive, and a collection
          ;; would only mark it again and again.
          (progn (%pause-collection)
                 (unwind-protect
                      (progn (make-room-for-pathnames (length entries))
                             (data-table (natively-read-data entries) text canonical))
                   (%resume-collection)))))))

(defun data-table (data text canonical)
  ;; The table of DATA, a plain list of keys and values read from TEXT, with
  ;; TEXT, and whether it is canonical: CANONICAL, unless a key stands twice.
  ;; A proper list: a dotted or circular one is no plain list.
  (unless (and (listp data) (ignore-errors (list-length data)))
    (error 'type-error :datum data :expected-type 'list))
  (let ((table (make-hash-table :test 'equal :size (max 16 (ceiling (length data) 2)))))
    (loop for (key value) on data by #'cddr
          do (setf (gethash key table) value))
    ;; A key given twice keeps one entry.
    (values table text (and canonical (= (* 2 (hash-table-count table)) (length data))))))

(defun make-room-for-pathnames (count)
  ;; Make the tables of known pathnames and their printed forms hold COUNT
  ;; more at once: growing them step by step rehashes every pathname again.
  (flet ((roomy (table)
           (let ((size (+ count (hash-table-count table))))
             (if (>= (hash-table-size table) size)
                 table
                 (let ((new (make-hash-table :test (hash-table-test table) :size size)))
                   (maphash (lambda (key value) (setf (gethash key new) value)) table)
                   new)))))
    (setf *known-pathnames* (roomy *known-pathnames*)
          *known-file-names* (roomy *known-file-names*)
          *printed-pathnames* (roomy *printed-pathnames*))))

(defun natively-read-data (data)
  ;; What %READ-DEPENDENCY-TEXT gives, each pathname's vector of its name and
  ;; printed form made the pathname that the #P reader makes.
  (cond ((vectorp data) (read-pathname (aref data 0) (aref data 1)))
        ((consp data) (mapcar #'natively-read-data data))
        (t data)))

(defun quoted-file-name (name)
  ;; NAME (byte form) between double quotes, as READ-PATHNAME-SYNTAX reads
  ;; it: as UTF-8 text, or with \xHH for each byte above 127 of a name that
  ;; is not UTF-8; a double quote and a backslash escaped.
  (let* ((text (%file-name-text name))
         (bytes (and (eq text name) (find-if (lambda (char) (> (char-code char) 127)) name))))
    (%cat (list "\""
                (escape-string text
                               :test (lambda (char)
                                       (or (char= char #\") (char= char #\\) (and bytes (> (char-code char) 127))))
                               :replacement (lambda (char)
                                              (if (> (char-code char) 127)
                                                  (format nil "\\x~2,'0X" (char-code char))
                                                  (%cat (list "\\" char)))))
                "\""))))

(defun printed-pathname (pathname)
  ;; What the dependency file holds for PATHNAME: #P and its name quoted.
  (or (gethash pathname *printed-pathnames*)
      (setf (gethash pathname *printed-pathnames*)
            (%cat (list "#P" (quoted-file-name (pathname-file-name pathname)))))))

(defun print-datum (object stream)
  ;; PRIN1, with the printed forms of pathnames remembered, also inside the
  ;; lists that a page's dependencies hold (its listings).
  (cond ((pathnamep object) (%write-text (printed-pathname object) stream))
        ((and (consp object) (ignore-errors (list-length object)))
         (write-char #\( stream)
         (loop for (element . rest) on object
               do (print-datum element stream)
                  (when rest (write-char #\Space stream)))
         (write-char #\) stream))
        (t (prin1 object stream))))

(defun print-entry (key value stream)
  ;; One entry of a plain list of keys and values, as PRINT-PLAIN-LIST lays
  ;; it out on its line.
  (print-datum key stream)
  (write-char #\Space stream)
  (print-datum value stream))

(defun print-plain-list (list stream)
  ;; As PPRINT prints LIST: a newline, then the list with escaping on.  The
  ;; line breaks are one entry a line, which reads back the same, and cost a
  ;; fraction of the pretty printer's for a map of thousands of pages.
  (terpri stream)
  (if (null list)
      (prin1 nil stream)
      (let ((*print-pretty* nil))
        (write-char #\( stream)
        (loop for (key value) on list by #'cddr
              for first = t then nil
              do (unless first
                   (terpri stream)
                   (write-char #\Space stream))
                 (print-entry key value stream))
        (write-char #\) stream))))

(defun plain-list-text (list printed-entries)
  ;; What PRINT-PLAIN-LIST prints for LIST with the entries PRINTED-ENTRIES
  ;; (texts that ENTRY-TEXT made) after its own, put together at once: the
  ;; entries that workers of a build send are thousands of texts.
  (let ((text (with-output-to-string (out) (print-plain-list list out))))
    (if (null printed-entries)
        text
        (let ((separator (format nil "~% ")))
          (%cat (list (if list (subseq text 0 (1- (length text))) (format nil "~%("))
                      (loop for entry in printed-entries
                            for first = (null list) then nil
                            unless first collect separator
                            collect entry)
                      ")"))))))

(defmacro with-entry-syntax (&body body)
  ;; The printer's settings for the entries of a file that READ-HASH reads.
  `(with-standard-io-syntax
     (let ((*print-readably* nil))
       ,@body)))

(defun entry-text (key value)
  "The text of the entry of KEY and VALUE as WRITE-HASH writes it on its line."
  (with-output-to-string (out)
    (with-entry-syntax (print-entry key value out))))

(defun hash-text (hash &key keep-p printed-entries)
  ;; The text that WRITE-HASH writes for HASH: its entries (those whose key
  ;; KEEP-P accepts, when given), then PRINTED-ENTRIES, texts that
  ;; ENTRY-TEXT made.
  ;; Old truenames (of includes no longer used) leave the cache now and then.
  (when (> (hash-table-count *printed-pathnames*) (* 4 (+ 1000 (hash-table-count hash))))
    (clrhash *printed-pathnames*))
  (with-entry-syntax
    (plain-list-text (if keep-p
                         (loop for (key value) on (hash-to-list hash) by #'cddr
                               when (funcall keep-p key) collect key and collect value)
                         (hash-to-list hash))
                     printed-entries)))

(defun write-hash (hash path)
  "Write the hash table HASH to the file PATH, whole, as a plain list of keys
and values, one entry a line, for READ-HASH to read back; return no value.
  (write-hash (list-to-hash '(\"a\" 1)) \"table.lisp\") => ; no value"
  (write-whole (native-file-name path) (hash-text hash))
  (values))
