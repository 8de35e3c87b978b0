"""How a request path is mapped onto the site, and the exact bytes of the
responses."""

import email.utils
import os
import re
import time
import unittest

from mivo_harness import BASE_TIME, REPORT_TYPE, SiteTestCase

DATE_RE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d "
                     r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                     r"\d\d:\d\d:\d\d GMT$")

UP_TO_DATE = "All HTML files are up to date in this directory."


def report(directory, inner):
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf8"/><title>%s</title></head>'
            '<body><header><h1>%s</h1></header>%s</body></html>' % (directory, directory, inner))


class DispatchTest(SiteTestCase):
    """Each kind of request path gets its own outcome."""

    def test_root_url_answers_with_report_of_document_root(self):
        self.site.start()
        resp = self.site.get("/")
        self.assertOk(resp, report(self.site.root_ns, "<p>%s</p>" % UP_TO_DATE))

    def test_directory_answers_with_report_of_that_directory(self):
        self.site.write("docs/readme.txt", "r")
        self.site.start()
        for path in ("/docs/", "/docs"):
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertOk(resp, report(self.site.root_ns + "docs/", "<p>%s</p>" % UP_TO_DATE))

    def test_existing_files_are_sent_with_type_from_extension(self):
        cases = [
            ("style.css", b"p { color: red }\n", "text/css"),
            ("STYLE2.CSS", b"h1 {}\n", "text/css"),
            ("logo.png", bytes(range(256)) * 3, "image/png"),
            ("notes.txt", b"plain\r\ntext\n", "text/plain"),
            ("data.zzqx", b"\x00\x01unknown", "application/octet-stream"),
            ("archive.tar.gz", b"\x1f\x8b", "application/octet-stream"),
            ("README", b"no extension", "application/octet-stream"),
            ("sub/deeper/pic.svg", b"<svg/>", "image/svg+xml"),
            ("empty.css", b"", "text/css"),
        ]
        for name, data, _ in cases:
            self.site.write(name, data)
        self.site.start()
        for name, data, ctype in cases:
            with self.subTest(name=name):
                resp = self.site.get("/" + name)
                self.assertOk(resp, data, content_type=ctype)
                self.assertEqual(resp.header("Content-Length"), str(len(data)))

    def test_html_without_page_source_is_sent_as_is(self):
        self.site.write("plain.html", "<p>hand written</p>")
        self.site.start()
        self.assertOk(self.site.get("/plain.html"), "<p>hand written</p>", content_type="text/html")

    def test_up_to_date_page_is_sent_without_evaluation(self):
        self.site.write("a/b.lisp", self.marking_page("new", "b"), mtime=BASE_TIME)
        self.site.write("a/b.html", "OLD TEXT", mtime=BASE_TIME + 10)
        self.site.start()
        self.assertOk(self.site.get("/a/b.html"), "OLD TEXT")
        self.assertEqual(self.site.read("a/b.html"), b"OLD TEXT")
        self.assertEqual(self.site.mtime("a/b.html"), BASE_TIME + 10)
        self.assertFalse(self.site.exists("a/evaluated-b"))

    def test_stale_page_is_rebuilt_and_new_text_sent(self):
        self.site.write("a/b.lisp", self.marking_page("new", "b"), mtime=BASE_TIME + 10)
        # Longer than the new text: nothing of it may be left over.
        self.site.write("a/b.html", "OLD TEXT " * 500, mtime=BASE_TIME)
        self.site.start()
        self.assertOk(self.site.get("/a/b.html"), self.page_html("new"))
        self.assertEqual(self.site.read("a/b.html"), self.page_html("new").encode())
        self.assertTrue(self.site.exists("a/evaluated-b"))
        # The page is written in place: no other file is left in the directory.
        self.assertEqual(sorted(os.listdir(self.site.path("a"))), ["b.html", "b.lisp", "evaluated-b"])
        self.assertEqual(sorted(os.listdir(self.site.root)), ["a", "deps.lisp"])

    def test_page_one_second_older_than_source_is_stale(self):
        self.site.write("b.lisp", self.page("new"), mtime=BASE_TIME + 1)
        self.site.write("b.html", "OLD", mtime=BASE_TIME)
        self.site.start()
        self.assertOk(self.site.get("/b.html"), self.page_html("new"))

    def test_directory_with_html_type_gets_report(self):
        self.site.write("odd.html/inner.lisp", self.page("inner"))
        self.site.write("odd.lisp", self.marking_page("odd", "odd"))
        self.site.start()
        d = self.site.root_ns + "odd.html/"
        self.assertOk(self.site.get("/odd.html"), report(d, (
            '<p>List of updated files. Click on each to test it.</p><ul><li><a target="_blank" '
            'href="odd.html/inner.html">%sinner.html</a></li></ul>' % d)))
        self.assertFalse(self.site.exists("evaluated-odd"))

    def test_missing_page_with_source_is_created(self):
        self.site.write("new.lisp", self.page("fresh"))
        self.site.start()
        self.assertOk(self.site.get("/new.html?v=1"), self.page_html("fresh"))
        self.assertEqual(self.site.read("new.html"), self.page_html("fresh").encode())

    def test_missing_page_with_upper_case_type_is_not_built(self):
        self.site.write("page.lisp", self.marking_page("x", "page"))
        self.site.start()
        self.assertNotFound(self.site.get("/page.HTML"), "page.HTML")
        self.assertFalse(self.site.exists("page.HTML"))
        self.assertFalse(self.site.exists("page.html"))
        self.assertFalse(self.site.exists("evaluated-page"))

    def test_existing_page_with_other_case_type_is_rebuilt_when_stale(self):
        cases = [("PAGE", "HTML"), ("mixed", "Html")]
        for name, ext in cases:
            self.site.write(name + ".lisp", self.page(name), mtime=BASE_TIME + 10)
            self.site.write(name + "." + ext, "OLD", mtime=BASE_TIME)
        self.site.start()
        for name, ext in cases:
            with self.subTest(name=name, ext=ext):
                self.assertOk(self.site.get("/%s.%s" % (name, ext)), self.page_html(name))
                self.assertEqual(self.site.read(name + "." + ext), self.page_html(name).encode())

    def test_missing_resources_are_not_found(self):
        self.site.write("b.lisp", self.marking_page("x", "b"))
        self.site.write("docs/readme.txt", "r")
        self.site.start()
        for path in ["x.html", "docs/x.html", "nodir/x.html", "nodir/", "b/", "docs/b",
                     "nothing", "b", "b.txt", "b.htm"]:
            with self.subTest(path=path):
                self.assertNotFound(self.site.get("/" + path), path)
        self.assertFalse(self.site.exists("evaluated-b"))

    def test_fifo_is_not_found_and_never_holds_the_server(self):
        # Opening a FIFO for reading waits for a writer; the server must not.
        os.mkfifo(self.site.path("pipe.txt"))
        os.mkfifo(self.site.path("p.lisp"))
        self.site.write("ok.txt", "fine")
        self.site.start()
        self.assertNotFound(self.site.get("/pipe.txt"), "pipe.txt")
        self.assertNotFound(self.site.get("/p.html"), "p.html")
        self.assertOk(self.site.get("/ok.txt"), "fine", content_type="text/plain")

    def test_page_source_and_dependency_file_are_sent_as_files(self):
        source = self.marking_page("x", "b")
        self.site.write("b.lisp", source)
        self.site.start()
        resp = self.site.get("/b.lisp")
        self.assertOk(resp, source, content_type="application/octet-stream")
        self.assertFalse(self.site.exists("evaluated-b"))
        self.assertFalse(self.site.exists("b.html"))
        resp = self.site.get("/deps.lisp")
        self.assertOk(resp, self.site.read("deps.lisp"), content_type="application/octet-stream")

    def test_relative_path_names_document_root_whatever_start_directory(self):
        self.site.write_abs(self.site.start_dir + "/index.html", "WRONG: start directory")
        self.site.write("index.html", "RIGHT: document root")
        self.site.start()
        self.assertOk(self.site.get("/index.html"), "RIGHT: document root", content_type="text/html")


