;;;; File helpers: write, read, test and measure single files.

(in-package "MIVO")

;;; File names.  ECL sees a name on disk as one character per byte, so a UTF-8
;;; name such as menü.lisp is known to Lisp as "menÃ¼.lisp".  Names that page
;;; code writes as ordinary text are turned into that byte form before they
;;; reach the file system; pathnames (truenames, directory listings) already
;;; are in it.  %FILE-NAME-BYTES and %FILE-NAME-TEXT are natives of the C++
;;; side.

(defun file-designator (path)
  "Return PATH with a namestring given as text turned into the byte form that
the file system functions expect.  Pathnames and streams pass unchanged."
  (if (stringp path) (%file-name-bytes path) path))

(defun display-name (path)
  "Return the namestring of PATH as text for a person to read: the UTF-8 bytes
of its name decoded into characters."
  (%file-name-text (if (stringp path) path (namestring path))))

(defun native-file-name (path)
  "Return the absolute file name of PATH, merged with the default pathname,
as a string of one character per byte."
  (let ((path (file-designator path)))
    (namestring (if (and (pathnamep path) (eq (car (pathname-directory path)) :absolute))
                    path
                    (merge-pathnames path)))))

(define-condition file-failure (file-error)
  ((message :initarg :message :reader file-failure-message))
  (:report (lambda (condition stream)
             (write-string (file-failure-message condition) stream))))

(defun write-whole (path text)
  "Write TEXT to PATH whole: into a temporary file beside it, then renamed
over it, so that PATH always holds either its old or its new contents."
  (let ((failure (%write-file-atomically (native-file-name path) text)))
    (when failure
      (error 'file-failure :pathname path :message (%file-name-text failure)))))

(defun write-file (path data)
  "Write data on path as a text file."
  (check-type data string)
  (write-whole path data)
  data)

(defun read-file (path)
  "Read and output a binary file."
  (with-open-file (in (file-designator path) :element-type '(unsigned-byte 8))
    (let ((buffer (make-array 65536 :element-type '(unsigned-byte 8)))
          (out *standard-output*))
      (loop for end = (read-sequence buffer in)
            while (plusp end)
            do (write-sequence buffer out :end end))))
  nil)

(defun read-lisp (path)
  "Read and return Lisp data or code from a file.
Return nil and ignore all conditions but Lisp errors."
  (when path
    (with-open-file (in (file-designator path) :if-does-not-exist nil
                                                :external-format :utf-8)
      (when in
        (read in nil nil)))))

(defun directory-p (pathname)
  "Tell whether a pathname represents a directory or a file.
Assume directories are in directory form and not in file form,
as returned by probe-file."
  (null (pathname-name pathname)))

(defun file-p (pathname)
  "Tell whether a pathname represents a directory or a file.
Assume directories are in directory form and not in file form,
as returned by probe-file."
  (pathname-name pathname))

(defun file-size (path)
  "Return the number of bytes in a file."
  (with-open-file (in (file-designator path) :element-type '(unsigned-byte 8))
    (file-length in)))

(defun file-more-recent-p (source dest)
  "Tell if a source file needs to be re-build into a dest file. Useful to
conditionally execute a 'make' rule."
  (let ((dest-time (file-write-date (file-designator dest))))
    (if (null dest-time)
        t
        (> (file-write-date (file-designator source)) dest-time))))

(defun truepath-create (path)
  "Create a file as empty if it does not exist. Return its truepathname."
  (with-open-file (probe (file-designator path) :direction :probe
                                                :if-does-not-exist :create)
    (truename probe)))

(defun make-file-failure (path message)
  "Return a file error for PATH whose report is MESSAGE."
  (make-condition 'file-failure
                  :pathname path
                  :message (format nil "Cannot open ~a: ~a" (%file-name-text path) message)))
