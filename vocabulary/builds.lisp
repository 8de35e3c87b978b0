;;;; The site builder: the rebuild rule, page conversion, batch builds with
;;;; their report page, and the entry points of the request handler.

(in-package "MIVO")

(defun file-needs-rebuild-p (lisp-file html-file)
  "Return true when the page HTML-FILE must be built from the page source
LISP-FILE: HTML-FILE is missing, or LISP-FILE or a file that it included
when it was last built is newer.  The rule of every build.
  (file-needs-rebuild-p \"index.lisp\" \"index.html\") => NIL"
  (let ((source (source-truename lisp-file))
        (target-time (nth-value 1 (%file-status (native-file-name html-file)))))
    (stale-p source (file-date source) target-time)))

(defun generated-page (source)
  ;; The generated page beside the page source SOURCE (a truename).
  (make-pathname :type "html" :defaults source))

;; Outputs: the files a page source writes besides its own page, recorded
;; in its entry of the dependency map as (:output PATHNAME).  outputs.lisp
;; writes them, and removes those a page no longer writes.
(defun record-output (pathname)
  "Record PATHNAME, a file inside the document root that the page being
built has written, as an output of that page."
  (when (boundp '*lisp-mainfile*)
    (record-include (list :output (known-pathname (native-file-name pathname)))))
  nil)

(defun output-entry-p (dependency)
  (and (consp dependency) (eq (car dependency) :output)))

(defun build-page-file (source page)
  ;; Evaluate the page source SOURCE, write the outputs it asked for, then
  ;; its text to PAGE (truenames, or PAGE a pathname of the same form);
  ;; return the text.
  (let ((text (call-with-page-outputs source page (lambda () (evaluate-page source)))))
    (write-whole (pathname-file-name page) text :confined t)
    text))

(defun convert-file (lisp-file html-file)
  "Evaluate the page source LISP-FILE and write what it prints to HTML-FILE,
whole, whatever the dates say; return HTML-FILE.
  (convert-file \"index.lisp\" \"index.html\") => \"index.html\""
  (write-file html-file (inc-first lisp-file))
  html-file)

;;; The data files of a site.  The dependency file and the exclusion files
;;; are read as data, never evaluated as pages.

(defvar *saved-dependencies* nil
  "A copy of the dependency map as the dependency file holds it, or NIL when
the file is to be written at the next save.")

(defun copy-dependencies (map)
  ;; By the very keys of MAP, which it keeps while their entries change: a
  ;; table of thousands of pathnames is copied at once that way.
  (let ((copy (make-hash-table :test 'eq :size (max 16 (hash-table-count map)))))
    (maphash (lambda (key value) (setf (gethash key copy) (copy-list value))) map)
    copy))

(defun dependencies-saved-p ()
  ;; Whether the map holds what the dependency file holds.
  (let ((saved *saved-dependencies*))
    (and saved
         (= (hash-table-count saved) (hash-table-count *lisp-dependencies*))
         (block same
           (maphash (lambda (key value)
                      (multiple-value-bind (old found) (gethash key saved)
                        (unless (and found (equal old value)) (return-from same nil))))
                    *lisp-dependencies*)
           t))))

(defun entry-lines (text)
  ;; The entries of a dependency file's TEXT as WRITE-HASH lays them out,
  ;; one a line.
  (loop for start = 0 then (1+ end)
        for end = (char-index #\Newline text start)
        for line = (string-trim "() " (subseq text start end))
        unless (string= line "") collect line
        while end))

(defun same-lines-p (lines other-lines)
  ;; Whether the lists LINES and OTHER-LINES hold the same lines, in any order.
  (and (= (length lines) (length other-lines))
       (let ((counts (make-hash-table :test 'equal :size (max 16 (length lines)))))
         (dolist (line lines)
           (incf (gethash line counts 0)))
         (dolist (line other-lines t)
           (when (minusp (decf (gethash line counts 0)))
             (return nil))))))

(defun note-dependency-file (text &optional canonical)
  ;; After reading TEXT from the dependency file into the map: the file
  ;; counts as saved when it is what WRITE-HASH would write, whatever the
  ;; order of its entries, which the map's own order need not follow.
  ;; CANONICAL says so already, without writing the map.
  (setf *saved-dependencies*
        (and text
             (or canonical
                 (same-lines-p (entry-lines text) (entry-lines (hash-text *lisp-dependencies*))))
             (copy-dependencies *lisp-dependencies*))))

(defun exclusion-name ()
  ;; The name of an exclusion file in byte form, without its type "lisp".
  (%file-name-bytes (string (symbol-value '*exclude-file-name*))))

(defun exclusion-file-name ()
  ;; The name of an exclusion file in byte form, with its type.
  (%cat (list (exclusion-name) ".lisp")))

(defun data-file-p (source &optional (exclusion-name (and (boundp '*exclude-file-name*) (exclusion-name))))
  "Tell whether the page source truename SOURCE is a data file of the site:
the dependency file or an exclusion file (named EXCLUSION-NAME and the type
\"lisp\")."
  (or (equal source (symbol-value '*lisp-dep-file*))
      ;; Without the setting there are no exclusion files; a batch build
      ;; fails on it, a page is built.
      (and exclusion-name
           (equal (pathname-type source) "lisp")
           (string= (pathname-name source) exclusion-name))))

(defun save-dependencies ()
  "Write the dependency map to the dependency file, unless the file holds it
already."
  (let ((name (pathname-file-name (symbol-value '*lisp-dep-file*))))
    (unless (and (dependencies-saved-p) (%file-status name))
      (write-whole name (hash-text *lisp-dependencies*))
      (setf *saved-dependencies* (copy-dependencies *lisp-dependencies*)))))

(defun build-failed (condition)
  ;; A contained build failure: its location on the console; NIL, then the
  ;; report for the response's body and the text of its location header.
  (report-failure-location condition)
  (values nil (condition-report condition) (failure-location-header condition)))

(defun process-file (lisp-file)
  "Build the page of the page source LISP-FILE (NAME.html beside it) when
FILE-NEEDS-REBUILD-P says it is stale.  Return the page's pathname when it
was built, NIL when it was up to date.
  (process-file \"about.lisp\") => #P\"/srv/site/about.html\""
  (let* ((source (source-truename lisp-file))
         (html-file (generated-page source)))
    (when (stale-p source (file-date source) (file-date html-file))
      (build-page-file source html-file)
      html-file)))

;;; Batch builds

(defun excluded-set (directory)
  "Return the truenames that the batch build skips in DIRECTORY, besides the
data files: those that its exclusion file lists, and the layouts directory
when DIRECTORY holds it."
  (let ((names (read-lisp-file (%cat (list (pathname-file-name directory) (exclusion-file-name)))))
        (*default-pathname-defaults* directory))
    (check-type names list)
    (append (layouts-directory-in directory)
            (mapcar (lambda (name)
                      (let ((file-name (native-file-name name)))
                        (or (located file-name)
                            (error 'file-failure
                                   :pathname name
                                   :message (format nil "The exclusion file of ~a lists ~a, which is not there."
                                                    (display-name directory) (%file-name-text file-name))))))
                    names))))

(defvar *write-dates* nil
  "During a batch build, the write dates of include files already asked for,
by truename.  Emptied whenever a page is evaluated, which may change files.")

(defun write-date (file)
  (let ((cache *write-dates*))
    (if (null cache)
        (file-date file)
        (multiple-value-bind (date found) (gethash file cache)
          (if found
              date
              (setf (gethash file cache) (file-date file)))))))

(defun stale-p (source source-time page-time)
  ;; The rebuild rule, given the page source's truename, its write date and
  ;; that of its generated page (NIL when it is missing): a missing page, or
  ;; a source or recorded include newer (NEWER-P); vanished files count not.
  ;; A listed directory counts as LISTING-CHANGED-P says.
  (or (null page-time)
      (and source-time (newer-p source-time page-time))
      (block stale
        (map-page-dependencies source
                               (lambda (file)
                                 (let ((time (write-date file)))
                                   (when (and time (newer-p time page-time))
                                     (return-from stale t))))
                               (lambda (directory sources)
                                 (when (listing-changed-p directory sources source page-time)
                                   (return-from stale t)))
                               :on-output (lambda (output)
                                            (unless (write-date output)
                                              (return-from stale t))))
        nil)))

;;; Listings.  A page that lists a directory's pages (PAGES) records, beside
;;; its includes, (:pages DIRECTORY SOURCE...): the page sources it listed,
;;; in name order.  The listing is out of date when a listed source is newer
;;; than the page (its page-info may have changed), or when the directory's
;;; page sources are no longer the listed ones.  Adding, removing or renaming
;;; an entry changes the directory's write date, so the directory is listed
;;; again only when it is not older than the page.
;;;
;;; A page that walks the tree (WRITE-SITEMAP) records each directory walked
;;; as a listing whose entries begin with the directory itself and hold,
;;; beside its page sources, the subdirectories the walk goes on into, so
;;; that a new subdirectory changes the listing too.

(defun listing-p (dependency)
  (and (consp dependency) (eq (car dependency) :pages)))

(defun map-page-dependencies (source on-file on-listing &key on-output)
  "Tell what the page of the page source SOURCE (a truename) depends on, as
its last build recorded it: call ON-FILE with each file it included or
rendered, and for each directory it listed, ON-FILE with each page source it
listed there, then ON-LISTING with the directory and the listing's entries.
ON-OUTPUT, when given, is called with each file it wrote besides its page
(its outputs, which it does not depend on).  The one reader of a page's
entry in the dependency map."
  (dolist (dependency (gethash source *lisp-dependencies*))
    (cond ((pathnamep dependency) (funcall on-file dependency))
          ((and (output-entry-p dependency) (proper-list-p dependency) (= (length dependency) 2)
                (pathnamep (second dependency)))
           (when on-output (funcall on-output (second dependency))))
          ((and (listing-p dependency) (proper-list-p (cdr dependency)) (every #'pathnamep (cdr dependency)))
           (destructuring-bind (directory &rest entries) (cdr dependency)
             (dolist (entry entries)
               ;; A subdirectory of a walk has a listing of its own.
               (when (pathname-name entry) (funcall on-file entry)))
             (funcall on-listing directory entries)))
          (t (error "The dependency map holds ~s for ~a, which names neither a file nor a listing."
                    dependency (display-name source))))))

(defun page-dependencies (source)
  "Return the files and directories whose write dates decide whether the page
of the page source SOURCE (a truename) is stale, as MAP-PAGE-DEPENDENCIES
finds them: each file it included or rendered, and for each directory it
listed, the sources listed there and then the directory.
  (page-dependencies #P\"/srv/site/blog/index.lisp\")
  => (#P\"/srv/site/parts/layout.lisp\" #P\"/srv/site/blog/post.lisp\" #P\"/srv/site/blog/\")"
  (let ((found '()))
    (map-page-dependencies source
                           (lambda (file) (push file found))
                           (lambda (directory entries)
                             (declare (ignore entries))
                             (push directory found)))
    (nreverse found)))

(defun listing-of (pages page &optional walked-directory walked-subdirectories)
  ;; The truenames of PAGES, entries of SCANNED-PAGES-AND-SUBDIRECTORIES that
  ;; the batch build builds, as a listing shows them: in name order, less
  ;; PAGE, the page that lists them.  The listing of a walk begins with its
  ;; directory, WALKED-DIRECTORY, and holds the subdirectories the walk goes
  ;; on into, WALKED-SUBDIRECTORIES, too.
  (let ((entries (sort (nconc (loop for (source) in pages
                                    unless (equal source page)
                                      collect source)
                              (copy-list walked-subdirectories))
                       #'string< :key #'pathname-file-name)))
    (if walked-directory (cons walked-directory entries) entries)))

(defun walked-subdirectories (subdirectories excluded)
  ;; The truenames of SUBDIRECTORIES, as SCANNED-PAGES-AND-SUBDIRECTORIES gives
  ;; them, that the batch build goes on into: those not among EXCLUDED.
  (loop for (subdirectory) in subdirectories
        unless (member subdirectory excluded :test #'equal)
          collect subdirectory))

(defun listed-sources (directory page &optional walk)
  "Return the page sources of DIRECTORY (a truename in directory form) that a
listing shows, in name order: those the batch build would build there, less
PAGE, the page that lists them.  With WALK true, as a walk of the tree
lists DIRECTORY: the directory and the subdirectories the batch build goes
on into among them."
  (let ((excluded (excluded-set directory)))
    (multiple-value-bind (pages subdirectories) (scanned-pages-and-subdirectories directory)
      (if walk
          (listing-of (built-pages pages excluded) page directory (walked-subdirectories subdirectories excluded))
          (listing-of (built-pages pages excluded) page)))))

(defun listing-changed-p (directory entries page page-time)
  ;; Whether the listing of DIRECTORY is no longer ENTRIES, what PAGE listed
  ;; there when it was built (its page written at PAGE-TIME).
  (let ((time (write-date directory)))
    (or (null time)
        ;; Listed again also in the page's own second: that costs a
        ;; listing, not a build.
        (and (or (= time page-time) (newer-p time page-time))
             (not (equal (listed-sources directory page (equal (first entries) directory)) entries))))))

(defun scanned-pages-and-subdirectories (directory)
  "Return the page sources of DIRECTORY with their write dates, as lists
(truename name source-time page-time draft-mention), DRAFT-MENTION being
NIL when the scan read the source whole and it never mentions a draft, T
when it may, and :UNKNOWN when it was not read, and its subdirectories, as lists
(truename name identity), each in the order of the directory listing.  A link
counts as what it leads to, and not at all when that is outside the document
root; a page source that is a link is a page of its own."
  (let ((pages '()) (subdirectories '())
        (directory-name (pathname-file-name directory)))
    (dolist (entry (%scan-directory directory-name (root-file-name) (markdown-pages-p)))
      (ecase (first entry)
        (:page
         (destructuring-bind (name source-time page-time &optional (type "lisp") (draft-mention :unknown))
             (rest entry)
           ;; As FILE-NAME-PATHNAME makes it from the whole name, but sharing
           ;; the directory's components.
           (push (list (make-pathname :name name :type type :version :newest :defaults directory)
                       name source-time page-time draft-mention)
                 pages)))
        (:directory
         (destructuring-bind (name truename identity) (rest entry)
           (push (list (file-name-pathname (if truename
                                               (%cat (list truename "/"))
                                               (%cat (list directory-name name "/"))))
                       name identity)
                 subdirectories)))))
    (values (nreverse pages) (nreverse subdirectories))))

(defvar *build-visitor* nil
  "NIL while a request builds a directory.  For a build of the whole tree that
goes on past failures (mivo --build), a function of one list that the walk
calls instead of building: (:page SOURCE PAGE STALE) for each page source it
does not skip, and (:directory-failure DIRECTORY CONDITION) when a
directory's exclusion file or listing fails, whose walk then ends there.")

(defvar *force-rebuild* nil
  "True for mivo --build --force: every page is built, whatever the dates say.")

(defun directory-contents (directory)
  ;; The excluded set, page sources and subdirectories of DIRECTORY; with a
  ;; build visitor, a failure here ends the walk of DIRECTORY only.
  (flet ((contents ()
           (multiple-value-call #'values
             (excluded-set directory)
             (scanned-pages-and-subdirectories directory))))
    (if *build-visitor*
        (handler-case (contents)
          (error (condition)
            (funcall *build-visitor* (list :directory-failure directory condition))
            (values '() '() '())))
        (contents))))

(defun built-pages (pages excluded)
  ;; The entries of PAGES, page sources of a directory as
  ;; SCANNED-PAGES-AND-SUBDIRECTORIES gives them, that the batch build builds:
  ;; those that are neither among the truenames EXCLUDED nor data files.
  (let ((exclusion-name (and (boundp '*exclude-file-name*) (exclusion-name))))
    (remove-if (lambda (page)
                 (let ((source (first page)))
                   (or (member source excluded :test #'equal) (data-file-p source exclusion-name))))
               pages)))

(defstruct tree-walk
  "A walk of the tree under way (WALK-PAGES), taken a step at a time: its
VISIT and ON-DIRECTORY functions, the identities of the directories VISITED,
the PAGES of the directory being walked not yet visited and that directory's
LINK, and the DIRECTORIES still to walk, next first, each as (directory link
identity)."
  visit on-directory visited (pages '()) (link "") (directories '()))

(defun start-tree-walk (directory visit &key on-directory)
  "A walk of the tree below DIRECTORY, as WALK-PAGES makes it, that has not
taken a step yet (WALK-STEP)."
  (make-tree-walk :visit visit :on-directory on-directory :visited (make-hash-table :test 'equal)
                  :directories (list (list directory "" (nth-value 2 (located (pathname-file-name directory)))))))

(defun enter-directory (walk directory link)
  ;; The step of WALK into DIRECTORY, reached by LINK: its pages become the
  ;; walk's next ones and its subdirectories not excluded come before the
  ;; directories still to walk.
  (multiple-value-bind (excluded pages subdirectories) (directory-contents directory)
    (let ((built (built-pages pages excluded)))
      (when (tree-walk-on-directory walk)
        (funcall (tree-walk-on-directory walk) directory built (walked-subdirectories subdirectories excluded)))
      (setf (tree-walk-pages walk) built
            (tree-walk-link walk) link
            (tree-walk-directories walk)
            (nconc (loop for (subdirectory name identity) in subdirectories
                         unless (member subdirectory excluded :test #'equal)
                           collect (list subdirectory (%cat (list link (url-path name) "/")) identity))
                   (tree-walk-directories walk))))))

(defun walk-step (walk)
  "Take the next step of WALK: visit its next page, or enter its next
directory.  Return NIL when the walk was over, else true."
  (cond ((tree-walk-pages walk)
         (let ((page (pop (tree-walk-pages walk))))
           ;; Drafts are listed (a draft made public changes the listing)
           ;; but not built.
           (unless (draft-p (first page) (fifth page))
             (funcall (tree-walk-visit walk) page (tree-walk-link walk))))
         t)
        ((tree-walk-directories walk)
         (destructuring-bind (directory link identity) (pop (tree-walk-directories walk))
           ;; Marked when entered, not when found: a link met on the way may
           ;; have led there first.
           (unless (gethash identity (tree-walk-visited walk))
             (setf (gethash identity (tree-walk-visited walk)) t)
             (enter-directory walk directory link)))
         t)
        (t nil)))

(defun walk-pages (directory visit &key on-directory)
  ;; Call VISIT with each page source below DIRECTORY that the batch build
  ;; builds, as its entry of SCANNED-PAGES-AND-SUBDIRECTORIES, and its
  ;; directory's path from DIRECTORY as a relative URL ("" or ending in a
  ;; slash): the pages of a directory, then its subdirectories in turn, each
  ;; directory of the tree once, however links lead to it.  ON-DIRECTORY,
  ;; when given, is called with each directory walked, the entries of its
  ;; pages and the truenames of the subdirectories not excluded, before
  ;; VISIT is.
  (let ((walk (start-tree-walk directory visit :on-directory on-directory)))
    (loop while (walk-step walk))))

(defun offer-to-build-visitor (entry)
  ;; Hand the page source of ENTRY, of SCANNED-PAGES-AND-SUBDIRECTORIES, to
  ;; the build visitor, saying whether it is stale.
  (destructuring-bind (source name source-time page-time draft-mention) entry
    (declare (ignore name draft-mention))
    (funcall *build-visitor*
             ;; A forced build has no use for the rule's answer.
             (list :page source (generated-page source)
                   (or *force-rebuild* (stale-p source source-time page-time))))))

(defun rebuild-directory (directory)
  ;; PROCESS-DIRECTORY of the truename DIRECTORY: bring each page of the
  ;; tree up to date, or hand it to the build visitor; the pages written,
  ;; each as (page . link), in order.
  (let ((rebuilt '()))
    (unwind-protect
         (let ((*write-dates* (make-hash-table :test 'equal)))
           (walk-pages directory
                       (lambda (entry link)
                         (if *build-visitor*
                             (offer-to-build-visitor entry)
                             (destructuring-bind (source name source-time page-time draft-mention) entry
                               (declare (ignore draft-mention))
                               (when (stale-p source source-time page-time)
                                 (let ((page (generated-page source)))
                                   (clrhash *write-dates*)
                                   (build-page-file source page)
                                   (clrhash *write-dates*)
                                   (push (cons page (%cat (list link (url-path name) ".html"))) rebuilt)
                                   (dolist (output (output-report-entries source directory))
                                     (push output rebuilt)))))))))
      (save-dependencies))
    (nreverse rebuilt)))

(defun process-directory (directory)
  "Build every stale page source below DIRECTORY, as a request for the
directory does (exclusion files respected), save the dependency file, and
return the list of the pages built.  A page that fails ends it with its
failure; the pages built before stay built.
  (process-directory \"notes/\") => (#P\"/srv/site/notes/index.html\")"
  (mapcar #'car (rebuild-directory (directory-inside-root directory "build"))))

(defun relative-link (link)
  ;; LINK, a relative URL path, made safe to begin a link with: a colon in
  ;; its first segment would read as a URL scheme.
  (let ((colon (position #\: link)))
    (if (and colon (not (find #\/ link :end colon)))
        (%cat (list "./" link))
        link)))

(defun report-page (directory rebuilt &optional (prefix ""))
  ;; REBUILT: (page . link) for each page written; PREFIX goes before each
  ;; link.
  (let ((name (cont (display-name directory))))
    (html (head (meta :charset "utf8") (title name))
          (body (header (h1 name))
                (if rebuilt
                    (cat (p "List of updated files. Click on each to test it.")
                         (ul (cat (mapcar (lambda (entry)
                                            (li (a :target "_blank"
                                                   :href (relative-link (%cat (list prefix (cdr entry))))
                                                   (cont (display-name (car entry))))))
                                          rebuilt))))
                    (p "All HTML files are up to date in this directory."))
                (when (index-page directory)
                  (footer (a :href (relative-link (%cat (list prefix "index.html"))) "Homepage")))))))

;;; Entry points of the request handler, which is C++.  Names come as strings
;;; of one character per byte, relative to the document root.

(defun directory-link-prefix (name)
  ;; What goes before the links of the report for the directory request NAME:
  ;; without its final slash, the links would resolve against the parent,
  ;; so they begin with the directory's own last name.
  (let ((slash (position #\/ name :from-end t)))
    (if (or (string= name "") (= (or slash -1) (1- (length name))) (string= name ".")
            (and slash (string= (subseq name (1+ slash)) ".")))
        ""
        (%cat (list (url-path (subseq name (if slash (1+ slash) 0))) "/")))))

(defun serve-page (source-name page-name source-time page-time)
  "Bring the generated page PAGE-NAME of the page source SOURCE-NAME up to
date, given the write dates the server has read (PAGE-TIME NIL when the page
is missing).  Return NIL when there is nothing to build (the page is up to
date, or the source is a data file of the site and so no page), the new page
text when it was built and written, or NIL, the failure report and the text
of its X-Mivo-Location header (NIL for none) when the build failed."
  (let ((source (existing-file source-name)))
    (when (and (not (data-file-p source)) (stale-p source source-time page-time))
      (handle-all
          (let* (;; The page is the file asked for, whose type may differ in case.
                 (page (make-pathname :type (pathname-type (file-name-pathname page-name)) :defaults source))
                 (text (build-page-file source page)))
            (save-dependencies)
            (values text nil))
        (build-failed condition)))))

(defun build-directory (name)
  "Bring the directory NAME (the document root when empty) up to date.
Return the report page, or NIL, the failure report and the text of its
X-Mivo-Location header (NIL for none)."
  (let ((directory (if (string= name "")
                       (symbol-value '*document-root*)
                       (multiple-value-bind (truename kind) (located name)
                         (unless (eq kind :directory)
                           (error 'file-failure :pathname name
                                                :message (format nil "~a is no directory" (%file-name-text name))))
                         truename))))
    (handle-all
        (values (report-page directory (rebuild-directory directory) (directory-link-prefix name)) nil)
      (build-failed condition))))
