#!/usr/bin/env python3
"""Full builds of the same site by mivo, Hugo and Eleventy, taking turns in one run.

The sites hold PAGES Markdown posts in ten sections, each post rendered into
a layout that includes a partial (the header):

  Hugo:     content/sN/pNNNNN.md, layouts/_default/single.html with
            {{ partial "header.html" . }} and {{ .Content }}
  Eleventy: content/sN/pNNNNN.md with front matter naming the Nunjucks
            layout _includes/layout.njk, which has {% include "header.njk" %}
            and {{ content | safe }}
  mivo:     with --posts lisp (the default), site/sN/pNNNNN.md beside
            site/sN/pNNNNN.lisp, which renders it with markdown-file into
            parts/layout.lisp, which includes parts/header.lisp; with --posts md,
            site/sN/pNNNNN.md alone with front matter (title, date), a
            Markdown page in the layout layouts/default.lisp (beside
            conf.lisp, outside the document root), which puts
            (page-content *page*) in the article and includes
            site/parts/header.lisp (conf.lisp sets *markdown-pages* and
            *layouts-directory*)

Each round times, in turn: mivo --build --jobs 1 and mivo --build --jobs N
(N = the usable cores) on a tree without generated pages or dependency file,
Hugo's full build into an emptied public/ and Eleventy's into an emptied
_site/: full builds from scratch.  A further figure, not in the ratios, is
mivo --build --force --jobs N over the built tree, which reads the dependency
file first.  Hugo (Debian's package) is installed when missing; Eleventy 3
from npm into ELEVENTY_DIR (by default eleventy3 in the user's cache
directory, never in the repository); --no-eleventy leaves it out.

    bench/build-vs-hugo.py [--pages 10000] [--rounds 3] [--binary build/mivo]
                           [--posts lisp|md] [--eleventy-dir DIR] [--no-eleventy]
                           [--baseline OTHER-MIVO]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTIONS = 10


def ensure_hugo():
    if shutil.which("hugo"):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("Installing Hugo (Debian package hugo)", flush=True)
    if subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "hugo"], env=env,
                      stdin=subprocess.DEVNULL).returncode != 0:
        subprocess.run(sudo + ["apt-get", "update", "-q"], env=env, stdin=subprocess.DEVNULL, check=True)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "hugo"], env=env,
                       stdin=subprocess.DEVNULL, check=True)


def ensure_eleventy(directory):
    """The path of Eleventy 3's command in DIRECTORY, installed there by npm when missing."""
    command = os.path.join(directory, "node_modules", ".bin", "eleventy")
    if not os.path.exists(command):
        print("Installing Eleventy 3 (npm @11ty/eleventy@3) into %s" % directory, flush=True)
        os.makedirs(directory, exist_ok=True)
        subprocess.run(["npm", "install", "--prefix", directory, "--no-audit", "--no-fund", "@11ty/eleventy@3"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    return command


def default_eleventy_dir():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "mivo-bench", "eleventy3")


def markdown(i):
    words = " ".join("word%d" % ((i * 7 + j) % 997) for j in range(60))
    return ("## Post %d\n\nThe *first* paragraph of post %d, with a [link](https://example.org/%d) "
            "and some `code`. %s\n\n- one item\n- two items, **strong**\n- three\n\n"
            "A second paragraph: %s\n\n> A quotation of post %d.\n" % (i, i, i, words, words, i))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_hugo_site(root, pages):
    write(os.path.join(root, "config.toml"),
          'baseURL = "http://localhost/"\ntitle = "Bench"\n'
          'disableKinds = ["taxonomy", "term", "RSS", "sitemap", "404", "robotsTXT"]\n')
    write(os.path.join(root, "layouts/partials/header.html"),
          '<header><nav><a href="/">Home</a> <a href="/s0/">Posts</a></nav></header>\n')
    write(os.path.join(root, "layouts/_default/single.html"),
          '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{ .Title }}</title>'
          '<link rel="stylesheet" href="/style.css"></head>\n<body>{{ partial "header.html" . }}'
          '<article>{{ .Content }}</article><footer><p>Made for a benchmark.</p></footer></body></html>\n')
    write(os.path.join(root, "layouts/_default/list.html"),
          '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{ .Title }}</title></head>'
          '<body>{{ partial "header.html" . }}</body></html>\n')
    for i in range(pages):
        write(os.path.join(root, "content/s%d/p%05d.md" % (i % SECTIONS, i)),
              '---\ntitle: "Post %d"\n---\n%s' % (i, markdown(i)))


def make_eleventy_site(root, pages):
    write(os.path.join(root, "eleventy.config.cjs"),
          'module.exports = function () {\n'
          '  return { dir: { input: "content", includes: "../_includes", output: "_site" },\n'
          '           markdownTemplateEngine: false };\n};\n')
    write(os.path.join(root, "_includes/header.njk"),
          '<header><nav><a href="/">Home</a> <a href="/s0/">Posts</a></nav></header>\n')
    write(os.path.join(root, "_includes/layout.njk"),
          '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>{{ title }}</title>'
          '<link rel="stylesheet" href="/style.css"></head>\n<body>{% include "header.njk" %}'
          '<article>{{ content | safe }}</article><footer><p>Made for a benchmark.</p></footer></body></html>\n')
    for i in range(pages):
        write(os.path.join(root, "content/s%d/p%05d.md" % (i % SECTIONS, i)),
              '---\ntitle: "Post %d"\nlayout: layout.njk\n---\n%s' % (i, markdown(i)))


def make_mivo_site(root, pages, posts="lisp"):
    conf = ('(in-package "MIVO")\n(defparameter *document-root* "site/")\n'
            '(defparameter *lisp-dep-file* "deps")\n(defparameter *exclude-file-name* "exclude")\n')
    if posts == "md":
        conf += '(defparameter *markdown-pages* t)\n(defparameter *layouts-directory* "layouts/")\n'
    write(os.path.join(root, "conf.lisp"), conf)
    site = os.path.join(root, "site")
    write(os.path.join(site, "exclude.lisp"), '("parts")\n')
    write(os.path.join(site, "parts/header.lisp"),
          '(echo (header (nav (a :href "/" "Home") " " (a :href "/s0/" "Posts"))))\n')
    write(os.path.join(site, "parts/layout.lisp"),
          '(echo (html :lang "en" (head (meta :charset "utf-8") (title (cont page-title))\n'
          '                             (link :rel "stylesheet" :href "/style.css"))\n'
          '            (body (inc "header.lisp") (article page-body)\n'
          '                  (footer (p "Made for a benchmark.")))))\n')
    if posts == "md":
        write(os.path.join(root, "layouts/default.lisp"),
              '(echo (html :lang "en" (head (meta :charset "utf-8") (title (cont (page-get *page* :title)))\n'
              '                             (link :rel "stylesheet" :href "/style.css"))\n'
              '            (body (inc "../site/parts/header.lisp") (article (page-content *page*))\n'
              '                  (footer (p "Made for a benchmark.")))))\n')
        for i in range(pages):
            write(os.path.join(site, "s%d" % (i % SECTIONS), "p%05d.md" % i),
                  '---\ntitle: "Post %d"\ndate: 2026-%02d-%02d\n---\n%s' % (i, i % 12 + 1, i % 28 + 1, markdown(i)))
        return
    for i in range(pages):
        directory = os.path.join(site, "s%d" % (i % SECTIONS))
        write(os.path.join(directory, "p%05d.md" % i), markdown(i))
        write(os.path.join(directory, "p%05d.lisp" % i),
              '(tvar (page-title "Post %d" page-body (markdown-file "p%05d.md"))\n'
              '  (echo (inc "../parts/layout.lisp")))\n' % (i, i))


def check_mivo_page(root):
    """Fail unless mivo's first post came out in its layout, with its header and its Markdown."""
    with open(os.path.join(root, "site", "s0", "p00000.html"), encoding="utf-8") as f:
        page = f.read()
    for part in ("<header>", "<article>", "<h2", "Made for a benchmark."):
        if part not in page:
            sys.exit("mivo's s0/p00000.html lacks %s:\n%s" % (part, page[:1000]))


def timed(command, cwd, before=None):
    if before:
        before()
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed with status %d:\n%s" % (" ".join(command), done.returncode,
                                                   done.stderr.decode("utf-8", "replace")[-2000:]))
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mivo"))
    parser.add_argument("--posts", choices=("lisp", "md"), default="lisp",
                        help="mivo's posts: a .lisp wrapper beside each .md, or Markdown pages alone")
    parser.add_argument("--eleventy-dir", default=os.environ.get("ELEVENTY_DIR") or default_eleventy_dir())
    parser.add_argument("--no-eleventy", action="store_true")
    parser.add_argument("--baseline", help="a second mivo binary (an earlier build) for --jobs N in the same rounds")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    cores = len(os.sched_getaffinity(0))
    ensure_hugo()
    hugo_version = subprocess.run(["hugo", "version"], capture_output=True, text=True).stdout.strip()
    eleventy = None if args.no_eleventy else ensure_eleventy(os.path.abspath(args.eleventy_dir))

    work = tempfile.mkdtemp(prefix="mivo-vs-hugo-")
    try:
        hugo_root = os.path.join(work, "hugo")
        mivo_root = os.path.join(work, "mivo")
        eleventy_root = os.path.join(work, "eleventy")
        make_hugo_site(hugo_root, args.pages)
        make_mivo_site(mivo_root, args.pages, args.posts)
        public = os.path.join(hugo_root, "public")
        eleventy_site = os.path.join(eleventy_root, "_site")
        if eleventy:
            make_eleventy_site(eleventy_root, args.pages)

        def empty_public():
            shutil.rmtree(public, ignore_errors=True)

        def empty_eleventy_site():
            shutil.rmtree(eleventy_site, ignore_errors=True)

        def clean_mivo():
            for directory, _, names in os.walk(os.path.join(mivo_root, "site")):
                for name in names:
                    if name.endswith(".html") or name == "deps.lisp":
                        os.remove(os.path.join(directory, name))

        parallel = "mivo --jobs %d" % cores
        forced = "mivo --jobs %d --force" % cores
        runs = {
            "mivo --jobs 1": lambda: timed([binary, "--build", "--jobs", "1"], mivo_root, clean_mivo),
            parallel: lambda: timed([binary, "--build", "--jobs", str(cores)], mivo_root, clean_mivo),
            "hugo": lambda: timed(["hugo", "--quiet", "--destination", public], hugo_root, empty_public),
            forced: lambda: timed([binary, "--build", "--force", "--jobs", str(cores)], mivo_root),
        }
        if args.baseline:
            baseline = os.path.abspath(args.baseline)
            runs["baseline --jobs %d" % cores] = lambda: timed([baseline, "--build", "--jobs", str(cores)],
                                                               mivo_root, clean_mivo)
        if eleventy:
            runs["eleventy"] = lambda: timed(["node", eleventy, "--quiet"], eleventy_root, empty_eleventy_site)
        # One build of each first: the page cache warm, Hugo's and mivo's
        # first-time files made.
        for run in runs.values():
            run()
        check_mivo_page(mivo_root)
        times = {name: [] for name in runs}
        for _ in range(args.rounds):
            for name, run in runs.items():
                times[name].append(run())

        def html_files(root):
            return sum(1 for _, _, names in os.walk(root) for n in names if n.endswith(".html"))

        print("%d pages (%s posts; %d HTML files from Hugo, %d from Eleventy, %d from mivo), %d usable cores, %s"
              % (args.pages, args.posts, html_files(public), html_files(eleventy_site),
                 html_files(os.path.join(mivo_root, "site")), cores, hugo_version))
        for name, values in times.items():
            print("  %-24s best %.3f s  median %.3f s  (%s)" % (
                name, min(values), statistics.median(values), ", ".join("%.3f" % v for v in values)))
        best = {name: min(values) for name, values in times.items()}
        print("  hugo / mivo --jobs %d: %.2f (goal: at least 5)" % (cores, best["hugo"] / best[parallel]))
        if eleventy:
            print("  eleventy / mivo --jobs %d: %.2f (goal: at least 20)" % (cores, best["eleventy"] / best[parallel]))
        print("  hugo / mivo --jobs 1: %.2f" % (best["hugo"] / best["mivo --jobs 1"]))
        print("  mivo --jobs 1 / --jobs %d: %.2f" % (cores, best["mivo --jobs 1"] / best[parallel]))
        if args.baseline:
            print("  baseline / mivo --jobs %d: %.2f" % (cores, best["baseline --jobs %d" % cores] / best[parallel]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
