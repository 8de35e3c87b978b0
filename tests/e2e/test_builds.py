"""On-demand builds: the rebuild rule with includes, and the dependency file
that remembers them, also across a restart."""

import os
import time
import unittest

from mivo_harness import BASE_TIME, SiteTestCase


def lisp_string(text):
    """TEXT as a Lisp string literal."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def pathname(path):
    """How a truename appears in the dependency file."""
    return "#P" + lisp_string(path)


class IncludeRebuildTest(SiteTestCase):
    """A page is stale when its source or any recorded include is newer."""

    INCLUDING_PAGE = '(echo (html (body (p "page") (inc "part.lisp"))))\n'

    def part(self, text):
        return '(echo (span "%s"))\n' % text

    def built(self, part_text):
        return "<!DOCTYPE html>\n<html><body><p>page</p><span>%s</span></body></html>" % part_text

    def build_once(self):
        """Build the including page once, so that its include is recorded."""
        self.assertOk(self.site.get("/page.html"), self.built("one"))

    def test_newer_include_rebuilds_page(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.build_once()
        self.site.set_mtime("page.lisp", BASE_TIME)
        self.site.set_mtime("page.html", BASE_TIME + 10)
        self.site.write("part.lisp", self.part("two"), mtime=BASE_TIME + 20)
        self.assertOk(self.site.get("/page.html"), self.built("two"))
        self.assertEqual(self.site.read("page.html"), self.built("two").encode())

    def test_older_include_keeps_page(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.build_once()
        self.site.set_mtime("page.lisp", BASE_TIME)
        self.site.write("part.lisp", self.part("two"), mtime=BASE_TIME + 5)
        self.site.write("page.html", "KEPT", mtime=BASE_TIME + 10)
        self.assertOk(self.site.get("/page.html"), "KEPT")

    def test_equal_times_count_as_up_to_date_unless_whole_seconds(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.build_once()
        # Whole seconds all, as a file system keeps that has no finer dates:
        # the same second cannot tell which was written first.
        for fraction_ns, expected in ((250000000, "KEPT"), (1, "KEPT"), (0, self.built("one"))):
            with self.subTest(fraction_ns=fraction_ns):
                self.site.write("page.html", "KEPT")
                for name in ("page.lisp", "part.lisp", "page.html"):
                    self.site.set_mtime(name, BASE_TIME + 10, fraction_ns)
                self.assertOk(self.site.get("/page.html"), expected)

    def test_a_page_built_after_its_include_changed_has_the_new_text(self):
        # The server keeps the texts of includes it has read: any other date
        # or size, older too (a file put back from a copy), is read again,
        # and so is another file put in its place with the same date and
        # size (written whole within one tick of a coarse clock).
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"), mtime=BASE_TIME + 100)
        self.site.start()
        self.build_once()
        for text, mtime, renamed in (("two", BASE_TIME + 50, False), ("three", BASE_TIME + 50, False),
                                     ("four", BASE_TIME + 200, False), ("five", BASE_TIME + 200, True)):
            with self.subTest(text=text, mtime=mtime):
                if renamed:
                    self.site.write("part.new", self.part(text), mtime=mtime)
                    os.replace(self.site.path("part.new"), self.site.path("part.lisp"))
                else:
                    self.site.write("part.lisp", self.part(text), mtime=mtime)
                os.remove(self.site.path("page.html"))
                self.assertOk(self.site.get("/page.html"), self.built(text))

    def test_an_include_kept_since_it_settled_is_read_again_when_another_text_takes_its_date(self):
        # The server keeps an include's text once the file has not changed
        # for a while: the waits let it settle. A file rewritten in place
        # with its size and date put back (as cp -p does), or another file
        # renamed into its place with the same date and size, is read again.
        def in_place(text):
            self.site.write("part.lisp", self.part(text), mtime=BASE_TIME + 100)

        def renamed(text):
            self.site.write("part.new", self.part(text), mtime=BASE_TIME + 100)
            os.replace(self.site.path("part.new"), self.site.path("part.lisp"))

        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"), mtime=BASE_TIME + 100)
        self.site.start()
        for text, replace in (("two", in_place), ("six", renamed)):
            with self.subTest(text=text):
                time.sleep(2.5)
                if self.site.exists("page.html"):
                    os.remove(self.site.path("page.html"))
                self.assertEqual(self.site.get("/page.html").status, 200)  # its text kept now
                replace(text)
                os.remove(self.site.path("page.html"))
                self.assertOk(self.site.get("/page.html"), self.built(text))

    def test_nested_include_is_recorded_under_page(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", '(echo (inc "parts/inner.lisp"))\n')
        self.site.write("parts/inner.lisp", '(echo (inc "leaf.lisp"))\n')
        self.site.write("parts/leaf.lisp", self.part("one"))
        self.site.start()
        self.assertOk(self.site.get("/page.html"), self.built("one"))
        deps = self.site.deps_text()
        for name in ("part.lisp", "parts/inner.lisp", "parts/leaf.lisp"):
            self.assertIn(pathname(self.site.path(name)), deps)
        # Includes get no entry of their own: exactly one key in the map.
        self.assertEqual(deps.count('#P"'), 4, deps)
        for name in ("page.lisp", "part.lisp", "parts/inner.lisp"):
            self.site.set_mtime(name, BASE_TIME)
        self.site.set_mtime("page.html", BASE_TIME + 10)
        self.site.write("parts/leaf.lisp", self.part("two"), mtime=BASE_TIME + 20)
        self.assertOk(self.site.get("/page.html"), self.built("two"))

    def test_include_recorded_once_when_included_twice(self):
        self.site.write("page.lisp", '(inc "part.lisp") (inc "./part.lisp") (echo (inc "part.lisp"))\n')
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.assertOk(self.site.get("/page.html"), "<span>one</span>")
        self.assertEqual(self.site.deps_text().count(pathname(self.site.path("part.lisp"))), 1)

    def test_include_dropped_from_page_leaves_dependency_list(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.build_once()
        self.assertIn(pathname(self.site.path("part.lisp")), self.site.deps_text())
        self.site.write("page.lisp", self.page("alone"), mtime=BASE_TIME + 20)
        self.site.set_mtime("page.html", BASE_TIME + 10)
        self.assertOk(self.site.get("/page.html"), self.page_html("alone"))
        deps = self.site.deps_text()
        self.assertIn(pathname(self.site.path("page.lisp")), deps)
        self.assertNotIn(pathname(self.site.path("part.lisp")), deps)
        # A newer former include no longer makes the page stale.
        self.site.set_mtime("page.lisp", BASE_TIME)
        self.site.write("page.html", "KEPT", mtime=BASE_TIME + 10)
        self.site.set_mtime("part.lisp", BASE_TIME + 20)
        self.assertOk(self.site.get("/page.html"), "KEPT")

    def test_deleted_include_does_not_force_rebuild(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE)
        self.site.write("part.lisp", self.part("one"))
        self.site.start()
        self.build_once()
        os.remove(self.site.path("part.lisp"))
        self.site.set_mtime("page.lisp", BASE_TIME)
        self.site.write("page.html", "KEPT", mtime=BASE_TIME + 10)
        self.assertOk(self.site.get("/page.html"), "KEPT")

    def test_include_in_subdirectory_finds_its_neighbours(self):
        self.site.write("a/page.lisp", '(echo (inc "../lib/part.lisp"))\n')
        self.site.write("lib/part.lisp", '(echo (inc "word.lisp"))\n')
        self.site.write("lib/word.lisp", '(echo "from lib")\n')
        self.site.write("a/word.lisp", '(echo "from a")\n')
        self.site.start()
        self.assertOk(self.site.get("/a/page.html"), "from lib")

    def test_head_on_stale_page_rebuilds_and_saves_dependencies(self):
        self.site.write("page.lisp", self.INCLUDING_PAGE, mtime=BASE_TIME + 10)
        self.site.write("part.lisp", self.part("one"))
        self.site.write("page.html", "OLD", mtime=BASE_TIME)
        self.site.start()
        resp = self.site.head("/page.html")
        self.assertOk(resp, b"")
        text = self.built("one").encode()
        self.assertEqual(resp.header("Content-Length"), str(len(text)))
        self.assertEqual(self.site.read("page.html"), text)
        deps = self.site.deps_text()
        self.assertIn(pathname(self.site.path("page.lisp")), deps)
        self.assertIn(pathname(self.site.path("part.lisp")), deps)

    def test_include_cycle_fails_page_and_names_it(self):
        self.site.write("cyc-a.lisp", '(echo (inc "cyc-b.lisp"))\n')
        self.site.write("cyc-b.lisp", '(echo (inc "cyc-a.lisp"))\n')
        self.site.write("self.lisp", '(echo (inc "self.lisp"))\n')
        self.site.write("ok.lisp", self.page("fine"))
        self.site.start()
        for page, names in [("cyc-a", ["cyc-a.lisp", "cyc-b.lisp"]), ("self", ["self.lisp"])]:
            with self.subTest(page=page):
                resp = self.site.get("/%s.html" % page)
                self.assertServerError(resp)
                for name in names:
                    self.assertIn(self.site.path(name), resp.text)
                self.assertFalse(self.site.exists(page + ".html"))
        self.assertOk(self.site.get("/ok.html"), self.page_html("fine"))


class DependencyFileTest(SiteTestCase):

    def test_successful_build_saves_map_with_empty_first_line(self):
        self.site.write("one.lisp", '(echo (inc "part.lisp"))\n')
        self.site.write("two.lisp", self.page("two"))
        self.site.write("part.lisp", '(echo "p")\n')
        self.site.start()
        self.assertOk(self.site.get("/one.html"), "p")
        self.assertOk(self.site.get("/two.html"), self.page_html("two"))
        deps = self.site.deps_text()
        self.assertTrue(deps.startswith("\n("), repr(deps))
        self.assertFalse(deps.endswith("\n") or deps.endswith(" "), repr(deps))
        compact = " ".join(deps.split())
        self.assertIn("%s (%s)" % (pathname(self.site.path("one.lisp")),
                                   pathname(self.site.path("part.lisp"))), compact)
        self.assertIn("%s NIL" % pathname(self.site.path("two.lisp")), compact)

    # Includes whose names the dependency file must keep exactly: each is
    # included as "../NAME" by a page of its own in pages/.
    INCLUDE_NAMES = [
        "sub/part.lisp",                 # in a subdirectory
        "crème/brûlée.lisp",             # beyond ASCII, directory and file
        'odd "q" part.lisp',             # spaces and quotes
        "what?.lisp", "b*c.lisp",        # wildcards of Lisp pathnames
        "back\\slash.lisp",              # the escape of Lisp strings and pathnames
        "faq?/part.lisp",                # a wildcard in a directory
    ]

    def test_a_newer_include_rebuilds_its_page_before_and_after_a_restart(self):
        # The includes are excluded from batch builds, which must read the
        # exclusion file's names as literally as the dependency file's.
        excluded = sorted({name.split("/")[0] for name in self.INCLUDE_NAMES})
        self.site.write("exclude.lisp", "(%s)\n" % " ".join(lisp_string(name) for name in excluded))
        for i, name in enumerate(self.INCLUDE_NAMES):
            self.site.write(name, '(echo (span "%d"))\n' % i)
            self.site.write("pages/%d.lisp" % i, "(echo (p (inc %s)))\n" % lisp_string("../" + name))
        self.site.start()
        for i, name in enumerate(self.INCLUDE_NAMES):
            with self.subTest(name=name):
                self.assertOk(self.site.get("/pages/%d.html" % i), "<p><span>%d</span></p>" % i)
                self.assertIn(pathname(self.site.path(name)), self.site.deps_text())
        for restart in (False, True):
            if restart:
                self.site.restart()
            self.assertOk(self.site.get("/"))
            for i, name in enumerate(self.INCLUDE_NAMES):
                with self.subTest(name=name, restart=restart):
                    page = "pages/%d" % i
                    text = "%d %s" % (i, "after a restart" if restart else "edited")
                    self.site.set_mtime(page + ".lisp", BASE_TIME)
                    self.site.set_mtime(page + ".html", BASE_TIME + 10)
                    self.site.write(name, '(echo (span "%s"))\n' % text, mtime=BASE_TIME + 20)
                    self.assertOk(self.site.get("/%s.html" % page), "<p><span>%s</span></p>" % text)
        for name in self.INCLUDE_NAMES:
            self.assertFalse(self.site.exists(name[:-len(".lisp")] + ".html"), name)
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_non_ascii_names_are_utf8_text_in_file(self):
        self.site.write("page.lisp", '(echo (inc "brûlée.lisp"))\n', mtime=BASE_TIME)
        self.site.write("brûlée.lisp", '(echo "new")\n', mtime=BASE_TIME + 20)
        self.site.write("page.html", "KEPT", mtime=BASE_TIME + 10)
        self.site.write("deps.lisp", "\n(%s (%s))" % (pathname(self.site.path("page.lisp")),
                                                     pathname(self.site.path("brûlée.lisp"))))
        self.site.start()
        self.assertOk(self.site.get("/page.html"), "new")
        self.assertIn(pathname(self.site.path("brûlée.lisp")), self.site.deps_text())


if __name__ == "__main__":
    unittest.main()
