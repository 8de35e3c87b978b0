;;;; Chapter 9: the command line and the exit statuses.

(inc "parts/helpers.lisp")

(tvar (page-name "command-line"
       page-body
       (list
        (sect "usage" "Usage"
              (verbatim "mivo [DOCUMENT-ROOT]")
              (p "mivo reads " (tt "conf.lisp") " from the directory it is started in, starts the "
                 "server and serves until it is stopped. A document root on the command line "
                 "replaces " (tt "*document-root*") " of conf.lisp; a relative one is taken "
                 "relative to the directory mivo is started in. Further words are ignored."))

        (sect "output" "What it prints"
              (p "Once it listens, mivo prints three lines on standard output:")
              (verbatim ";;; Welcome to Mivo 0.1.1
;;; Document root is /home/you/mysite/site/
;;; Minimize this window and point your browser to http://localhost:8080/")
              (p "Each failed request adds its report on standard error (see "
                 (page-link "errors") ")."))

        (sect "stopping" "Stopping"
              (p "Ctrl-C in the console ends the server. The pages are written whole, so stopping "
                 "it in the middle of a build leaves every page either as it was or complete."))

        (sect "exit-status" "Exit status"
              (div :class "wide"
                   (table (thead (tr (th "Status") (th "When")))
                          (tbody
                           (tr (td "1") (td "Start-up failed: conf.lisp is missing, cannot be loaded "
                                            "or misses a variable; the document root is not a "
                                            "directory; the dependency file cannot be read. One "
                                            "line beginning " (tt ";;; mivo:") " on standard error "
                                            "says why."))))))))
  (echo (inc "parts/layout.lisp")))
