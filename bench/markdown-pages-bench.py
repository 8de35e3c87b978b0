#!/usr/bin/env python3
"""Markdown pages against .lisp wrappers, run by hand: bench/markdown-pages-bench.py [POSTS]

The same blog built twice with mivo --build --force --jobs 1, in turns: once
as one Markdown file per post (YAML front matter, rendered by a layout), once
as the two-file form, a .lisp wrapper with page-info and markdown-file of
the post's Markdown.  Each build's processor time (user and system, which
other work on the machine disturbs less than the time on the clock) less
that of a build of an empty site (start-up) is divided by the posts; the
figures are the best of the rounds, in ms per page, and their ratio.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIVO = os.path.join(ROOT, "build", "mivo")
ROUNDS = 5

CONF = """(in-package "MIVO")
(defparameter *document-root* "site/")
(defparameter *server-address* "127.0.0.1")
(defparameter *server-port* 8080)
(defparameter *server-backlog* 16)
(defparameter *lisp-dep-file* "deps")
(defparameter *exclude-file-name* "exclude")
(defparameter *markdown-pages* t)
(defparameter *layouts-directory* "layouts/")
"""
LAYOUT = ('(echo (html (head (meta :charset "utf-8") (title (cont (page-get *page* :title))))'
          ' (body (article (h1 (cont (page-get *page* :title))) (page-content *page*)))))\n')
WRAPPER = ('(page-info :title "Post {n}" :date "2026-03-01")\n'
           '(echo (html (head (meta :charset "utf-8") (title (cont "Post {n}")))'
           ' (body (article (h1 (cont "Post {n}")) (markdown-file "post{n}.md")))))\n')
FRONT_MATTER = "---\ntitle: Post {n}\ndate: 2026-03-01\n---\n"


def post_markdown(n):
    """About 5 KB of a blog post, as bench/markdown-page.lisp writes it."""
    parts = ["# Post %d: notes from the week\n\n" % n]
    for section in range(8):
        parts.append("## Section %d of post %d\n\n" % (section, n))
        parts.append("Some *emphasis*, some **strong words**, a `code span` and a [link](page%d.html \"title\"). "
                     "Autolinked: www.example.org/%d and https://example.org/a?b=%d. A sentence that goes on "
                     "for a while, as prose does, with ~~a mistake~~ fixed.\n\n" % (section, n, section))
        parts.append("- first item with _emphasis_\n- second item\n  - nested item\n- third item\n\n")
        parts.append("| Column | Value | Note |\n|:-------|------:|------|\n")
        parts.extend("| row %d | %d | *ok* |\n" % (row, row * section) for row in range(4))
        parts.append("\n- [x] done\n- [ ] to do\n\n```lisp\n(echo (p \"code %d\"))\n```\n\n" % section)
        parts.append("> A quotation that spans\n> two lines.\n\n<div class=\"note\">raw HTML</div>\n\n")
    return "".join(parts)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def make_site(directory, posts, form):
    write(os.path.join(directory, "conf.lisp"), CONF)
    write(os.path.join(directory, "layouts", "default.lisp"), LAYOUT)
    os.makedirs(os.path.join(directory, "site"), exist_ok=True)
    for n in range(posts):
        base = os.path.join(directory, "site", "post%d" % n)
        if form == "markdown":
            write(base + ".md", FRONT_MATTER.format(n=n) + post_markdown(n))
        elif form == "wrapper":
            write(base + ".md", post_markdown(n))
            write(base + ".lisp", WRAPPER.format(n=n))


def children_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def build_seconds(directory):
    start = children_seconds()
    done = subprocess.run([MIVO, "--build", "--force", "--jobs", "1"], cwd=directory,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = children_seconds() - start
    if done.returncode != 0:
        sys.exit("mivo --build failed in %s:\n%s" % (directory, done.stderr.decode()))
    return seconds


def main():
    posts = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    top = tempfile.mkdtemp(prefix="mivo-markdown-pages-bench-")
    try:
        forms = ("empty", "markdown", "wrapper")
        for form in forms:
            make_site(os.path.join(top, form), posts, form)
        best = {form: float("inf") for form in forms}
        for _ in range(ROUNDS):
            for form in forms:
                best[form] = min(best[form], build_seconds(os.path.join(top, form)))
        per_page = {form: (best[form] - best["empty"]) * 1000 / posts for form in ("markdown", "wrapper")}
        print("%d posts of about 5 KB, best of %d rounds, start-up (%.0f ms) left out" %
              (posts, ROUNDS, best["empty"] * 1000))
        print("  Markdown page (front matter, layout): %.3f ms per page" % per_page["markdown"])
        print("  .lisp wrapper with markdown-file:     %.3f ms per page" % per_page["wrapper"])
        print("  ratio: %.2f" % (per_page["markdown"] / per_page["wrapper"]))
    finally:
        shutil.rmtree(top)


if __name__ == "__main__":
    main()
