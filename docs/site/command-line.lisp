;;;; Chapter 10: the command line, every option and the exit statuses.

(inc "parts/helpers.lisp")

(defun option-row (option meaning)
  (tr (td (tt option)) (td meaning)))

(tvar (page-name "command-line"
       page-body
       (list
        (sect "usage" "Usage"
              (verbatim "mivo [OPTION]... [DOCUMENT-ROOT]")
              (p "Without options, mivo reads " (tt "conf.lisp") " from the directory it is "
                 "started in and serves the document root until it is stopped. A document root "
                 "on the command line replaces " (tt "*document-root*") " of conf.lisp; a relative "
                 "one is taken relative to the directory mivo is started in. Words that begin "
                 "with " (tt "-") " are options, before or after the document root; a document "
                 "root whose name begins with " (tt "-") " is written " (tt "./-name") ".")
              (example-command "--version" "mivo 0.1.1
built with ECL … and cmark-gfm …
")
              (example-command "--help" "usage: mivo [OPTION]... [DOCUMENT-ROOT]
Serves the site in DOCUMENT-ROOT (default: *document-root* of conf.lisp) over HTTP,
building each page from its Lisp source when it is asked for and stale.
conf.lisp is read from the directory mivo is started in, never from the document root.

  -h, --help       show this help and exit
  --version        show the version and exit
  --port N         listen on port N (1 to 65535) instead of *server-port*
  --address HOST   listen on HOST (a name or a dotted address) instead of *server-address*
  --build          build every stale page once, without a server, going on past failures; exit status 0 when none failed, 1 when a page failed, 2 for a usage or start-up error, 130 or 143 when stopped by SIGINT or SIGTERM
  --force          with --build: rebuild every page, whatever the dates say
  --drafts         with --build: build drafts too, and list them as other pages
  --out DIR        with --build: after a build without failure, make DIR a copy of the site to publish, without page sources, dependency or exclusion files (DIR must be empty, new, or made by mivo --out); the new copy is made beside DIR and takes its place whole, so that a run that fails or is stopped leaves DIR as it was
  --compress       with --out: beside each published text file (HTML, CSS, JavaScript, SVG, XML, JSON, plain text) also write NAME.gz (gzip) and NAME.br (Brotli), each only when smaller, with the file's write date; a file unchanged since the last --out keeps its compressed copies
  --time-limit S   end a page evaluation after S seconds, 0 for none (with --build: *build-time-limit* of conf.lisp, else 60)
  --jobs N         with --build: build in N worker processes (default: the usable cores); definitions a page makes are seen only by pages built in the same worker, so shared helpers belong in an include or conf.lisp; --jobs 1 builds in order in one process
  --init DIR       create a new site in DIR (missing or empty) and exit
  --new PATH.md    write a new draft post PATH.md (front matter with a title from its name and today's date) and exit; an existing file is left alone
"))

        (sect "options" "Options"
              (div :class "wide"
                   (table
                    (thead (tr (th "Option") (th "Meaning")))
                    (tbody
                     (option-row "-h, --help" "Print the usage, every option on a line, and exit. Needs no conf.lisp.")
                     (option-row "--version" "Print the version, and those of ECL and cmark-gfm mivo was built with, and exit.")
                     (option-row "--port N" (list "Listen on port N (1 to 65535) instead of "
                                                  (tt "*server-port*") ", for this run."))
                     (option-row "--address HOST" (list "Listen on HOST instead of " (tt "*server-address*")
                                                        ": a name or a dotted address. "
                                                        (tt "--address 0.0.0.0") " opens the site to the "
                                                        "network, to try it from a phone on the same one; "
                                                        "while serving, the sources are readable too."))
                     (option-row "--build" (list "Open no socket: bring the whole tree up to date once, "
                                                 "with the same rule, exclusion files and dependency file "
                                                 "as a request for the root, going on past a page that "
                                                 "fails. See " (a :href "#build" "below") "."))
                     (option-row "--force" "With --build: rebuild every page, whatever the dates say (after an upgrade of mivo, or a change to conf.lisp that pages use).")
                     (option-row "--drafts" (list "With --build and " (tt "*markdown-pages*")
                                                  ": build the drafts too, and list them in listings, "
                                                  "feeds and sitemaps as other pages; " (tt "--out")
                                                  " still leaves them out."))
                     (option-row "--out DIR" (list "With --build: after a build with no failure, make DIR "
                                                   "a copy of the site to publish: every file but the page "
                                                   "sources, the dependency file and the exclusion files. See "
                                                   (a :href "publishing.html#out" "publishing") "."))
                     (option-row "--compress" (list "With --out: beside each published text file (HTML, CSS, "
                                                    "JavaScript, SVG, XML, JSON, plain text) also write "
                                                    (tt "NAME.gz") " and " (tt "NAME.br") ", each only when "
                                                    "smaller, with the file's write date. See "
                                                    (a :href "publishing.html#compress" "publishing") "."))
                     (option-row "--time-limit S" (list "End a page's evaluation after S seconds, 0 for no "
                                                        "limit. Overrides " (tt "*build-time-limit*")
                                                        "; with --build the limit is 60 seconds unless one "
                                                        "of the two says otherwise."))
                     (option-row "--jobs N" (list "With --build: build the stale pages in N worker "
                                                  "processes, by default as many as there are usable "
                                                  "cores; the output is the same as with one. A "
                                                  "definition that one page makes is seen only by the "
                                                  "pages built after it in the same worker: shared "
                                                  "helpers belong in an include or conf.lisp. "
                                                  (tt "--jobs 1") " builds in order in one process."))
                     (option-row "--init DIR" (list "Make a new site in DIR, which must be missing or empty, "
                                                    "and exit. See " (page-link "first-site") "."))
                     (option-row "--new PATH.md" (list "Write a new post PATH.md (making its directories): "
                                                       "YAML front matter with a title made from the file "
                                                       "name, today's date and " (tt "draft: true")
                                                       "; print its path and exit. An existing file is "
                                                       "left alone, with status 1."))))))

        (sect "serve" "Serving"
              (p "Once it listens, mivo prints three lines and serves until it is stopped:")
              (verbatim ";;; Welcome to Mivo 0.1.1
;;; Document root is /home/you/mysite/site/
;;; Minimize this window and point your browser to http://127.0.0.1:8080/")
              (p "Each failed request adds its place on standard error (see " (page-link "errors")
                 "). Ctrl-C (SIGINT) or SIGTERM ends it at once with status 0; pages are always "
                 "written whole, so a build cut short leaves each page as it was or complete.")
              (p "With " (a :href "page-model.html#live-reload" "live reload") " on, the environment "
                 "variable " (tt "MIVO_LIVE_RELOAD_POLL_ONLY=1") " makes the server find saves by "
                 "comparing write dates alone, five times a second, without the kernel's notices.")
              (p "When the port is taken, mivo says so and exits with status 1:")
              (verbatim "mivo: cannot listen on 127.0.0.1:8080: Address already in use (is another mivo running? try --port)"))

        (sect "build" "Building once: --build"
              (p "A build prints each page it rebuilt, relative to the document root, each "
                 "followed by the files its source wrote besides it (" (tt "write-page") "), and a "
                 "summary line that counts pages:")
              (example-command "--build" "index.html
notes/first.html
2 rebuilt, 0 failed, 0 up to date
"
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")")
                                        ("site/index.lisp" "(echo (html (head (title \"Home\")) (body (p \"Home\"))))")
                                        ("site/notes/first.lisp" "(echo (html (head (title \"First\")) (body (p \"First\"))))")))
              (p "The pages are built in worker processes, as many as there are usable cores "
                 "unless " (tt "--jobs N") " says otherwise; the lines come in the same order "
                 "whatever the number, and the dependency file is written once, by mivo itself. A "
                 "worker that dies fails only its page. " (tt "--jobs 1") " builds in order in one "
                 "process, exactly as a request for the root does.")
              (p "Ctrl-C (SIGINT) or SIGTERM stops a build at once, even in the middle of a page. "
                 "The pages built so far stay built (each is written whole), the worker processes are "
                 "ended, nothing is published, and one line on standard error says so, before mivo ends "
                 "by that signal (exit status 130 or 143):")
              (verbatim "mivo: the build was interrupted; nothing was published, public is as it was")
              (p "Run again with nothing changed, it rebuilds nothing and says "
                 (tt "0 rebuilt, 0 failed, 2 up to date") ". A page that fails is named on standard error with the place of its failure, "
                 "the other pages are built all the same, and the exit status is 1:")
              (example-command "--build" "0 rebuilt, 1 failed, 0 up to date
"
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")
(defparameter *server-address* \"127.0.0.1\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")")
                                        ("site/index.lisp" "(echo (html (body (p page-titel))))"))
                               :status "1"
                               :stderr "failed: index.html
  index.lisp:1:22: The variable PAGE-TITEL is unbound.
"))

        (sect "exit-status" "Exit status"
              (div :class "wide"
                   (table (thead (tr (th "Status") (th "When")))
                          (tbody
                           (tr (td "0") (td "The server was stopped by SIGINT or SIGTERM; a build in which "
                                            "no page failed; " (tt "--help") ", " (tt "--version") ", "
                                            (tt "--init") "."))
                           (tr (td "1") (td "A build in which a page failed (nothing was published); the "
                                            "server could not listen on its address and port."))
                           (tr (td "2") (td "A usage error: an unknown option, an option without its value "
                                            "or with a bad one, options that do not go together; or a "
                                            "start-up error: no conf.lisp, a variable it must set, a "
                                            "document root that is no directory, an " (tt "--out")
                                            " directory mivo will not touch. Nothing is built."))
                           (tr (td "130, 143") (td "A build stopped by SIGINT (Ctrl-C: 130) or SIGTERM (143): mivo "
                                                   "ends by that very signal, so the shell shows 128 plus its number "
                                                   "and a script running mivo stops as well. Nothing was published: "
                                                   "the " (tt "--out") " directory is as it was (see "
                                                   (a :href "#build" "above") ").")))))
              (p "A usage error names the option and shows the usage line, on standard error:")
              (example-command "--prot 8081" ""
                               :status "2"
                               :stderr "mivo: unknown option '--prot'
usage: mivo [OPTION]... [DOCUMENT-ROOT] (mivo --help lists every option)
")
              (p "A start-up error is one line beginning " (tt "mivo:") " or " (tt ";;; mivo:")
                 ". Started in a directory without conf.lisp:")
              (example-command "" ""
                               :status "2"
                               :stderr ";;; mivo: conf.lisp cannot be loaded: there is no conf.lisp in /home/you/mysite/, the directory mivo is started in: start mivo in the directory of the site's conf.lisp, or make a new site with mivo --init DIR
")
              (p "With a conf.lisp that misses variables:")
              (example-command "--build" ""
                               :files '(("conf.lisp" "(in-package \"MIVO\")
(defparameter *document-root* \"site/\")"))
                               :status "2"
                               :stderr ";;; mivo: the site cannot be built: conf.lisp in the directory mivo is started in must set *lisp-dep-file* and *exclude-file-name*.
"))))
  (echo (inc "parts/layout.lisp")))
