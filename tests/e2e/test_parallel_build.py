"""--build --jobs N: pages built in worker processes give the same files, the
same dependency file and the same output as --jobs 1; a worker that dies
fails only its page."""

import os
import re
import shutil
import tempfile
import unittest

from mivo_harness import copy_example, file_tree, run_to_end

HERE = os.path.dirname(os.path.abspath(__file__))
CONF = ('(in-package "MIVO")\n(defparameter *document-root* "site/")\n'
        '(defparameter *lisp-dep-file* "deps")\n(defparameter *exclude-file-name* "exclude")\n')


def without_build_time(data):
    """DATA with the HTTP dates that a page prints as its build time made
    alike: the two builds run one after the other."""
    return re.sub(rb"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT", b"DATE", data)


def dependency_entries(site, root):
    """The dependency file's entries, one a line as it writes them, with the
    names of the root and of the site's directory (which holds the layouts)
    taken out, in sorted order: the map, whatever its order."""
    with open(os.path.join(root, "deps.lisp"), encoding="utf-8") as f:
        text = f.read().replace(os.path.realpath(root), "ROOT").replace(os.path.realpath(site), "SITE")
    return sorted(line.strip("() ") for line in text.splitlines() if line.strip("() "))


def generated_site(root):
    """Pages in nested directories, a third with an include of their own
    directory and some with a nested one, a page that fails in an include,
    and an excluded directory of parts."""
    def write(rel, text):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    write("exclude.lisp", '("parts")\n')
    write("parts/inner.lisp", '(echo (em "inner"))\n')
    write("parts/outer.lisp", '(echo (p "outer " (inc "inner.lisp")))\n')
    write("parts/broken.lisp", "(echo (p (car 5)))\n")
    for i in range(240):
        directory = ["", "a/", "a/b/", "c/", "c/d/e/"][i % 5]
        depth = directory.count("/")
        include = ' (inc "%sparts/outer.lisp")' % ("../" * depth) if i % 3 == 0 else ""
        body = " ".join("w%d" % j for j in range(50 + i % 70))
        write("%spage%03d.lisp" % (directory, i),
              '(echo (html (head (title "page %d")) (body (h1 "%d ü") (p "%s")%s)))\n'
              % (i, i, body, include))
    write("c/broken.lisp", '(echo (inc "../parts/broken.lisp"))\n')


class SameAsSequentialTest(unittest.TestCase):

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="mivo-jobs-"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def two_copies(self, lay_out):
        copies = []
        for name in ("one", "four"):
            copy = os.path.join(self.dir, name)
            lay_out(copy)
            copies.append(copy)
        return copies

    def assertSameBuild(self, copies, root="site", status=0, settled=False):
        """With SETTLED, the dependency files are compared after a second
        build: a page that walks the tree records the directories it found,
        and whether a directory that another page of the same build makes
        for its outputs was there yet depends on which worker came first;
        the second build brings both to the same."""
        results = [run_to_end(["--build", "--jobs", jobs], cwd=copy) for jobs, copy in zip(("1", "4"), copies)]
        for result in results:
            self.assertEqual(result[0], status, result[2])
        self.assertEqual(results[0][1:], results[1][1:], "the same lines in the same order")
        roots = [os.path.join(copy, root) for copy in copies]
        built = [file_tree(r) for r in roots]
        for tree in built:
            del tree["deps.lisp"]
        self.assertEqual(set(built[0]), set(built[1]))
        for rel in built[0]:
            self.assertEqual(without_build_time(built[0][rel]), without_build_time(built[1][rel]), rel)
        if settled:
            for jobs, copy in zip(("1", "4"), copies):
                self.assertEqual(run_to_end(["--build", "--jobs", jobs], cwd=copy)[0], status)
        self.assertEqual(dependency_entries(copies[0], roots[0]), dependency_entries(copies[1], roots[1]))
        return results[0]

    def test_example_site(self):
        copies = self.two_copies(lambda copy: copy_example(copy))
        status, out, _ = self.assertSameBuild(copies, settled=True)
        self.assertIn("index.html\n", out)

    def test_generated_site_with_a_failing_page(self):
        def lay_out(copy):
            os.makedirs(copy)
            with open(os.path.join(copy, "conf.lisp"), "w") as f:
                f.write(CONF)
            generated_site(os.path.join(copy, "site"))
        copies = self.two_copies(lay_out)
        _, out, err = self.assertSameBuild(copies, status=1)
        self.assertEqual(out.splitlines()[-1], "240 rebuilt, 1 failed, 0 up to date")
        self.assertIn("failed: c/broken.html\n  parts/broken.lisp:1:10: ", err)
        self.assertIn("    included from c/broken.lisp:1:7\n", err)
        # Up to date afterwards, in both ways alike, but for the failing page.
        for jobs, copy in zip(("1", "4"), copies):
            status, out, _ = run_to_end(["--build", "--jobs", jobs], cwd=copy)
            self.assertEqual((status, out.splitlines()[-1]), (1, "0 rebuilt, 1 failed, 240 up to date"))


