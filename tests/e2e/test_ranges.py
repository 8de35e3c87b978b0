"""Static files for browsers: Last-Modified and revalidation (304), byte
ranges (206, 416), on the wire."""

import email.utils
import os
import time
import unittest

from mivo_harness import BASE_TIME, SiteTestCase

MODIFIED = BASE_TIME - (BASE_TIME % 60) + 17   # a second the tests can name
MODIFIED_TEXT = email.utils.formatdate(MODIFIED, usegmt=True)
LATER_TEXT = email.utils.formatdate(MODIFIED + 1, usegmt=True)
EARLIER_TEXT = email.utils.formatdate(MODIFIED - 1, usegmt=True)
# The same second in the two older forms that clients may still send.
MODIFIED_RFC850 = time.strftime("%A, %d-%b-%y %H:%M:%S GMT", time.gmtime(MODIFIED))
MODIFIED_ASCTIME = time.strftime("%a %b %e %H:%M:%S %Y", time.gmtime(MODIFIED))

FILE_HEADERS = ["Content-Type", "Content-Length", "Last-Modified", "ETag", "Cache-Control",
                "Accept-Ranges", "Date", "Server", "Connection"]
PARTIAL_HEADERS = ["Content-Type", "Content-Length", "Content-Range", "Last-Modified", "ETag",
                   "Cache-Control", "Accept-Ranges", "Date", "Server", "Connection"]


class StaticFileTestCase(SiteTestCase):
    DATA = bytes(range(256)) * 40 + b"tail"   # 10244 bytes

    def setUp(self):
        super().setUp()
        self.site.write("clip.webm", self.DATA, mtime=MODIFIED)

    def get(self, path="/clip.webm", *headers, method="GET"):
        return self.site.request(path, method, headers=headers)

    def assertWhole(self, resp, data=None, method="GET"):
        data = self.DATA if data is None else data
        self.assertEqual(resp.status_line, "HTTP/1.1 200 OK", resp)
        self.assertEqual(resp.header_names, FILE_HEADERS)
        self.assertEqual(resp.header("Content-Length"), str(len(data)))
        self.assertEqual(resp.body, b"" if method == "HEAD" else data)

    def assertPartial(self, resp, first, last, method="GET"):
        self.assertEqual(resp.status_line, "HTTP/1.1 206 Partial Content", resp)
        self.assertEqual(resp.header_names, PARTIAL_HEADERS)
        self.assertEqual(resp.header("Content-Range"),
                         "bytes %d-%d/%d" % (first, last, len(self.DATA)))
        self.assertEqual(resp.header("Content-Length"), str(last - first + 1))
        self.assertEqual(resp.header("Content-Type"), "video/webm")
        self.assertEqual(resp.header("Last-Modified"), MODIFIED_TEXT)
        self.assertEqual(resp.body, b"" if method == "HEAD" else self.DATA[first:last + 1])


