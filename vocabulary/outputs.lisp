;;;; Page outputs: the files a page source writes besides its own page (by
;;;; WRITE-PAGE, and the redirect pages of its aliases), kept in its entry of
;;;; the dependency map, built again when one is asked for and stale, and
;;;; removed once their page no longer writes them.  And PAGINATE, which
;;;; splits a listing into numbered pages for WRITE-PAGE to write.
;;;; %OUTPUT-NAME, %MAKE-OUTPUT-DIRECTORIES, %REMOVE-OUTPUT and the natives
;;;; of the index's names (%BEGIN-OUTPUT-NAMES, %ADD-OUTPUT-NAME,
;;;; %REMOVE-OUTPUT-NAME, %OUTPUT-NAMES-COMPLETE) are natives.

(in-package "MIVO")

(defun page-outputs (source)
  "Return the outputs of the page source SOURCE (a truename) that its last
build recorded, as pathnames, in the order they were recorded."
  (let ((found '()))
    (map-page-dependencies source (constantly nil) (constantly nil)
                           :on-output (lambda (output) (push output found)))
    found))

;;; Which page source wrote a file: an index of the outputs of the map, by
;;; file name, made from the map when first asked for and kept up to date
;;; by each build after that.  The request handler keeps a copy of its
;;; names, relative to the document root, and asks SERVE-OUTPUT only for a
;;; file among them: each change of the index goes through INDEX-OUTPUT and
;;; UNINDEX-OUTPUT, which change the copy too.

(defvar *output-sources* (make-hash-table :test 'equal)
  "The page source of each output, by the output's file name.")

(defvar *indexed-dependencies* nil
  "The dependency map that *OUTPUT-SOURCES* indexes.")

(defun index-output (name source index)
  ;; The output NAME (a file name) is SOURCE's in INDEX.  The copy first:
  ;; a name there that the index lacks costs only a call of SERVE-OUTPUT.
  (let ((root (root-file-name)))
    (when root (%add-output-name name root)))
  (setf (gethash name index) source))

(defun unindex-output (name index)
  (remhash name index)
  (let ((root (root-file-name)))
    (when root (%remove-output-name name root))))

(defun output-sources ()
  (unless (eq *indexed-dependencies* *lisp-dependencies*)
    (%begin-output-names)
    (let ((index (make-hash-table :test 'equal)))
      (maphash (lambda (source entry)
                 (declare (ignore entry))
                 (dolist (output (page-outputs source))
                   (index-output (pathname-file-name output) source index)))
               *lisp-dependencies*)
      (setf *output-sources* index
            *indexed-dependencies* *lisp-dependencies*))
    ;; The server reads its map once, as it starts, so the copy stays
    ;; complete from now on; without a root it has no names.
    (when (root-file-name) (%output-names-complete)))
  *output-sources*)

(defun reindex-outputs (source old new)
  ;; SOURCE, which had the outputs OLD, has the outputs NEW now.
  (when (eq *indexed-dependencies* *lisp-dependencies*)
    (let ((index *output-sources*))
      (dolist (output old)
        (let ((name (pathname-file-name output)))
          (when (equal (gethash name index) source) (unindex-output name index))))
      (dolist (output new)
        (index-output (pathname-file-name output) source index)))))

(defun output-source (file-name)
  ;; The page source that wrote the file FILE-NAME (absolute, byte form), or NIL.
  (values (gethash file-name (output-sources))))

(defun output-source-at (name)
  ;; OUTPUT-SOURCE of NAME, relative to the document root: asked for each
  ;; request of a file that is no page, most often of a site without outputs.
  (let ((index (output-sources)))
    (and (plusp (hash-table-count index))
         (values (gethash (%cat (list (root-file-name) name)) index)))))

;;; Names of outputs

(define-condition output-clash (error)
  ((output :initarg :output :reader output-clash-output)
   (writer :initarg :writer :reader output-clash-writer)
   (other :initarg :other :reader output-clash-other)
   (why :initarg :why :reader output-clash-why))
  (:report (lambda (condition stream)
             (format stream "~a, an output of ~a, ~a ~a."
                     (root-relative-name (output-clash-output condition))
                     (root-relative-name (output-clash-writer condition))
                     (output-clash-why condition)
                     (root-relative-name (output-clash-other condition))))))

(defun file-there-p (pathname)
  (eq (%file-status (pathname-file-name pathname)) :file))

(defun other-writer (output source)
  ;; The page source other than SOURCE that OUTPUT is recorded as an output
  ;; of, when that source is still there.
  (let ((other (output-source (pathname-file-name output))))
    (and other (not (equal other source)) (file-there-p other) other)))

(defun page-source-beside (output)
  ;; The page source whose page is OUTPUT, when it exists: X.lisp beside
  ;; X.html, or with Markdown pages on X.md that begins with front matter.
  (when (string-equal (pathname-type output) "html")
    (let ((source (make-pathname :type "lisp" :defaults output))
          (markdown (make-pathname :type "md" :defaults output)))
      (cond ((file-there-p source) source)
            ((and (markdown-pages-p) (%begins-with-front-matter (pathname-file-name markdown)))
             markdown)))))

(defun check-output (output writer)
  ;; OUTPUT, which the page source WRITER writes, is neither a page source,
  ;; nor a page source's own page, nor another page source's output.
  (when (equal (pathname-type output) "lisp")
    (error 'file-failure :pathname output
                         :message (format nil "Cannot write ~a: a page source is no output"
                                          (root-relative-name output))))
  (let ((source (page-source-beside output)))
    (when source
      (error 'output-clash :output output :writer writer :other source
                           :why "is also the page of the page source")))
  (let ((other (other-writer output writer)))
    (when other
      (error 'output-clash :output output :writer writer :other other :why "is also an output of"))))

(defun output-pathname (name directory)
  ;; The pathname of the output NAME (as page code names files), relative to
  ;; DIRECTORY; a file failure when it leads outside the document root.
  (let* ((file-name (file-name-in name directory))
         (root (or (root-file-name) (error "Outputs are written inside a document root, and there is none."))))
    (multiple-value-bind (resolved failure) (%output-name file-name root)
      (unless resolved
        (error 'file-failure :pathname (file-name-pathname file-name) :message (%file-name-text failure)))
      (known-pathname resolved))))

;;; Writing.  While a page is built, the outputs it asks for are written
;;; once it has been evaluated without failure: a page that fails writes
;;; nothing.

(defvar *pending-outputs* nil
  "While a page is built, a list in a cons: the outputs asked for and not
yet written, as (pathname . text), newest first.")

(defun write-output-now (pathname text)
  (let ((name (pathname-file-name pathname))
        (root (root-file-name)))
    (multiple-value-bind (made failure) (%make-output-directories name root)
      (unless made
        (error 'file-failure :pathname pathname :message (%file-name-text failure))))
    (write-whole name text :confined t)))

(defun add-output (pathname text)
  ;; The output PATHNAME of the page being built, to hold TEXT; written at
  ;; once outside a build.
  (let ((page (building-page)))
    (cond ((and page *pending-outputs*)
           (check-output pathname page)
           (record-output pathname)
           (push (cons pathname text) (car *pending-outputs*)))
          (t
           (when page (check-output pathname page))
           (write-output-now pathname text)
           (record-output pathname)))
    pathname))

(defun write-page (name html)
  "Write the page NAME, relative to the page source being built and inside
the document root, with the text HTML, as an output of that page: written
whole once the page has been built without failure, built again with the
page, and removed when a later build of the page no longer writes it.  A
request for NAME builds the page first when it is stale.  NAME may not be
a page source, nor the page of one (X.html beside X.lisp), nor another
page's output.  Return the pathname written.
  (write-page \"page/2.html\" (html (body (p \"Older posts\"))))
  => #P\"/srv/site/blog/page/2.html\""
  (check-type html string)
  (add-output (output-pathname name (page-directory)) html))

(defun alias-file-name (alias)
  ;; The name of the file of ALIAS, an old path of a page: relative to the
  ;; page, or to the document root when it begins with a slash; a path that
  ;; ends in a slash is its directory's index.html.
  (let ((name (if (and (plusp (length alias)) (char= (char alias (1- (length alias))) #\/))
                  (%cat (list alias "index.html"))
                  alias)))
    (string-left-trim "/" name)))

(defun redirect-page (href title)
  ;; The small page at an old path that sends the browser to HREF.
  (html (head (meta :charset "utf-8")
              (title (cont (or title "Moved")))
              (link :rel "canonical" :href href)
              (meta :http-equiv "refresh" :content (%cat (list "0; url=" href))))
        (body (p "This page has moved to " (a :href href (cont href)) "."))))

(defun write-aliases (source info)
  "Write a redirect page at each old path that the :ALIASES of INFO (the
property list of the page source SOURCE's page-info or front matter) lists,
as outputs of SOURCE's page: each sends the browser on to the page with a
<meta http-equiv=\"refresh\"> and names it with a canonical link.  An old
path is relative to SOURCE, or to the document root when it begins with a
slash; one that ends in a slash gets index.html.  Called once the page is
built, within its build (CALL-WITH-PAGE-OUTPUTS), so that the redirect pages
are written with its other outputs.
  (write-aliases #P\"/srv/site/blog/post.lisp\" '(:aliases (\"/2019/post.html\")))
  => (#P\"/srv/site/2019/post.html\")"
  (let ((aliases (getf info :aliases)))
    (unless (and (proper-list-p aliases) (every #'stringp aliases))
      (error "The :aliases of ~a are ~s, not a list of paths." (root-relative-name source) aliases))
    (let ((page (generated-page source))
          (title (let ((title (getf info :title))) (and (stringp title) title)))
          (*lisp-mainfile* source))
      (mapcar (lambda (alias)
                (let* ((rooted (and (plusp (length alias)) (char= (char alias 0) #\/)))
                       (pathname (output-pathname (alias-file-name alias)
                                                  (if rooted (symbol-value '*document-root*) (directory-pathname source)))))
                  (add-output pathname (redirect-page (relative-href page (directory-pathname pathname)) title))))
              aliases))))

(defun page-info-aliases (source)
  ;; The aliases of the page source SOURCE, named in its page-info or its
  ;; front matter, written.
  (let ((info (page-facts-info (page-facts source))))
    (when (getf info :aliases)
      (write-aliases source info))))

(defun remove-outputs-no-longer-written (source old)
  ;; Remove each of OLD, outputs of SOURCE before its build, that it no
  ;; longer has, unless it is a page of a page source or another's output now.
  (let ((new (page-outputs source))
        (root (root-file-name)))
    (dolist (output old)
      (unless (or (member output new :test #'equal)
                  (page-source-beside output)
                  (other-writer output source))
        (multiple-value-bind (removed failure) (%remove-output (pathname-file-name output) root)
          (unless removed
            (error 'file-failure :pathname output :message (%file-name-text failure))))))))

(defun keep-outputs (source old)
  ;; After a failed build of SOURCE: its outputs OLD stay its own.
  (dolist (output old)
    (pushnew (list :output output) (gethash source *lisp-dependencies*) :test #'equal)))

(defun check-page-not-an-output (source page)
  (let ((other (other-writer page source)))
    (when other
      (error 'output-clash :output page :writer other :other source
                           :why "is also the page of the page source"))))

(defun call-with-page-outputs (source page evaluate)
  "Call EVALUATE, which evaluates the page source SOURCE for its page PAGE,
and return what it returns, once the outputs that the page asked for are
written and those it no longer writes removed.  When it fails, nothing is
written, and the outputs of the page's last build stay its own."
  (let ((old (page-outputs source))
        (done nil)
        (*pending-outputs* (list '())))
    (check-page-not-an-output source page)
    (unwind-protect
         (let ((text (funcall evaluate)))
           (page-info-aliases source)
           (loop for (pathname . text) in (reverse (car *pending-outputs*))
                 do (write-output-now pathname text))
           (remove-outputs-no-longer-written source old)
           (setf done t)
           text)
      (unless done (keep-outputs source old))
      (reindex-outputs source old (page-outputs source)))))

;;; What builds tell of outputs

(defun built-page-names (source page)
  "The name of PAGE, built from SOURCE, and of each output it wrote, one a
line, as the console shows rebuilt pages."
  (%cat (cons (relative-name page)
              (mapcar (lambda (output) (list #.(string #\Newline) (relative-name output)))
                      (page-outputs source)))))

(defun output-report-entries (source directory)
  "The outputs of SOURCE as a report of DIRECTORY lists them: (pathname . link)."
  (mapcar (lambda (output) (cons output (relative-href output directory))) (page-outputs source)))

;;; Entry points of the request handler

(defun output-source-name (name)
  "Return the file name (byte form) of the page source that wrote the file
NAME (relative to the document root), or an empty one when it is no page's
output."
  (let ((source (output-source-at name)))
    (if source (pathname-file-name source) "")))

(defun serve-output (name output-time)
  "Bring the file NAME (relative to the document root) up to date when it is
an output of a page source: build that page when it is stale for an output
written at OUTPUT-TIME (NIL when the file is missing).  Return NIL when
NAME is no output (or its page source is gone), \"current\" when it is up to
date, \"built\" when its page was built, or NIL, the failure report and the
text of its X-Mivo-Location header."
  (let ((source (output-source-at name)))
    (cond ((not (and source (file-there-p source) (not (data-file-p source))))
           nil)
          ((not (stale-p source (file-date source) output-time))
           "current")
          (t
           (handle-all
               (progn (build-page-file source (generated-page source))
                      (save-dependencies)
                      (values "built" nil))
             (build-failed condition))))))

;;; Numbered pages

(defun named-pathname (name directory)
  ;; The pathname of NAME, as page code names files, relative to DIRECTORY;
  ;; the disk is not consulted.
  (file-name-pathname (file-name-in name directory)))

(defun href-between (to from directory)
  ;; The href of the page TO from the page FROM, both named relative to
  ;; DIRECTORY as WRITE-PAGE names pages.
  (relative-href (named-pathname to directory) (directory-pathname (named-pathname from directory))))

(defun paginate (items &key (per-page 10) (name "page/~d.html") first)
  "Split the list ITEMS into pages of PER-PAGE items and name them: NAME, a
format control, gets each page's number, and FIRST, when given, names the
first page instead.  Return a property list for each page, at least one:
:NUMBER (from 1), :COUNT (of pages), :ITEMS, :NAME (for WRITE-PAGE, relative
to the page being built), :HREF (relative to the page being built), and
:PREVIOUS and :NEXT, the hrefs of the pages before and after it, relative to
the page itself, or NIL.
  (mapcar (lambda (page) (list (getf page :name) (getf page :next))) (paginate '(a b c) :per-page 2 :first \"index.html\"))
  => ((\"index.html\" \"page/2.html\") (\"page/2.html\" NIL))
A blog's index.lisp makes the first page itself and writes the others:
  (dolist (page (paginate (pages \"posts/\" :sort-by :date :reverse t)
                          :per-page 10 :name \"page/~d.html\" :first \"index.html\"))
    (let ((html (html (body (ul (mapcar (lambda (post) (li (a :href (page-href post (getf page :name))
                                                              (cont (page-get post :title)))))
                                        (getf page :items)))
                            (when (getf page :next) (a :href (getf page :next) \"Older\"))))))
      (if (= (getf page :number) 1) (echo html) (write-page (getf page :name) html))))"
  (check-type items list)
  (check-type per-page (integer 1))
  (check-type name string)
  (check-type first (or null string))
  (let* ((count (max 1 (ceiling (length items) per-page)))
         (directory (page-directory))
         (names (loop for number from 1 to count
                      collect (if (and first (= number 1)) first (format nil name number)))))
    (loop for number from 1 to count
          for rest = items then (nthcdr per-page rest)
          for (previous page-name next) on (cons nil names)
          collect (list :number number :count count
                        :items (loop repeat per-page for item in rest collect item)
                        :name page-name
                        :href (relative-href (named-pathname page-name directory) directory)
                        :previous (and previous (href-between previous page-name directory))
                        :next (and next (href-between next page-name directory))))))

;;; A page for each tag: the records of a listing grouped by a key of their
;;; page-info, and a name for each group's page.

(defun group-pages (records key)
  "Group RECORDS (made by PAGES) by the value of KEY in their page-info, for
a page per group written by WRITE-PAGE: return a list of (VALUE RECORD...),
ordered by VALUE as PRINC prints it, with the records of each group in
their order in RECORDS.  A value that is a list, as :tags (\"lisp\" \"web\")
is, puts the record in the group of each of its elements; a record without
the key is in none.  Values that differ only in case (\"Web\" and \"web\") are
one group, named as the first record spells it, so that they share a page.
  (mapcar #'first (group-pages (pages \"posts/\") :tags)) => (\"lisp\" \"web\")
One source writes a page per tag:
  (dolist (group (group-pages (pages \"posts/\") :tags))
    (let ((name (format nil \"tags/~a.html\" (tag-slug (first group)))))
      (write-page name (html (body (h1 (cont (first group)))
                                   (ul (mapcar (lambda (post) (li (a :href (page-href post name)
                                                                     (cont (page-get post :title)))))
                                               (rest group))))))))"
  (let ((groups '())
        (index (make-hash-table :test 'equalp)))  ; each group by its value
    (dolist (record records)
      (let ((value (page-get record key)))
        (dolist (element (value-elements value))
          (let ((group (gethash element index)))
            (cond ((null group)
                   (setf group (list element record)
                         (gethash element index) group)
                   (push group groups))
                  ;; The same tag twice in one record, in two cases.
                  ((eq (second group) record))
                  (t (push record (cdr group))))))))
    (stable-sort (mapcar (lambda (group) (cons (car group) (reverse (cdr group)))) (nreverse groups))
                 #'string< :key #'princ-to-string)))

(defun tag-slug (text)
  "Return TEXT made a name for a file and a URL: in lower case, each run of
characters that are neither letters nor digits one hyphen, and none at
either end; letters beyond ASCII are kept.
  (tag-slug \"Common Lisp, 2nd ed.\") => \"common-lisp-2nd-ed\""
  (let ((text (princ-to-string text)))
    (string-trim "-" (with-output-to-string (out)
                       (let ((gap nil))
                         (loop for char across text
                               do (cond ((alphanumericp char)
                                         (when gap (write-char #\- out))
                                         (setf gap nil)
                                         (write-char (char-downcase char) out))
                                        (t (setf gap t)))))))))