class SiteTest(unittest.TestCase):
    """A site of CONF in a temporary directory, its root "site" empty."""

    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="mivo-jobs-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.dir, "conf.lisp"), "w") as f:
            f.write(CONF)
        self.root = os.path.join(self.dir, "site")
        os.makedirs(self.root)

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class WorkerFailureTest(SiteTest):

    def setUp(self):
        super().setUp()
        for i in range(40):
            self.write("p%02d.lisp" % i, '(echo (p "%d"))\n' % i)

    def test_a_dying_worker_fails_its_page_and_the_others_go_on(self):
        # The shell's parent is the worker evaluating the page.
        self.write("p17-dies.lisp", '(ext:system "kill -KILL $PPID")\n')
        status, out, err = run_to_end(["--build", "--jobs", "3"], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertEqual(out.splitlines()[-1], "40 rebuilt, 1 failed, 0 up to date")
        self.assertIn("failed: p17-dies.html\n  the worker process building it killed by signal 9", err)
        self.assertEqual(sorted(n for n in os.listdir(self.root) if n.endswith(".html")),
                         ["p%02d.html" % i for i in range(40)])
        self.assertEqual(sorted(out.splitlines()[:-1]), ["p%02d.html" % i for i in range(40)])

    def test_the_time_limit_ends_a_page_in_a_worker(self):
        self.write("p05-loops.lisp", "(loop)\n")
        status, out, err = run_to_end(["--build", "--jobs", "2", "--time-limit", "1"], cwd=self.dir)
        self.assertEqual(status, 1, err)
        self.assertEqual(out.splitlines()[-1], "40 rebuilt, 1 failed, 0 up to date")
        self.assertRegex(err, r"failed: p05-loops.html\n  p05-loops.lisp:1:1: The page took longer than the "
                              r"build time limit of 1 second")


class SharingTest(SiteTest):

    def test_the_first_pages_go_to_workers_of_their_own(self):
        # A small build of slow pages takes as long as its slowest page.
        for name in ("a", "b", "c"):
            self.write("%s.lisp" % name, '(echo (p (princ-to-string (si:getpid))))\n')
        status, out, err = run_to_end(["--build", "--jobs", "3"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        builders = set()
        for name in ("a", "b", "c"):
            with open(os.path.join(self.root, name + ".html")) as f:
                builders.add(re.search(r"<p>(\d+)</p>", f.read()).group(1))
        self.assertEqual(len(builders), 3, "each page in a worker of its own")


class ListingWhileWorkersWriteTest(SiteTest):
    """Pages that list their directory with DIRECTORY while other workers
    replace the pages beside them see the tree as one process does: no
    temporary file of another worker, and none that goes while they look."""

    PAGES = 300
    BUILDS = 8  # one build failed most times before; a race needs several
    LISTINGS = (  # page source, DIRECTORY's argument, how an entry is shown
        ("p150-files.lisp", "*.*", "(file-namestring entry)"),
        ("p151-directories.lisp", "*/", "(car (last (pathname-directory entry)))"),
    )

    def setUp(self):
        super().setUp()
        for name in ("drafts", "notes", "old"):
            self.write(name + "/index.lisp", '(echo (p "%s"))\n' % name)
        for i in range(self.PAGES):
            self.write("p%03d.lisp" % i, '(echo (p "page %d"))\n' % i)
        for source, pattern, shown in self.LISTINGS:
            self.write(source, '(echo (ul (mapcar (lambda (entry) (li %s)) (directory "%s"))))\n'
                       % (shown, pattern))

    def listed(self, source):
        with open(os.path.join(self.root, source.replace(".lisp", ".html")), encoding="utf-8") as f:
            return sorted(re.findall(r"<li>([^<]*)</li>", f.read()))

    def test_every_build_lists_the_files_and_directories_there_are(self):
        status, _, err = run_to_end(["--build", "--jobs", "15"], cwd=self.dir)
        self.assertEqual(status, 0, err)
        files = sorted(n for n in os.listdir(self.root) if os.path.isfile(os.path.join(self.root, n)))
        self.assertEqual(len(files), 2 * (self.PAGES + len(self.LISTINGS)) + 1, "sources, pages, deps.lisp")
        expected = {"p150-files.lisp": files, "p151-directories.lisp": ["drafts", "notes", "old"]}
        for build in range(self.BUILDS):
            status, out, err = run_to_end(["--build", "--force", "--jobs", "15"], cwd=self.dir)
            self.assertEqual((status, err), (0, ""), "build %d" % build)
            self.assertEqual(out.splitlines()[-1], "%d rebuilt, 0 failed, 0 up to date"
                             % (self.PAGES + len(self.LISTINGS) + 3))
            for source, _, _ in self.LISTINGS:
                self.assertEqual(self.listed(source), expected[source], "build %d, %s" % (build, source))


if __name__ == "__main__":
    unittest.main()
