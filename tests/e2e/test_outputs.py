"""One page source, many pages: the outputs a page writes with write-page
and the redirect pages of its aliases, over the wire and in --build. An
output asked for is built again with its source when stale or missing, also
after a restart; one no longer written goes; names outside the document
root and clashes with page sources fail the page and write nothing; reports,
--build, --jobs and --out include outputs; paginate's pages link up."""

import json
import os
import re
import shutil
import socket
import tempfile

import html5lib

from mivo_harness import BASE_TIME, Response, SiteTestCase, conf_text, file_tree, read_all, run_to_end

REPORT_RE = re.compile(r'<a target="_blank" href="([^"]+)">')
ITEM_RE = re.compile(r"<li>([^<]*)</li>")
LINK_RE = re.compile(r'<a rel="(prev|next)" href="([^"]+)">')

# A blog index: the first page of posts is its own page, the others outputs.
INDEX = """(page-info :title "Blog")
(defparameter *posts* (read-lisp "posts.lisp"))
(dolist (page (paginate *posts* :per-page 2 :name "page/~d.html" :first "index.html"))
  (let ((html (html (body (ul (mapcar (lambda (post) (li post)) (getf page :items)))
                          (when (getf page :previous) (a :rel "prev" :href (getf page :previous) "newer"))
                          (when (getf page :next) (a :rel "next" :href (getf page :next) "older"))))))
    (if (= (getf page :number) 1) (echo html) (write-page (getf page :name) html))))
"""

POSTS = ["p1", "p2", "p3", "p4", "p5"]


def posts_text(posts):
    return "(%s)\n" % " ".join('"%s"' % p for p in posts)


def strict_parse(text):
    """Parse TEXT with html5lib in strict mode: a parse error fails."""
    return html5lib.HTMLParser(strict=True).parse(text)


