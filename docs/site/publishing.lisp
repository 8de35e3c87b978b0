;;;; Chapter 9: publishing the built site on a real web server.

(inc "parts/helpers.lisp")

;;; The example files that mivo installs under share/doc/mivo/examples, shown
;;; as they are: the guide lives in the repository beside dist/, two
;;; directories up from this file.
(defun dist-file (name)
  (let ((file (probe-file (cat "../../dist/" name))))
    (if file
        (with-open-file (in file :external-format :utf-8)
          (let ((text (make-string (file-length in))))
            (subseq text 0 (read-sequence text in))))
        (cat "(dist/" name " is not beside this guide)"))))

(tvar (page-name "publishing"
       page-body
       (list
        (p "mivo is the server you write with. What you publish is its output: plain files that "
           "any web server, object store or content delivery network serves as they are, at "
           "any scale, with no Lisp and no mivo on the other side.")

        (sect "out" "Build the copy: --build --out"
              (shell "mivo --build --out public")
              (p "builds every stale page, then makes " (tt "public/") " a copy of the site to "
                 "publish:")
              (bullets (list "every file of the document root except the page sources ("
                             (tt ".lisp") ", and with " (tt "*markdown-pages*") " the " (tt ".md")
                             " files with front matter), the Markdown files that pages render with "
                             (tt "markdown-file") ", a layouts directory inside the root, the pages of "
                             "drafts, the dependency file and the exclusion files, in the "
                             "same directory layout, without empty directories;")
                       (list "files that the site no longer has are gone from it; a file whose size "
                             "and date are unchanged is not copied again;")
                       (list "the new copy is made in a directory beside it, " (tt ".public.mivo-publishing-PID")
                             ", which takes the place of " (tt "public/") " in one step once it is whole: "
                             "a web server or a deploy reading the directory sees the old copy or the new "
                             "one, never a mixture, whatever happens to mivo on the way. Unchanged files "
                             "are linked from the old copy, not copied. The directory that holds "
                             (tt "public/") " must be writable, and " (tt "public/")
                             " must not be a mount point; what a killed run leaves beside it, the next "
                             "one removes;")
                       (list "when a page fails, or the build or the copy is stopped (Ctrl-C, SIGTERM), "
                             "the directory is not touched at all and the exit status is not 0: a broken "
                             "or unfinished build never reaches the published copy."))
              (p (tt "public/") " may be anywhere but inside the document root (nor the root "
                 "inside it). mivo marks a directory it made with a small file, "
                 (tt ".published-by-mivo") ", and refuses a directory that is not empty and has no "
                 "such mark, touching nothing: a mistyped name never costs a file. Add "
                 (tt "--force") " to rebuild every page first, after an upgrade of mivo or a change "
                 "of conf.lisp.")
              (p "Copy the directory to the machine that serves it with any tool; with rsync, "
                 "leaving mivo's mark behind:")
              (shell "mivo --build --out public && rsync -a --delete --exclude .published-by-mivo public/ www.example.org:/srv/www/site/")
              (p "An object store or a static host takes the directory as it is (for instance "
                 (tt "aws s3 sync public/ s3://bucket/") ")."))

        (sect "compress" "Compressed copies: --compress"
              (shell "mivo --build --out public --compress")
              (p "also writes, beside each text file of the copy (HTML, CSS, JavaScript, SVG, XML, "
                 "JSON, plain text), " (tt "NAME.gz") " (gzip) and " (tt "NAME.br") " (Brotli), "
                 "each only when it is smaller than the file, with the file's write date. A web "
                 "server then sends the compressed copy that the browser accepts as it lies, "
                 "without compressing anything per request: nginx with " (tt "gzip_static on;")
                 " (and " (tt "brotli_static on;") " with Debian's "
                 (tt "libnginx-mod-http-brotli-static") "). A file unchanged since the last "
                 (tt "--out") " keeps its compressed copies, linked from the old copy, so a "
                 "publish compresses only what changed; where the site has a file " (tt "NAME.gz")
                 " of its own, that file is published instead. The summary line counts the "
                 "copies made anew:")
              (verbatim "published to public: 3 copied, 0 unchanged, 0 removed, 6 compressed"))

        (sect "nginx" "An nginx server block"
              (p "For the copy in " (tt "/srv/www/site") ", this server block serves it. The test "
                 "suite builds this guide with " (tt "--build --out") ", starts Debian's nginx with "
                 "this very block (on a free loopback port, with the root changed to the copy) and "
                 "fetches every page through it.")
              (verbatim (inc "parts/nginx-server-block.lisp") "nginx")
              (p (tt "try_files") " answers " (tt "/notes/") " with " (tt "/notes/index.html")
                 " and sends 404 for what is not there; mivo's report pages for directory "
                 "requests exist only while you write. " (tt "charset utf-8") " tells browsers "
                 "what mivo's pages are. Pages link to each other by relative " (tt ".html")
                 " names, so the site works below any path."))

        (sect "service" "Keeping the server running: systemd"
              (p "To keep mivo itself serving a site (a site for your own machine or network, or "
                 "behind nginx as below), let systemd start it, and start it again should it "
                 "fail. mivo reads " (tt "conf.lisp") " from the directory it is started in, so "
                 "the unit's " (tt "WorkingDirectory") " is the directory of the site's "
                 (tt "conf.lisp") ". SIGTERM, which " (tt "systemctl stop") " sends, ends the "
                 "server with status 0, so " (tt "Restart=on-failure") " restarts it only after "
                 "a failure. These units are installed in " (tt "/usr/share/doc/mivo/examples/systemd/")
                 "; the test suite checks both with " (tt "systemd-analyze verify") ".")
              (p "As a system service, in " (tt "/etc/systemd/system/mivo.service") ":")
              (verbatim (dist-file "systemd/system/mivo.service") "systemd")
              (shell "sudo systemctl daemon-reload" "sudo systemctl enable --now mivo"
                     "journalctl -u mivo")
              (p "As a user service, without root, in " (tt "~/.config/systemd/user/mivo.service")
                 " (" (tt "%h") " is your home directory):")
              (verbatim (dist-file "systemd/user/mivo.service") "systemd")
              (shell "systemctl --user daemon-reload" "systemctl --user enable --now mivo"
                     "loginctl enable-linger $USER")
              (p "The last command keeps your services running while you are logged out."))

        (sect "tls" "Behind nginx with TLS"
              (p "To reach a running mivo from the network over HTTPS, keep it listening on "
                 "loopback (" (tt "*server-address* \"127.0.0.1\"") ") and let nginx hold the "
                 "certificate and pass requests on. The block is installed as "
                 (tt "/usr/share/doc/mivo/examples/nginx/mivo-tls.conf") "; the test suite makes a "
                 "self-signed certificate, checks the block with " (tt "nginx -t") " and fetches "
                 "pages of a running mivo through it over HTTPS.")
              (verbatim (dist-file "nginx/mivo-tls.conf") "nginx-tls")
              (p "For a published copy rather than a running mivo, put the " (tt "ssl_")
                 " lines of this block into the server block above, with " (tt "gzip_static on;")
                 " for the copies of " (a :href "#compress" "--compress") "."))

        (sect "why" "Why plain files"
              (p "Everything a visitor receives was computed when the page was built, so the "
                 "published site has no moving parts: nothing to keep running, no state to lose, "
                 "nothing to attack but the web server. Files are served from memory by nginx, "
                 "and cached by a CDN close to the reader. A site that outgrows one machine is "
                 "copied to more of them."))))
  (echo (inc "parts/layout.lisp")))
