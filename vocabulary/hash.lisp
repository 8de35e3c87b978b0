;;;; Hash tables as plain lists, in memory and on disk.
;;;; The media-type table +MIME-TYPE-MAP+ and MIME-TYPE come from the C++ side,
;;;; which shares one data file with the server.

(in-package "MIVO")

(defmacro list-to-hash (list-form &key (test 'equal))
  "Macro to ease static hash initialization based on a plain list."
  (let ((table (gensym "TABLE")) (key (gensym "KEY")) (value (gensym "VALUE")))
    `(let ((,table (make-hash-table :test ',test)))
       (loop for (,key ,value) on ,list-form by #'cddr
             do (setf (gethash ,key ,table) ,value))
       ,table)))

(defun hash-to-list (hash)
  "Convert a hash into a plain list like the one used by ini-hashtable."
  (let ((list '()))
    (maphash (lambda (key value) (push value list) (push key list)) hash)
    list))

(defun read-hash (path)
  "Read a hash serialized as a plain list on disk."
  (let ((data (read-lisp path)))
    ;; A proper list: a dotted or circular one is no plain list.
    (unless (and (listp data) (ignore-errors (list-length data)))
      (error 'type-error :datum data :expected-type 'list))
    ;; Names are stored as text; in memory they are kept as truenames are.
    (let ((table (make-hash-table :test 'equal)))
      (loop for (key value) on data by #'cddr
            do (setf (gethash (file-pathname key) table) (file-pathnames value)))
      table)))

(defvar *printed-pathnames* (make-hash-table :test 'eq)
  "The printed forms of pathnames written by WRITE-HASH, by the very pathname
objects.  The map of a site of thousands of pages is written after every
build, and its keys and include lists are mostly the same objects each time.
The table holds its keys, so no key is collected and its address reused.")

(defun printed-pathname (pathname)
  ;; What PRIN1 prints for PATHNAME, #P and its namestring as a string, with
  ;; the name as UTF-8 text rather than one character per byte, so that the
  ;; file shows the names as they are on disk.
  (or (gethash pathname *printed-pathnames*)
      (setf (gethash pathname *printed-pathnames*)
            (let ((name (%file-name-text (namestring pathname))))
              (%cat (list "#P\""
                          (if (find-if (lambda (char) (or (char= char #\") (char= char #\\))) name)
                              (with-output-to-string (out)
                                (loop for char across name
                                      do (when (or (char= char #\") (char= char #\\))
                                           (write-char #\\ out))
                                         (write-char char out)))
                              name)
                          "\""))))))

(defun file-pathname (object)
  "OBJECT, or for a pathname whose name was read as text, the same pathname
with its name in the byte form of file names, as truenames have it."
  (if (and (pathnamep object) (find-if (lambda (char) (> (char-code char) 127)) (namestring object)))
      (pathname (%file-name-bytes (namestring object)))
      object))

(defun file-pathnames (object)
  ;; A pathname, or a proper list of them, in file form; anything else as it is.
  (cond ((pathnamep object) (file-pathname object))
        ((and (consp object) (ignore-errors (every #'pathnamep object)))
         (mapcar #'file-pathname object))
        (t object)))

(defun print-datum (object stream)
  ;; PRIN1, with the printed forms of pathnames remembered.
  (cond ((pathnamep object) (%write-text (printed-pathname object) stream))
        ((and (consp object) (every #'pathnamep object))
         (write-char #\( stream)
         (loop for (pathname . rest) on object
               do (%write-text (printed-pathname pathname) stream)
                  (when rest (write-char #\Space stream)))
         (write-char #\) stream))
        (t (prin1 object stream))))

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
                 (print-datum key stream)
                 (write-char #\Space stream)
                 (print-datum value stream))
        (write-char #\) stream))))

(defun write-hash (hash path)
  "Write a hash on disk, serialized as a plain list."
  ;; Old truenames (of includes no longer used) leave the cache now and then.
  (when (> (hash-table-count *printed-pathnames*) (* 4 (+ 1000 (hash-table-count hash))))
    (clrhash *printed-pathnames*))
  (let ((text (with-output-to-string (out)
                (with-standard-io-syntax
                  (let ((*print-readably* nil))
                    (print-plain-list (hash-to-list hash) out))))))
    (write-whole path text))
  (values))

;;; Media types

(defun install-mime-type-map ()
  "Define +MIME-TYPE-MAP+ from the server's media-type table."
  (let ((entries (%mime-type-entries))
        (table (make-hash-table :test 'equal :size 1536 :rehash-size 1.5
                                :rehash-threshold 0.75)))
    (loop for (extension type subtype) in entries
          do (setf (gethash extension table)
                   (list (intern (string-upcase type) "MIVO")
                         (intern (string-upcase subtype) "MIVO"))))
    (eval `(defconstant +mime-type-map+ ',table "Web server mime-type map."))))

(defun mime-type (path)
  "Return the media type of the file PATH from its extension, or
\"application/octet-stream\" for an extension the table lacks."
  (let ((entry (gethash (string-downcase (pathname-type path))
                        (symbol-value '+mime-type-map+))))
    (if entry
        (format nil "~(~a/~a~)" (first entry) (second entry))
        "application/octet-stream")))
