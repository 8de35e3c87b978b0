;;;; mivo configuration for the example site.  mivo reads conf.lisp from the
;;;; directory it is started in.

(in-package "MIVO")

;; The directory tree that is served; relative to this directory.
(defparameter *document-root* "site/")

;; Listen on the loopback interface only: the site is for this machine.
(defparameter *server-address* "localhost")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)

;; Which files each page includes, kept in the document root as deps.lisp.
(defparameter *lisp-dep-file* "deps")

;; A directory's exclude.lisp lists what the batch build skips there.
(defparameter *exclude-file-name* "exclude")

;; A page whose evaluation takes longer than this many seconds fails with a
;; report, so that one slow page cannot hold every other visitor.
(defparameter *build-time-limit* 10)

;; Open pages reload themselves when their source, an include or an asset
;; they use is saved; a page that fails shows its report over the page.
(defparameter *live-reload* t)

;; A NAME.md that begins with front matter is the page source of NAME.html,
;; as the blog's posts are, laid out by layouts/default.lisp.
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* "layouts/")
