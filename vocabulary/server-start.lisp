;;;; The command line and the start of the server: configuration checks,
;;;; the document root, the dependency map and the banner; live reload's
;;;; questions of the server.

(in-package "MIVO")

(defun process-cmdline (&key (start-arg-num 1))
  "Set *DOCUMENT-ROOT* to the word of the command line at START-ARG-NUM (0 is
the program's name) and return it, or return NIL and leave *DOCUMENT-ROOT*
as it is when the command line is shorter.  Pages have no use for it:
start-up sets the document root from the command line itself.
  (process-cmdline :start-arg-num 1) => \"site/\""
  (let ((words (ext:command-args)))
    (when (> (length words) start-arg-num)
      (setf (symbol-value '*document-root*) (nth start-arg-num words)))))

(defun command-line-seconds (seconds)
  ;; SECONDS of the command line as the reader would have read them: a
  ;; float in the default float format.
  (if (floatp seconds) (coerce seconds *read-default-float-format*) seconds))

(defun apply-command-line (root port address time-limit default-time-limit force)
  "Let the command line override conf.lisp for this run.  ROOT (the document
root's word of the command line, one character a byte), PORT, ADDRESS and
TIME-LIMIT (seconds, 0 for none) replace *DOCUMENT-ROOT*, *SERVER-PORT*,
*SERVER-ADDRESS* and *BUILD-TIME-LIMIT* unless NIL; DEFAULT-TIME-LIMIT, unless
NIL, is the limit when neither the command line nor conf.lisp sets one."
  (when root
    (setf (symbol-value '*document-root*) root))
  (setf time-limit (and time-limit (command-line-seconds time-limit))
        default-time-limit (and default-time-limit (command-line-seconds default-time-limit)))
  (when port
    (setf (symbol-value '*server-port*) port))
  (when address
    (setf (symbol-value '*server-address*) address))
  (cond (time-limit
         (setf (symbol-value '*build-time-limit*) (if (zerop time-limit) nil time-limit)
               *build-time-limit-origin* "--time-limit"))
        ((and default-time-limit (null (build-time-limit)))
         (setf (symbol-value '*build-time-limit*) default-time-limit
               *build-time-limit-origin* "the default of --build; --time-limit sets another")))
  (setf *force-rebuild* force)
  nil)

(defun check-configuration (variables)
  "Signal one error that names every variable of VARIABLES which conf.lisp
left unset."
  (let ((unset (remove-if #'boundp variables)))
    (when unset
      (error "conf.lisp in the directory mivo is started in must set ~{~(~a~)~#[~; and ~:;, ~]~}."
             unset))))

;;; Live reload

(defun live-reload-p ()
  "Tell if conf.lisp turns live reload on with *LIVE-RELOAD*."
  (and (boundp '*live-reload*) (symbol-value '*live-reload*) t))

(defun page-dependency-names (source-name)
  "Return the file names (byte form) of PAGE-DEPENDENCIES of the page source
SOURCE-NAME, the files and directories live reload watches for its page,
each followed by a NUL character, in one string; an empty one when there
are none."
  (with-output-to-string (out)
    (dolist (file (page-dependencies (existing-file source-name)))
      (write-string (pathname-file-name file) out)
      (write-char (code-char 0) out))))

(defun page-dependencies-failure (source-name condition)
  "Report on the console, on one line, that what the page source SOURCE-NAME
depends on cannot be told (CONDITION says why; NIL for a non-local exit), so
live reload watches only the source and its page.  Return the report."
  (let ((report (format nil "live reload watches only ~a and its page: what it depends on cannot be told: ~a"
                        (%file-name-text source-name)
                        (if condition (condition-message condition) "the question was abandoned"))))
    (format *error-output* "~&mivo: ~a~%" report)
    (finish-output *error-output*)
    report))

(defun prepare-server (&optional (mode :serve))
  "Make the document root the working directory and the default for relative
pathnames and load the dependency map.  MODE is :SERVE or :BUILD, which opens
no socket and needs no address, but an exclusion file name; :SERVE checks
*MAX-CONNECTIONS-PER-CLIENT* too."
  (check-configuration (if (eq mode :build)
                           '(*document-root* *lisp-dep-file* *exclude-file-name*)
                           '(*document-root* *server-address* *server-port* *server-backlog*
                             *lisp-dep-file*)))
  (when (eq mode :serve)
    (connections-per-client))
  (locate-layouts-directory)
  (let ((name (native-file-name (symbol-value '*document-root*))))
    (multiple-value-bind (kind truename) (%locate name nil)
      (unless (eq kind :directory)
        (error "The document root ~a is not a directory." (%file-name-text name)))
      (let ((root (file-name-pathname truename)))
        (setf (symbol-value '*document-root*) root)
        (ext:chdir root)
        (setf *default-pathname-defaults* root))))
  (let* ((configured (file-name-pathname (native-file-name (symbol-value '*lisp-dep-file*))))
         (name (pathname-file-name (make-pathname :type "lisp" :defaults configured)))
         (failure (%ensure-file name)))
    (when failure
      (error "The dependency file ~a cannot be made: ~a" (%file-name-text name) (%file-name-text failure)))
    (setf (symbol-value '*lisp-dep-file*) (file-name-pathname (nth-value 1 (%locate name nil)))))
  (let ((name (pathname-file-name (symbol-value '*lisp-dep-file*))))
    (multiple-value-bind (map text canonical)
        (handler-case (read-hash-file name)
          (error (c)
            (error "The dependency file ~a cannot be read: ~a" (%file-name-text name) c)))
      (setf *lisp-dependencies* map)
      (note-dependency-file text canonical)))
  nil)

(defun document-root-name ()
  "Return the file name of the document root, once PREPARE-SERVER has made it
a truename."
  (namestring (symbol-value '*document-root*)))

(defun print-banner ()
  (format t "~&;;; Welcome to Mivo ~a~%;;; Document root is ~a~%;;; Minimize this window and point your browser to http://~a:~a/~%"
          (symbol-value '+server-version+) (display-name (symbol-value '*document-root*))
          (symbol-value '*server-address*) (symbol-value '*server-port*))
  (finish-output))
