"""The request line on the wire: line ends, methods, malformed lines,
confinement to the document root, and connections."""

import os
import socket
import unittest

from mivo_harness import SECRET, Response, SiteTestCase, read_all


class RequestLineTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        self.site.write("a.css", "A-CSS")
        self.site.write("a b.css", "SPACE")
        self.site.write("a+b.css", "PLUS")
        self.site.write("café.html", "<p>café</p>")
        self.site.start()

    def test_equivalent_request_lines(self):
        cases = [
            ("CRLF", b"GET /a.css HTTP/1.1\r\nHost: x\r\n\r\n", b"A-CSS"),
            ("LF only", b"GET /a.css HTTP/1.1\nHost: x\n\n", b"A-CSS"),
            ("no headers", b"GET /a.css HTTP/1.0\r\n\r\n", b"A-CSS"),
            ("lower-case method", b"get /a.css HTTP/1.1\r\n\r\n", b"A-CSS"),
            ("query dropped", b"GET /a.css?x=1&y=/../z HTTP/1.1\r\n\r\n", b"A-CSS"),
            ("unknown method", b"FROB /a.css HTTP/1.1\r\n\r\n", b"A-CSS"),
            ("POST with body", b"POST /a.css HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello=world", b"A-CSS"),
            ("PUT with body", b"PUT /a.css HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", b"A-CSS"),
            ("escaped space", b"GET /a%20b.css HTTP/1.1\r\n\r\n", b"SPACE"),
            ("plus is no space", b"GET /a+b.css HTTP/1.1\r\n\r\n", b"PLUS"),
            ("UTF-8 escapes", b"GET /caf%C3%A9.html HTTP/1.1\r\n\r\n", "<p>café</p>".encode()),
            ("lower-case escapes", b"GET /caf%c3%a9.html HTTP/1.1\r\n\r\n", "<p>café</p>".encode()),
        ]
        for label, data, body in cases:
            with self.subTest(label):
                resp = Response(self.site.raw(data))
                self.assertEqual(resp.status_line, "HTTP/1.1 200 OK", resp)
                self.assertEqual(resp.body, body)

    def test_lower_case_head_sends_no_body(self):
        resp = Response(self.site.raw(b"head /a.css HTTP/1.1\r\n\r\n"))
        self.assertEqual(resp.status_line, "HTTP/1.1 200 OK")
        self.assertEqual(resp.header("Content-Length"), "5")
        self.assertEqual(resp.body, b"")

    def test_headers_ended_by_closing_are_enough(self):
        raw = self.site.raw(b"GET /a.css HTTP/1.1\r\nHost: x\r\n", shut_write=True)
        self.assertEqual(Response(raw).body, b"A-CSS")

    def test_malformed_request_lines_get_no_response(self):
        for data in [b"GET /a.css\r\n\r\n", b"GET /a.css\n\n", b"GET\r\n\r\n",
                     b"GET \n\n", b"GARBAGE\r\n\r\n", b"GET /x%4 HTTP/1.1\r\n\r\n",
                     b"GET /x%-1 HTTP/1.1\r\n\r\n"]:
            with self.subTest(data=data):
                self.assertEqual(self.site.raw(data), b"")
                # The server goes on serving.
                self.assertEqual(self.site.get("/a.css").body, b"A-CSS")
        self.assertIn(";;; While handling request first line", self.site.stderr_text())

    def test_client_closing_at_once_is_reported_and_harmless(self):
        socket.create_connection(("127.0.0.1", self.site.port)).close()
        text = self.site.wait_stderr(";;; While handling request first line")
        self.assertIn(";;; While handling request first line", text)
        self.assertEqual(self.site.get("/a.css").body, b"A-CSS")

    def test_many_waiting_connections_are_all_answered(self):
        names = {"a.css": b"A-CSS", "a%20b.css": b"SPACE", "a+b.css": b"PLUS", "missing.css": None}
        conns = []
        try:
            for i in range(12):
                conns.append((list(names)[i % 4], socket.create_connection(("127.0.0.1", self.site.port))))
            # Requests sent in the reverse order of connecting.
            for name, conn in reversed(conns):
                conn.sendall(b"GET /%s HTTP/1.1\r\n\r\n" % name.encode())
            for name, conn in conns:
                conn.settimeout(30)
                resp = Response(read_all(conn))
                if names[name] is None:
                    self.assertEqual(resp.status, 404)
                else:
                    self.assertEqual(resp.body, names[name])
        finally:
            for _, conn in conns:
                conn.close()

    def test_only_first_of_two_requests_is_answered(self):
        raw = self.site.raw(b"GET /a.css HTTP/1.1\r\n\r\nGET /a+b.css HTTP/1.1\r\n\r\n")
        self.assertEqual(raw.count(b"HTTP/1.1 200 OK"), 1)
        self.assertTrue(raw.endswith(b"\r\n\r\nA-CSS"), raw)

    def test_idle_connection_does_not_hold_up_others(self):
        idle = socket.create_connection(("127.0.0.1", self.site.port))
        half = socket.create_connection(("127.0.0.1", self.site.port))
        try:
            half.sendall(b"GET /a+b")
            self.assertEqual(self.site.get("/a.css").body, b"A-CSS")
            # The half-sent request is answered once it is complete.
            half.sendall(b".css HTTP/1.1\r\n\r\n")
            half.settimeout(30)
            self.assertEqual(Response(read_all(half)).body, b"PLUS")
        finally:
            idle.close()
            half.close()


