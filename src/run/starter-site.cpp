/*
 * Carries a small example site as text inside the program and writes it out on request.
 * make_starter_site checks that the target is missing or an empty directory, then goes through the
 * table kFiles in order, making each file's directory and writing its text. It stops at the first
 * failure and returns the reason, an empty string meaning success. serve_command touches no file:
 * it turns a directory name into a shell line, so the two functions share no state and need no
 * order.
 */
#include "run/starter-site.hpp"

#include <filesystem>
#include <fstream>
#include <string_view>

namespace mivo {

namespace fs = std::filesystem;

namespace {

// One file of the starter site, by its path relative to the site's directory.
struct StarterFile {
    // Must be relative, since joining an absolute path to the site's directory would replace that
    // directory. Slashes in it become subdirectories.
    std::string_view path;
    // Views a string literal, so nothing is copied. The raw literals in kFiles start right after
    // their opening parenthesis, which puts a post's --- on its very first line. Their text must
    // not hold a closing parenthesis directly followed by a double quote, which would end the
    // literal early.
    std::string_view text;
};

// conf.lisp, a README, the layout of the posts, and site/ with the frame
// every page shares, a home page that lists the posts and writes the feed
// and the sitemap, two posts in Markdown, a stylesheet, and the exclusion
// file that keeps the frame from being built as a page.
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

;; A NAME.md that begins with front matter is the page source of NAME.html,
;; laid out by layouts/default.lisp (relative to this directory).
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* "layouts/")
)"},
    {"README.md",
     R"(# My site

Serve it with `mivo` in this directory, then open <http://127.0.0.1:8080/index.html>.
`mivo --build --out public` builds every page and leaves a copy to publish in `public/`.

Pages are the `.lisp` files in `site/`, and the Markdown posts in `site/posts/`:
each post is one file, its title, date and summary in the front matter at its top.
`mivo --new site/posts/my-post.md` starts a new post, a draft until you remove
its `draft: true` line. `layouts/default.lisp` lays out the posts, and
`site/parts/layout.lisp` is the frame every page shares. The home page,
`site/index.lisp`, lists the posts and writes the Atom feed (`feed.xml`) and
the sitemap (`sitemap.xml`): set the address the site is published at there.
)"},
    {"layouts/default.lisp",
     R"(;;;; The layout of a Markdown post: its title, date and text in the frame
;;;; every page shares.  *page* is the post; (page-content *page*) its HTML.

(tvar (page-title (page-get *page* :title)
       page-body
       (list (article (h1 (cont (page-get *page* :title)))
                      (p (datetime :datetime (page-get *page* :date) (page-get *page* :date)))
                      (page-content *page*))
             (p (a :href (root-href "index.html") "Back to the home page"))))
  (echo (inc "../site/parts/layout.lisp")))
)"},
    {"site/exclude.lisp",
     R"(;; The shared parts are included by pages; they are not pages themselves.
("parts")
)"},
    {"site/parts/layout.lisp",
     R"(;;;; The frame every page shares.  A page binds page-title and page-body
;;;; with tvar, then includes this file; root-href links the files at the top
;;;; of the site from a page in any directory.

(echo
 (html :lang "en"
  (head (meta :charset "utf-8")
        (meta :name "viewport" :content "width=device-width, initial-scale=1")
        (title (cont page-title))
        (link :rel "stylesheet" :href (root-href "style.css"))
        (link :rel "alternate" :type "application/atom+xml" :title "Posts" :href (root-href "feed.xml")))
  (body
   (header (nav (a :href (root-href "index.html") "Home")
                " "
                (a :href (root-href "feed.xml") "Feed")))
   (div :class "content" page-body)
   (footer (p "Made with mivo.")))))
)"},
    {"site/index.lisp",
     R"(;;;; The home page: the posts, newest first, with their summaries.  It
;;;; also writes the Atom feed of the posts and the sitemap of the site,
;;;; again whenever a post comes, goes or changes.

;; The address the site is published at, which the feed and the sitemap name.
(defparameter *site-url* "http://127.0.0.1:8080/")

(defparameter *posts* (pages "posts/" :sort-by :date :reverse t))

(write-atom-feed "feed.xml" *posts* :title "My site" :base-url *site-url* :author "Me")
(write-sitemap "sitemap.xml" :base-url *site-url*)

(tvar (page-title "My site"
       page-body
       (list (h1 "Welcome")
             (p "This page is " (code "site/index.lisp") ", a Lisp file that mivo turns into "
                (code "index.html") " whenever the source is newer. Edit it and reload.")
             (h2 "Posts")
             (ul :class "posts"
                 (mapcar (lambda (post)
                           (li (a :href (page-href post) (cont (page-get post :title)))
                               " " (datetime :datetime (page-get post :date) (page-get post :date))
                               (p (cont (page-get post :summary)))))
                         *posts*))))
  (echo (inc "parts/layout.lisp")))
)"},
    {"site/posts/hello.md",
     R"(---
title: Hello, world
date: 2026-01-01
summary: The first post, one Markdown file.
---
A post is one Markdown file in `site/posts/`: this one is `hello.md`. The
front matter above the text gives its title, date and summary; the home
page lists it from them, and `layouts/default.lisp` lays it out.

Edit it and reload: the page is built again, and the home page with it.
)"},
    {"site/posts/writing-posts.md",
     R"(---
title: Writing posts
date: 2026-01-02
summary: How to add a post, with a draft to start from.
---
Add a post with `mivo --new site/posts/my-post.md`: it writes the front
matter, with `draft: true`. A draft is built when you ask for it by its URL,
and left out of the home page, the feed, the sitemap and what
`mivo --build --out public` publishes, until you remove that line.

The text is Markdown: *emphasis*, `code`, [links](hello.md) to other posts
by their file, lists, tables and footnotes.
)"},
    {"site/style.css",
     R"(body { font-family: system-ui, sans-serif; max-width: 40rem; margin: 2rem auto; padding: 0 1rem; line-height: 1.5; }
header nav a { margin-right: 1rem; }
ul.posts p { margin: 0 0 0.8rem; }
footer { margin-top: 3rem; color: #666; font-size: 0.9rem; }
code { background: #f3f3f3; padding: 0 0.2rem; }
pre { background: #f3f3f3; padding: 0.5rem 0.8rem; overflow-x: auto; }
)"},
};

}  // namespace

// Writes nothing until the checks on the directory have passed. A later failure leaves the files
// already written in place, and with them there a second call is refused until the directory is
// emptied.
std::string make_starter_site(const std::string& directory) {
    std::error_code error;
    const fs::file_status status = fs::status(directory, error);
    // The type is tested before the error, because looking up a missing path may set the error
    // too, and a missing directory is a valid target.
    if (status.type() != fs::file_type::not_found) {
        if (error) return "cannot read " + directory + ": " + error.message();
        if (status.type() != fs::file_type::directory) return directory + " exists and is not a directory";
        // is_empty returns false when it fails, so this branch also catches a directory that
        // cannot be read; the error tells the two cases apart.
        if (!fs::is_empty(directory, error)) {
            return error ? "cannot read " + directory + ": " + error.message()
                         : directory + " is not empty; a new site needs a missing or empty directory";
        }
    }
    for (const StarterFile& file : kFiles) {
        const fs::path path = fs::path(directory) / file.path;
        // For conf.lisp the parent is the site's directory itself, which is made here when it was
        // missing; for site/posts/hello.md one call makes both levels. Directories that exist
        // already are no error.
        fs::create_directories(path.parent_path(), error);
        if (error) return "cannot create " + path.parent_path().string() + ": " + error.message();
        std::ofstream out(path, std::ios::binary);
        out.write(file.text.data(), static_cast<std::streamsize>(file.text.size()));
        out.close();
        // Checked once, after close: a failed open or write leaves the stream in a failed state,
        // and close adds a failure to flush the buffered bytes, as on a full disk.
        if (!out) return "cannot write " + path.string();
    }
    return {};
}

// A name starting with - first gets ./ in front, then the result is used bare or put in single
// quotes: blog gives cd blog && mivo, my site gives cd 'my site' && mivo, and -x gives cd ./-x &&
// mivo.
std::string serve_command(std::string_view directory) {
    // Characters a shell takes literally in an argument. The tilde is left out, so a directory
    // named ~ is quoted and not expanded to the home directory; bytes outside ASCII are quoted
    // too.
    constexpr std::string_view plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
    // A leading '-' would make cd read the name as an option.
    const std::string name = directory.starts_with('-') ? "./" + std::string(directory) : std::string(directory);
    std::string word;
    // An empty name goes to the quoting branch, since a bare empty word would vanish and leave cd
    // without an operand.
    if (!name.empty() && name.find_first_not_of(plain) == std::string::npos) {
        word = name;
    } else {
        // Inside single quotes only a quote itself needs ending the quotes.
        word = "'";
        for (const char c : name) {
            if (c == '\'') {
                // Ends the quotes, adds an escaped quote and opens them again: it's becomes
                // 'it'\''s', which the shell joins into one word.
                word += "'\\''";
            } else {
                word += c;
            }
        }
        word += "'";
    }
    // With && mivo starts only when cd succeeded, and so does not read the conf.lisp of some other
    // directory.
    return "cd " + word + " && mivo";
}

}  // namespace mivo
