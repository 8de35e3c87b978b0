;;;; Chapter 7: configuration, exclusion files and the dependency file.

(inc "parts/helpers.lisp")

(defun variable-row (name required meaning)
  (tr :id (string-trim "*" name)
      (td (tt name)) (td required) (td meaning)))

(tvar (page-name "configuration"
       page-body
       (list
        (sect "conf-lisp" "conf.lisp"
              (p "mivo reads its settings from " (tt "conf.lisp") " in the directory it is started "
                 "in (not the document root, not mivo's own directory). It is a Lisp file, loaded "
                 "form by form. It sets variables of the package " (tt "MIVO") ", so it begins "
                 "by selecting that package:")
              (verbatim "(in-package \"MIVO\")

(defparameter *document-root* \"site/\")
(defparameter *server-address* \"localhost\")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)
(defparameter *lisp-dep-file* \"deps\")
(defparameter *exclude-file-name* \"exclude\")" "lisp")
              (p "Keep conf.lisp outside the document root: every " (tt ".lisp") " file below the "
                 "root is a page source, and would be served. conf.lisp is loaded before the "
                 "vocabulary exists, so it can use standard Common Lisp only. mivo has no defaults "
                 "for the required variables: when some are missing, mivo stops at start-up with "
                 "one message that names them all, and exits with status 2. A change to conf.lisp "
                 "takes effect when mivo is started again (and pages that use what changed are "
                 "rebuilt by " (tt "mivo --build --force") ")."))

        (sect "variables" "The variables"
              (div :class "wide"
                   (table
                    (thead (tr (th "Variable") (th "Required") (th "Meaning")))
                    (tbody
                     (variable-row "*document-root*" "yes"
                                   (list "The directory tree to serve, relative to the directory mivo is "
                                         "started in (or absolute). A document root given on the command "
                                         "line replaces it."))
                     (variable-row "*server-address*" "yes"
                                   (list "Where to listen: a host name such as " (tt "\"localhost\"")
                                         " (its first address), four octets such as "
                                         (tt "#(127 0 0 1)") ", or " (tt ":any") " for every interface. "
                                         "Loopback keeps the site, sources included, to your own machine."))
                     (variable-row "*server-port*" "yes"
                                   "The TCP port, an integer from 1 to 65535.")
                     (variable-row "*server-backlog*" "yes"
                                   (list "How many new connections the system keeps waiting to be taken up; "
                                         "511, as nginx takes, lets a crowd of clients arrive at once."))
                     (variable-row "*lisp-dep-file*" "yes"
                                   (list "The dependency file's name, relative to the document root; its "
                                         "type is always " (tt ".lisp") ": " (tt "\"deps\"") " gives "
                                         (tt "deps.lisp") "."))
                     (variable-row "*exclude-file-name*" "yes"
                                   (list "The name, without type, of the exclusion file that directory "
                                         "builds look for in each directory: " (tt "\"exclude\"") " gives "
                                         (tt "exclude.lisp") "."))
                     (variable-row "*build-time-limit*" "no"
                                   (list "Seconds a page may take to evaluate. A page that takes longer "
                                         "fails with a report instead of holding the server. Unset or "
                                         (tt "nil") ": no limit."))
                     (variable-row "*live-reload*" "no"
                                   (list "When true, every HTML answer carries a small script that "
                                         "reloads the page as soon as its source, an include, a page "
                                         "it lists or a script or image it shows is saved, and swaps a saved "
                                         "stylesheet in place; a failure is shown over the page. The "
                                         "script is added as the answer is sent, never to the files, "
                                         "nor by " (tt "--build") " or " (tt "--out") ". Unset or "
                                         (tt "nil") ": off. See " (a :href "page-model.html#live-reload"
                                                                     "live reload") "."))
                     (variable-row "*max-connections-per-client*" "no"
                                   (list "How many connections one client address may hold open, 256 "
                                         "unless set. A newer connection beyond it, or beyond what the "
                                         "descriptor limit (" (tt "ulimit -n") ") allows in all, closes the "
                                         "oldest connection that has not yet sent its whole request."))
                     (variable-row "*markdown-pages*" "no"
                                   (list "When true, a " (tt "NAME.md") " whose first line is " (tt "---")
                                         " (YAML front matter) or " (tt "+++") " (TOML) is the page source of "
                                         (tt "NAME.html") ", as a " (tt ".lisp") " file is (which wins where "
                                         "both exist); drafts (" (tt "draft: true") ", or " (tt ":draft t")
                                         " in a page-info) are built only when asked for directly or by "
                                         (tt "--build --drafts") ", and never listed, fed, mapped or "
                                         "published. Unset or " (tt "nil") ": every " (tt ".md")
                                         " file is a static file. See " (page-link "posts") "."))
                     (variable-row "*layouts-directory*" "no"
                                   (list "The directory of the layouts of Markdown pages, relative to the "
                                         "directory mivo is started in: " (tt "default.lisp") " there, or "
                                         (tt "NAME.lisp") " for " (tt "layout: NAME") ", renders a page as "
                                         "an include of it, with the page's record in " (tt "*page*")
                                         ". Without one, a Markdown page is its HTML in a minimal document. "
                                         "Inside the document root, it is left out of builds and never published, and "
                                         "its layouts can include their partials (see "
                                         (a :href "posts.html#page-record" "layouts and *page*") ").")))))
              (p "Page code can read these variables with the package prefix, "
                 (tt "mivo::*server-port*") ". After start-up " (tt "*document-root*") " and "
                 (tt "*lisp-dep-file*") " hold absolute pathnames."))

        (sect "exclusions" "Exclusion files"
              (p "A directory request builds every page source below the directory. To keep files "
                 "out of it (includes, drafts), put an exclusion file in their directory: "
                 (tt "exclude.lisp") " with the setting above. It holds one list of names, relative "
                 "to that directory:")
              (bullets (list "a file is named with its type: " (tt "\"draft.lisp\"") ";")
                       (list "a directory is named without a slash or type: " (tt "\"parts\"")
                             " skips it and everything below it;")
                       (list "every name must exist: a name that does not makes the directory "
                             "build fail with a file error."))
              (example "(echo (p \"Home\"))"
                       "<!DOCTYPE html>
<html><head><meta charset=\"utf8\"/><title>…</title></head><body><header><h1>…</h1></header><p>List of updated files. Click on each to test it.</p><ul><li><a target=\"_blank\" href=\"index.html\">…/index.html</a></li></ul><footer><a href=\"index.html\">Homepage</a></footer></body></html>"
                       :page "index.lisp"
                       :url ""
                       :files '(("exclude.lisp" ";; Included by the pages, not pages themselves; and a draft.
(\"parts\" \"draft.lisp\")")
                                ("parts/layout.lisp" "(echo (html (body page-body)))")
                                ("draft.lisp" "(echo (p \"Not yet.\"))")))
              (p "A name that is not there is a mistake that mivo reports rather than ignores:")
              (example-failure "(echo (p \"Home\"))"
                               "The exclusion file of …/ lists …/drafts, which is not there."
                               :page "index.lisp"
                               :url ""
                               :files '(("exclude.lisp" "(\"drafts\")")))
              (p "Only directory requests read exclusion files. An excluded page is still built "
                 "when its " (tt ".html") " is requested; the exclusion file and the dependency "
                 "file themselves are never built."))

        (sect "dependency-file" "The dependency file"
              (p (tt "deps.lisp") " in the document root records, for each page, the files it "
                 "included when it was last built. mivo reads it at start-up, updates it after "
                 "every build and writes it whole, so it is never half written. It is a plain "
                 "Lisp list, one page a line:")
              (verbatim "(#P\"/home/you/site/index.lisp\" (#P\"/home/you/site/parts/menu.lisp\" #P\"/home/you/site/parts/layout.lisp\")
 #P\"/home/you/site/notes/index.lisp\" (#P\"/home/you/site/parts/layout.lisp\"))" "lisp")
              (p "You never edit it. It holds absolute names, so it belongs to one copy of the "
                 "site: leave it out of version control and out of a published copy. If it is "
                 "lost, mivo starts with an empty one, and a page whose includes changed since "
                 "is rebuilt only once its own source changes or its " (tt ".html") " is deleted; "
                 "deleting the generated pages along with it rebuilds everything."))))
  (echo (inc "parts/layout.lisp")))
