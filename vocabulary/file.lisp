;;;; File helpers: write, read, test and measure single files.

(in-package "MIVO")

;;; File names.  ECL sees a name on disk as one character per byte, so a UTF-8
;;; name such as menü.lisp is known to Lisp as "menÃ¼.lisp" (the byte form).
;;; A name that comes from a request or the file system is data: its pathname
;;; is made from its bytes by FILE-NAME-PATHNAME alone, never parsed as a
;;; namestring (where ~, *, ?, \ and ; mean something), and it reaches the
;;; file system only through natives of the C++ side that take those bytes,
;;; since ECL's own file functions take a * or ? in a name for a wildcard.
;;; Names that page code writes as text are turned into the byte form by
;;; NATIVE-FILE-NAME.  %FILE-NAME-BYTES and %FILE-NAME-TEXT are natives.

(defun file-name-pathname (name)
  "Return the pathname of NAME, a file name in byte form, made from its
characters as they are: the parts between slashes are directories, and the
last part is the name and, after its last dot that does not begin it, the type
(FILE-NAME-TYPE-START).
A NAME that ends in a slash names a directory (no name, no type); one that
begins with a slash is absolute."
  (let* ((slash (last-char-index #\/ name))
         (start (if slash (1+ slash) 0)))
    (cond ((= start (length name))
           (make-pathname :directory (directory-components name slash) :name nil :type nil :version nil))
          (slash
           ;; The directory's pathname is shared by the files in it, and a
           ;; pathname made from another's components is made at once.
           (%leaf-pathname name start (known-pathname (subseq name 0 start))))
          (t
           (%leaf-pathname name 0 (make-pathname :directory nil :name nil :type nil :version nil))))))

(defun directory-components (name slash)
  ;; The directory of the file name NAME, whose last slash is at SLASH (or
  ;; NIL), as a pathname's directory list.
  (let ((parts (loop for start = 0 then (1+ end)
                     for end = (position #\/ name :start start :end (or slash 0))
                     for part = (subseq name start (or end slash 0))
                     unless (string= part "") collect part
                     while end)))
    (cond ((and slash (char= (char name 0) #\/)) (cons :absolute parts))
          (parts (cons :relative parts)))))

(defvar *known-pathnames* (make-hash-table :test 'equal)
  "Pathnames made by KNOWN-PATHNAME, by file name.")

(defvar *known-file-names* (make-hash-table :test 'eq)
  "The file name that PATHNAME-FILE-NAME gives for each pathname of
*KNOWN-PATHNAMES*, by the very pathname.")

(defun known-pathname (name &optional file-name)
  "Return FILE-NAME-PATHNAME of NAME, remembered: the same pathname for the
same name, whose file name is remembered too.  The server meets the names of
a site's thousands of page sources with every batch build and in the
dependency file, and every page asks for the names of the files it includes;
making them again each time cost more than the system calls of a walk.
FILE-NAME, when given, is the pathname's file name, known to the caller."
  (let ((known *known-pathnames*))
    (or (gethash name known)
        (progn
          ;; Names of files gone for good leave the tables now and then.
          (when (>= (hash-table-count known) 200000)
            (clrhash known)
            (clrhash *known-file-names*))
          (let ((pathname (file-name-pathname name)))
            (setf (gethash pathname *known-file-names*) (or file-name (pathname-file-name pathname))
                  (gethash name known) pathname))))))

(defun name-component-text (component)
  (case component
    (:wild "*")
    (:wild-inferiors "**")
    ((:up :back) "..")
    (t component)))

(defun pathname-file-name (pathname &optional component-bytes)
  "Return the file name of PATHNAME joined from its components, each turned
into bytes by COMPONENT-BYTES (by default taken as it is, the inverse of
FILE-NAME-PATHNAME); a directory's name ends in a slash."
  (or (and (null component-bytes)
           (or (gethash pathname *known-file-names*) (%pathname-file-name pathname)))
      (joined-file-name pathname (or component-bytes #'identity))))

(defun joined-file-name (pathname component-bytes)
  (let ((directory (pathname-directory pathname))
        (name (pathname-name pathname))
        (type (pathname-type pathname)))
    (flet ((bytes (component) (funcall component-bytes (name-component-text component))))
      (%cat (list (when (eq (car directory) :absolute) "/")
                  (mapcar (lambda (part) (list (bytes part) "/")) (cdr directory))
                  (when name (bytes name))
                  (when type (list "." (bytes type))))))))

(defun display-name (path)
  "Return the name of PATH as text for a person to read: the UTF-8 bytes of
its name decoded into characters."
  (%file-name-text (if (stringp path) path (pathname-file-name path))))

(defun directory-file-name (pathname)
  ;; The name of PATHNAME's directory, with its final slash.
  (let ((name (pathname-file-name (make-pathname :name nil :type nil :version nil
                                                 :defaults pathname))))
    (if (or (string= name "") (char= (char name (1- (length name))) #\/))
        name
        (%cat (list name "/")))))

(defun text-file-name-bytes (name)
  ;; NAME with each part between slashes turned into bytes by %FILE-NAME-BYTES.
  (if (every (lambda (char) (< (char-code char) 128)) name)
      name
      (let ((parts (loop for start = 0 then (1+ end)
                         for end = (position #\/ name :start start)
                         collect (%file-name-bytes (subseq name start end))
                         while end)))
        (%cat (cons (first parts) (mapcar (lambda (part) (list "/" part)) (rest parts)))))))

(defun native-file-name (path)
  "Return the file name of PATH, a pathname or a namestring that page code
gives, in byte form, and absolute where *DEFAULT-PATHNAME-DEFAULTS* is: a
relative name is put after the directory of the default pathname.  The name
is not parsed: ~, *, ? and \\ are characters of the name like any other.  Each
part of the name given as text is turned into UTF-8 bytes; a part whose
characters already are the bytes of UTF-8 text, as a truename's are, is taken
as it is."
  (let ((name (if (pathnamep path)
                  (pathname-file-name path #'%file-name-bytes)
                  (text-file-name-bytes path))))
    (if (and (plusp (length name)) (char= (char name 0) #\/))
        name
        (%cat (list (remembered-name '*default-directory-name* *default-pathname-defaults* #'directory-file-name)
                    name)))))

;;; The names of the document root and the default directory are asked for
;;; with every file a page includes, and they seldom change.

(defvar *root-name* (cons nil nil)
  "The pathname whose name ROOT-FILE-NAME last gave, and that name.")

(defvar *default-directory-name* (cons nil nil)
  "The pathname whose DIRECTORY-FILE-NAME NATIVE-FILE-NAME last used, and that name.")

(defun remembered-name (memo pathname function)
  ;; FUNCTION of PATHNAME, taken from the variable MEMO while PATHNAME is the
  ;; same object (pathnames do not change), or made and kept there, in a new
  ;; cons: an interrupt never leaves a pathname beside another's name.
  (let ((known (symbol-value memo)))
    (if (eq (car known) pathname)
        (cdr known)
        (let ((name (funcall function pathname)))
          (setf (symbol-value memo) (cons pathname name))
          name))))

(defun root-file-name ()
  ;; The name of the document root, the bound of every build, or NIL while
  ;; there is none.
  (let ((root (and (boundp '*document-root*) (symbol-value '*document-root*))))
    (when (pathnamep root) (remembered-name '*root-name* root #'pathname-file-name))))

(defun located (name)
  "Return the truename of what the file name NAME (byte form) leads to, as a
pathname, and its kind (:FILE, :DIRECTORY or :OTHER) and for a directory its
identity; NIL when nothing is there or it lies outside the document root.
The truename of a file that is no directory keeps its own last name, so that
a link to a page is a page of its own."
  (multiple-value-bind (kind truename identity) (%locate name (root-file-name))
    (when kind
      (values (known-pathname truename) kind identity))))

(defun directory-pathname (truename)
  "Return the pathname of the directory of the file TRUENAME, in directory
form: the same pathname for the files of one directory."
  (let* ((name (pathname-file-name truename))
         (slash (last-char-index #\/ name)))
    (if slash
        (known-pathname (subseq name 0 (1+ slash)))
        (make-pathname :name nil :type nil :version nil :defaults truename))))

;;; Write dates.  %FILE-STATUS and %SCAN-DIRECTORY give a file's write date
;;; as an integer of nanoseconds since the Unix epoch, and NEWER-P is the one
;;; comparison of two: every build decides staleness with it.

(defun file-date (pathname)
  "The write date of the file PATHNAME (one of ours, in byte form), or NIL."
  (nth-value 1 (%file-status (pathname-file-name pathname))))

(defun newer-p (date other)
  "Whether the write date DATE is newer than the write date OTHER: later, or
the same whole second where neither has a fraction of a second, as on a file
system that keeps whole seconds only, which cannot tell which was written
first."
  (or (> date other)
      (and (= date other) (zerop (rem date 1000000000)))))

(defun file-universal-time (pathname)
  "The write date of the file PATHNAME (one of ours, in byte form) as a
universal time in whole seconds, or NIL."
  (let ((date (file-date pathname)))
    (and date (+ (floor date 1000000000) (load-time-value (encode-universal-time 0 0 0 1 1 1970 0))))))

(define-condition file-failure (file-error)
  ((message :initarg :message :reader file-failure-message))
  (:report (lambda (condition stream)
             (write-string (file-failure-message condition) stream))))

(defun directory-inside-root (designator action)
  ;; The truename, in directory form, of the directory that DESIGNATOR names
  ;; as page code names files; a FILE-FAILURE saying what could not be done
  ;; (ACTION, a verb: "list") when it is no directory inside the document root.
  (let ((name (native-file-name designator)))
    (multiple-value-bind (truename kind) (located name)
      (unless (eq kind :directory)
        (error 'file-failure :pathname designator
                             :message (format nil "Cannot ~a ~a: no directory inside the document root"
                                              action (%file-name-text name))))
      (if (pathname-name truename)
          (file-name-pathname (%cat (list (pathname-file-name truename) "/")))
          truename))))

(defun write-whole (name text &key confined)
  "Write TEXT to the file NAME (byte form) whole: into a temporary file beside
it, then renamed over it, so that the file always holds either its old or its
new contents.  A link is written through to its file; when CONFINED, a link
that leads outside the document root is replaced instead."
  (let ((failure (%write-file-atomically name text (and confined (root-file-name)))))
    (when failure
      (error 'file-failure :pathname (file-name-pathname name) :message (%file-name-text failure)))))

(defun write-file (path data)
  "Write the string DATA to the file PATH whole (into a temporary file beside
it, then renamed over it, so that PATH holds either its old or its new
contents) and return DATA.  PATH is relative to the file being evaluated.
  (write-file \"notes.txt\" \"Hello\") => \"Hello\""
  (check-type data string)
  (write-whole (native-file-name path) data)
  data)

(defun open-file-to-read (name)
  ;; A binary input stream of the regular file NAME (byte form), opened by
  ;; its bytes; a file failure when it cannot be read.
  (multiple-value-bind (stream failure)
      (mp:without-interrupts
        ;; The descriptor is owned by the stream as soon as it exists.
        (multiple-value-bind (fd failure) (%open-file-to-read name)
          (if fd
              (ext:make-stream-from-fd fd :input :element-type '(unsigned-byte 8)
                                              :buffering :full)
              (values nil failure))))
    (or stream (error (make-file-failure name failure)))))

(defun read-file (path)
  "Copy the bytes of the file PATH unchanged to *standard-output*, which is the
page while a page is built, and return NIL.
  (read-file \"snippet.html\") => NIL"
  (with-open-stream (in (open-file-to-read (native-file-name path)))
    (let ((buffer (make-array 65536 :element-type '(unsigned-byte 8)))
          (out *standard-output*))
      (loop for end = (read-sequence buffer in)
            while (plusp end)
            do (write-sequence buffer out :end end))))
  nil)

(defvar *text-being-read* nil
  "While READ-LISP-FILE reads, the stream it reads and the text that stream
reads from its start, as a cons: a reader macro may take what it needs from
the text at once.")

(defun read-lisp-file (name)
  ;; READ-LISP of the file NAME (byte form).
  (let ((text (lisp-file-text name)))
    (and text (read-lisp-text text))))

(defun lisp-file-text (name)
  ;; The text of the Lisp file NAME (byte form), or NIL when there is none;
  ;; a file failure when it cannot be read.
  (multiple-value-bind (text failure missing) (%read-text-file name)
    (cond (text text)
          (missing nil)
          (t (error 'file-failure :pathname (file-name-pathname name)
                                  :message (%file-name-text failure))))))

(defun read-lisp-text (text)
  ;; The first form of TEXT, the contents of a Lisp file, or NIL.
  (with-input-from-string (in text)
    (let ((*text-being-read* (cons in text)))
      (check-nesting in text (length text))
      (read in nil nil))))

(defun read-lisp (path)
  "Return the first form of the Lisp file PATH, read but not evaluated, or NIL
when PATH is NIL, names no file or the file holds no form.  The file is not
recorded as an include: a page that reads it is not rebuilt when it changes.
  (read-lisp \"menu.lisp\") => ((\"Home\" \"index.html\") (\"Notes\" \"notes/\"))"
  (when path
    (read-lisp-file (native-file-name path))))

(defun directory-p (pathname)
  "Return true when PATHNAME is in directory form (it has no name), as
PROBE-FILE and DIRECTORY return directories, and NIL for a file.  The disk
is not consulted.
  (directory-p #P\"/srv/site/notes/\") => T"
  (null (pathname-name pathname)))

(defun file-p (pathname)
  "Return the name of PATHNAME when it is in file form, and NIL when it is in
directory form: the opposite of DIRECTORY-P.  The disk is not consulted.
  (file-p #P\"/srv/site/index.lisp\") => \"index\""
  (pathname-name pathname))

(defun file-size (path)
  "Return the size of the file PATH in bytes.
  (file-size \"logo.svg\") => 1534"
  (let ((name (native-file-name path)))
    (multiple-value-bind (kind date size) (%file-status name)
      (declare (ignore date))
      (unless (eq kind :file)
        (error 'file-failure :pathname path
                             :message (format nil "Cannot open ~a: no such file" (%file-name-text name))))
      size)))

(defun file-more-recent-p (source dest)
  "Return true when the file DEST must be made again from the file SOURCE, as
make decides: DEST is missing, or SOURCE is newer (write dates to the
nanosecond; where both are whole seconds, as on a file system that keeps no
more, the same second counts as newer).
  (file-more-recent-p \"index.lisp\" \"index.html\") => NIL"
  (let ((dest-time (nth-value 1 (%file-status (native-file-name dest)))))
    (if (null dest-time)
        t
        (newer-p (nth-value 1 (%file-status (native-file-name source))) dest-time))))

(defun truepath-create (path)
  "Create the file PATH empty unless it exists, and return its truename.
  (truepath-create \"notes.txt\") => #P\"/srv/site/notes.txt\""
  (let* ((name (native-file-name path))
         (failure (%ensure-file name)))
    (when failure
      (error 'file-failure :pathname path :message (%file-name-text failure)))
    (multiple-value-bind (kind truename) (%locate name nil)
      (declare (ignore kind))
      (file-name-pathname truename))))

(defun make-file-failure (path message)
  "Return a file error for PATH whose report is MESSAGE."
  (make-condition 'file-failure
                  :pathname path
                  :message (format nil "Cannot open ~a: ~a" (%file-name-text path) message)))
