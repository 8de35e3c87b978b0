;;;; mivo configuration for the guide.  Serve it with `cd docs && ../build/mivo`
;;;; and open http://localhost:8081/ to build every page, or build it without a
;;;; server with `cd docs && ../build/mivo --build`.

(in-package "MIVO")

;; The pages of the guide; relative to this directory.
(defparameter *document-root* "site/")

;; Loopback only, on a port of its own so that the example site can run beside it.
(defparameter *server-address* "localhost")
(defparameter *server-port* 8081)
(defparameter *server-backlog* 511)

;; The record of which files each page includes: site/deps.lisp.
(defparameter *lisp-dep-file* "deps")

;; Each directory's exclude.lisp lists what a build of the whole tree skips.
(defparameter *exclude-file-name* "exclude")

;; A page that runs away fails after ten seconds instead of holding the server.
(defparameter *build-time-limit* 10)

;; A page open in the browser reloads itself when its source or an include is saved.
(defparameter *live-reload* t)
