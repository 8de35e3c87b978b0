"""Data files read with read-data: a page that reads a YAML, TOML or JSON
file is rebuilt when the file changes, on request and by --build, and a
data file that does not parse fails the page at its line and column, on the
console, in the report and its location header, and in --build."""

import unittest
import urllib.parse

from mivo_harness import BASE_TIME, SiteTestCase, run_to_end

# A navigation page of each format, listing its menu's items.
NAV = """(echo (html (head (title "nav")) (body
  (ul (mapcar (lambda (item) (li (a :href (getf item :url) (getf item :name))))
              (getf (read-data "data/menu.%s") :items))))))
"""

MENUS = {
    "yaml": ("items:\n  - name: Home\n    url: /\n",
             "items:\n  - name: Home\n    url: /\n  - name: {name}\n    url: /{name}/\n"),
    "toml": ('[[items]]\nname = "Home"\nurl = "/"\n',
             '[[items]]\nname = "Home"\nurl = "/"\n[[items]]\nname = "{name}"\nurl = "/{name}/"\n'),
    "json": ('{"items": [{"name": "Home", "url": "/"}]}',
             '{"items": [{"name": "Home", "url": "/"}, {"name": "{name}", "url": "/{name}/"}]}'),
}

# A broken menu of each format, and the position its parser gives.
BROKEN = {
    "yaml": ("items:\n  - name: Home\n    url: [/\n", "4:1"),
    "toml": ('[[items]]\nname = "Home\n', "2:13"),
    "json": ('{"items": [{"name": "Home",}]}', "1:28"),
}


def item(name, url):
    return '<li><a href="%s">%s</a></li>' % (url, name)


class DataFileTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        for kind, (menu, _) in MENUS.items():
            self.site.write("data/menu.%s" % kind, menu, mtime=BASE_TIME)
            self.site.write("nav-%s.lisp" % kind, NAV % kind, mtime=BASE_TIME)

    def location(self, resp):
        return urllib.parse.unquote(resp.header("X-Mivo-Location"), errors="strict")

    def change_menu(self, kind, text, step):
        self.site.write("data/menu.%s" % kind, text, mtime=BASE_TIME + 100 * step)
        self.site.set_mtime("nav-%s.html" % kind, BASE_TIME + 100 * step - 50)

    def test_a_page_is_rebuilt_when_its_data_file_changes(self):
        self.site.start()
        for kind in MENUS:
            with self.subTest(kind=kind):
                resp = self.site.get("/nav-%s.html" % kind)
                self.assertOk(resp)
                self.assertIn(item("Home", "/"), resp.text)
                self.assertNotIn("Blog", resp.text)
                self.change_menu(kind, MENUS[kind][1].replace("{name}", "Blog"), 1)
                resp = self.site.get("/nav-%s.html" % kind)
                self.assertOk(resp)
                self.assertIn(item("Home", "/") + item("Blog", "/Blog/"), resp.text)
                # The dependency file names the data file among the page's includes.
                self.assertIn(self.site.path("data/menu.%s" % kind), self.site.deps_text())
        self.site.stop()
        for kind in MENUS:
            self.change_menu(kind, MENUS[kind][1].replace("{name}", "News"), 2)
        status, out, err = run_to_end(["--build"], self.site.start_dir)
        self.assertEqual(status, 0, err)
        for kind in MENUS:
            with self.subTest(kind=kind):
                self.assertIn(item("News", "/News/"), self.site.read("nav-%s.html" % kind).decode("utf-8"))
        # Up to date now: a second build rebuilds nothing.
        status, out, err = run_to_end(["--build"], self.site.start_dir)
        self.assertEqual(status, 0, err)
        self.assertIn("0 rebuilt, 0 failed, 3 up to date", out + err)

    def test_a_broken_data_file_fails_its_page_at_its_line_and_column(self):
        self.site.start()
        for kind, (text, position) in BROKEN.items():
            with self.subTest(kind=kind):
                self.assertOk(self.site.get("/nav-%s.html" % kind))
                self.change_menu(kind, text, 1)
                resp = self.site.get("/nav-%s.html" % kind)
                self.assertServerError(resp)
                data = "data/menu.%s" % kind
                self.assertTrue(resp.text.startswith("\n;;; In file %s\n" % self.site.path(data)), resp.text)
                self.assertIn("%s:%s: " % (self.site.path(data), position), resp.text)
                block = self.location(resp)
                first, rest = block.split("\n", 1)
                self.assertTrue(first.startswith("mivo: %s:%s: " % (data, position)), block)
                self.assertGreater(len(first), len("mivo: %s:%s: " % (data, position)), block)
                self.assertEqual(rest, "  included from nav-%s.lisp:3:21\n" % kind)
                self.assertIn(block, self.site.wait_stderr(block))
        self.site.stop()
        status, out, err = run_to_end(["--build"], self.site.start_dir)
        self.assertEqual(status, 1, err)
        for kind, (_, position) in BROKEN.items():
            with self.subTest(kind=kind):
                self.assertIn("failed: nav-%s.html\n  data/menu.%s:%s: " % (kind, kind, position), err)
        # Fixed, the page is built again.
        self.site.start()
        for kind in BROKEN:
            with self.subTest(kind=kind):
                self.change_menu(kind, MENUS[kind][1].replace("{name}", "Fixed"), 2)
                resp = self.site.get("/nav-%s.html" % kind)
                self.assertOk(resp)
                self.assertIn(item("Fixed", "/Fixed/"), resp.text)


if __name__ == "__main__":
    unittest.main()
