;;;; Chapter 2: the page model.

(inc "parts/helpers.lisp")

(tvar (page-name "page-model"
       page-body
       (list
        (sect "one-source-one-page" "One source, one page"
              (p "A site is a directory tree, the " (em "document root") ". Any file in it is "
                 "served as it is, except that a file " (tt "NAME.lisp") " is a " (em "page source")
                 ": mivo evaluates it and writes what it prints to " (tt "NAME.html") " beside it. "
                 "A browser asks for " (tt "NAME.html") " and gets the generated page.")
              (example "(echo (html (head (meta :charset \"utf-8\") (title \"About\"))
            (body (h1 \"About\") (p \"Written in Lisp.\"))))"
                       "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"/><title>About</title></head><body><h1>About</h1><p>Written in Lisp.</p></body></html>"
                       :page "about.lisp")
              (p "A page source is read and evaluated form by form, as " (tt "load") " does, in "
                 "the package " (tt "CL-USER") ", which uses " (tt "MIVO") ": the element functions "
                 "and helpers need no prefix. Sources are UTF-8. The " (tt ".html") " file is "
                 "written whole (into a temporary file that is then renamed; when it holds that "
                 "text already, only its date changes), so a reader never sees half a page."))

        (sect "echo" "What a page prints is the page"
              (p "The generated page is everything the page source writes to standard output, in "
                 "order. Element functions print nothing; they return strings. The value of a "
                 "top-level form is thrown away, so an element that is not printed is lost:")
              (example "(p \"This paragraph is lost.\")
(echo (p \"This one is printed.\"))"
                       "<p>This one is printed.</p>")
              (p (ref "echo") " joins its arguments as " (ref "cat") " does (lists are flattened, "
                 "numbers and symbols written as " (tt "princ") " writes them) and prints the "
                 "result. Anything else that writes to standard output counts too:")
              (example "(echo \"<p>\" 3 '(\" pages\" \", \") :done \"</p>\")
(format t \"~%<p>~r pages</p>\" 3)"
                       "<p>3 pages, DONE</p>
<p>three pages</p>")
              (p "A page may compute as much as it likes before it prints; only the output "
                 "counts. A page that prints nothing gives an empty file."))

        (sect "rebuild" "When a page is rebuilt"
              (p "When " (tt "NAME.html") " is requested and " (tt "NAME.lisp") " exists, mivo "
                 "rebuilds the page first if")
              (bullets (list (tt "NAME.html") " does not exist, or")
                       (list (tt "NAME.lisp") " is newer than it, or")
                       (list "a file that the page included when it was last built (see "
                             (a :href "layouts.html#tracking" "include tracking") ") is newer than it."))
              (p "Otherwise the file is sent as it is, without evaluating anything. “Newer” "
                 "compares write dates to the nanosecond, so a save in the same second as the "
                 "last build still counts; on a file system that keeps whole seconds only, a file "
                 "written in the same second as the page counts as newer, since the dates cannot "
                 "tell which came first. An include that has been deleted does "
                 "not count. What a page reads in other ways (a data file opened with "
                 (tt "open") " or " (ref "read-lisp") ", conf.lisp, the clock) is not tracked: "
                 "after changing such a file, touch the page source or rebuild the tree.")
              (p "When the evaluation fails, nothing is written: the old " (tt ".html") " stays, "
                 "the browser gets a report (see " (page-link "errors") "), and the next request "
                 "tries again."))

        (sect "directory-requests" "Directory requests and their report"
              (p "A request for a directory, the root URL " (tt "/") " among them, brings the "
                 "whole tree below it up to date: every page source in it and in its "
                 "subdirectories that is stale by the rule above is rebuilt, except what the "
                 "directories' exclusion files list (see " (a :href "configuration.html#exclusions"
                                                             "exclusion files") "). The answer is a "
                 "report page that lists the rebuilt pages, each a link, and a link to the "
                 "directory's " (tt "index.html") " when it has one.")
              (example "(echo (html (head (title \"Home\")) (body (h1 \"Home\"))))"
                       "<!DOCTYPE html>
<html><head><meta charset=\"utf8\"/><title>…</title></head><body><header><h1>…</h1></header><p>List of updated files. Click on each to test it.</p><ul><li><a target=\"_blank\" href=\"index.html\">…/index.html</a></li><li><a target=\"_blank\" href=\"notes/first.html\">…/notes/first.html</a></li></ul><footer><a href=\"index.html\">Homepage</a></footer></body></html>"
                       :page "index.lisp"
                       :files '(("notes/first.lisp" "(echo (html (head (title \"First\")) (body (p \"First note.\"))))"))
                       :url "")
              (p "(Here and below, “…” stands for the absolute path of the directory, which the "
                 "report shows as its title.) Asked again with nothing changed, the report says "
                 "so and nothing is evaluated:")
              (verbatim "All HTML files are up to date in this directory.")
              (p "Within a directory its pages are built before its subdirectories. A page that "
                 "fails stops the directory build: the pages built before it stay built, the "
                 "request gets the failure report, and the next directory request goes on from "
                 "there once the page is fixed.")
              (p "Asking for the root is how you build the whole site while you work. "
                 "Pages that nobody asked for since their sources changed are stale until then. "
                 (tt "mivo --build") " does the same without a server, from the command line, and "
                 "goes on past a page that fails (see " (a :href "command-line.html#build" "building once")
                 ")."))

        (sect "other-files" "Every other file"
              (p "A file that is not a generated page is sent as it is, with a media type from "
                 "its extension (" (ref "mime-type") " tells which). That includes the page "
                 "sources themselves: " (tt "/about.lisp") " sends the Lisp text. mivo listens on "
                 "the loopback interface unless you tell it otherwise, so only your own machine "
                 "can ask; a published copy of the site leaves the sources out (see "
                 (page-link "publishing") ").")
              (p "Generated pages, reports and error pages are sent as UTF-8 and say so ("
                 (tt "text/html; charset=utf-8") "). Other files keep the bare media type of their "
                 "extension, since their encoding is yours: an HTML file of your own should carry "
                 "its " (tt "<meta charset=\"utf-8\">") ".")
              (p "Every file, generated or not, is sent with its " (tt "Last-Modified") " date, an "
                 (tt "ETag") " made of its write date to the nanosecond and its size, and "
                 (tt "Cache-Control: no-cache") ": the browser keeps its copy and asks each time "
                 "whether it changed, and gets " (tt "304 Not Modified") " without a body when it "
                 "did not. The tag tells a save within the same second apart, which the date cannot: "
                 "when the tag is sent back (" (tt "If-None-Match") ") it decides alone, and a date "
                 "naming the very second the file was written in is not taken as current. A "
                 "request for a byte range gets " (tt "206 Partial Content") ", so audio "
                 "and video can be played from any point."))

        (sect "live-reload" "Live reload"
              (p "With " (tt "(defparameter *live-reload* t)") " in conf.lisp, mivo adds one script "
                 "element to every HTML answer, generated or not, right after its first " (tt "<head>")
                 " tag (one no comment or script holds), or at its start when it has no head, "
                 "so that no comment or script of the page can swallow it. "
                 "It is added as the answer is sent: the " (tt ".html") " files on disk, and what "
                 (tt "--build") " and " (tt "--out") " write, never hold it.")
              (p "The script asks the server, on " (tt "/.mivo/wait") ", to answer once one of the "
                 "page's files changes: its source and everything that makes it stale (the "
                 "dependency file knows them): the files it includes and renders and, for a page "
                 "that lists pages or writes a sitemap, the sources it lists and their directories, "
                 "so that a page added, removed or renamed there counts too; the " (tt ".html")
                 " itself, and the stylesheets, scripts and images it shows. The server compares "
                 "their write dates five times a second while a page waits, which works the same "
                 "on network and container mounts and with any editor's way of saving. Where the "
                 "kernel tells of changes (inotify on Linux), the server also watches the "
                 "directories of exactly those files while a page waits, and a save is seen at "
                 "once; a file replaced by a rename counts like one written in place. When the "
                 "server cannot tell what a page depends on, it "
                 "says so on the console and watches the page's source and " (tt ".html") " alone.")
              (p "Set the environment variable " (tt "MIVO_LIVE_RELOAD_POLL_ONLY=1") " to leave the "
                 "waits to the comparison of write dates alone, as on a file system that gives "
                 "no notices.")
              (bullets (list "A stylesheet that changed is swapped in place, without a reload.")
                       (list "Anything else makes the script fetch the page, which builds it if it is "
                             "stale: the page reloads when it builds, and the failure report is shown "
                             "over it when it fails. The script goes on waiting, so saving the fix "
                             "brings the page back."))
              (p "The script loads from the server, so it needs mivo: the files of a published copy "
                 "have none."))

        (sect "one-image" "One Lisp for all pages"
              (p "Every page is evaluated in the same running Lisp. A function, a variable or an "
                 "element that one page defines is there for the pages built after it, and a "
                 "global variable that one page sets stays set. Printer settings are the "
                 "exception: a page that changes " (tt "*print-base*") " or another printer or "
                 "reader variable changes it for itself and its includes only. The next chapter "
                 "shows how to share definitions on purpose."))))
  (echo (inc "parts/layout.lisp")))
