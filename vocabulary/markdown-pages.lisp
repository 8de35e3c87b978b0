;;;; Markdown pages: a NAME.md that begins with front matter is the page
;;;; source of NAME.html, rendered by a layout.  Also what every page's record
;;;; knows of its source (its front matter or first page-info form), read once
;;;; per write date, and drafts.

(in-package "MIVO")

(defun markdown-source-p (source)
  ;; Whether the page source truename SOURCE is a Markdown page's.
  (equal (pathname-type source) "md"))

;;; What a page source says of itself, read once per write date.

(defstruct (page-facts (:constructor make-page-facts (date info)))
  "What the page source of a record holds, read at DATE (its write date
and size): INFO, the keys and values of its front matter or page-info form,
and for a Markdown page its SUMMARY once asked for.  The Markdown body is
not kept (a build of every page would hold all of them) but that of the
last page read, which a batch build reads as it builds it."
  date info (summary :unset))

(defvar *last-body* nil
  "The Markdown page last read: (truename date body).")

(defvar *page-facts* (make-hash-table :test 'equal)
  "The PAGE-FACTS of each page source read in this process, by truename.")

(defun page-facts (source)
  "Return the PAGE-FACTS of the page source SOURCE (a truename), read again
only when its write date (or size, for a file rewritten within one tick of
the clock) is not the one they were read at."
  (let* ((date (multiple-value-bind (kind date size) (%file-status (pathname-file-name source))
                 (and kind (cons date size))))
         (known (gethash source *page-facts*)))
    (if (and known date (equal (page-facts-date known) date))
        known
        (let ((facts (if (markdown-source-p source)
                         (multiple-value-bind (info body) (read-front-matter source)
                           (setf *last-body* (list source date body))
                           (make-page-facts date info))
                         (make-page-facts date (page-info-anywhere source date)))))
          (when date
            (setf (gethash source *page-facts*) facts))
          facts))))

(defun top-level-page-info-start (text)
  ;; Where the first top-level PAGE-INFO form of TEXT begins, or NIL.  Forms
  ;; before it are skipped as the reader skips them, without being read;
  ;; one that cannot be skipped ends the search (the page's evaluation
  ;; reports it).
  (with-input-from-string (in text)
    (loop for start = (form-start text 0) then (form-start text (file-position in))
          until (>= start (length text))
          when (page-info-at-p text start)
            return start
          do (file-position in start)
             (unless (ignore-errors
                      (with-standard-io-syntax
                        (let ((*read-suppress* t) (*read-eval* nil)
                              (*package* (find-package "CL-USER")))
                          ;; A form too deep for READ ends the search too.
                          (check-nesting in text (length text))
                          (read in nil nil)
                          t)))
               (return nil)))))

(defun page-info-anywhere (source &optional date)
  "Return the keys and values of the first top-level PAGE-INFO form of the
page source SOURCE (a truename), wherever it stands, or NIL when it has none.
Nothing of the page is evaluated.  DATE, the source's write date and size,
lets the text its evaluation read serve, when it was read at that date."
  ;; Most pages never name page-info: the native checks tell those without
  ;; a Lisp search of their text.
  (destructuring-bind (&optional last-source last-date last-text) *last-page-text*
    (let ((text (and date (equal last-source source) (equal last-date date) last-text)))
      (when (if text
                (%text-mentions text "page-info")
                (%file-may-mention (pathname-file-name source) "page-info"))
        (let* ((text (or text (read-source-text source)))
               (start (top-level-page-info-start text)))
          (and start (page-info-form text start source)))))))

(defvar *include-drafts* nil
  "True for mivo --build --drafts: drafts are built and listed as other pages.")

(defun left-out-draft-p (info)
  "Whether a page whose front matter or page-info is INFO is a draft that
builds of directories, listings, feeds and sitemaps leave out: with Markdown
pages on, INFO says draft, and --drafts does not include them."
  (and (markdown-pages-p) (not *include-drafts*) (getf info :draft) t))

(defun draft-p (source &optional (draft-mention :unknown))
  "Whether the page source SOURCE (a truename) is a draft that builds leave
out (LEFT-OUT-DRAFT-P).  A source whose front matter cannot be read is none:
its build reports why.  DRAFT-MENTION is what a directory scan saw of its
text (SCANNED-PAGES-AND-SUBDIRECTORIES)."
  (and (markdown-pages-p) (not *include-drafts*) (draft-source-p source draft-mention) t))

(defun readable-info (source)
  ;; SOURCE's front matter or page-info, NIL when it cannot be read.
  (page-facts-info (handler-case (page-facts source)
                     (error () (make-page-facts nil nil)))))

(defun draft-source-p (source &optional (draft-mention :unknown))
  ;; Whether SOURCE says it is a draft, whatever --drafts says.  Most pages
  ;; never say draft: a build of a large tree tells those without parsing
  ;; their front matter, and mostly from its scan of their directory
  ;; (DRAFT-MENTION NIL), without reading them again.
  (and (or (gethash source *page-facts*)
           (if (eq draft-mention :unknown)
               (%file-may-mention (pathname-file-name source) "draft")
               draft-mention))
       (getf (readable-info source) :draft)))

(defun include-drafts (include)
  "Let drafts be built and listed (INCLUDE true) for this run, or not."
  (setf *include-drafts* (and include t))
  nil)

;;; A page's own record, and its content

(defun own-page-record (source)
  "Return the record of the page source SOURCE (a truename) that *PAGE* is
bound to while it is built: as PAGES makes it, its href and information
made only when asked for."
  (make-listed-page source (generated-page source) nil :unread))

(defun record-info (record)
  ;; The keys and values of RECORD's source, read when first asked for.
  (let ((info (listed-page-info record)))
    (if (eq info :unread)
        (setf (listed-page-info record) (page-facts-info (page-facts (listed-page-source record))))
        info)))

(defun record-href (source html directory)
  ;; The href of the page of SOURCE (HTML its generated page) from a page in
  ;; DIRECTORY: the folder of a Markdown index page (a page bundle), else
  ;; its HTML file.
  (if (and (markdown-source-p source) (equal (pathname-name source) "index")
           (not (equal (pathname-directory source) (pathname-directory directory))))
      (relative-href (make-pathname :name nil :type nil :version nil :defaults html) directory)
      (relative-href html directory)))

(defun markdown-body (source facts)
  ;; The Markdown after the front matter of SOURCE, whose PAGE-FACTS are
  ;; FACTS: read again unless it is the last page read.
  (destructuring-bind (&optional last-source last-date body) *last-body*
    (if (and (equal last-source source) (equal last-date (page-facts-date facts)))
        body
        (nth-value 1 (read-front-matter source)))))

(defun markdown-facts (record)
  ;; The PAGE-FACTS of RECORD's source when it is a Markdown page, else NIL.
  (let ((source (listed-page-source record)))
    (and (markdown-source-p source) (page-facts source))))

(defun page-content (record)
  "Return the HTML of the Markdown page RECORD's body (after its front
matter); NIL for a page that is no Markdown page.
  (page-content *page*) => \"<p>Hello.</p>
\""
  (let ((content (listed-page-content record)))
    (if (eq content :unrendered)
        (setf (listed-page-content record)
              (let ((facts (markdown-facts record))
                    (source (listed-page-source record)))
                (and facts
                     (render-markdown (markdown-body source facts)
                                      (lambda () (format nil "The Markdown page ~a" (display-name source)))
                                      (directory-pathname source)))))
        content)))

