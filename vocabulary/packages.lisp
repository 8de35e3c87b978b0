;;;; The vocabulary package that page sources see.

;;; GET-GMT-DATESTRING is a native of the C++ side (src/lisp/date.cpp),
;;; defined in MIVO at start-up with its documentation.  SERVE, START-SERVER
;;; and the four response names are the server's own operations, carried out
;;; in C++ and not callable from pages; server-helpers.lisp gives them their
;;; documentation.  Every other exported name is defined in vocabulary/.

(defpackage "MIVO"
  (:use "CL")
  (:import-from "CL-PPCRE" "REGEX-REPLACE-ALL")
  (:export
   ;; files, dependency store, HTTP and site builder
   "GET-GMT-DATESTRING" "DIRECTORY-P" "FILE-MORE-RECENT-P" "FILE-P" "FILE-SIZE"
   "MIME-TYPE" "READ-FILE" "READ-LISP" "TRUEPATH-CREATE" "WRITE-FILE"
   "HASH-TO-LIST" "LIST-TO-HASH" "READ-HASH" "WRITE-HASH"
   "OK-RESPONSE" "HANDLE-ALL" "INDEX-P" "NSLOOKUP" "PRINT-CONDITION"
   "PRINT-RESPONSE" "NOT-FOUND-RESPONSE" "SERVE" "SERVER-ERROR-RESPONSE"
   "CONVERT-FILE" "FILE-NEEDS-REBUILD-P" "PROCESS-CMDLINE" "PROCESS-DIRECTORY"
   "PROCESS-FILE" "START-SERVER"
   ;; lists and strings
   "EVEN-ELEMENTS" "FLATTEN" "ODD-ELEMENTS" "PAIR-ELEMENTS"
   "CAT" "ECHO" "MAPCAT" "STRCAT"
   ;; content: Markdown, listings, feeds
   "MARKDOWN" "MARKDOWN-FILE" "PAGE-INFO" "PAGES" "PAGE-HREF" "PAGE-SOURCE"
   "PAGE-HTML" "PAGE-GET" "ROOT-HREF" "WRITE-ATOM-FEED" "WRITE-SITEMAP"
   "*PAGE*" "PAGE-CONTENT"
   "HIGHLIGHT" "HIGHLIGHT-CSS" "TABLE-OF-CONTENTS"
   ;; data files: YAML, TOML and JSON
   "READ-DATA"
   ;; pages written besides a page source's own
   "WRITE-PAGE" "PAGINATE" "GROUP-PAGES" "TAG-SLUG"
   ;; images
   "IMAGE"
   ;; the core of the page language
   "ATTR" "CONT" "DEF-ELEM" "INC" "LVAR" "TVAR" "ATTR-VAL" "CONT-LIST"
   ;; element functions
   "A" "ABBR" "ADDRESS" "AREA" "ARTICLE" "ASIDE" "AUDIO" "B" "BASE" "BDI"
   "BDO" "BLOCKQUOTE" "BODY" "BR" "BUTTON" "CANVAS" "CAPTION" "CITE" "CODE"
   "COL" "COLGROUP" "COMMAND" "DATALIST" "DD" "DEL" "DETAILS" "DFN" "DIV"
   "DL" "DT" "EM" "EMBED" "FIELDSET" "FIGCAPTION" "FIGURE" "FOOTER" "FORM"
   "H1" "H2" "H3" "H4" "H5" "H6" "HEAD" "HEADER" "HGROUP" "HR" "HTML" "I"
   "IFRAME" "IMG" "INPUT" "INS" "KBD" "KEYGEN" "LABEL" "LEGEND" "LI" "LINK"
   "IMGMAP" "MARK" "MENU" "META" "METER" "NAV" "NOSCRIPT" "OBJECT" "OL"
   "OPTGROUP" "OPTION" "OUTPUT" "P" "PARAM" "PRE" "PROGRESS" "Q" "RP" "RT"
   "RUBY" "S" "SAMP" "SCRIPT" "SECTION" "SELECT" "SMALL" "SOURCE" "SPAN"
   "STRONG" "STYLE" "SUB" "SUMMARY" "SUP" "TABLE" "TBODY" "TD" "TEXTAREA"
   "TFOOT" "TH" "THEAD" "DATETIME" "TITLE" "TR" "TRACK" "U" "UL" "VAR"
   "VIDEO" "WBR" "MAIN" "PICTURE" "TEMPLATE" "DIALOG" "DATA" "SLOT" "SEARCH-REGION"))

(in-package "MIVO")

(defun startup-failure-reason (condition)
  "Return why a step of start-up failed, as its error line says: the report
of CONDITION, which for an unbound variable names the setting conf.lisp
lacks; NIL for CONDITION when a non-local exit ended the step.  Start-up may
fail before the rest of the vocabulary exists: this uses the standard
language only."
  (cond ((null condition) "an unknown failure")
        ((typep condition 'unbound-variable)
         (format nil "~a (conf.lisp in the directory mivo is started in must set ~s)"
                 condition (cell-error-name condition)))
        (t (princ-to-string condition))))

(defun load-configuration ()
  "Load conf.lisp from the working directory the program was started in, with
the standard LOAD, as UTF-8, read in CL-USER: the file names its package."
  (let ((*package* (find-package "CL-USER"))
        (conf (merge-pathnames (make-pathname :name "conf" :type "lisp"))))
    (unless (probe-file conf)
      (error "there is no conf.lisp in ~a, the directory mivo is started in: start mivo in ~
              the directory of the site's conf.lisp, or make a new site with mivo --init DIR"
             (directory-namestring conf)))
    (load conf :verbose nil :print nil :external-format :utf-8)))
