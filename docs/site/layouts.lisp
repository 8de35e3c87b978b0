;;;; Chapter 4: layouts and includes.

(inc "parts/helpers.lisp")

(tvar (page-name "layouts"
       page-body
       (list
        (p "Pages of a site share their frame: the head, a menu, a footer. In mivo that frame "
           "is an include, a Lisp file that pages evaluate with " (ref "inc") ", and the page "
           "hands it what differs (the title, the content) in template variables.")

        (sect "inc" "inc: evaluate another file"
              (p (tt "(inc FILE)") " evaluates the Lisp file " (tt "FILE") " exactly as a page is "
                 "evaluated and returns what it printed, as a string. What the include prints "
                 "does not go into the page by itself: the includer puts the string where it "
                 "wants it.")
              (example "(echo (html (body (p \"Hello\") (inc \"parts/footer.lisp\"))))"
                       "<!DOCTYPE html>
<html><body><p>Hello</p><footer><p>Made with mivo.</p></footer></body></html>"
                       :files '(("parts/footer.lisp" "(echo (footer (p \"Made with mivo.\")))")))
              (p "An include can include further files; it can define functions and variables "
                 "and print nothing (a file of helpers); it can return nothing that the includer "
                 "uses and still be recorded as a dependency of the page."))

        (sect "paths" "Include paths"
              (p "A relative name is taken relative to the file that calls " (tt "inc") ", not "
                 "to the document root or the page. A page in a subdirectory names the layout "
                 "with " (tt "../") ", and the layout names its own neighbours by their plain "
                 "names, whoever includes it:")
              (example "(echo (inc \"../parts/layout.lisp\"))"
                       "<nav><a href=\"index.html\">Home</a></nav><p>The layout.</p>"
                       :page "notes/page.lisp"
                       :files '(("parts/layout.lisp" "(echo (inc \"menu.lisp\") (p \"The layout.\"))")
                                ("parts/menu.lisp" "(echo (nav (a :href \"index.html\" \"Home\")))")))
              (p "The same holds for every file operation of a page: " (tt "open") ", "
                 (ref "read-lisp") " and " (tt "probe-file") " take relative names relative to "
                 "the file being evaluated."))

        (sect "tvar" "Template variables: tvar and lvar"
              (p (ref "tvar") " binds variables around its body, written as one flat list of "
                 "names and values, and makes them visible to the files included inside it. The "
                 "layout reads them as free variables:")
              (example "(tvar (page-title \"Notes\"
       page-body (list (h1 \"Notes\") (p \"Some notes.\")))
  (echo (inc \"parts/layout.lisp\")))"
                       "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>Notes · My site</title></head><body><h1>Notes</h1><p>Some notes.</p></body></html>"
                       :files '(("parts/layout.lisp" ";; Reads page-title and page-body, bound by the page with tvar.
(echo (html (head (meta :charset \"utf-8\") (title (cont page-title) \" · My site\"))
            (body page-body)))")))
              (p "The values are evaluated in order, each seeing the ones before it, and the "
                 "bindings end with the body. Every page binds the same names and includes the "
                 "same layout; the layout never changes for a new page.")
              (p (ref "lvar") " looks the same but binds ordinary lexical variables, as "
                 (tt "let*") " does: the body sees them, files it includes do not. Use it for "
                 "values that only the page's own code needs:")
              (example-failure "(lvar (greeting \"Hello\")
  (echo (p greeting) (inc \"show.lisp\")))"
                               "The variable GREETING is unbound."
                               :files '(("show.lisp" "(echo (p greeting))")))
              (p "The page fails (see " (page-link "errors") "): " (tt "show.lisp")
                 " cannot see a lexical variable. With " (tt "tvar") " it would.")
              (p "Both take a list of even length; a name without a value is bound to "
                 (tt "nil") "."))

        (sect "shared-image" "One Lisp image: where shared definitions go"
              (p "All pages are evaluated in one Lisp, one after another. A " (tt "defun") ", "
                 (tt "defparameter") " or " (ref "def-elem") " that one page evaluates is there "
                 "for every page built after it. But which pages are built, and in which order, "
                 "depends on what is stale and on what the browser asks for: a page that uses "
                 "a function defined by another page works when the other was built first and "
                 "fails when it is rebuilt alone. And " (tt "mivo --build") " builds in several "
                 "worker processes, one Lisp each (see " (a :href "command-line.html#build" "--jobs")
                 "): a definition that one page makes is seen only by the pages built after it in "
                 "the same worker.")
              (p "So put shared definitions in an include, and include it from every page that "
                 "uses them (this guide's pages all start with "
                 (tt "(inc \"parts/helpers.lisp\")") "). Evaluating it again redefines the same "
                 "functions, which costs little, and the include is tracked: edit a helper and "
                 "every page that uses it is rebuilt.")
              (example "(inc \"parts/helpers.lisp\")
(echo (card \"Tip\" (p \"Keep helpers in an include.\")))"
                       "<div class=\"card\"><h2>Tip</h2><p>Keep helpers in an include.</p></div>"
                       :files '(("parts/helpers.lisp" "(defun card (heading &rest body)
  (div :class \"card\" (h2 (cont heading)) body))")))
              (p "conf.lisp is loaded before the vocabulary exists, so it can hold only standard "
                 "Common Lisp: values such as a site name, " (tt "(defparameter *site-name* \"My site\")")
                 ", which pages read as " (tt "mivo::*site-name*") " (conf.lisp is in the package "
                 (tt "MIVO") "), but no element calls and no " (tt "def-elem") ".")
              (p :class "note"
                 "Pages are read in " (tt "CL-USER") ", which uses " (tt "MIVO") ". A page that "
                 "defines a function named like an exported name, for instance "
                 (tt "(defun title ...)") ", replaces mivo's own " (ref "title") " for every page "
                 "after it, and the console warns about it (see " (a :href "errors.html#redefinition" "the warning")
                 "). Give helpers names of their own (the " (a :href "reference.html" "reference")
                 " lists the names that are taken)."))

        (sect "tracking" "Include tracking"
              (p "Every file that a page includes while it is built, directly or through other "
                 "includes, is recorded under the page in the dependency file (" (tt "deps.lisp")
                 " in the document root, see " (a :href "configuration.html#dependency-file"
                                                 "the dependency file") "). A page is stale when "
                 "any of them is newer than its " (tt ".html") ", so editing the layout rebuilds "
                 "every page on its next request, and a directory request rebuilds them all.")
              (p "The list is made afresh at every build: a page that stops including a file "
                 "no longer depends on it. " (tt "inc") " records its files, "
                 (ref "markdown-file") " its Markdown file and " (ref "pages") " the directory it "
                 "lists and the sources in it (see " (page-link "content") "); a file read with "
                 (tt "open") " or " (ref "read-lisp") " is not tracked.")
              (p "Includes are Lisp files in the tree, so a directory request would build them "
                 "as pages of their own (and they would fail, missing the variables that pages "
                 "bind). Keep them in a directory that the exclusion file lists, as this guide "
                 "keeps " (tt "parts/") ".")
              (p "A file that includes itself, directly or through others, fails the page with "
                 "an include-cycle report that names the chain."))))
  (echo (inc "parts/layout.lisp")))