;;; Summaries: the text before a <!--more--> line, else the first paragraph,
;;; as plain text.

(defun more-line-start (body)
  ;; Where the line "<!--more-->" of BODY begins, or NIL.
  (loop for start = 0 then (1+ end)
        for end = (position #\Newline body :start start)
        when (string= (string-trim '(#\Space #\Tab #\Return) (subseq body start end)) "<!--more-->")
          return start
        while end))

(defun code-point-character (code)
  ;; The character of a numeric character reference, as HTML reads it: one
  ;; beyond Unicode, or none, is the replacement character.
  (or (and (< 0 code char-code-limit) (code-char code)) (code-char #xFFFD)))

(defun plain-text (html)
  "Return the text of the HTML fragment HTML: without its tags, its
character references replaced, its runs of blanks made one space."
  (let* ((text (cl-ppcre:regex-replace-all (cached-scanner "<[^>]*>") html ""))
         (text (cl-ppcre:regex-replace-all
                (cached-scanner "&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos|nbsp);") text
                (lambda (match reference)
                  (declare (ignore match))
                  (string (cond ((string= reference "amp") #\&) ((string= reference "lt") #\<)
                                ((string= reference "gt") #\>) ((string= reference "quot") #\")
                                ((string= reference "apos") #\') ((string= reference "nbsp") #\Space)
                                (t (code-point-character
                                    (if (char-equal (char reference 1) #\x)
                                        (parse-integer reference :start 2 :radix 16)
                                        (parse-integer reference :start 1)))))))
                :simple-calls t)))
    (string-trim " " (cl-ppcre:regex-replace-all (cached-scanner "\\s+") text " "))))

(defun contents-of-page (record wanted)
  ;; The table of contents of the Markdown page RECORD when WANTED, its
  ;; front matter's toc: true, or the depth.
  (let ((html (and wanted (page-content record))))
    (when html
      (table-of-contents html :depth (if (integerp wanted) wanted 3)))))

(defun markdown-summary (record)
  ;; The summary of the Markdown page RECORD without one in its front matter.
  (let ((facts (markdown-facts record)))
    (when facts
      (let ((summary (page-facts-summary facts)))
        (if (not (eq summary :unset))
            summary
            (setf (page-facts-summary facts)
                  (let* ((body (markdown-body (listed-page-source record) facts))
                         (more (more-line-start body)))
                    (if more
                        (plain-text (render-markdown (subseq body 0 more) "The summary"
                                                     (directory-pathname (listed-page-source record))))
                        (let* ((html (page-content record))
                               (start (search "<p>" html))
                               (end (and start (search "</p>" html :start2 start))))
                          (and end (plain-text (subseq html (+ start 3) end))))))))))))

;;; Building a Markdown page

(defvar *layouts-truename* nil
  "The truename, in directory form, of the layouts directory that
*LAYOUTS-DIRECTORY* names, or NIL when there is none.")

(defun locate-layouts-directory ()
  "Find the directory of *LAYOUTS-DIRECTORY*, relative to the working
directory as *DOCUMENT-ROOT* is, before start-up leaves it."
  (setf *layouts-truename*
        (and (boundp '*layouts-directory*)
             (multiple-value-bind (kind truename)
                 (%locate (native-file-name (symbol-value '*layouts-directory*)) nil)
               (and (eq kind :directory)
                    (file-name-pathname (if (char= (char truename (1- (length truename))) #\/)
                                            truename
                                            (%cat (list truename "/"))))))))
  nil)

(defun layouts-directory-in (directory)
  ;; A list of the layouts directory when DIRECTORY (a truename) holds it:
  ;; batches and listings leave it out as an excluded directory.
  (let ((layouts *layouts-truename*))
    (when (and layouts
               (string= (pathname-file-name (make-pathname :directory (butlast (pathname-directory layouts))
                                                           :defaults layouts))
                        (pathname-file-name directory)))
      (list layouts))))

(defun page-layout (source info)
  ;; The truename of the layout of the Markdown page SOURCE whose front
  ;; matter is INFO, or NIL for the minimal document.  A default layout
  ;; that is missing is recorded as an include, so that adding it rebuilds
  ;; the page.
  (let ((named (getf info :layout))
        (layouts *layouts-truename*))
    (flet ((layout-file (name)
             (let* ((file-name (%cat (list (pathname-file-name layouts) (%file-name-bytes name) ".lisp")))
                    (pathname (file-name-pathname file-name)))
               (if (eq (%file-status file-name) :file)
                   pathname
                   (progn (unless named (record-include pathname)) nil)))))
      (cond (named
             (or (and layouts (stringp named) (layout-file named))
                 (error 'file-failure
                        :pathname source
                        :message (format nil "The layout ~a of ~a is not in the layouts directory ~a."
                                         named (display-name source)
                                         (if layouts (display-name layouts) "(none: *layouts-directory* names no directory)")))))
            (layouts (layout-file "default"))))))

(defun minimal-document (record)
  ;; The page of RECORD, a Markdown page, without a layout.
  (format nil "<!DOCTYPE html>~%<html><head><meta charset=\"utf-8\"><title>~a</title></head>~%<body>~%~a</body></html>~%"
          (xml-text (page-get record :title)) (page-content record)))

(defun page-text (source)
  "Evaluate the page source SOURCE (a truename) while *PAGE* is its record
and return the text of its page: a Lisp page's output, or a Markdown page
rendered by its layout, evaluated as an include of the page."
  (if (markdown-source-p source)
      (let ((layout (page-layout source (record-info *page*))))
        (if layout
            (include-truename layout)
            (minimal-document *page*)))
      (include-truename source)))

;;; Publishing

(defun publish-left-out-names ()
  "Return what --out leaves out of the published copy besides page sources
of the type \"lisp\", relative to the document root, each followed by a NUL
character: the layouts directory when it is inside the root, the Markdown
files that pages rendered, and the pages of drafts."
  (let ((names '())
        (root (symbol-value '*document-root*)))
    (flet ((add (truename)
             (let ((name (root-relative-file-name truename)))
               (unless (or (zerop (length name)) (char= (char name 0) #\/))
                 (push (string-right-trim "/" name) names)))))
      (when *layouts-truename* (add *layouts-truename*))
      (maphash (lambda (source dependencies)
                 (declare (ignore source))
                 (dolist (dependency dependencies)
                   (when (and (pathnamep dependency) (markdown-source-p dependency))
                     (add dependency))))
               (read-hash-file (pathname-file-name (symbol-value '*lisp-dep-file*))))
      (when (markdown-pages-p)
        (let ((*build-visitor* nil))
          (walk-pages root (lambda (entry link) (declare (ignore entry link)))
                      :on-directory (lambda (directory pages subdirectories)
                                      (declare (ignore directory subdirectories))
                                      (dolist (page pages)
                                        (when (draft-source-p (first page) (fifth page))
                                          (add (generated-page (first page))))))))))
    (with-output-to-string (out)
      (dolist (name names)
        (write-string name out)
        (write-char (code-char 0) out)))))
