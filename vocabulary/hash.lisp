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
    (check-type data list)
    (list-to-hash data)))

(defun write-hash (hash path)
  "Write a hash on disk, serialized as a plain list."
  (let ((text (with-output-to-string (out)
                (with-standard-io-syntax
                  (let ((*print-readably* nil))
                    (pprint (hash-to-list hash) out))))))
    (write-whole path text))
  (values))

;;; Media types

(defun install-mime-type-map (entries)
  "Define +MIME-TYPE-MAP+ from ENTRIES, a list of (extension type subtype)
strings, in the table's order."
  (let ((table (make-hash-table :test 'equal :size 1536 :rehash-size 1.5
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
