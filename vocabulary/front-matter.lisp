;;;; Front matter, the YAML or TOML block that begins a Markdown page, and
;;;; data files (YAML, TOML, JSON).  The natives %FRONT-MATTER and
;;;; %PARSE-DATA read them with libyaml, toml++ and nlohmann-json; keys
;;;; become keywords, mappings property lists, sequences lists.

(in-package "MIVO")

(define-condition front-matter-failure (error)
  ((pathname :initarg :pathname :reader front-matter-failure-pathname)
   (line :initarg :line :initform nil :reader front-matter-failure-line)
   (column :initarg :column :initform nil :reader front-matter-failure-column)
   (message :initarg :message :reader front-matter-failure-message))
  (:report (lambda (condition stream)
             (format stream "~a~@[:~d~]~@[:~d~]: ~a"
                     (display-name (front-matter-failure-pathname condition))
                     (front-matter-failure-line condition)
                     (front-matter-failure-column condition)
                     (front-matter-failure-message condition)))))

(defun signal-data-failure (source failure)
  ;; FAILURE is the natives': the message, line and column.
  (destructuring-bind (message line column) failure
    (error 'front-matter-failure :pathname source :line line :column column :message message)))

(defun read-front-matter (source)
  "Return the front matter of the Markdown file SOURCE (a truename) as a
property list (each key a keyword, _ read as -), the Markdown text after it,
and the kind, :yaml or :toml; NIL, the whole text and NIL when the file has
no front matter.  Front matter that does not parse signals a
FRONT-MATTER-FAILURE naming the file, line and column."
  (let ((text (read-source-text source)))
    (multiple-value-bind (kind plist body-start failure) (%front-matter text)
      (cond (failure (signal-data-failure source failure))
            ((null kind) (values nil text nil))
            (t (values plist (subseq text body-start) kind))))))

(defun data-format (truename)
  ;; The format of the data file TRUENAME, by its type.
  (let ((type (pathname-type truename)))
    (cond ((member type '("yaml" "yml") :test #'equalp) :yaml)
          ((equalp type "toml") :toml)
          ((equalp type "json") :json)
          (t (error "read-data reads YAML (.yaml, .yml), TOML (.toml) and JSON (.json) files, not ~a."
                    (display-name truename))))))

(defun read-data (file)
  "Return the values of the YAML, TOML or JSON file FILE (chosen by its type:
.yaml or .yml, .toml, .json), named as INC names its files (relative to the
file being evaluated), and record it among the includes of the page being
built, so that editing it rebuilds the page.  A mapping becomes a property
list whose keys are keywords (_ read as -), a sequence a list, a string a
string, an integer an integer, a float a double-float, true T, false and
null NIL; a date stays the text it was written as.  A file that does not
parse fails with its line and column.
  (progn (write-file \"menu.yaml\" \"- {name: Home, url: /}\") (read-data \"menu.yaml\"))
  => ((:NAME \"Home\" :URL \"/\"))"
  (let* ((truename (source-truename file))
         (format (data-format truename)))
    (when (boundp '*lisp-mainfile*)
      (record-include truename))
    (let ((text (read-source-text truename)))
      (multiple-value-bind (value failure)
          (%parse-data (if (and (plusp (length text)) (char= (char text 0) (code-char #xFEFF)))
                           (subseq text 1)
                           text)
                       format)
        (when failure (signal-data-failure truename failure))
        value))))
