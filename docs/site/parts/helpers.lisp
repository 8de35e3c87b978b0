;;;; What every page of the guide shares: the list of pages, inline code,
;;;; links into the reference, and the example boxes.
;;;;
;;;; Each page includes this file first.  Its definitions would stay in the one
;;;; Lisp image for every later page anyway, but a page rebuilt alone (after an
;;;; edit) must not depend on another page having been built before it.  The
;;;; include also makes every page depend on this file: edit it, and every page
;;;; is rebuilt.

;;; The pages in reading order: file name without type, and title.
(defparameter *guide-pages*
  '(("index" "A page author's guide")
    ("first-site" "First site in five minutes")
    ("page-model" "The page model")
    ("elements" "Elements and attributes")
    ("layouts" "Layouts and includes")
    ("content" "Content")
    ("posts" "Posts, and many pages from one source")
    ("configuration" "Configuration")
    ("errors" "Errors")
    ("publishing" "Publishing")
    ("command-line" "The command line")
    ("reference" "Reference: every exported name")))

(defun guide-page-title (name)
  (second (assoc name *guide-pages* :test #'string=)))

(defun chapter-number (name)
  ;; Chapters are the pages between the home page and the reference.
  (let ((position (position name *guide-pages* :key #'first :test #'string=)))
    (and position (< 0 position (1- (length *guide-pages*))) position)))

(defun page-link (name &optional text)
  (a :href (cat name ".html") (cont (or text (guide-page-title name)))))

;;; HTML's main element is not among mivo's elements; a page language that
;;; lacks an element gets it from def-elem.
(def-elem main :desc "Define the main content of a document.")

;;; Inline code: the text escaped, in a code element.
(defun tt (&rest texts)
  (code (apply #'cont texts)))

;;; A link to the reference entry of an exported name.
(defun ref (name)
  (a :href (cat "reference.html#" name) (tt name)))

;;; A section of a chapter, with an id that links can name.
(defun sect (id heading &rest body)
  (section :id id (h2 (cont heading)) body))

(defun subsect (heading &rest body)
  (list (h3 (cont heading)) body))

;;; A list of items, each a list of the element's arguments.
(defun bullets (&rest items)
  (ul (mapcar (lambda (item) (apply #'li (if (listp item) item (list item)))) items)))

(defun shell (&rest lines)
  ;; Commands to type, one a line.
  (pre :class "shell" (code (mapcar (lambda (line) (cat "$ " (cont line) (string #\Newline))) lines))))

(defun verbatim (text &optional (class "text"))
  (pre :class class (code (cont text))))

;;; Examples.  The test suite reads every example call of the chapters,
;;; evaluates the source in a site of its own through the real mivo, and
;;; compares what it gets with the text shown here.  Arguments are therefore
;;; literal strings (and a quoted list of files).

(defun html-name (page)
  ;; The page of the page source PAGE, a .lisp or a Markdown page's .md.
  (cat (subseq page 0 (position #\. page :from-end t)) ".html"))

(defun file-box (name text &optional (class "source"))
  (div :class (cat "file " class)
       (p :class "file-name" (cont name))
       (pre (code (cont text)))))

(defun written-file-box (file)
  ;; A file that a build wrote, (NAME TEXT); a NAME that ends in / is a
  ;; directory, and TEXT the names of the files below it.
  (destructuring-bind (name text) file
    (file-box (if (and (plusp (length name)) (char= (char name (1- (length name))) #\/))
                  (cat "the files in " name)
                  name)
              text "output")))

(defun example (source output &key (page "page.lisp") files url also)
  "A page source, the files it uses, and the page that mivo makes of it, or
with URL, the answer to a request for URL (relative to the example's
directory; the empty string is the directory itself).  ALSO lists files that
building the page writes, as (NAME TEXT), a NAME that ends in / standing for
the files below that directory, one a line."
  (div :class "example"
       (mapcar (lambda (file) (file-box (first file) (second file))) files)
       (file-box page source)
       (file-box (cond ((null url) (html-name page))
                       ((string= url "") "the answer to a request for the directory")
                       (t (cat "the answer to a request for " url)))
                 output "output")
       (mapcar #'written-file-box also)))

(defun example-value (source value)
  "A form and the value it returns, as the Lisp printer writes it."
  (div :class "example"
       (pre :class "value" (code (cont source) (string #\Newline) "⇒ " (cont value)))))

(defun example-failure (source report &key (page "page.lisp") files location url)
  "A page source that fails, and the report about it: the whole report when
REPORT has several lines, else the message on its last line.  LOCATION is
the block that the console shows for the failure; URL, as for EXAMPLE, what
was requested when it is not the page."
  (div :class "example"
       (mapcar (lambda (file) (file-box (first file) (second file))) files)
       (file-box page source)
       (when url
         (p :class "file-name" "a request for "
            (if (string= url "") "the directory" (cont url)) " fails:"))
       (if (find #\Newline report)
           (file-box "the report" report "output failure")
           (file-box "the report ends with" (cat ";;; " report) "output failure"))
       (when location
         (file-box "the console" location "output failure"))))

(defun example-command (arguments output &key files (status "0") stderr init also)
  "A run of mivo with ARGUMENTS in a directory holding FILES, or in the new
site that mivo --init INIT made, what it prints on standard output (and on
standard error, STDERR), its exit status, and ALSO, files that the run
wrote, as (NAME TEXT): a NAME that ends in / shows the files below that
directory, one a line."
  (div :class "example"
       (mapcar (lambda (file) (file-box (first file) (second file))) files)
       (pre :class "shell"
            (code (when init (cont "$ cd " init (string #\Newline)))
                  (cont "$ mivo " arguments)))
       (when (plusp (length output))
         (file-box "standard output" output "output"))
       (when stderr
         (file-box "standard error" stderr "output failure"))
       (p :class "file-name" "exit status " (cont status))
       (mapcar #'written-file-box also)))
