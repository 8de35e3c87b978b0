;;;; Front matter: the YAML or TOML block that begins a Markdown page.
;;;; A first form of the interface; its parsers are still to come.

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

(defun front-matter-fence (text)
  ;; The fence that begins TEXT's front matter ("---" or "+++") and where
  ;; the line after it starts, or NIL: the rule of src/base/front-matter.hpp.
  (let ((start (if (and (plusp (length text)) (char= (char text 0) (code-char #xFEFF))) 1 0)))
    (dolist (fence '("---" "+++"))
      (let ((end (+ start 3)))
        (when (and (<= end (length text)) (string= fence text :start2 start :end2 end))
          (cond ((and (< end (length text)) (char= (char text end) #\Newline))
                 (return (values fence (1+ end))))
                ((and (< (1+ end) (length text)) (char= (char text end) #\Return)
                      (char= (char text (1+ end)) #\Newline))
                 (return (values fence (+ end 2))))))))))

(defun stub-front-matter-value (text)
  ;; Until the parsers come: true, false, integers, [a, b] and plain text.
  (let ((text (string-trim " " text)))
    (cond ((string= text "true") t)
          ((string= text "false") nil)
          ((and (plusp (length text)) (every #'digit-char-p text)) (parse-integer text))
          ((and (> (length text) 1) (char= (char text 0) #\[) (char= (char text (1- (length text))) #\]))
           (mapcar #'stub-front-matter-value (split-sequence-simple #\, (subseq text 1 (1- (length text))))))
          ((and (> (length text) 1) (find (char text 0) "\"'") (char= (char text 0) (char text (1- (length text)))))
           (subseq text 1 (1- (length text))))
          (t text))))

(defun split-sequence-simple (char text)
  (loop for start = 0 then (1+ end)
        for end = (position char text :start start)
        for part = (string-trim " " (subseq text start end))
        unless (string= part "") collect part
        while end))

(defun read-front-matter (source)
  "Return the front matter of the Markdown file SOURCE (a truename) as a
property list (each key a keyword, _ read as -), the Markdown text after it,
and the kind, :yaml or :toml; NIL, the whole text and NIL when the file has
no front matter.  Front matter that does not parse signals a
FRONT-MATTER-FAILURE naming the file, line and column."
  (let ((text (read-source-text source)))
    (multiple-value-bind (fence start) (front-matter-fence text)
      (if (null fence)
          (values nil text nil)
          (let* ((close (search (format nil "~%~a" fence) text :start2 (1- start)))
                 (body-start (and close (position #\Newline text :start (1+ close)))))
            (unless close
              (error 'front-matter-failure :pathname source :line 1 :column 1
                                           :message "the front matter is not closed"))
            (values (loop for line in (split-sequence-simple #\Newline (subseq text start (max start close)))
                          for colon = (position #\: line)
                          when colon
                            append (list (intern (string-upcase (substitute #\- #\_ (subseq line 0 colon))) "KEYWORD")
                                         (stub-front-matter-value (subseq line (1+ colon)))))
                    (if body-start (subseq text (1+ body-start)) "")
                    (if (string= fence "---") :yaml :toml)))))))
