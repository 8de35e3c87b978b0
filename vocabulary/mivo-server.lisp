;;;; The site builder: the rebuild rule, page conversion, batch builds with
;;;; their report page, the command line and the start of the server.

(in-package "MIVO")

(defun file-needs-rebuild-p (lisp-file html-file)
  "Tell if a source LISP files needs to be re-compiled into HTML."
  (let ((source (truename (file-designator lisp-file)))
        (target-time (file-write-date (file-designator html-file))))
    (stale-p source (and target-time (file-write-date source)) target-time)))

(defun convert-file (lisp-file html-file)
  "Generate or regenerate HTML code from a Lisp file and return dest-pathname."
  (write-file html-file (inc-first lisp-file))
  html-file)

(defun build-page (lisp-file html-file)
  "Generates or regenerates HTML code from a Lisp file.  Return the page text,
or NIL and the failure report."
  (handle-all
      (let ((text (inc-first lisp-file)))
        (write-file html-file text)
        (write-hash *lisp-dependencies* (symbol-value '*lisp-dep-file*))
        (values text nil))
    (values nil (condition-report condition))))

(defun generated-page (lisp-file)
  (make-pathname :type "html" :defaults (file-designator lisp-file)))

(defun process-file (lisp-file)
  "Compile a Lisp file into HTML if something has changed in either the Lisp
file or one of its dependencies. Return the (re)generated HTML target
pathname, or nil if nothing is changed."
  (let ((html-file (generated-page lisp-file)))
    (when (file-needs-rebuild-p lisp-file html-file)
      (convert-file lisp-file html-file)
      html-file)))

;;; Batch builds

(defun excluded-set (directory)
  "Return the truenames that the batch build skips in DIRECTORY."
  (let* ((exclusion-file (probe-file (make-pathname :name (symbol-value '*exclude-file-name*)
                                                    :type "lisp"
                                                    :defaults directory)))
         (names (read-lisp exclusion-file)))
    (check-type names list)
    (list* (symbol-value '*lisp-dep-file*)
           exclusion-file
           (mapcar (lambda (name)
                     (truename (merge-pathnames (file-designator name) directory)))
                   names))))

(defvar *write-dates* nil
  "During a batch build, the write dates of include files already asked for,
by truename.  Emptied whenever a page is evaluated, which may change files.")

(defun write-date (file)
  (let ((cache *write-dates*))
    (if (null cache)
        (file-write-date file)
        (multiple-value-bind (date found) (gethash file cache)
          (if found
              date
              (setf (gethash file cache) (file-write-date file)))))))

(defun stale-p (source source-time page-time)
  ;; The rebuild rule, given the page source's truename, its write date and
  ;; that of its generated page (NIL when it is missing): a missing page, or
  ;; a source or recorded include strictly newer; vanished files count not.
  (or (null page-time)
      (and source-time (> source-time page-time))
      (loop for file in (gethash source *lisp-dependencies*)
            for time = (write-date file)
            thereis (and time (> time page-time)))))

(defun scanned-pages-and-subdirectories (directory)
  "Return the page sources of DIRECTORY with their write dates, as lists
(truename source-time page-time), and its subdirectories' truenames, each in
the order of the directory listing."
  (let ((pages '()) (subdirectories '()))
    (dolist (entry (%scan-directory (native-file-name directory)))
      (destructuring-bind (kind name source-time page-time) entry
        (case kind
          (:page
           (push (list (make-pathname :name name :type "lisp" :version :newest :defaults directory)
                       source-time page-time)
                 pages))
          (:page-link
           (let ((truename (probe-file (make-pathname :name name :type "lisp" :defaults directory))))
             (when truename
               (push (list truename
                           (file-write-date truename)
                           (file-write-date (make-pathname :type "html" :defaults truename)))
                     pages))))
          (:directory
           (push (make-pathname :directory (append (pathname-directory directory) (list name))
                                :name nil :type nil :version nil :defaults directory)
                 subdirectories))
          (:directory-link
           (let ((truename (probe-file (make-pathname :directory (append (pathname-directory directory)
                                                                         (list name))
                                                      :name nil :type nil :defaults directory))))
             (when truename (push truename subdirectories)))))))
    (values (nreverse pages) (nreverse subdirectories))))

(defun walk-directory (directory collect)
  (let ((excluded (excluded-set directory)))
    (flet ((excluded-p (path) (member path excluded :test #'equal)))
      (multiple-value-bind (pages subdirectories) (scanned-pages-and-subdirectories directory)
        (loop for (source source-time page-time) in pages
              unless (excluded-p source)
                do (when (stale-p source source-time page-time)
                     (let ((page (make-pathname :type "html" :defaults source)))
                       (clrhash *write-dates*)
                       (convert-file source page)
                       (clrhash *write-dates*)
                       (funcall collect page))))
        (dolist (subdirectory subdirectories)
          (unless (excluded-p subdirectory)
            (walk-directory subdirectory collect)))))))

(defun process-directory (directory)
  "Compile all Lisp files that have changed or with changing dependencies for
this directory and recursively for all subdirectories. Return a list of
changed target HTML files, if no condition happens."
  (let ((rebuilt '()))
    (unwind-protect
         (let ((*write-dates* (make-hash-table :test 'equal)))
           (walk-directory (truename (file-designator directory))
                           (lambda (page) (push page rebuilt))))
      (write-hash *lisp-dependencies* (symbol-value '*lisp-dep-file*)))
    (nreverse rebuilt)))

(defun url-path (text)
  "Percent-encode the characters of TEXT that a URL path cannot hold as they are."
  (with-output-to-string (out)
    ;; TEXT is a file name in byte form: each character stands for one byte.
    (loop for char across text
          for byte = (char-code char)
          do (if (and (< byte 128)
                      (or (alphanumericp char) (find char "/-._~!$&'()*+,;=:@")))
                 (write-char char out)
                 (format out "%~2,'0X" byte)))))

(defun relative-link (page directory)
  ;; PAGE's path below DIRECTORY, as a relative URL.
  (url-path (enough-namestring page directory)))

(defun report-page (directory rebuilt)
  (let ((name (display-name directory)))
    (html (head (meta :charset "utf8") (title name))
          (body (header (h1 name))
                (if rebuilt
                    (cat (p "List of updated files. Click on each to test it.")
                         (ul (cat (mapcar (lambda (page)
                                            (li (a :target "_blank"
                                                   :href (relative-link page directory)
                                                   (display-name page))))
                                          rebuilt))))
                    (p "All HTML files are up to date in this directory."))
                (when (index-p directory)
                  (footer (a :href "index.html" "Homepage")))))))

(defun build-directory (directory)
  "Make sure a whole directory is up-to-date.  Return the report page, or NIL
and the failure report."
  (handle-all
      (values (report-page directory (process-directory directory)) nil)
    (values nil (condition-report condition))))

;;; Command line and start

(defun process-cmdline (&key (start-arg-num 1))
  (let ((words (ext:command-args)))
    (when (> (length words) start-arg-num)
      (setf (symbol-value '*document-root*) (nth start-arg-num words)))))

(defun prepare-server ()
  "Make the document root the working directory and the default for relative
pathnames and load the dependency map."
  (let ((root (truename (file-designator (symbol-value '*document-root*)))))
    (unless (directory-p root)
      (error "The document root ~a is not a directory." (display-name root)))
    (setf (symbol-value '*document-root*) root)
    (ext:chdir root)
    (setf *default-pathname-defaults* root))
  (setf (symbol-value '*lisp-dep-file*)
        (truepath-create (make-pathname :type "lisp"
                                        :defaults (merge-pathnames
                                                   (file-designator (symbol-value '*lisp-dep-file*))
                                                   (symbol-value '*document-root*)))))
  (setf *lisp-dependencies*
        (handler-case (read-hash (symbol-value '*lisp-dep-file*))
          (error (c)
            (error "The dependency file ~a cannot be read: ~a"
                   (display-name (symbol-value '*lisp-dep-file*)) c))))
  ;; The banner reads these too; an unset one is a start-up error.
  (symbol-value '*server-address*)
  (symbol-value '*server-port*)
  nil)

(defun print-banner ()
  (format t "~&;;; Welcome to Mivo ~a~%;;; Document root is ~a~%;;; Minimize this window and point your browser to http://~a:~a/~%"
          +server-version+ (display-name (symbol-value '*document-root*))
          (symbol-value '*server-address*) (symbol-value '*server-port*))
  (finish-output))

;;; Entry points of the request handler, which is C++.  Names come as strings
;;; of one character per byte, relative to the document root.

(defun page-needs-build-p (lisp-file html-file)
  (file-needs-rebuild-p lisp-file html-file))

(defun build-directory-at (name)
  "Bring the directory NAME up to date.  Return the report page, or NIL and
the failure report."
  (build-directory (if (string= name "")
                       (symbol-value '*document-root*)
                       (truename name))))
