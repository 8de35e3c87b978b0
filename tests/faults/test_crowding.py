"""Clients that open connection after connection and never finish a head,
against a server started under a limit of 256 descriptors: the server keeps
enough descriptors for its own work, so a static file, a page build with its
dependency file and a directory build are still answered at once while idle
clients hold every other slot."""

import resource
import socket
import time
import unittest

from faults_support import (Response, SiteTestCase, conf_text, open_fds,
                            parse_dependency_file, raise_fd_limit, read_all, wait_for)

SERVER_FD_LIMIT = 256
IDLE = 600            # far more than the server can hold under its limit
PROBE_WAIT = 10.0     # an answer comes at once; a head timeout is 30 s


def idle_connection(port, source):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    s.sendall(b"GET /never-finished HTTP/1.1\r\nHost: x\r\n")
    return s


class CrowdingTest(SiteTestCase):

    def setUp(self):
        if raise_fd_limit(IDLE + 200) < IDLE + 200:
            self.skipTest("the test itself needs %d descriptors" % (IDLE + 200))
        super().setUp()
        self.site.write("small.txt", b"small\n")
        self.site.write("menu.lisp", '(echo (p "menu"))\n')
        self.site.write("page.lisp", '(echo (html (body (inc "menu.lisp") (p "page"))))\n')

    def start_limited(self):
        """Start the server with a soft limit of SERVER_FD_LIMIT descriptors;
        this process keeps its own limit."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (SERVER_FD_LIMIT, hard))
        try:
            self.site.start()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def probe(self, path):
        with socket.create_connection(("127.0.0.1", self.site.port), timeout=PROBE_WAIT) as s:
            s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode())
            return Response(read_all(s))

    def test_idle_clients_cannot_take_the_descriptors_of_builds(self):
        self.start_limited()
        pid = self.site.proc.pid
        # From several addresses, so that no client meets its own cap first.
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for i in range(IDLE):
            idle.append(idle_connection(self.site.port, "127.0.0.%d" % (2 + i % 6)))
        wait_for(lambda: open_fds(pid) >= SERVER_FD_LIMIT - 64, 10)
        held = open_fds(pid)
        self.assertLess(held, SERVER_FD_LIMIT - 16, "no descriptors left in reserve")

        small = self.probe("/small.txt")
        self.assertEqual((small.status, small.body), (200, b"small\n"), small)
        page = self.probe("/page.html")
        self.assertEqual(page.status, 200, page)
        self.assertIn(b"<p>menu</p><p>page</p>", page.body)
        deps = parse_dependency_file(self.site.deps_text())
        self.assertEqual([path.rsplit("/", 1)[-1] for path in deps[self.site.path("page.lisp")]],
                         ["menu.lisp"])
        self.assertEqual(self.probe("/").status, 200)
        self.assertNotIn("Too many open files", self.site.stderr_text())
        print("\ncrowding: %d descriptors held by the server under a limit of %d"
              % (held, SERVER_FD_LIMIT))

    def test_parked_waits_make_room_for_new_clients(self):
        # Live-reload waits in every slot: each new client pushes out the
        # oldest, which gets its answer early (the browser simply asks again).
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *live-reload* t)\n")
        self.start_limited()
        waits = []
        self.addCleanup(lambda: [s.close() for s in waits])
        for i in range(300):     # more than the server's slots under its limit
            s = socket.create_connection(("127.0.0.1", self.site.port), timeout=PROBE_WAIT,
                                         source_address=("127.0.0.%d" % (2 + i % 6), 0))
            s.sendall(b"GET /.mivo/wait?since=1&asset=%2Fnone.css HTTP/1.1\r\nHost: x\r\n\r\n")
            waits.append(s)
        small = self.probe("/small.txt")
        self.assertEqual((small.status, small.body), (200, b"small\n"), small)
        oldest = Response(read_all(waits[0]))
        self.assertEqual(oldest.status, 200, oldest)
        self.assertIn(b'"assets":[{"url":"/none.css","date":0}]', oldest.body)


class PerClientCapTest(SiteTestCase):
    """*max-connections-per-client* in conf.lisp caps one address."""

    def test_a_client_over_its_cap_loses_its_oldest_idle_connection(self):
        self.site.write("small.txt", b"small\n")
        self.site.write_conf(conf_text(self.site.port) + "(defparameter *max-connections-per-client* 2)\n")
        self.site.start()
        first = idle_connection(self.site.port, "127.0.0.1")
        time.sleep(0.1)
        second = idle_connection(self.site.port, "127.0.0.1")
        other = idle_connection(self.site.port, "127.0.0.2")
        time.sleep(0.1)
        with first, second, other:
            self.assertEqual(self.site.get("/small.txt").body, b"small\n")
            first.settimeout(5)
            self.assertEqual(first.recv(100), b"", "the oldest idle connection stays open")
            for s in (second, other):
                s.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    s.recv(100)
        text = self.site.wait_stderr("to make room")
        self.assertIn("2 connections from 127.0.0.1 are open", text)


if __name__ == "__main__":
    unittest.main()