class RevalidationTest(StaticFileTestCase):
    def test_every_whole_file_carries_its_write_date_and_no_cache(self):
        self.site.start()
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                resp = self.get("/clip.webm", method=method)
                self.assertWhole(resp, method=method)
                self.assertEqual(resp.header("Last-Modified"), MODIFIED_TEXT)
                self.assertEqual(resp.header("Cache-Control"), "no-cache")
                self.assertEqual(resp.header("Accept-Ranges"), "bytes")
                self.assertEqual(resp.header("Content-Type"), "video/webm")

    def test_a_copy_as_new_as_the_file_is_not_sent_again(self):
        self.site.start()
        for method in ("GET", "HEAD"):
            for since in (MODIFIED_TEXT, LATER_TEXT, MODIFIED_RFC850, MODIFIED_ASCTIME):
                with self.subTest(method=method, since=since):
                    resp = self.get("/clip.webm", "If-Modified-Since: " + since, method=method)
                    self.assertEqual(resp.status_line, "HTTP/1.1 304 Not Modified", resp)
                    self.assertEqual(resp.header_names,
                                     ["Last-Modified", "ETag", "Cache-Control", "Date", "Server",
                                      "Connection"])
                    self.assertEqual(resp.header("Last-Modified"), MODIFIED_TEXT)
                    self.assertEqual(resp.body, b"")

    def test_an_older_copy_or_a_date_that_cannot_be_read_gets_the_file(self):
        self.site.start()
        for since in (EARLIER_TEXT, "yesterday", "", MODIFIED_TEXT + "x"):
            with self.subTest(since=since):
                self.assertWhole(self.get("/clip.webm", "If-Modified-Since: " + since))

    def test_an_edited_file_is_sent_again(self):
        self.site.start()
        self.assertEqual(self.get("/clip.webm", "If-Modified-Since: " + MODIFIED_TEXT).status, 304)
        self.site.write("clip.webm", b"edited", mtime=MODIFIED + 5)
        resp = self.get("/clip.webm", "If-Modified-Since: " + MODIFIED_TEXT)
        self.assertWhole(resp, b"edited")
        self.assertEqual(resp.header("Last-Modified"), email.utils.formatdate(MODIFIED + 5, usegmt=True))

    def test_up_to_date_page_is_revalidated_as_a_file(self):
        self.site.write("page.lisp", self.page("new"), mtime=BASE_TIME - 100)
        self.site.write("page.html", "OLD PAGE", mtime=MODIFIED)
        self.site.start()
        resp = self.get("/page.html")
        self.assertEqual(resp.header_names, FILE_HEADERS)
        self.assertEqual(resp.header("Content-Type"), "text/html; charset=utf-8")
        self.assertEqual(resp.header("Last-Modified"), MODIFIED_TEXT)
        self.assertEqual(resp.body, b"OLD PAGE")
        self.assertEqual(self.get("/page.html", "If-Modified-Since: " + LATER_TEXT).status, 304)
        self.assertPartialPage(self.get("/page.html", "Range: bytes=4-"), b"PAGE")

    def assertPartialPage(self, resp, body):
        self.assertEqual(resp.status, 206, resp)
        self.assertEqual(resp.body, body)

    def test_stale_page_is_rebuilt_before_any_conditional_answer(self):
        self.site.write("page.lisp", self.marking_page("fresh", "page"), mtime=MODIFIED + 10)
        self.site.write("page.html", "OLD PAGE", mtime=MODIFIED)
        self.site.start()
        for headers in (("If-Modified-Since: " + LATER_TEXT,), ("Range: bytes=0-3",)):
            with self.subTest(headers=headers):
                self.site.set_mtime("page.lisp", MODIFIED + 10)
                self.site.set_mtime("page.html", MODIFIED)
                resp = self.get("/page.html", *headers)
                # Built on this request: the new text whole, as any build answers.
                self.assertOk(resp, self.page_html("fresh"))
                self.assertEqual(resp.header_names,
                                 ["Content-Type", "Content-Length", "Date", "Server", "Connection"])
        self.assertEqual(self.site.read("evaluated-page"), b"xx")

    def test_reports_and_missing_files_are_not_conditional(self):
        self.site.start()
        since = "If-Modified-Since: " + email.utils.formatdate(usegmt=True)
        self.assertOk(self.get("/", since, "Range: bytes=0-3"))
        resp = self.get("/missing.txt", since, "Range: bytes=0-3")
        self.assertNotFound(resp, "missing.txt")

    def test_if_none_match_overrides_the_date(self):
        self.site.start()
        self.assertWhole(self.get("/clip.webm", "If-Modified-Since: " + LATER_TEXT,
                                  'If-None-Match: "some-tag"'))

    def test_other_methods_ignore_conditions_and_ranges(self):
        self.site.start()
        resp = self.get("/clip.webm", "If-Modified-Since: " + LATER_TEXT, "Range: bytes=0-3",
                        method="POST")
        self.assertWhole(resp)


class EntityTagTest(StaticFileTestCase):
    """The entity tag names a file's version by its write date to the
    nanosecond and its size, so that a save within the second a copy was
    fetched in is never taken for that copy."""

    def tag(self, rel="clip.webm"):
        info = os.stat(self.site.path(rel))
        return '"%x-%x"' % (info.st_mtime_ns, info.st_size)

    def test_every_answer_for_a_file_carries_its_tag(self):
        self.site.set_mtime("clip.webm", MODIFIED, 123456789)
        self.site.start()
        tag = self.tag()
        self.assertEqual(tag, '"%x-%x"' % (MODIFIED * 10**9 + 123456789, len(self.DATA)))
        for headers, status in (((), 200), (("Range: bytes=0-3",), 206),
                                (("If-None-Match: " + tag,), 304)):
            for method in ("GET", "HEAD"):
                with self.subTest(headers=headers, method=method):
                    resp = self.get("/clip.webm", *headers, method=method)
                    self.assertEqual(resp.status, status, resp)
                    self.assertEqual(resp.header("ETag"), tag)

    def test_if_none_match_with_the_tag_is_current(self):
        self.site.start()
        tag = self.tag()
        for value in (tag, "W/" + tag, '"other", ' + tag, "*"):
            with self.subTest(value=value):
                resp = self.get("/clip.webm", "If-None-Match: " + value,
                                "If-Modified-Since: " + EARLIER_TEXT)
                self.assertEqual(resp.status_line, "HTTP/1.1 304 Not Modified", resp)
                self.assertEqual(resp.body, b"")
        for value in ('"other"', tag[:-2] + '"', "W/" + tag[1:]):
            with self.subTest(value=value):
                self.assertWhole(self.get("/clip.webm", "If-None-Match: " + value))

    def test_a_save_within_the_second_is_sent_again(self):
        # Two saves of the same size a quarter of a second apart, within one
        # second: the date of the first copy cannot tell, its tag can.
        self.site.write("app.js", "one();")
        self.site.set_mtime("app.js", MODIFIED, 250000000)
        self.site.start()
        first = self.get("/app.js")
        self.assertEqual(first.header("Last-Modified"), MODIFIED_TEXT)
        self.site.write("app.js", "two();")
        self.site.set_mtime("app.js", MODIFIED, 500000000)
        for headers in (("If-Modified-Since: " + first.header("Last-Modified"),),
                        ("If-None-Match: " + first.header("ETag"),),
                        ("If-None-Match: " + first.header("ETag"),
                         "If-Modified-Since: " + first.header("Last-Modified"))):
            with self.subTest(headers=headers):
                resp = self.get("/app.js", *headers)
                self.assertEqual(resp.status, 200, resp)
                self.assertEqual(resp.body, b"two();")
                self.assertEqual(resp.header("ETag"), self.tag("app.js"))
        # A date of a later second still tells.
        self.assertEqual(self.get("/app.js", "If-Modified-Since: " + LATER_TEXT).status, 304)

    def test_if_range_compares_the_tag_strongly(self):
        self.site.set_mtime("clip.webm", MODIFIED, 250000000)
        self.site.start()
        tag = self.tag()
        self.assertPartial(self.get("/clip.webm", "Range: bytes=0-9", "If-Range: " + tag), 0, 9)
        for validator in ("W/" + tag, '"%x-%x"' % (MODIFIED * 10**9, len(self.DATA)), MODIFIED_TEXT):
            with self.subTest(validator=validator):
                self.assertWhole(self.get("/clip.webm", "Range: bytes=0-9", "If-Range: " + validator))