class OutputsOnRequestTest(SiteTestCase):
    """A blog index with numbered pages, served."""

    def setUp(self):
        super().setUp()
        self.site.write("blog/index.lisp", INDEX, mtime=BASE_TIME)
        self.write_posts(POSTS)

    def write_posts(self, posts, mtime=BASE_TIME):
        # posts.lisp is read by read-lisp, which records nothing: the index
        # is rebuilt when the source itself changes.
        self.site.write("blog/posts.lisp", posts_text(posts), mtime=mtime)
        self.site.write("blog/exclude.lisp", '("posts.lisp")\n', mtime=mtime)

    def touch_source(self, mtime):
        self.site.set_mtime("blog/index.lisp", mtime)

    def age_built(self):
        """Date every file that a build wrote in the past, after the sources,
        so that a source dated later is newer."""
        for parent, _, names in os.walk(self.site.root):
            for name in names:
                if not name.endswith(".lisp"):
                    path = os.path.join(parent, name)
                    os.utime(path, (BASE_TIME + 10, BASE_TIME + 10))

    def items(self, text):
        return ITEM_RE.findall(text)

    def test_an_output_is_served_and_built_when_asked_for(self):
        # (step, path asked for, expected items of page 2 on disk after it)
        self.site.start()
        self.assertEqual(self.items(self.site.get("/blog/index.html").text), ["p1", "p2"])
        self.assertEqual(self.items(self.site.read("blog/page/2.html").decode()), ["p3", "p4"])
        self.age_built()
        cases = (
            ("up to date", None, ["p3", "p4"]),
            ("source newer", BASE_TIME + 100, ["n3", "n4"]),
            ("missing output", "remove", ["n3", "n4"]),
        )
        for step, change, expected in cases:
            with self.subTest(step=step):
                if change == "remove":
                    os.remove(self.site.path("blog/page/2.html"))
                elif change is not None:
                    self.write_posts(["n1", "n2", "n3", "n4", "n5"], mtime=change)
                    self.touch_source(change)
                resp = self.site.get("/blog/page/2.html")
                self.assertOk(resp)
                self.assertEqual(self.items(resp.text), expected)
                self.assertEqual(self.items(self.site.read("blog/page/2.html").decode()), expected)

    def test_a_stale_output_is_built_after_a_restart(self):
        self.site.start()
        self.site.get("/blog/index.html")
        self.assertIn(':OUTPUT #P"%s"' % self.site.path("blog/page/3.html"), self.site.deps_text())
        self.site.stop()
        self.age_built()
        self.write_posts(["r1", "r2", "r3", "r4", "r5", "r6"], mtime=BASE_TIME + 100)
        self.touch_source(BASE_TIME + 100)
        self.site.start()
        resp = self.site.get("/blog/page/3.html")
        self.assertOk(resp)
        self.assertEqual(self.items(resp.text), ["r5", "r6"])

    def test_files_that_are_no_outputs_leave_outputs_built_on_request(self):
        # Files that are no outputs are sent without asking the page sources;
        # those asked for first, after a restart and in one run, must leave
        # every recorded output, stale or missing, built when asked for.
        self.site.write("blog/page/notes.txt", "by hand\n", mtime=BASE_TIME)
        self.site.start()
        self.site.get("/blog/index.html")
        self.site.stop()
        self.age_built()
        self.write_posts(["r1", "r2", "r3", "r4", "r5", "r6"], mtime=BASE_TIME + 100)
        self.touch_source(BASE_TIME + 100)
        os.remove(self.site.path("blog/page/2.html"))
        self.site.start()
        # (what is asked for, in turn; the items expected, or the body of a file that is no output)
        cases = (
            ("/blog/page/notes.txt", "by hand\n"),
            ("/blog/page/missing.html", None),
            ("/blog/page/3.html", ["r5", "r6"]),
            ("/blog/page/2.html", ["r3", "r4"]),
        )
        for path, expected in cases:
            with self.subTest(path=path):
                resp = self.site.get(path)
                if expected is None:
                    self.assertNotFound(resp)
                elif isinstance(expected, str):
                    self.assertOk(resp, body=expected, content_type="text/plain")
                else:
                    self.assertOk(resp)
                    self.assertEqual(self.items(resp.text), expected)
        # An output its page no longer writes is a file like any other when
        # one is written there by hand.
        self.age_built()
        self.write_posts(POSTS[:3], mtime=BASE_TIME + 200)
        self.touch_source(BASE_TIME + 200)
        self.assertOk(self.site.get("/blog/index.html"))
        self.assertNotFound(self.site.get("/blog/page/3.html"))
        self.site.write("blog/page/3.html", "<p>by hand</p>\n", mtime=BASE_TIME + 300)
        self.assertOk(self.site.get("/blog/page/3.html"), body="<p>by hand</p>\n", content_type="text/html")

    def test_an_included_file_newer_than_the_output_rebuilds_it(self):
        self.site.write("blog/parts/label.lisp", '(echo "old")\n', mtime=BASE_TIME)
        self.site.write("blog/exclude.lisp", '("posts.lisp" "parts")\n', mtime=BASE_TIME)
        self.site.write("blog/index.lisp", '(write-page "label.txt" (inc "parts/label.lisp"))\n(echo "i")\n',
                        mtime=BASE_TIME)
        self.site.start()
        self.assertOk(self.site.get("/blog/index.html"), body="i")
        self.assertOk(self.site.get("/blog/label.txt"), body="old", content_type="text/plain")
        self.age_built()
        self.site.write("blog/parts/label.lisp", '(echo "new")\n', mtime=BASE_TIME + 100)
        self.assertOk(self.site.get("/blog/label.txt"), body="new", content_type="text/plain")

    def test_an_output_no_longer_written_is_removed(self):
        self.site.start()
        self.site.get("/blog/index.html")
        self.assertTrue(self.site.exists("blog/page/3.html"))
        self.age_built()
        self.write_posts(POSTS[:3], mtime=BASE_TIME + 100)
        self.touch_source(BASE_TIME + 100)
        self.assertOk(self.site.get("/blog/index.html"))
        self.assertTrue(self.site.exists("blog/page/2.html"))
        self.assertFalse(self.site.exists("blog/page/3.html"))
        self.assertNotFound(self.site.get("/blog/page/3.html"))
        self.assertNotIn("page/3.html", self.site.deps_text())

    def test_a_failed_build_keeps_the_outputs_it_had(self):
        self.site.start()
        self.site.get("/blog/index.html")
        self.age_built()
        self.site.write("blog/index.lisp", '(write-page "page/9.html" "x")\n(error "broken")\n',
                        mtime=BASE_TIME + 100)
        self.assertServerError(self.site.get("/blog/index.html"))
        self.assertFalse(self.site.exists("blog/page/9.html"))
        self.site.write("blog/index.lisp", '(echo "fixed")\n', mtime=BASE_TIME + 200)
        self.assertOk(self.site.get("/blog/index.html"), body="fixed")
        for name in ("page/2.html", "page/3.html", "page/9.html"):
            self.assertFalse(self.site.exists("blog/" + name), name)

    def test_paginated_pages_link_up_in_order(self):
        self.site.start()
        self.site.get("/blog/index.html")
        seen = []
        path = "/blog/index.html"
        while path is not None:
            resp = self.site.get(path)
            self.assertOk(resp)
            strict_parse(resp.text)
            seen.append(self.items(resp.text))
            links = dict(LINK_RE.findall(resp.text))
            if "next" in links:
                following = os.path.normpath(os.path.join(os.path.dirname(path), links["next"]))
                back = dict(LINK_RE.findall(self.site.get(following).text))["prev"]
                self.assertEqual(os.path.normpath(os.path.join(os.path.dirname(following), back)), path)
                path = following
            else:
                path = None
        self.assertEqual(seen, [["p1", "p2"], ["p3", "p4"], ["p5"]])

    def test_the_report_of_a_directory_lists_outputs(self):
        self.site.start()
        cases = (("/", ["blog/index.html", "blog/page/2.html", "blog/page/3.html"]),
                 ("/blog/", ["index.html", "page/2.html", "page/3.html"]))
        for path, links in cases:
            with self.subTest(path=path):
                self.age_built()
                self.site.set_mtime("blog/index.lisp", BASE_TIME + len(path) * 1000)
                self.assertEqual(REPORT_RE.findall(self.site.get(path).text), links)


