;;;; Chapter 8: errors, how to read a report, and the common ones.

(inc "parts/helpers.lisp")

(tvar (page-name "errors"
       page-body
       (list
        (p "When a page cannot be built, mivo keeps the old " (tt ".html") " (if there is one), "
           "answers the request with status 500 and a plain-text report, says on its console "
           "where the failure happened, and goes on serving. Fix the source and ask again: the "
           "page is evaluated anew. With " (a :href "page-model.html#live-reload" "live reload")
           " on, a page open in the browser shows the report and its place over itself, and "
           "comes back once the fix is saved.")

        (sect "reading" "Reading a report"
              (example-failure "(tvar (page-title \"Home\")
  (echo (html (body (h1 page-titel)))))"
                               "
;;; In file …/page.lisp
#<a UNBOUND-VARIABLE …> 
;;; The variable PAGE-TITEL is unbound."
                               :location "mivo: page.lisp:2:25: The variable PAGE-TITEL is unbound.
")
              (p "The browser gets the report, three lines:")
              (bullets (list "the file that was being evaluated when the failure came, the page or one "
                             "of its includes;")
                       (list "the kind of failure, as Lisp prints a condition;")
                       (list "the message. This is the line to read first."))
              (p "The console shows the place: the file, relative to the document root, the line "
                 "and the column where the failing form starts, and the message. The same lines "
                 "are in the 500 reply's " (tt "X-Mivo-Location") " header, percent-encoded as "
                 "JavaScript's " (tt "encodeURIComponent") " encodes.")
              (p "When the failure is inside an include, the block names the include and, below "
                 "it, each file that led there, with the place of its " (tt "inc") ":")
              (example-failure "(tvar (page-title \"Home\")
  (echo (inc \"parts/layout.lisp\")))"
                               "The variable PAGE-TITEL is unbound."
                               :files '(("parts/layout.lisp" "(echo (html (head (title (cont page-titel)))))"))
                               :location "mivo: parts/layout.lisp:1:32: The variable PAGE-TITEL is unbound.
  included from page.lisp:2:9
")
              (p "A directory request stops at the first page that fails, with that page's report; "
                 "the pages before it are built."))

        (sect "unbound-variable" "The variable X is unbound"
              (p "A name was used as a variable and nothing binds it. Usually a typo (as above), or "
                 "a template variable used outside the " (ref "tvar") " that binds it. A classic: "
                 "one closing parenthesis too many ends the " (tt "tvar") " form early, the reader "
                 "skips the extra parenthesis at the end without a word, and the layout is then "
                 "evaluated after the bindings have ended:")
              (example-failure "(tvar (page-title \"Home\"))
  (echo (inc \"layout.lisp\")))"
                               "The variable PAGE-TITLE is unbound."
                               :files '(("layout.lisp" "(echo (html (head (title page-title))))")))
              (p "The same message comes from a variable bound with " (ref "lvar") " and used in an "
                 "include (see " (a :href "layouts.html#tvar" "template variables") "), and from a "
                 "configuration variable named without its prefix: it is "
                 (tt "mivo::*server-port*") "."))

        (sect "undefined-function" "The function X is undefined"
              (p "A call of a function that does not exist: a typo, an element that mivo does not "
                 "have (define it with " (a :href "elements.html#def-elem" "def-elem") "), or a "
                 "helper that another page defined but this one does not include (see "
                 (a :href "layouts.html#shared-image" "the shared image") ").")
              (example-failure "(echo (marquee (p \"x\")))"
                               "The function MARQUEE is undefined."))

        (sect "reader-errors" "Reader errors"
              (p "The text is not Lisp that can be read: a missing closing parenthesis or quote, a "
                 "package prefix that names no package, a character after " (tt "#") " that means "
                 "nothing. Nothing of the file is evaluated past the form that cannot be read.")
              (example-failure "(echo (p \"Where does this end?\")"
                               "Unexpected end of file in …/page.lisp, line 1, column 33: the form that began at line 1, column 1 is not finished."
                               :location "mivo: page.lisp:1:33: The file ends inside a form.
  the form began at page.lisp:1:1
")
              (example-failure "(echo (p (html5:section \"x\")))"
                               "
;;; In file …/page.lisp
#<a MIVO::SOURCE-READER-ERROR …> 
;;; Reader error in file …/page.lisp, line 1, column 17:
There is no package with the name HTML5.")
              (p "An extra closing parenthesis is not an error at all: it is skipped, and the "
                 "failure shows up elsewhere, as in the " (tt "tvar") " example above. An editor "
                 "that shows matching parentheses finds both."))

        (sect "redefinition" "A warning: redefines a function of MIVO"
              (p "A page that defines a function or macro with the name of one of mivo's own (see "
                 (a :href "layouts.html#shared-image" "the shared image") ") changes it for every "
                 "page built after it. That is allowed, and seldom meant, so the console says so:")
              (verbatim "mivo: blog/post.lisp:3:1: warning: redefines TITLE, a function of MIVO; pages built after this one see the new definition.")
              (p "Rename your function. Until mivo is restarted, the pages built after it use "
                 "your definition."))

        (sect "type-errors" "The value X is not of type Y"
              (p "A function got a value of the wrong kind. The usual one: " (ref "cont") " and "
                 (ref "attr") " take strings, and a number or symbol given to them fails.")
              (example-failure "(echo (p (cont 42)))"
                               "The value of MIVO::TEXT is 42, which is not of type STRING.")
              (p "Write " (tt "(p 42)") " (numbers need no escaping) or "
                 (tt "(cont (princ-to-string 42))") "."))

        (sect "missing-include" "A missing include"
              (example-failure "(echo (inc \"parts/footr.lisp\"))"
                               "
;;; In file …/page.lisp
#<a MIVO::FILE-FAILURE …> 
;;; Cannot open …/parts/footr.lisp: no such file inside the document root")
              (p "The name is taken relative to the file that calls " (ref "inc") " (see "
                 (a :href "layouts.html#paths" "include paths") ")."))

        (sect "include-cycle" "Include cycles"
              (p "A file that includes itself, directly or through other files, would never end; "
                 "mivo stops it and names the chain:")
              (example-failure "(echo (inc \"a.lisp\"))"
                               "Include cycle: …/page.lisp includes …/a.lisp includes …/page.lisp"
                               :files '(("a.lisp" "(echo (inc \"page.lisp\"))"))))

        (sect "time-limit" "The time limit"
              (p "With " (tt "*build-time-limit*") " set in conf.lisp (see "
                 (a :href "configuration.html#variables" "the variables") "), a page whose evaluation "
                 "takes longer fails instead of holding the server. The examples of this guide run "
                 "with a limit of 2 seconds:")
              (example-failure "(loop)"
                               "The page took longer than the build time limit of 2 seconds (*build-time-limit* in conf.lisp).")
              (p "Without the setting there is no limit, and a page that never ends holds the "
                 "server: stop mivo with Ctrl-C, fix the page, start it again. "
                 (tt "ignore-errors") " in a page does not catch the time limit."))

        (sect "start-up" "Failures at start-up"
              (p "Before it serves, mivo checks conf.lisp, the document root and the dependency "
                 "file. A failure there prints one line beginning " (tt ";;; mivo:") " on standard "
                 "error, naming what is wrong (a missing variable, a document root that is not a "
                 "directory, a dependency file that cannot be read), and mivo exits with status 2; "
                 "when the address and port cannot be listened on, with status 1. "
                 "See " (page-link "command-line") " for the exit statuses.")
              (p (tt "mivo --build") " reports each page that fails with the same place, on "
                 "standard error, and goes on with the others:")
              (verbatim "failed: blog/post.html
  blog/post.lisp:12:3: The variable PAGE-TITEL is unbound.
    included from blog/index.lisp:4:1"))))
  (echo (inc "parts/layout.lisp")))