class RangeTest(StaticFileTestCase):
    def test_one_range_in_each_form(self):
        size = len(self.DATA)
        self.site.start()
        for value, first, last in (("bytes=0-1", 0, 1), ("bytes=100-355", 100, 355),
                                   ("bytes=10000-", 10000, size - 1), ("bytes=-4", size - 4, size - 1),
                                   ("bytes=-99999", 0, size - 1), ("bytes=5-99999", 5, size - 1),
                                   ("bytes=%d-%d" % (size - 1, size - 1), size - 1, size - 1)):
            for method in ("GET", "HEAD"):
                with self.subTest(range=value, method=method):
                    self.assertPartial(self.get("/clip.webm", "Range: " + value, method=method),
                                       first, last, method)

    def test_a_range_deep_in_a_large_file(self):
        data = os.urandom(5 * 1024 * 1024 + 3)
        self.site.write("big.bin", data)
        self.site.start()
        first, last = 1024 * 1024 + 1, 4 * 1024 * 1024 + 2
        resp = self.get("/big.bin", "Range: bytes=%d-%d" % (first, last))
        self.assertEqual(resp.status, 206, resp)
        self.assertEqual(resp.header("Content-Range"), "bytes %d-%d/%d" % (first, last, len(data)))
        self.assertEqual(resp.body, data[first:last + 1])

    def test_a_range_past_the_end_is_not_satisfiable(self):
        size = len(self.DATA)
        self.site.start()
        for value in ("bytes=%d-" % size, "bytes=%d-%d" % (size + 5, size + 9), "bytes=-0",
                      "bytes=99999999999999999999999-"):
            for method in ("GET", "HEAD"):
                with self.subTest(range=value, method=method):
                    resp = self.get("/clip.webm", "Range: " + value, method=method)
                    self.assertEqual(resp.status_line, "HTTP/1.1 416 Range Not Satisfiable", resp)
                    self.assertEqual(resp.header("Content-Range"), "bytes */%d" % size)
                    self.assertEqual(resp.header("Content-Length"), "0")
                    self.assertEqual(resp.body, b"")

    def test_several_or_malformed_ranges_get_the_whole_file(self):
        self.site.start()
        for value in ("bytes=0-1,4-5", "bytes=0-1, 100-", "bytes=5-1", "bytes=x-", "pages=0-1",
                      "bytes 0-1", "bytes=", ""):
            with self.subTest(range=value):
                self.assertWhole(self.get("/clip.webm", "Range: " + value))

    def test_if_range_keeps_the_range_only_for_the_same_file(self):
        self.site.start()
        self.assertPartial(self.get("/clip.webm", "Range: bytes=0-9", "If-Range: " + MODIFIED_TEXT),
                           0, 9)
        for validator in (LATER_TEXT, '"an-entity-tag"'):
            with self.subTest(validator=validator):
                self.assertWhole(self.get("/clip.webm", "Range: bytes=0-9", "If-Range: " + validator))

    def test_header_names_in_any_case_and_a_bare_line_feed(self):
        self.site.start()
        raw = self.site.raw(b"GET /clip.webm HTTP/1.1\nrange:bytes=2-3\n\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 206 Partial Content\r\n"), raw[:200])
        self.assertTrue(raw.endswith(b"\r\n\r\n" + self.DATA[2:4]), raw[-40:])


if __name__ == "__main__":
    unittest.main()