# A page source with one bad output name, after a good one: the page fails
# and writes neither.
BAD_NAMES = (
    ("parent of the root", "../outside.html"),
    ("absolute, outside", None),  # filled with a path beside the root
    ("through a link out", "out/x.html"),
    ("up from a new directory", "new/../../../outside.html"),
    ("a page source", "other.lisp"),
    ("a page source's page", "other.html"),
    ("its own page", "index.html"),
)


# Names an output may have: (name in write-page, its path below the root,
# the request path that serves it).
GOOD_NAMES = (
    ("deep/er/x.html", "deep/er/x.html", "/deep/er/x.html"),
    ("./dot.html", "dot.html", "/dot.html"),
    ("made/../up.html", "up.html", "/up.html"),
    ("existing/../over.html", "over.html", "/over.html"),
    ("café/ü.html", "café/ü.html", "/caf%C3%A9/%C3%BC.html"),
    ("a b/c d.txt", "a b/c d.txt", "/a%20b/c%20d.txt"),
    ("feed.json", "feed.json", "/feed.json"),
)


class OutputNamesTest(SiteTestCase):
    def test_each_name_is_written_recorded_and_built_on_request(self):
        os.mkdir(self.site.path("existing"))
        calls = "".join('(write-page "%s" "%s")\n' % (name, name) for name, _, _ in GOOD_NAMES)
        self.site.write("index.lisp", calls + '(echo "i")\n', mtime=BASE_TIME)
        self.site.start()
        self.assertOk(self.site.get("/index.html"), body="i")
        for name, path, url in GOOD_NAMES:
            with self.subTest(name=name):
                self.assertEqual(self.site.read(path).decode(), name)
                os.remove(self.site.path(path))
                resp = self.site.get(url)
                self.assertEqual(resp.status, 200, resp)
                self.assertEqual(resp.text, name)
        self.assertFalse(self.site.exists("made"))


