;;;; Failure containment and reports, and the helpers of the HTTP server that
;;;; live in Lisp.  The listener, request parsing and responses are C++.

(in-package "MIVO")

(defun define-server-version ()
  "Define +SERVER-VERSION+ as the version the server sends in its headers."
  (eval `(defconstant +server-version+ ,(%server-version))))

(defun call-handling-all (thunk handler)
  ;; THUNK's values; or HANDLER's on the condition that ended THUNK, called
  ;; once THUNK's frames are left.
  (let* ((tag (list 'handle-all))
         (condition
           (catch tag
             (return-from call-handling-all
               (let* ((hook (lambda (condition hook)
                              (declare (ignore hook))
                              (throw tag condition)))
                      (ext:*invoke-debugger-hook* hook)
                      (*debugger-hook* hook))
                 (handler-bind (((or error simple-condition) (lambda (condition) (throw tag condition))))
                   (funcall thunk)))))))
    (funcall handler condition)))

(defmacro handle-all (form &body handlers)
  "Evaluate FORM and return its values; if it signals an error or a simple
condition (a warning among them), or gives a condition to the debugger (BREAK,
INVOKE-DEBUGGER), evaluate HANDLERS instead, with CONDITION bound to the
condition, and return the values of the last one.
  (handle-all (error \"Oops\") (princ-to-string condition)) => \"Oops\""
  `(call-handling-all (lambda () ,form)
                      (lambda (condition) (declare (ignorable condition)) ,@handlers)))

(defun print-condition (condition &optional (stream *standard-output*))
  "Print the report that mivo shows for a failure to STREAM: the file that was
being evaluated (for a page failure), the condition as PRINT writes it, and
its message on a line that begins \";;; \"; return NIL.
  (print-condition (make-condition 'simple-error :format-control \"Oops\")) => NIL"
  ;; The file of a page failure: where the failing form or the reader was.
  (let ((file (failure-file condition)))
    (when file
      (format stream "~%;;; In file ~a" (display-name file))))
  (print condition stream)
  (format stream "~%;;; ~a" condition)
  nil)

(defun condition-report (condition)
  "Return the report that PRINT-CONDITION writes for CONDITION, as a string."
  (with-output-to-string (out)
    (print-condition condition out)))

(defun index-page (directory)
  ;; INDEX-P of the truename DIRECTORY.
  (located (%cat (list (directory-file-name directory) "index.html"))))

(defun index-p (directory)
  "Return the truename of the file index.html in DIRECTORY when there is one,
else NIL.
  (index-p \"notes/\") => #P\"/srv/site/notes/index.html\""
  (index-page (file-name-pathname (native-file-name directory))))

;;; Failures that the C++ side meets are reported as conditions of their own.

(define-condition client-closed-connection (end-of-file) ()
  (:report "The client closed the connection before sending a request line."))

(define-condition malformed-request (simple-error) ())

(define-condition server-setup-failure (simple-error) ())

(define-condition host-not-found-error (simple-error) ())

(defun make-failure (class message)
  "Return a condition of CLASS whose report is MESSAGE."
  (if (subtypep class 'simple-condition)
      (make-condition class :format-control "~a" :format-arguments (list message))
      (make-condition class :stream nil)))

(defun failure-condition (failure message &optional file-name)
  ;; FAILURE itself when it is a condition, else the failure of class FAILURE
  ;; with MESSAGE: a FILE-FAILURE is one of the file FILE-NAME.
  (cond ((typep failure 'condition) failure)
        ((eq failure 'file-failure) (make-file-failure file-name message))
        (t (make-failure failure message))))

(defun nslookup (address)
  "Return the IPv4 address to listen on for ADDRESS, as a vector of four
octets: #(0 0 0 0) for :ANY, a vector of four octets as it is, and the first
address of a host name.
  (nslookup \"localhost\") => #(127 0 0 1)"
  (cond ((eq address :any) (vector 0 0 0 0))
        ((and (vectorp address) (not (stringp address)) (= (length address) 4))
         address)
        (t (let ((result (%resolve-host (string address))))
             (if (stringp result)
                 (error 'host-not-found-error
                        :format-control "Host ~a not found: ~a"
                        :format-arguments (list address result))
                 result)))))

;;; Console reports of the server

;;; Each takes a condition, or the class of a condition and its message.

(defun report-request-line-failure (failure &optional message)
  "Report on the console a request head that could not be read or parsed."
  (format *error-output* "~&;;; While handling request first line")
  (print-condition (failure-condition failure message) *error-output*)
  (finish-output *error-output*))

(defun report-request-failure (path failure &optional message file-name)
  "Report a failed request for PATH on the console and return the report for
the client.  A FILE-FAILURE made here is one of the file FILE-NAME."
  (let ((condition (failure-condition failure message file-name)))
    (format *error-output* "~&;;; While handling request for /~a" (%file-name-text path))
    (print-condition condition *error-output*)
    (report-failure-location condition)
    (finish-output *error-output*)
    (condition-report condition)))

(defun request-failure (path condition)
  "Report the request for PATH that CONDITION ended (NIL when a non-local
exit ended it) on the console.  Return the report for the client, or NIL
when it cannot be made, and the text of the X-Mivo-Location header, or NIL
for none."
  (values (handler-case (report-request-failure path condition)
            (serious-condition () nil))
          (handler-case (and condition (failure-location-header condition))
            (serious-condition () nil))))

(defun configured-endpoint ()
  "Return the address and the port as conf.lisp or the command line gave
them, as ADDRESS:PORT."
  (format nil "~a:~a" (symbol-value '*server-address*) (symbol-value '*server-port*)))

(defun connections-per-client ()
  "Return the number of connections one client address may hold open:
*MAX-CONNECTIONS-PER-CLIENT* when conf.lisp sets it, else 256.  Signal an
error naming the variable when it is not a positive fixnum, the integers the
program takes from Lisp."
  (let ((per-client (if (boundp '*max-connections-per-client*)
                        (symbol-value '*max-connections-per-client*)
                        256)))
    (unless (typep per-client `(integer 1 ,most-positive-fixnum))
      (error "*max-connections-per-client* in conf.lisp is ~s, not a positive integer up to ~d."
             per-client most-positive-fixnum))
    per-client))

(defun listen-settings ()
  "Return the settings of the listening socket as a property list: :ADDRESS
the list of the address's four octets, :PORT, :BACKLOG, and
:CONNECTIONS-PER-CLIENT as CONNECTIONS-PER-CLIENT gives it."
  (let ((address (nslookup (symbol-value '*server-address*)))
        (port (symbol-value '*server-port*))
        (backlog (symbol-value '*server-backlog*)))
    (unless (every (lambda (octet) (typep octet '(integer 0 255))) address)
      (error "The address ~a is not four octets." address))
    (check-type port (integer 0 65535))
    (check-type backlog (integer 0 65535))
    (list :address (coerce address 'list) :port port :backlog backlog
          :connections-per-client (connections-per-client))))

;;; The package exports the names of the server's own operations, which the
;;; program carries out in C++: page code cannot call them.  Their
;;; documentation says what each is.

(loop for (name documentation) in
      '((serve "The server's accept loop, which mivo runs once start-up is done: it
listens on *SERVER-ADDRESS* and *SERVER-PORT* and answers every request,
until the program is stopped.  Done by the program itself; page code
cannot call it.")
        (start-server "The start of the server, which mivo runs after loading conf.lisp: it
makes the document root the working directory, reads the dependency file,
prints the banner and serves.  Done by the program itself; page code
cannot call it.")
        (ok-response "The server's 200 answer to a request, with the page or file and its
media type.  Done by the program itself; page code cannot call it.")
        (not-found-response "The server's 404 answer to a request for a file that does not exist.
Done by the program itself; page code cannot call it.")
        (server-error-response "The server's 500 answer to a request whose page failed, with the failure
report.  Done by the program itself; page code cannot call it.")
        (print-response "How the server sends an answer: the status line, the headers, then the
body.  Done by the program itself; page code cannot call it."))
      do (si::set-documentation name 'function documentation))
