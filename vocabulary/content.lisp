;;;; Writing content: Markdown, listings of a directory's pages, an Atom feed
;;;; and a sitemap.  %MARKDOWN is a native of the C++ side (cmark-gfm).

(in-package "MIVO")

;;; Markdown

(define-condition markdown-failure (error)
  ((message :initarg :message :reader markdown-failure-message))
  (:report (lambda (condition stream)
             (write-string (markdown-failure-message condition) stream))))

(defun markdown-pages-p ()
  "Tell if conf.lisp turns Markdown pages on with *MARKDOWN-PAGES*."
  (and (boundp '*markdown-pages*) (symbol-value '*markdown-pages*) t))

(defun render-markdown (text what directory)
  ;; The HTML of TEXT, whose relative links lead from DIRECTORY (a pathname
  ;; in directory form); WHAT names it in the failure's report: a string, or
  ;; a function that makes one, called only when it fails.  Its images get
  ;; the sizes of the files they show from the page's directory, and those
  ;; files are includes of the page being built: a new photo gives new sizes.
  (multiple-value-bind (html failure image-files)
      (%markdown text (native-file-name directory) (markdown-pages-p)
                 (native-file-name (page-directory)) (root-file-name))
    (unless html
      (error 'markdown-failure
             :message (format nil "~a cannot be rendered: ~a."
                              (if (functionp what) (funcall what) what) failure)))
    (when (building-page)
      (dolist (file image-files)
        (record-include (known-pathname file))))
    html))