class ResponseFormatTest(SiteTestCase):
    """Status lines, header order, lengths and bodies, byte for byte."""

    OK_HEADERS = ["Content-Type", "Content-Length", "Date", "Server", "Connection"]
    FILE_HEADERS = ["Content-Type", "Content-Length", "Last-Modified", "ETag", "Cache-Control",
                    "Accept-Ranges", "Date", "Server", "Connection"]
    PLAIN_HEADERS = ["Content-Type", "Date", "Server", "Connection"]

    def assertCommonHeaders(self, resp):
        self.assertEqual(resp.header("Server"), "mivo/0.1.1")
        self.assertEqual(resp.header("Connection"), "close")
        date = resp.header("Date")
        self.assertRegex(date, DATE_RE)
        sent = email.utils.parsedate_to_datetime(date).timestamp()
        # The date is the current UTC time, not local time or a fixed value.
        self.assertLess(abs(sent - time.time()), 3600)

    def test_file_response_bytes(self):
        data = bytes(range(256)) * 4 + b"0123456789" * 21
        self.assertEqual(len(data), 1234)
        self.site.write("blob.png", data)
        self.site.start()
        self.site.set_mtime("blob.png", 784111777)
        raw = self.site.raw(b"GET /blob.png HTTP/1.1\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                       b"Content-Length: 1234\r\n"
                                       b"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                                       b"ETag: \"ae1b981bc490a00-4d2\"\r\n"
                                       b"Cache-Control: no-cache\r\nAccept-Ranges: bytes\r\n"
                                       b"Date: "), raw[:300])
        self.assertTrue(raw.endswith(b"\r\nServer: mivo/0.1.1\r\nConnection: close\r\n\r\n" + data))

    def test_get_and_head_share_headers(self):
        self.site.write("blob.css", "x" * 1234)
        self.site.write("page.lisp", self.page("hi"))
        self.site.start()
        self.site.get("/page.html")   # built now: the next requests are answered from the file
        for path, names in (("/blob.css", self.FILE_HEADERS), ("/page.html", self.FILE_HEADERS),
                            ("/", self.OK_HEADERS)):
            with self.subTest(path=path):
                get = self.site.get(path)
                head = self.site.head(path)
                self.assertEqual(get.status_line, "HTTP/1.1 200 OK")
                self.assertEqual(head.status_line, "HTTP/1.1 200 OK")
                self.assertEqual(get.header_names, names)
                self.assertEqual(head.header_names, names)
                self.assertEqual(head.header("Last-Modified"), get.header("Last-Modified"))
                self.assertEqual(head.header("Content-Type"), get.header("Content-Type"))
                self.assertEqual(head.header("Content-Length"), get.header("Content-Length"))
                self.assertEqual(get.header("Content-Length"), str(len(get.body)))
                self.assertCommonHeaders(get)
                self.assertCommonHeaders(head)
                self.assertEqual(head.body, b"")
        # A HEAD for a stale page builds it, and gets the head of the built page.
        self.site.write("built.lisp", self.page("hi"))
        head = self.site.head("/built.html")
        self.assertEqual(head.header_names, self.OK_HEADERS)
        self.assertEqual(head.body, b"")
        self.assertEqual(head.header("Content-Length"), str(len(self.site.read("built.html"))))

    def test_content_length_counts_bytes_of_non_ascii_text(self):
        self.site.write("u.lisp", self.page("café ☃"))
        self.site.write("static.html", "<p>naïve ☃</p>")
        self.site.start()
        for path, text, ctype in [("/u.html", self.page_html("café ☃"), "text/html; charset=utf-8"),
                                  # now served from the file
                                  ("/u.html", self.page_html("café ☃"), "text/html; charset=utf-8"),
                                  ("/static.html", "<p>naïve ☃</p>", "text/html")]:
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertOk(resp, text, content_type=ctype)
                self.assertEqual(resp.header("Content-Length"), str(len(text.encode("utf-8"))))

    def test_large_bodies_arrive_whole(self):
        data = os.urandom(3 * 1024 * 1024 + 7)
        self.site.write("big.bin", data)
        self.site.write("big.lisp", '(echo (make-string 2000003 :initial-element #\\é))\n')
        self.site.start()
        self.assertOk(self.site.get("/big.bin"), data, content_type="application/octet-stream")
        text = "é" * 2000003
        for _ in range(2):   # built, then served from the file
            resp = self.site.get("/big.html")
            self.assertOk(resp, text)
            self.assertEqual(resp.header("Content-Length"), str(2 * 2000003))

    def test_empty_page_has_zero_length(self):
        self.site.write("empty.lisp", "(+ 1 2)\n")
        self.site.start()
        resp = self.site.get("/empty.html")
        self.assertOk(resp, b"")
        self.assertEqual(resp.header("Content-Length"), "0")
        self.assertEqual(self.site.read("empty.html"), b"")

    def test_not_found_response(self):
        self.site.start()
        get = self.site.get("/x.html")
        self.assertEqual(get.status_line, "HTTP/1.1 404 Not Found")
        self.assertEqual(get.header_names, self.PLAIN_HEADERS)
        self.assertEqual(get.header("Content-Type"), REPORT_TYPE)
        self.assertCommonHeaders(get)
        self.assertEqual(get.body, b"Mivo cannot find resource `x.html'.")
        head = self.site.head("/x.html")
        self.assertEqual(head.status_line, "HTTP/1.1 404 Not Found")
        self.assertEqual(head.header_names, self.PLAIN_HEADERS)
        self.assertEqual(head.body, b"")

    def test_not_found_names_decoded_path(self):
        self.site.start()
        self.assertNotFound(self.site.get("/dir%20x/caf%C3%A9.html?q=1"), "dir x/café.html")

    def test_server_error_response_has_body_for_every_method(self):
        self.site.write("bad.lisp", '(error "page is broken")\n')
        self.site.start()
        bodies = []
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                resp = self.site.request("/bad.html", method)
                self.assertEqual(resp.status_line, "HTTP/1.1 500 Lisp to HTML compile error")
                # A page failure says where it happened.
                self.assertEqual(resp.header_names, ["Content-Type", "X-Mivo-Location"] + self.PLAIN_HEADERS[1:])
                self.assertEqual(resp.header("Content-Type"), REPORT_TYPE)
                self.assertCommonHeaders(resp)
                self.assertTrue(resp.text.endswith("\n;;; page is broken"), resp)
                bodies.append(re.sub(r"0x[0-9a-f]+", "", resp.text))
        self.assertEqual(bodies[0], bodies[1])


if __name__ == "__main__":
    unittest.main()
