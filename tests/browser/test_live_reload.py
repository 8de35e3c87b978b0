"""Live reload in headless Chromium, as an author uses it: pages open in
tabs while their files are edited. Each tab gets a mark (a window variable)
that a reload loses. Skipped, with a message, where Chromium is not installed."""

import json
import os
import sys
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import cdp  # noqa: E402
from mivo_harness import SiteTestCase, conf_text  # noqa: E402


def page(name, extra=""):
    return ('(echo (html (head (title "%s") (link :rel "stylesheet" :href "s.css"))\n'
            '  (body %s(p "page %s"))))\n' % (name, extra, name))


@unittest.skipIf(cdp.find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class LiveReloadInABrowser(SiteTestCase):

    def setUp(self):
        super().setUp()
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *live-reload* t)\n")
        self.site.write("menu.lisp", '(echo (p :class "menu" "menu one"))\n')
        self.site.write("s.css", "p { color: rgb(0, 0, 255); }\n")
        for name in ("a", "b"):
            self.site.write(name + ".lisp", page(name, '(inc "menu.lisp") '))
        self.site.write("c.lisp", page("c"))
        self.site.start()
        self.browser = cdp.Browser()
        self.addCleanup(self.browser.close)

    def open(self, name, before_scripts=None):
        url = "http://127.0.0.1:%d/%s.html" % (self.site.port, name)
        tab = self.browser.open(url, before_scripts)
        self.assertIsNotNone(self.browser.wait_for(
            tab, "location.href === %s && document.readyState === 'complete'" % json.dumps(url)))
        self.browser.evaluate(tab, "window.mark = 'not reloaded'")
        return tab

    def marked(self, tab):
        return self.browser.evaluate(tab, "window.mark") == "not reloaded"

    def save(self, rel, text):
        # As an editor that saves by rename: a reader never sees the file
        # half written (a loaded machine can pause a plain write between
        # truncating the file and filling it, and the empty page builds).
        temporary = self.site.write(rel + ".saving", text)
        os.replace(temporary, self.site.path(rel))

    def settle(self):
        time.sleep(1.0)     # every tab's wait is parked by now

    def test_an_edited_include_reloads_every_page_that_uses_it(self):
        tabs = {name: self.open(name) for name in ("a", "b", "c")}
        self.settle()
        self.save("menu.lisp", '(echo (p :class "menu" "menu two"))\n')
        for name in ("a", "b"):
            with self.subTest(page=name):
                self.assertIsNotNone(self.browser.wait_for(
                    tabs[name], "!window.mark && document.body.innerText.includes('menu two')"))
        time.sleep(0.5)
        self.assertTrue(self.marked(tabs["c"]), "a page without the include reloaded")

    def test_a_browser_without_shared_workers_still_reloads(self):
        # As Chrome on Android: the page keeps its own wait.
        tab = self.open("a", before_scripts="delete window.SharedWorker;")
        self.assertFalse(self.browser.evaluate(tab, "'SharedWorker' in window"))
        self.settle()
        self.save("menu.lisp", '(echo (p :class "menu" "menu three"))\n')
        self.assertIsNotNone(self.browser.wait_for(
            tab, "!window.mark && document.body.innerText.includes('menu three')"))

    def test_a_broken_page_shows_its_failure_and_the_fix_reloads_it(self):
        tab = self.open("a")
        self.settle()
        self.save("a.lisp", '(echo (html (body\n  (p "x")\n  (p no-such-variable))))\n')
        overlay = "document.getElementById('mivo-failure')"
        self.assertIsNotNone(self.browser.wait_for(tab, "!!" + overlay), "no failure shown")
        text = self.browser.evaluate(tab, overlay + ".innerText")
        self.assertIn("NO-SUCH-VARIABLE", text)
        self.assertIn("a.lisp:3:", self.browser.evaluate(tab, overlay + ".querySelector('.mivo-location').innerText"))
        self.assertTrue(self.marked(tab), "the failure replaced the page instead of showing over it")
        self.save("a.lisp", page("a", '(p "fixed") '))
        self.assertIsNotNone(self.browser.wait_for(
            tab, "!window.mark && document.body.innerText.includes('fixed') && !" + overlay))

    def test_a_stylesheet_change_is_applied_without_a_reload(self):
        tab = self.open("c")
        color = "getComputedStyle(document.querySelector('p')).color"
        self.assertEqual(self.browser.evaluate(tab, color), "rgb(0, 0, 255)")
        self.settle()
        self.save("s.css", "p { color: rgb(255, 0, 0); }\n")
        self.assertIsNotNone(self.browser.wait_for(tab, color + " === 'rgb(255, 0, 0)'"))
        self.assertTrue(self.marked(tab), "the page reloaded for a stylesheet")
        self.assertEqual(self.browser.evaluate(tab, "document.querySelectorAll('link[rel=stylesheet]').length"), 1)


    def test_a_static_page_whose_comments_and_scripts_name_the_body_end_still_reloads(self):
        static = ('<!DOCTYPE html>\n<html><head><title>e</title></head><body><p id="text">%s</p>'
                  '<script>window.closer = "</body>";</script></body></html>\n<!-- </body> -->\n')
        self.site.write("e.html", static % "first")
        tab = self.open("e")
        self.assertEqual(self.browser.evaluate(tab, "window.closer"), "</body>")
        self.assertEqual(self.browser.evaluate(tab, "document.body.innerText.trim()"), "first")
        self.settle()
        self.save("e.html", static % "second")
        self.assertIsNotNone(self.browser.wait_for(
            tab, "!window.mark && document.readyState === 'complete' && "
                 "document.getElementById('text').innerText === 'second'"))
        self.assertEqual(self.browser.evaluate(tab, "document.body.innerText.trim()"), "second")

    def test_a_script_saved_twice_within_a_second_is_fetched_anew(self):
        # Each version of the same size and in the same second as the one
        # before: only the entity tag tells them apart.
        second = int(time.time()) - 100
        self.site.write("app.js", "window.version = 1;\n")
        self.site.set_mtime("app.js", second, 200000000)
        scripted = '(echo (html (head (title "d") (script :src "app.js")) (body (p "page d, %s"))))\n'
        self.site.write("d.lisp", scripted % "first")
        tab = self.open("d")
        self.assertEqual(self.browser.evaluate(tab, "window.version"), 1)
        for version, reload in ((2, "by hand"), (3, "live")):
            with self.subTest(reload=reload):
                self.site.write("app.js", "window.version = %d;\n" % version)
                self.site.set_mtime("app.js", second, 200000000 * version)
                if reload == "by hand":
                    self.browser.evaluate(tab, "location.reload()")
                else:
                    self.settle()
                    self.save("d.lisp", scripted % "saved")
                self.assertIsNotNone(self.browser.wait_for(
                    tab, "!window.mark && document.readyState === 'complete' && window.version === %d" % version),
                    "version %d not fetched" % version)
                self.browser.evaluate(tab, "window.mark = 'not reloaded'")