(defun markdown (text)
  "Return the HTML of the Markdown TEXT (CommonMark with GitHub's tables,
strikethrough, autolinks, task lists and footnotes) as a string.  Raw HTML
in TEXT is kept; each heading gets the id GitHub gives it: its text in
lower case, spaces as hyphens, punctuation, symbols and emoji dropped but -
and _; a heading that ends in {#id} gets that id instead.  Fenced code in a
language HIGHLIGHT knows is highlighted.  A relative link to OTHER.md that
is a page (a Markdown page, or a file that the page source OTHER.lisp
beside it renders) becomes a link to OTHER.html; links lead from the
directory of the page being built.
  (markdown \"# Hello *world*\") => \"<h1 id=\\\"hello-world\\\">Hello <em>world</em></h1>
\""
  (check-type text string)
  (render-markdown text "The Markdown text" (page-directory)))

(defun markdown-file (name)
  "Return the HTML of the Markdown file NAME, named as INC names its files
(relative to the file being evaluated), and record the file among the
includes of the page being built, so that editing it rebuilds the page.  A
file that is not UTF-8 fails naming the file.  It is rendered as MARKDOWN
renders, its relative links leading from its own directory.
  (markdown-file \"hello.md\") => \"<p>Hello.</p>
\""
  (let ((truename (source-truename name)))
    (when (boundp '*lisp-mainfile*)
      (record-include truename))
    (render-markdown (read-source-text truename)
                     (lambda () (format nil "The Markdown file ~a" (display-name truename)))
                     (make-pathname :name nil :type nil :version nil :defaults truename))))

;;; Page descriptions and listings

(defmacro page-info (&rest keys-and-values)
  "Describe the page for listings and for *PAGE*: the first top-level form of
this name in a page source, wherever it stands, with any keys (:title,
:date, :summary, :tags, :draft, ...).  PAGES reads it from the source
without evaluating the page; evaluated, it does nothing and returns NIL.
:aliases (\"old/path.html\" ...) lists old paths of the page: each build of
the page writes a redirect page there (a <meta http-equiv=\"refresh\"> and a
canonical link to the page), as an output of the page like WRITE-PAGE's; a
path is relative to the page, or to the document root when it begins with
a slash, and one ending in a slash gets index.html.
  (page-info :title \"Hello\" :date \"2026-12-01\") => NIL"
  (declare (ignore keys-and-values))
  nil)

(define-condition page-info-failure (error)
  ((source :initarg :source :reader page-info-failure-source)
   (reason :initarg :reason :reader page-info-failure-reason))
  (:report (lambda (condition stream)
             (format stream "The page-info form of ~a cannot be read: ~a"
                     (display-name (page-info-failure-source condition))
                     (page-info-failure-reason condition)))))

(defun page-info-at-p (text start)
  ;; Whether the form at START of TEXT is a call of PAGE-INFO.
  (let* ((head "(page-info") (stop (+ start (length head))))
    (and (<= stop (length text))
         (string-equal head text :start2 start :end2 stop)
         (or (= stop (length text))
             (let ((next (char text stop)))
               (or (blank-char-p next) (member next '(#\( #\) #\" #\;))))))))

(defun page-info-form (text start source)
  ;; The keys and values of the PAGE-INFO form at START of TEXT, the text of
  ;; the page source SOURCE, read without evaluating anything.
  (let ((form (handler-case
                  (with-standard-io-syntax
                    (let ((*package* (find-package "CL-USER"))
                          (*read-eval* nil))
                      (with-input-from-string (in text)
                        (file-position in start)
                        (check-nesting in text (length text))
                        (read in t nil))))
                (end-of-file ()
                  (error 'page-info-failure :source source :reason "the file ends inside the form."))
                (error (condition)
                  (error 'page-info-failure :source source :reason (princ-to-string condition))))))
    (unless (and (proper-list-p form) (evenp (length (cdr form))))
      (error 'page-info-failure :source source :reason "it is not a list of keys and values."))
    (cdr form)))

(defstruct (listed-page (:constructor make-listed-page (source html href info))
                        (:copier nil))
  source html href info
  ;; Its Markdown body's HTML, rendered when first asked for in a build.
  (content :unrendered))

(defun page-source (record)
  "Return the page source of a record made by PAGES, as a truename.
  (page-source (first (pages \"posts/\"))) => #P\"/srv/site/blog/posts/hello.lisp\""
  (listed-page-source record))

(defun page-html (record)
  "Return the generated page of a record made by PAGES, as a pathname.
  (page-html (first (pages \"posts/\"))) => #P\"/srv/site/blog/posts/hello.html\""
  (listed-page-html record))

(defun page-href (record &optional from)
  "Return the href of a record's generated page, relative to the page being
built, or with FROM to the page FROM that it writes (named as WRITE-PAGE
names it), percent-encoded as the links of a directory report are.
  (page-href (first (pages \"posts/\"))) => \"posts/hello.html\"
  (page-href (first (pages \"posts/\")) \"tags/lisp.html\") => \"../posts/hello.html\""
  (cond (from
         (record-href (listed-page-source record) (listed-page-html record)
                      (directory-pathname (named-pathname from (page-directory)))))
        ((listed-page-href record))
        ;; A page's own record, *PAGE*: relative to itself.
        (t (let ((source (listed-page-source record)))
             (setf (listed-page-href record)
                   (record-href source (listed-page-html record) (directory-pathname source)))))))

(defun root-href (name)
  "Return the href of NAME, a file named from the document root (with or
without a leading slash), from the page being built, percent-encoded: a
layout's links to the stylesheet, the home page or the feed then work from
a page in any directory, and in a copy published under any path.
  (root-href \"style.css\") => \"../style.css\" ; from blog/post.html
  (root-href \"\") => \"../\""
  (let ((href (relative-href (named-pathname (string-left-trim "/" name) (symbol-value '*document-root*))
                             (page-directory))))
    ;; An empty href would name the page itself, not its directory.
    (if (string= href "") "./" href)))

(defun value-elements (value)
  ;; The values that a page-info VALUE gives a page for listings and groups:
  ;; the elements of a list, as :tags ("lisp" "web"), else VALUE alone.
  ;; They are compared by EQUALP, so that "Web" and "web" are one.
  (if (listp value) value (list value)))

(defun page-get (record key)
  "Return the value of KEY in the PAGE-INFO of a record made by PAGES, or NIL.
A source without a :title has its file name as its title.  :TOC is the
TABLE-OF-CONTENTS of a Markdown page whose front matter asks for one with
toc: true (or a number, the depth), else NIL.
  (page-get (first (pages \"posts/\")) :title) => \"Hello\""
  (let ((info (record-info record)))
    (cond ((and (eq key :title) (null (getf info :title)))
           (%file-name-text (pathname-name (listed-page-source record))))
          ((and (eq key :summary) (null (getf info :summary)))
           (markdown-summary record))
          ((eq key :toc)
           (contents-of-page record (getf info :toc)))
          (t (getf info key)))))

(defun building-page ()
  ;; The truename of the page being built, or NIL outside a build.
  (and (boundp '*lisp-mainfile*) *lisp-mainfile*))

(defun page-directory ()
  ;; The directory of the page being built, which its links and the files
  ;; it writes are relative to: the default directory outside a build.
  (make-pathname :name nil :type nil :version nil
                 :defaults (or (building-page) *default-pathname-defaults*)))

(defun relative-href (target directory)
  "Return the URL of the file TARGET relative to a page in DIRECTORY,
percent-encoded."
  (let* ((to (pathname-directory target))
         (from (pathname-directory directory))
         (common (or (mismatch to from :test #'equal) (length to)))
         (leaf (pathname-file-name (make-pathname :directory nil :defaults target))))
    (relative-link
     (url-path (%cat (list (mapcar (lambda (up) (declare (ignore up)) "../") (nthcdr common from))
                           (mapcar (lambda (down) (list down "/")) (nthcdr common to))
                           leaf))))))

(defun exclusion-file (directory)
  ;; The truename of DIRECTORY's exclusion file, or NIL when it has none.
  (let ((name (%cat (list (pathname-file-name directory) (exclusion-file-name)))))
    (and (eq (%file-status name) :file) (file-name-pathname name))))

(defun record-listing (directory entries)
  ;; Record that the page being built, if any, covers ENTRIES, the listing
  ;; of DIRECTORY that LISTED-SOURCES gives, and so depends on them, on what
  ;; the directory holds, and on its exclusion file.
  (when (building-page)
    (record-include (list* :pages directory entries))
    (let ((exclusion-file (exclusion-file directory)))
      (when exclusion-file (record-include exclusion-file)))))

(defun value-before-p (a b descending)
  ;; The order of sorted records: present values before missing ones, numbers
  ;; by size, anything else by its printed form.
  (cond ((null a) nil)
        ((null b) t)
        ((and (realp a) (realp b)) (if descending (> a b) (< a b)))
        (t (let ((a (princ-to-string a)) (b (princ-to-string b)))
             (if descending (string> a b) (string< a b))))))

(defun pages (dir &key sort-by reverse tag recursive)
  "Return a record for each page source of the directory DIR (relative to
the file being evaluated; not recursive; exclusion files respected; the page
being built left out), read from the first top-level PAGE-INFO form of each
source without evaluating it (or a Markdown page's front matter), once per
write date of the source.  Records are in file-name order, or ordered by the
value of the key SORT-BY; REVERSE reverses the order (records without the
key stay last).  Read them with PAGE-HREF, PAGE-SOURCE, PAGE-HTML and
PAGE-GET.  The page being built is rebuilt when a page of DIR is added,
removed or renamed, or a listed source changes.  TAG keeps the pages whose
:tags hold it, in any case; RECURSIVE true lists the subdirectories' pages too (skipping
excluded ones), a Markdown index page by its folder's href.  Drafts are
left out.
  (mapcar (lambda (r) (page-get r :title)) (pages \"posts/\" :sort-by :date :reverse t))
  => (\"Second post\" \"Hello\")"
  (let* ((directory (directory-inside-root dir "list"))
         (page (building-page))
         (sources (if recursive
                      (listed-sources-below directory page)
                      (let ((sources (listed-sources directory page)))
                        (record-listing directory sources)
                        sources))))
    (let* ((base (page-directory))
           (records (loop for source in sources
                          for html = (generated-page source)
                          for info = (page-facts-info (page-facts source))
                          unless (or (left-out-draft-p info)
                                     (and tag (not (member tag (value-elements (getf info :tags))
                                                           :test #'equalp))))
                            collect (make-listed-page source html (record-href source html base) info))))
      (cond (sort-by
             (stable-sort records (lambda (a b) (value-before-p a b reverse))
                          :key (lambda (record) (page-get record sort-by))))
            (reverse (nreverse records))
            (t records)))))

;;; Files written by a page: the feed and the sitemap

(defun file-name-in (name directory)
  ;; The file name (byte form) of NAME, as page code names files, relative
  ;; to DIRECTORY.
  (let ((*default-pathname-defaults* directory))
    (native-file-name name)))

(defun page-output-file (name)
  ;; The file name (byte form) of NAME, relative to the page being built.
  (file-name-in name (page-directory)))

(defun write-page-output (name text)
  ;; Write TEXT to NAME, relative to the page being built, whole; return its
  ;; pathname.  A NAME whose directory lies outside the document root is a
  ;; file failure: what is written there would be neither served nor published.
  (let* ((file-name (page-output-file name))
         (pathname (file-name-pathname file-name))
         (directory (directory-file-name pathname)))
    (when (and (root-file-name) (%file-status directory) (not (located directory)))
      (error 'file-failure :pathname pathname
                           :message (format nil "Cannot write ~a: it is outside the document root"
                                            (%file-name-text file-name))))
    (write-whole file-name text :confined t)
    pathname))

(defun site-url (base-url file)
  ;; The absolute URL of FILE (a pathname below the document root) at BASE-URL.
  (let* ((name (pathname-file-name file))
         (root (root-file-name))
         (path (if (and root (eql 0 (search root name)))
                   (subseq name (length root))
                   name)))
    (%cat (list (string-right-trim "/" base-url) "/" (url-path (string-left-trim "/" path))))))

(defmacro cached-scanner (regex)
  "Return a scanner for the constant REGEX, made the first time it is needed."
  ;; Not made as the module starts, as CL-PPCRE's compiler macros would for a
  ;; constant regex: that would start CL-PPCRE's engine with every server.
  `(let ((cell (load-time-value (list nil))))
     (or (car cell) (setf (car cell) (cl-ppcre:create-scanner ,regex)))))

(defun check-base-url (base-url operation)
  (unless (and (stringp base-url)
               (cl-ppcre:scan (cached-scanner "^[A-Za-z][A-Za-z0-9+.-]*://[^/]") base-url))
    (error "~a needs :base-url, the site's absolute address (such as \"https://example.org/\"), not ~s."
           operation base-url)))

(defun rfc3339-time (universal-time)
  (multiple-value-bind (second minute hour day month year) (decode-universal-time universal-time 0)
    (format nil "~4,'0d-~2,'0d-~2,'0dT~2,'0d:~2,'0d:~2,'0dZ" year month day hour minute second)))

(defun days-in-month (month year)
  (if (and (= month 2) (zerop (mod year 4)) (or (plusp (mod year 100)) (zerop (mod year 400))))
      29
      (svref #(31 28 31 30 31 30 31 31 30 31 30 31) (1- month))))

(defun calendar-fields-p (year month day hour minute second offset-hours offset-minutes)
  ;; Whether the fields name a day and a time of day, as RFC 3339 bounds
  ;; them (second 60 is a leap second).  ENCODE-UNIVERSAL-TIME would carry
  ;; the excess into the next field instead.
  (and (<= 1 month 12) (<= 1 day (days-in-month month year))
       (<= hour 23) (<= minute 59) (<= second 60)
       (<= offset-hours 23) (<= offset-minutes 59)))

(defun parse-date (text source)
  "Return the universal time of TEXT, a date (2026-12-01) or an RFC 3339
date and time (2026-12-01T10:30:00Z, 2026-12-01T10:30:00+01:00).  SOURCE,
the page whose date it is, names it in the error for anything else."
  (multiple-value-bind (match parts)
      (and (stringp text)
           (cl-ppcre:scan-to-strings
            (cached-scanner "^(\\d{4})-(\\d{2})-(\\d{2})(?:[Tt ](\\d{2}):(\\d{2}):(\\d{2})(?:\\.\\d+)?(?:([Zz])|([+-])(\\d{2}):(\\d{2})))?$")
            text))
    (flet ((number (i) (and (aref parts i) (parse-integer (aref parts i)))))
      (let ((time (and match
                       (let ((year (number 0)) (month (number 1)) (day (number 2))
                             (hour (or (number 3) 0)) (minute (or (number 4) 0)) (second (or (number 5) 0))
                             (offset-hours (or (number 8) 0)) (offset-minutes (or (number 9) 0)))
                         (and (calendar-fields-p year month day hour minute second offset-hours offset-minutes)
                              (ignore-errors
                               ;; A leap second is the first second of the next minute.
                               (- (+ (encode-universal-time (min second 59) minute hour day month year 0)
                                     (if (= second 60) 1 0))
                                  (* 60 (if (equal (aref parts 7) "-") -1 1)
                                     (+ (* 60 offset-hours) offset-minutes)))))))))
        (or time
            (error "The date ~s of ~a is neither YYYY-MM-DD nor an RFC 3339 date and time."
                   text (display-name source)))))))

(defun record-updated (record)
  ;; The universal time a record was last updated: its :updated or :date, or
  ;; the write date of its source.
  (let ((date (or (page-get record :updated) (page-get record :date))))
    (if date
        (parse-date date (page-source record))
        (or (file-universal-time (page-source record)) 0))))

(defun listed-sources-below (directory page)
  ;; The page sources below DIRECTORY that the batch build would build
  ;; there, drafts too, less PAGE, in name order; the page being built
  ;; records each directory walked as a listing of its pages.
  (let ((sources '())
        (*build-visitor* nil))
    (walk-pages directory
                (lambda (entry link) (declare (ignore entry link)))
                :on-directory (lambda (walked pages subdirectories)
                                (record-listing walked (listing-of pages page walked subdirectories))
                                (loop for (source) in pages
                                      unless (equal source page)
                                        do (push source sources))))
    (sort sources #'string< :key #'pathname-file-name)))

(defun atom-entry (record base-url out &optional content)
  (let ((url (site-url base-url (page-html record)))
        (summary (page-get record :summary))
        (author (page-get record :author)))
    (format out "  <entry>~%    <title>~a</title>~%    <link href=\"~a\"/>~%    <id>~a</id>~%    <updated>~a</updated>~%"
            (xml-text (page-get record :title)) (xml-text url) (xml-text url)
            (rfc3339-time (record-updated record)))
    (when author
      (format out "    <author><name>~a</name></author>~%" (xml-text author)))
    (when summary
      (format out "    <summary>~a</summary>~%" (xml-text summary)))
    (let ((html (and content (page-content record))))
      (when html
        (format out "    <content type=\"html\">~a</content>~%" (xml-text html))))
    (format out "  </entry>~%")))

(defun record-covered-directories (records)
  ;; The page being built covers the directories of RECORDS, made by PAGES:
  ;; a page added to one of them, say, changes what a feed of them may hold.
  (when (building-page)
    (let ((directories '()))
      (dolist (record records)
        (pushnew (directory-pathname (page-source record)) directories :test #'equal))
      (dolist (directory (nreverse directories))
        (record-listing directory (listed-sources directory (building-page)))))))

(defun write-atom-feed (name records &key title base-url author content)
  "Write an Atom 1.0 feed of RECORDS (made by PAGES: each entry's title, link,
updated date from :updated or :date, summary and author from its page-info)
to the file NAME, relative to the page being built, whole.  BASE-URL is the
site's absolute address; AUTHOR names the feed's author, needed unless every
record has an :author.  The page being built is rebuilt when a page of the
records' directories is added, removed or renamed, or a listed source
changes.  CONTENT true puts each Markdown page's whole HTML (PAGE-CONTENT)
in its entry.  Return the pathname written.
  (write-atom-feed \"feed.xml\" (pages \"posts/\") :title \"Blog\"
                   :base-url \"https://example.org/\" :author \"Ann\")
  => #P\"/srv/site/blog/feed.xml\""
  (check-base-url base-url "write-atom-feed")
  (unless (or author (and records (every (lambda (record) (page-get record :author)) records)))
    (error "write-atom-feed needs :author, or an :author in every page's page-info: an Atom feed names who wrote it."))
  (record-covered-directories records)
  (let* ((file (file-name-pathname (page-output-file name)))
         (page (building-page))
         ;; The newest entry's date; an empty feed's is its page's.
         (updated (if records
                      (reduce #'max (mapcar #'record-updated records))
                      (or (and page (file-universal-time page)) (get-universal-time))))
         (text (with-output-to-string (out)
                 (format out "<?xml version=\"1.0\" encoding=\"utf-8\"?>~%<feed xmlns=\"http://www.w3.org/2005/Atom\">~%")
                 (format out "  <title>~a</title>~%" (xml-text (or title base-url)))
                 (format out "  <id>~a</id>~%" (xml-text (site-url base-url file)))
                 (format out "  <link rel=\"self\" href=\"~a\"/>~%" (xml-text (site-url base-url file)))
                 (when page
                   (format out "  <link href=\"~a\"/>~%"
                           (xml-text (site-url base-url (generated-page page)))))
                 (format out "  <updated>~a</updated>~%" (rfc3339-time updated))
                 (when author
                   (format out "  <author><name>~a</name></author>~%" (xml-text author)))
                 (dolist (record records)
                   (atom-entry record base-url out content))
                 (format out "</feed>~%"))))
    (write-page-output name text)))

(defun site-page-sources (root)
  "Return the page sources below ROOT that the batch build builds, in name
order; each directory is visited once, however links lead to it.  The page
being built, if any, records each directory walked as a listing of its pages."
  (let ((sources '())
        (page (building-page))
        ;; A directory that fails fails the sitemap, also while the whole
        ;; tree is built past failures.
        (*build-visitor* nil))
    (walk-pages root
                (lambda (entry link)
                  (declare (ignore link))
                  (push (first entry) sources))
                :on-directory (lambda (directory pages subdirectories)
                                (record-listing directory (listing-of pages page directory subdirectories))))
    (sort sources #'string< :key #'pathname-file-name)))

(defun write-sitemap (name &key base-url)
  "Write a sitemap (sitemaps.org 0.9) of every page of the site that the
batch build builds, at BASE-URL, to the file NAME relative to the page being
built, whole; a page's :updated or :date gives its lastmod, when its
page-info and date can be read.  The sitemap is written when the page that
calls this is built, and that page is rebuilt when a page of the site is
added, removed or renamed, or a page source changes.  Return the pathname
written.
  (write-sitemap \"sitemap.xml\" :base-url \"https://example.org/\")
  => #P\"/srv/site/sitemap.xml\""
  (check-base-url base-url "write-sitemap")
  (let* ((root (symbol-value '*document-root*))
         (sources (site-page-sources root))
         (text (with-output-to-string (out)
                 (format out "<?xml version=\"1.0\" encoding=\"utf-8\"?>~%<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">~%")
                 (dolist (source sources)
                   ;; The date is a hint: a page whose page-info or date
                   ;; cannot be read (its listings fail on it) goes without.
                   (let* ((info (ignore-errors (page-facts-info (page-facts source))))
                          (date (or (getf info :updated) (getf info :date))))
                     (format out "  <url><loc>~a</loc>~@[<lastmod>~a</lastmod>~]</url>~%"
                             (xml-text (site-url base-url (generated-page source)))
                             (and date (ignore-errors (rfc3339-time (parse-date date source)))))))
                 (format out "</urlset>~%"))))
    (write-page-output name text)))