class BadOutputNamesTest(SiteTestCase):
    def test_each_bad_name_fails_the_page_and_writes_nothing(self):
        outside = os.path.join(self.site.dir, "outside-dir")
        os.mkdir(outside)
        os.symlink(outside, self.site.path("out"))
        self.site.write("other.lisp", '(echo "other")\n')
        self.site.start()
        for number, (why, name) in enumerate(BAD_NAMES):
            if name is None:
                name = os.path.join(self.site.dir, "outside.html")
            with self.subTest(why=why):
                self.site.write("index.lisp", '(write-page "good.html" "g")\n(write-page "%s" "bad")\n(echo "i")\n'
                                % name, mtime=BASE_TIME + 10 * number)
                resp = self.site.get("/index.html")
                self.assertServerError(resp)
                self.assertFalse(self.site.exists("good.html"))
                self.assertFalse(self.site.exists("index.html"))
                self.assertEqual(os.listdir(outside), [])
                self.assertFalse(os.path.exists(os.path.join(self.site.dir, "outside.html")))
                self.assertEqual(self.site.read("other.lisp"), b'(echo "other")\n')
                if name == "other.html":
                    self.assertIn("other.lisp", resp.text)
                    self.assertIn("index.lisp", resp.text)
        self.assertFalse(self.site.exists("new"))

    def test_a_clash_fails_the_build_naming_both(self):
        self.site.write("index.lisp", '(write-page "about.html" "a")\n(echo "i")\n')
        self.site.write("about.lisp", '(echo "about")\n')
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 1, out + err)
        self.assertIn("about.html, an output of index.lisp, is also the page of the page source about.lisp", err)
        # A Markdown page is a page source too.
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *markdown-pages* t)\n")
        self.site.write("index.lisp", '(write-page "post.html" "a")\n(echo "i")\n', mtime=BASE_TIME + 100)
        self.site.write("post.md", "---\ntitle: Post\n---\nText.\n")
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 1, out + err)
        self.assertIn("post.html, an output of index.lisp, is also the page of the page source post.md", err)

    def test_a_page_source_added_where_an_output_is_fails_naming_both(self):
        self.site.write("index.lisp", '(write-page "about.html" "a")\n(echo "i")\n', mtime=BASE_TIME)
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.site.set_mtime("about.html", BASE_TIME + 10)
        self.site.write("about.lisp", '(echo "about")\n', mtime=BASE_TIME + 100)
        self.site.start()
        resp = self.site.get("/about.html")
        self.assertServerError(resp)
        self.assertIn("about.html, an output of index.lisp, is also the page of the page source about.lisp",
                      resp.text)


class AliasesTest(SiteTestCase):
    def test_each_alias_redirects_to_the_page(self):
        self.site.write("blog/post.lisp",
                        '(page-info :title "A post" :aliases ("old.html" "/2019/01/post.html" "/legacy/"))\n'
                        '(echo (html (body (p "post"))))\n')
        self.site.start()
        self.assertOk(self.site.get("/blog/post.html"))
        cases = (("blog/old.html", "post.html"),
                 ("2019/01/post.html", "../../blog/post.html"),
                 ("legacy/index.html", "../blog/post.html"))
        for alias, href in cases:
            with self.subTest(alias=alias):
                resp = self.site.get("/" + alias)
                self.assertOk(resp)
                strict_parse(resp.text)
                self.assertIn('<meta http-equiv="refresh" content="0; url=%s"/>' % href, resp.text)
                self.assertIn('<link rel="canonical" href="%s"/>' % href, resp.text)
                self.assertIn('<a href="%s">' % href, resp.text)
                target = os.path.normpath(os.path.join(os.path.dirname(alias), href))
                self.assertEqual(target, "blog/post.html")
        # An alias dropped from the page-info goes with the next build.
        self.site.write("blog/post.lisp", '(page-info :title "A post" :aliases ("old.html"))\n(echo "p")\n',
                        mtime=BASE_TIME + 100)
        self.site.set_mtime("blog/post.html", BASE_TIME + 50)
        self.assertOk(self.site.get("/blog/post.html"))
        self.assertTrue(self.site.exists("blog/old.html"))
        self.assertFalse(self.site.exists("2019/01/post.html"))
        self.assertFalse(self.site.exists("legacy/index.html"))

    def test_aliases_come_from_front_matter_and_a_later_page_info(self):
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *markdown-pages* t)\n")
        self.site.write("blog/post.md", "---\ntitle: A post\naliases:\n  - old-post.html\n---\nText.\n")
        self.site.write("about.lisp", '(inc "menu.lisp")\n(page-info :aliases ("me.html"))\n(echo "about")\n')
        self.site.write("menu.lisp", "")
        self.site.write("exclude.lisp", '("menu.lisp")\n')
        self.site.start()
        for page, alias, href in (("blog/post.html", "blog/old-post.html", "post.html"),
                                  ("about.html", "me.html", "about.html")):
            with self.subTest(page=page):
                self.assertOk(self.site.get("/" + page))
                resp = self.site.get("/" + alias)
                self.assertOk(resp)
                self.assertIn('<link rel="canonical" href="%s"/>' % href, resp.text)

    def test_page_info_is_found_in_any_case_after_any_text(self):
        # The page's text is looked at as its evaluation read it: a string of
        # any characters, in which PAGE-INFO may be written in any case.
        cases = (("plain.lisp", '(Page-Info :aliases ("plain-old.html"))\n(echo "p")\n', "plain-old.html"),
                 ("accents.lisp", '(echo (p "Caf\u00e9 \u2014 cr\u00e8me"))\n(PAGE-INFO :aliases ("vieux.html"))\n',
                  "vieux.html"))
        for name, text, _ in cases:
            self.site.write(name, text)
        self.site.start()
        for name, _, alias in cases:
            with self.subTest(name=name):
                self.assertOk(self.site.get("/" + name.replace(".lisp", ".html")))
                self.assertOk(self.site.get("/" + alias))

    def test_aliases_that_are_not_a_list_of_paths_fail_the_page(self):
        self.site.write("post.lisp", '(page-info :aliases "old.html")\n(echo "p")\n')
        self.site.start()
        resp = self.site.get("/post.html")
        self.assertServerError(resp)
        self.assertIn(":aliases of post.lisp", resp.text)


