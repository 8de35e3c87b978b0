#include "run/starter-site.hpp"

#include <filesystem>
#include <fstream>
#include <string_view>

namespace mivo {

namespace fs = std::filesystem;

namespace {

// One file of the starter site, by its path relative to the site's directory.
struct StarterFile {
    std::string_view path;
    std::string_view text;
};

// conf.lisp, a README, and site/ with a layout include, a home page, a posts
// directory with one post, a stylesheet and the exclusion file that keeps
// the includes from being built as pages.
constexpr StarterFile kFiles[] = {
    {"conf.lisp",
     R"(;;;; mivo's configuration of this site.  mivo reads conf.lisp from the
;;;; directory it is started in: start it here.

(in-package "MIVO")

;; The directory tree that is served, relative to this directory.
(defparameter *document-root* "site/")

;; Listen on the loopback interface only: the site is for this machine.
;; (mivo --address 0.0.0.0 opens it to the network for one run.)
(defparameter *server-address* "127.0.0.1")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 511)

;; Which files each page includes, kept in the document root as deps.lisp.
(defparameter *lisp-dep-file* "deps")

;; A directory's exclude.lisp lists what building the whole tree skips there.
(defparameter *exclude-file-name* "exclude")

;; A page whose evaluation takes longer than this many seconds fails.
(defparameter *build-time-limit* 10)

;; A page open in the browser reloads itself when it has been rebuilt.
(defparameter *live-reload* t)
)"},
    {"README.md",
     R"(# My site

Serve it with `mivo` in this directory, then open <http://127.0.0.1:8080/index.html>.
`mivo --build --out public` builds every page and leaves a copy to publish in `public/`.
Pages are the `.lisp` files in `site/`; `site/parts/layout.lisp` is the frame they share.
)"},
    {"site/exclude.lisp",
     R"(;; The shared parts are included by pages; they are not pages themselves.
("parts")
)"},
    {"site/parts/layout.lisp",
     R"(;;;; The frame every page shares.  A page binds page-title, page-body and
;;;; site-root (the way from the page to the top of the site: "" or "../")
;;;; with tvar, then includes this file.

(echo
 (html :lang "en"
  (head (meta :charset "utf-8")
        (meta :name "viewport" :content "width=device-width, initial-scale=1")
        (title (cont page-title))
        (link :rel "stylesheet" :href (cat site-root "style.css")))
  (body
   (header (nav (a :href (cat site-root "index.html") "Home")
                " "
                (a :href (cat site-root "posts/hello.html") "Posts")))
   (div :class "content" page-body)
   (footer (p "Made with mivo.")))))
)"},
    {"site/index.lisp",
     R"(;;;; The home page.

(tvar (site-root ""
       page-title "My site"
       page-body
       (list (h1 "Welcome")
             (p "This page is " (code "site/index.lisp") ", a Lisp file that mivo turns into "
                (code "index.html") " whenever the source is newer. Edit it and reload.")
             (h2 "Posts")
             (ul (li (a :href "posts/hello.html" "Hello, world")))))
  (echo (inc "parts/layout.lisp")))
)"},
    {"site/posts/hello.lisp",
     R"(;;;; The first post.

(tvar (site-root "../"
       page-title "Hello, world"
       page-body
       (list (article (h1 "Hello, world")
                      (p "A post is a page like any other; this one lives in "
                         (code "site/posts/hello.lisp") ".")
                      (p (a :href "../index.html" "Back to the home page")))))
  (echo (inc "../parts/layout.lisp")))
)"},
    {"site/style.css",
     R"(body { font-family: system-ui, sans-serif; max-width: 40rem; margin: 2rem auto; padding: 0 1rem; line-height: 1.5; }
header nav a { margin-right: 1rem; }
footer { margin-top: 3rem; color: #666; font-size: 0.9rem; }
code { background: #f3f3f3; padding: 0 0.2rem; }
)"},
};

}  // namespace

std::string make_starter_site(const std::string& directory) {
    std::error_code error;
    const fs::file_status status = fs::status(directory, error);
    if (status.type() != fs::file_type::not_found) {
        if (error) return "cannot read " + directory + ": " + error.message();
        if (status.type() != fs::file_type::directory) return directory + " exists and is not a directory";
        if (!fs::is_empty(directory, error)) {
            return error ? "cannot read " + directory + ": " + error.message()
                         : directory + " is not empty; a new site needs a missing or empty directory";
        }
    }
    for (const StarterFile& file : kFiles) {
        const fs::path path = fs::path(directory) / file.path;
        fs::create_directories(path.parent_path(), error);
        if (error) return "cannot create " + path.parent_path().string() + ": " + error.message();
        std::ofstream out(path, std::ios::binary);
        out.write(file.text.data(), static_cast<std::streamsize>(file.text.size()));
        out.close();
        if (!out) return "cannot write " + path.string();
    }
    return {};
}

std::string serve_command(std::string_view directory) {
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
    // A leading '-' would make cd read the name as an option.
    const std::string name = directory.starts_with('-') ? "./" + std::string(directory) : std::string(directory);
    std::string word;
    if (!name.empty() && name.find_first_not_of(plain) == std::string::npos) {
        word = name;
    } else {
        // Inside single quotes only a quote itself needs ending the quotes.
        word = "'";
        for (const char c : name) {
            if (c == '\'') {
                word += "'\\''";
            } else {
                word += c;
            }
        }
        word += "'";
    }
    return "cd " + word + " && mivo";
}

}  // namespace mivo
