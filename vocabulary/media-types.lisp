;;;; Media types.  The media-type table +MIME-TYPE-MAP+, the lookup of
;;;; MIME-TYPE and the rule for the type of a file name come from the C++
;;;; side, which shares one data file and one rule with the server.

(in-package "MIVO")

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

(defun file-name-type-start (name)
  "Return the index in the file name NAME where its type begins, or NIL when
it has none: its type is the text after the last dot of its last part,
unless that dot begins the part.  Taken from the characters alone, by the
server's own rule, so that pages and the server see the same type."
  (%file-name-type-start name))

(defun file-name-type (name)
  ;; The type of the file name NAME, or NIL when there is none.
  (let ((start (file-name-type-start name)))
    (and start (subseq name start))))

(defun mime-type (path)
  "Return the media type of the file PATH from its extension, as the server
sends it, or \"application/octet-stream\" for an extension the table lacks.
  (mime-type \"logo.svg\") => \"image/svg+xml\""
  ;; The server's own lookup, in the same table, so that the two agree; a
  ;; name is data, never parsed as a namestring.
  (%mime-type-of-type (if (stringp path) (file-name-type path) (pathname-type path))))