def post(title):
    return ("---\ntitle: %s\ndate: 2026-12-30\nsummary: Written while the index was open.\n---\nNews.\n"
            % title)


@unittest.skipIf(cdp.find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class ExampleBlogIndexInABrowser(SiteTestCase):
    """The example blog's index, a listing page, open while posts come, go,
    are renamed and retitled, and while one of its includes is edited."""

    def setUp(self):
        super().setUp()
        self.site.use_example()
        self.site.start()
        self.url = "http://127.0.0.1:%d/blog/index.html" % self.site.port
        # Built before the browser opens it: a build writes beside the posts.
        self.assertEqual(self.site.get("/blog/index.html").status, 200)
        self.browser = cdp.Browser()
        self.addCleanup(self.browser.close)

    def save(self, rel, text):
        temporary = self.site.write(rel + ".saving", text)
        os.replace(temporary, self.site.path(rel))

    def rename(self, old, new):
        os.rename(self.site.path(old), self.site.path(new))

    def loaded(self, tab, condition="true"):
        self.assertIsNotNone(self.browser.wait_for(
            tab, "!window.mark && document.readyState === 'complete' && location.href === %s && (%s)"
            % (json.dumps(self.url), condition)), "no reload showing " + condition)
        time.sleep(1.0)     # the page's wait is parked by now
        self.browser.evaluate(tab, "window.mark = 'not reloaded'")

    def test_the_open_index_reloads_for_every_change_of_what_it_lists_or_includes(self):
        tab = self.browser.open(self.url)
        self.loaded(tab)
        text = "document.body.innerText"
        link = "!!document.querySelector('a[href=\"%s\"]')"
        steps = [
            ("a post added", lambda: self.save("blog/late-news.md", post("Late news")),
             text + ".includes('Late news') && " + link % "late-news.html"),
            ("a post renamed", lambda: self.rename("blog/late-news.md", "blog/later-news.md"),
             link % "later-news.html" + " && !" + link % "late-news.html"),
            ("a post's front matter changed", lambda: self.save("blog/later-news.md", post("Retitled news")),
             text + ".includes('Retitled news')"),
            ("a post removed", lambda: os.remove(self.site.path("blog/later-news.md")),
             "!" + text + ".includes('Retitled news')"),
            ("an include changed", lambda: self.save("parts/footer.lisp", '(echo (footer (p "A new footer.")))\n'),
             text + ".includes('A new footer.')"),
        ]
        for name, change, shows in steps:
            with self.subTest(step=name):
                change()
                self.loaded(tab, shows)


def markdown_post(title, body):
    return "---\ntitle: %s\ndate: 2026-12-24\n---\n%s\n" % (title, body)


@unittest.skipIf(cdp.find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class MarkdownPagesInABrowser(SiteTestCase):
    """A Markdown post and a listing of Markdown posts open while the post,
    its layout and the listed posts are saved."""

    def setUp(self):
        super().setUp()
        self.layout = os.path.join(self.site.start_dir, "layouts", "default.lisp")
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *live-reload* t)\n"
                             "(defparameter *markdown-pages* t)\n(defparameter *layouts-directory* \"layouts/\")\n")
        self.site.write_abs(self.layout, '(echo (html (head (title (page-get *page* :title)))'
                                         ' (body (page-content *page*))))\n')
        self.site.write("posts/first.md", markdown_post("First", "The first text."))
        self.site.write("index.lisp", '(echo (html (head (title "Index")) (body (ul (mapcat (lambda (r)'
                                      ' (li (a :href (page-href r) (page-get r :title)))) (pages "posts/"))))))\n')
        self.site.start()
        self.browser = cdp.Browser()
        self.addCleanup(self.browser.close)

    def save(self, path, text):
        os.replace(self.site.write_abs(path + ".saving", text), path)

    def loaded(self, tab, url, condition="true"):
        self.assertIsNotNone(self.browser.wait_for(
            tab, "!window.mark && document.readyState === 'complete' && location.href === %s && (%s)"
            % (json.dumps(url), condition)), "no reload showing " + condition)
        time.sleep(1.0)     # the page's wait is parked by now
        self.browser.evaluate(tab, "window.mark = 'not reloaded'")

    def test_the_open_post_and_listing_reload_when_their_files_are_saved(self):
        post_url = "http://127.0.0.1:%d/posts/first.html" % self.site.port
        index_url = "http://127.0.0.1:%d/index.html" % self.site.port
        post_tab = self.browser.open(post_url)
        self.loaded(post_tab, post_url)
        index_tab = self.browser.open(index_url)
        self.loaded(index_tab, index_url)
        text = "document.body.innerText"
        steps = [
            ("the post saved", post_tab, post_url,
             lambda: self.save(self.site.path("posts/first.md"), markdown_post("First", "A new text.")),
             text + ".includes('A new text.')"),
            ("its layout saved", post_tab, post_url,
             lambda: self.save(self.layout, '(echo (html (head (title (page-get *page* :title)))'
                                            ' (body (p "Laid out anew.") (page-content *page*))))\n'),
             text + ".includes('Laid out anew.')"),
            ("a post added", index_tab, index_url,
             lambda: self.save(self.site.path("posts/second.md"), markdown_post("Second", "More.")),
             text + ".includes('Second')"),
            ("a listed post retitled", index_tab, index_url,
             lambda: self.save(self.site.path("posts/first.md"), markdown_post("Retitled", "A new text.")),
             text + ".includes('Retitled')"),
        ]
        for name, tab, url, change, shows in steps:
            with self.subTest(step=name):
                change()
                self.loaded(tab, url, shows)


class PollingAlone:
    """A test case's tests with the server's polling alone, as on a file
    system that gives no notices of changes."""

    def setUp(self):
        environment = mock.patch.dict(os.environ, {"MIVO_LIVE_RELOAD_POLL_ONLY": "1"})
        environment.start()
        self.addCleanup(environment.stop)
        super().setUp()


class LiveReloadInABrowserPollingAlone(PollingAlone, LiveReloadInABrowser):
    pass


class ExampleBlogIndexInABrowserPollingAlone(PollingAlone, ExampleBlogIndexInABrowser):
    pass


class MarkdownPagesInABrowserPollingAlone(PollingAlone, MarkdownPagesInABrowser):
    pass


if __name__ == "__main__":
    unittest.main()