class BuildsIncludeOutputsTest(SiteTestCase):
    """--build, --jobs 4 and --out write and publish the outputs."""

    def lay_out(self):
        self.site.write("blog/index.lisp", INDEX)
        self.site.write("blog/posts.lisp", posts_text(POSTS))
        self.site.write("blog/exclude.lisp", '("posts.lisp")\n')
        self.site.write("about.lisp", '(page-info :aliases ("me.html"))\n(echo "about")\n')
        for number in range(8):
            self.site.write("notes/n%d.lisp" % number, '(write-page "n%d.txt" "note %d")\n(echo "n")\n'
                            % (number, number))

    def expected_outputs(self):
        return ["blog/page/2.html", "blog/page/3.html", "me.html"] + ["notes/n%d.txt" % n for n in range(8)]

    def test_build_and_jobs_write_every_output_and_print_it(self):
        self.lay_out()
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                for name in self.expected_outputs():
                    if self.site.exists(name):
                        os.remove(self.site.path(name))
                status, out, err = run_to_end(["--build", "--force", "--jobs", jobs], cwd=self.site.start_dir)
                self.assertEqual(status, 0, out + err)
                for name in self.expected_outputs():
                    self.assertTrue(self.site.exists(name), name)
                    self.assertIn(name + "\n", out)
                self.assertIn("10 rebuilt, 0 failed, 0 up to date", out)
                self.assertEqual(self.site.read("notes/n3.txt"), b"note 3")

    def test_build_rebuilds_a_page_whose_output_is_missing(self):
        self.lay_out()
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        os.remove(self.site.path("notes/n5.txt"))
        status, out, err = run_to_end(["--build", "--jobs", "4"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out, "notes/n5.html\nnotes/n5.txt\n1 rebuilt, 0 failed, 9 up to date\n")
        self.assertTrue(self.site.exists("notes/n5.txt"))

    def test_an_output_no_longer_written_goes_in_a_build_in_workers(self):
        self.lay_out()
        status, out, err = run_to_end(["--build"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.site.write("notes/n2.lisp", '(echo "n")\n', mtime=BASE_TIME + 200000)
        status, out, err = run_to_end(["--build", "--jobs", "4"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out, "notes/n2.html\n1 rebuilt, 0 failed, 9 up to date\n")
        self.assertFalse(self.site.exists("notes/n2.txt"))
        self.assertTrue(self.site.exists("notes/n3.txt"))
        self.assertNotIn("n2.txt", self.site.deps_text())

    def test_out_publishes_the_outputs(self):
        self.lay_out()
        published = tempfile.mkdtemp(prefix="mivo-outputs-")
        self.addCleanup(shutil.rmtree, published, True)
        target = os.path.join(published, "public")
        status, out, err = run_to_end(["--build", "--out", target], cwd=self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        tree = file_tree(target)
        for name in self.expected_outputs():
            self.assertIn(name, tree)
        self.assertEqual(tree["notes/n1.txt"], b"note 1")
        self.assertNotIn("blog/index.lisp", tree)


SCRIPT_RE = re.compile(rb'<script src="/\.mivo/live-reload\.js" data-since="(\d+)" data-html="(\d+)"></script>')


class LiveReloadOfOutputsTest(SiteTestCase):
    """An open output waits on what its source depends on, as its page does."""

    def wait_answer(self, path, html_date):
        # A wait from long ago is answered at once with the dates it watches.
        query = "since=1&page=%s&html=%d" % (path.replace("/", "%2F"), html_date)
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=30) as s:
            s.sendall(b"GET /.mivo/wait?%s HTTP/1.1\r\nHost: localhost\r\n\r\n" % query.encode())
            return json.loads(Response(read_all(s)).body)

    def test_an_output_watches_its_source_and_its_includes(self):
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *live-reload* t)\n")
        self.site.write("menu.lisp", '(echo (p "menu"))\n', mtime=BASE_TIME + 500)
        self.site.write("index.lisp", '(write-page "out/more.html" (html (body (inc "menu.lisp"))))\n(echo "i")\n',
                        mtime=BASE_TIME)
        self.site.write("exclude.lisp", '("menu.lisp")\n')
        self.site.start()
        self.assertOk(self.site.get("/index.html"))
        resp = self.site.get("/out/more.html")
        self.assertOk(resp)
        found = SCRIPT_RE.search(resp.body)
        self.assertIsNotNone(found, resp)
        self.assertNotIn(b"<script", self.site.read("out/more.html"))
        answer = self.wait_answer("/out/more.html", int(found.group(2)))
        self.assertEqual(answer["pages"][0]["date"], (BASE_TIME + 500) * 1000000)


TAGS = """(dolist (group (group-pages (pages "posts/") :tags))
  (let ((name (format nil "tags/~a.html" (tag-slug (first group)))))
    (write-page name (html (body (h1 (cont (first group)))
                                 (ul (mapcar (lambda (post) (li (a :href (page-href post name) (page-get post :title))))
                                             (rest group))))))))
(echo (html (body (p "tags"))))
"""

TAG_ITEM_RE = re.compile(r'<li><a href="([^"]+)">([^<]*)</a></li>')


class TagPagesTest(SiteTestCase):
    """One source writes a page per tag of the posts it lists."""

    def post(self, name, title, tags, mtime=BASE_TIME):
        self.site.write("blog/posts/%s.lisp" % name,
                        '(page-info :title "%s" :tags (%s))\n(echo "%s")\n'
                        % (title, " ".join('"%s"' % t for t in tags), title), mtime=mtime)

    def test_each_tag_gets_a_page_that_follows_the_posts(self):
        self.site.write("blog/index.lisp", TAGS, mtime=BASE_TIME)
        self.post("one", "One", ["Lisp", "Web Sites"])
        self.post("two", "Two", ["Lisp"])
        self.site.start()
        self.assertOk(self.site.get("/blog/index.html"))
        steps = (
            ("as written", None,
             {"lisp": [("../posts/one.html", "One"), ("../posts/two.html", "Two")],
              "web-sites": [("../posts/one.html", "One")]}),
            ("a tag dropped", lambda: self.post("one", "One", ["Lisp"], mtime=BASE_TIME + 100),
             {"lisp": [("../posts/one.html", "One"), ("../posts/two.html", "Two")]}),
            ("a post added", lambda: self.post("three", "Three", ["New"], mtime=BASE_TIME + 200),
             {"lisp": [("../posts/one.html", "One"), ("../posts/two.html", "Two")],
              "new": [("../posts/three.html", "Three")]}),
        )
        for step, change, expected in steps:
            with self.subTest(step=step):
                if change is not None:
                    for name in ["index.html"] + ["tags/" + n for n in os.listdir(self.site.path("blog/tags"))]:
                        self.site.set_mtime("blog/" + name, BASE_TIME + 10)
                    self.site.set_mtime("blog/posts", BASE_TIME + 10)
                    change()
                # Asking for a tag page brings every tag page up to date.
                first = sorted(expected)[0]
                self.assertOk(self.site.get("/blog/tags/%s.html" % first))
                self.assertEqual(sorted(os.listdir(self.site.path("blog/tags"))),
                                 sorted(name + ".html" for name in expected))
                for name, items in expected.items():
                    self.assertEqual(TAG_ITEM_RE.findall(self.site.read("blog/tags/%s.html" % name).decode()),
                                     items)