class ConfinementTest(SiteTestCase):
    """No request path reaches outside the document root."""

    def test_paths_leaving_the_root_are_not_found(self):
        self.site.write("a/inner.txt", "inner")
        self.site.write("~/inner.txt", "tilde")
        # Links that lead outside count as absent, whatever the way to them.
        os.symlink(self.site.dir, self.site.path("up"))
        os.symlink("../..", self.site.path("a/up2"))
        os.symlink(os.path.join(self.site.dir, "secret.txt"), self.site.path("secret-link.txt"))
        os.symlink("../secret.txt", self.site.path("a/../relative-link.txt"))
        self.site.start()
        paths = [
            "/../secret.txt",
            "/a/../../secret.txt",
            "/%2e%2e/secret.txt",
            "/%2E%2E/secret.txt",
            "/a/%2e%2e/%2e%2e/secret.txt",
            "/a/..%5c..%5csecret.txt",
            "/..%5csecret.txt",
            "/a\\..\\..\\secret.txt",
            "/%2f" + self.site.dir.lstrip("/") + "/secret.txt",
            "//" + self.site.dir.lstrip("/") + "/secret.txt",
            "/%5c" + self.site.dir.lstrip("/") + "/secret.txt",
            "/C:x",
            "/C:/secret.txt",
            "/..",
            "/../",
            "/a/..",
            "/up/secret.txt",
            "/a/up2/secret.txt",
            "/a/up2/" + os.path.basename(self.site.dir) + "/secret.txt",
            "/secret-link.txt",
            "/relative-link.txt",
            "/%7e/../../secret.txt",
            "/~/..%2f..%2fsecret.txt",
            "/%C0%AE%C0%AE/secret.txt",
            "/%C0%AF..%C0%AFsecret.txt",
            "/%E0%80%AE%E0%80%AE/secret.txt",
            "/%252e%252e/secret.txt",
            "/~root/secret.txt",
            "/*/secret.txt",
            "/%3F/../secret.txt",
            "/SYS:secret.txt",
            "/a;b/../../secret.txt",
        ]
        for path in paths:
            with self.subTest(path=path):
                resp = self.site.get(path)
                self.assertEqual(resp.status, 404, resp)
                self.assertNotIn(SECRET.encode(), resp.body)
                self.assertTrue(resp.body.startswith(b"Mivo cannot find resource `"), resp)
        # A refused path is not a failure: nothing on the console.
        self.assertNotIn("While handling", self.site.stderr_text())
        self.assertEqual(self.site.get("/a/inner.txt").body, b"inner")
        self.assertEqual(self.site.get("/~/inner.txt").body, b"tilde")

    def test_page_source_outside_the_root_is_never_built(self):
        self.site.write_abs(self.site.dir + "/outside.lisp", self.page("outside"))
        self.site.start()
        for path in ["/../outside.html", "/%2e%2e/outside.html", "/a/..%5c..%5coutside.html"]:
            with self.subTest(path=path):
                self.assertEqual(self.site.get(path).status, 404)
        self.assertFalse(os.path.exists(self.site.dir + "/outside.html"))


    def test_targets_that_are_no_path_are_not_found_and_build_nothing(self):
        self.site.write("page.lisp", self.marking_page("page", "page"))
        self.site.write("a.txt", "A")
        self.site.start()
        for line in [b"OPTIONS * HTTP/1.1", b"PRI * HTTP/2.0", b"GET * HTTP/1.1",
                     b"GET page.html HTTP/1.1", b"GET .. HTTP/1.1",
                     b"CONNECT localhost:443 HTTP/1.1"]:
            with self.subTest(line=line):
                resp = Response(self.site.raw(line + b"\r\nHost: localhost\r\n\r\n"))
                self.assertEqual(resp.status, 404, resp)
        self.assertFalse(self.site.exists("evaluated-page"), "a target that is no path built the root")
        self.assertFalse(self.site.exists("page.html"))
        self.assertNotIn("While handling", self.site.stderr_text())

    def test_an_absolute_url_is_taken_as_its_path(self):
        self.site.write("a.txt", "A")
        self.site.start()
        self.assertEqual(self.site.get("http://localhost/a.txt").body, b"A")
        self.assertEqual(self.site.get("HTTP://localhost:80/a.txt?x=1").body, b"A")
        for url in ["http://localhost/../secret.txt", "http://localhost//" + self.site.dir.lstrip("/")
                    + "/secret.txt", "http://localhost/%2e%2e/secret.txt"]:
            with self.subTest(url=url):
                resp = self.site.get(url)
                self.assertEqual(resp.status, 404, resp)
                self.assertNotIn(SECRET.encode(), resp.body)


if __name__ == "__main__":
    unittest.main()
