"""Clients that misbehave, many at once, beside clients that behave.

About a thousand connections are held open (sending nothing, or half a
request line, or a head without its end), while others send a request one
byte at a time, send garbage, a megabyte-long line or an endless head, or
close or reset the connection in the middle of a large file. Meanwhile
ordinary requests for static files, an up-to-date page and a page rebuilt
on every request must keep getting exactly the right answer. When every
client has gone, the server holds exactly the descriptors it held before,
and it still answers."""

import socket
import struct
import threading
import time
import unittest

from faults_support import (Response, SiteTestCase, conf_text, open_fds, raise_fd_limit,
                            wait_for, wait_listening)

BIG = bytes(range(256)) * (32 * 4096)          # 32 MiB
MEDIUM = bytes(reversed(range(256))) * 4096    # 1 MiB
SMALL = b"small static file\n"
HELD = 1000
SLOW = 50
SLOW_BYTE_PAUSE = 0.03        # the slow requests still end well within 30 s


def connect(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), timeout=60,
                                    source_address=(source, 0))


def reset_close(sock):
    """Close with a reset instead of an orderly end."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def read_all(sock):
    chunks = []
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def no_answer(sock):
    """Read until the server closes; return whatever it sent (a reset
    counts as nothing sent)."""
    try:
        return read_all(sock)
    except ConnectionResetError:
        return b""


def request_bytes(path):
    return b"GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path.encode()


# ---- abusive clients: each returns None when it saw what it should -------

def garbage_line(port):
    with connect(port) as s:
        s.sendall(bytes((i * 97 + 13) % 256 for i in range(3000) if (i * 97 + 13) % 256 != 10)
                  + b"\r\n")
        got = no_answer(s)
    return None if not got else "answered garbage: %r" % got[:80]


def tls_hello(port):
    with connect(port) as s:
        s.sendall(b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + bytes(range(32)) + b"\x00\x20")
        s.shutdown(socket.SHUT_WR)
        got = no_answer(s)
    return None if not got else "answered a TLS hello: %r" % got[:80]


def megabyte_line(port, prefix=b"GET /"):
    with connect(port) as s:
        try:
            s.sendall(prefix + b"a" * (1 << 20))
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass            # the server stopped reading at its limit and closed
        got = no_answer(s)
    return None if not got else "answered a 1 MB line: %r" % got[:80]


def megabyte_header(port):
    return megabyte_line(port, b"GET /small.txt HTTP/1.1\r\nX-Long: ")


def endless_head(port):
    with connect(port) as s:
        try:
            s.sendall(b"GET /small.txt HTTP/1.1\r\n")
            for i in range(200):    # 200 KiB of header lines of 1 KiB each
                s.sendall(b"X-%d: %s\r\n" % (i, b"h" * 1000))
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        got = no_answer(s)
    return None if not got else "answered an endless head: %r" % got[:80]


def close_at_once(port):
    connect(port).close()


def reset_at_once(port):
    reset_close(connect(port))


def close_mid_file(port, read=1 << 16, reset=False):
    s = connect(port)
    s.sendall(request_bytes("/big.bin"))
    got = b""
    while len(got) < read:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        got += chunk
    if read and not got.startswith(b"HTTP/1.1 200 OK\r\n"):
        s.close()
        return "big file began %r" % got[:80]
    if reset:
        reset_close(s)
    else:
        s.close()


def reset_mid_file(port):
    return close_mid_file(port, reset=True)


def close_before_reading(port):
    return close_mid_file(port, read=0)


def stall_then_close(port):
    s = connect(port)
    s.sendall(request_bytes("/big.bin"))
    time.sleep(0.5)         # the server fills the socket buffers and waits
    s.close()


# kind, client, how many times
ABUSE = [
    ("garbage line", garbage_line, 20),
    ("TLS hello", tls_hello, 20),
    ("1 MB request line", megabyte_line, 10),
    ("1 MB header line", megabyte_header, 10),
    ("head over 64 KiB", endless_head, 10),
    ("close at once", close_at_once, 30),
    ("reset at once", reset_at_once, 30),
    ("close in the middle of a large file", close_mid_file, 15),
    ("reset in the middle of a large file", reset_mid_file, 15),
    ("close before reading a large file", close_before_reading, 15),
    ("stall, then close, during a large file", stall_then_close, 5),
]


class BadClientsTest(SiteTestCase):

    def setUp(self):
        limit = raise_fd_limit(4096)
        # The test and the server each hold one descriptor per connection.
        self.held = min(HELD, limit - SLOW - 300)
        if self.held < 100:
            self.skipTest("descriptor limit %d is too low" % limit)
        super().setUp()
        self.site.write_conf(conf_text(self.site.port, server_backlog="64"))
        self.site.write("big.bin", BIG)
        self.site.write("medium.bin", MEDIUM)
        self.site.write("small.txt", SMALL)
        self.site.write("page.lisp", self.page("up to date"))
        self.site.write("fresh.lisp", self.page("fresh 0"))
        self.fresh = 0
        self.problems = []
        self.lock = threading.Lock()

    def problem(self, text):
        with self.lock:
            self.problems.append(text)

    # ---- ordinary requests -------------------------------------------------

    def good_requests(self):
        """One of each ordinary request; return how many were right."""
        site = self.site
        checks = [("/small.txt", SMALL), ("/medium.bin", MEDIUM),
                  ("/page.html", self.page_html("up to date").encode())]
        self.fresh += 1
        site.write("fresh.lisp", self.page("fresh %d" % self.fresh))
        site.set_mtime("fresh.lisp", int(time.time()) + 10)    # newer than any build
        checks.append(("/fresh.html", self.page_html("fresh %d" % self.fresh).encode()))
        right = 0
        for path, body in checks:
            try:
                resp = site.get(path)
            except OSError as e:
                self.problem("%s: %r" % (path, e))
                continue
            if resp.status != 200 or resp.body != body:
                self.problem("%s: %r" % (path, resp))
            else:
                right += 1
        return right

    # ---- the held and the slow connections -----------------------------------

    def hold(self):
        """The held connections, from eight loopback addresses: the server
        allows one client address 256 connections."""
        held = []
        for i in range(self.held):
            s = connect(self.site.port, "127.0.0.%d" % (2 + i % 8))
            if i % 5 == 1:
                s.sendall(b"GET /sma")
            elif i % 5 == 2:
                s.sendall(b"GET /small.txt HTTP/1.1\r\nHost: localhost\r\n")
            held.append(s)
        return held

    def slow_clients(self, figures):
        paths = ["/small.txt", "/page.html"]
        bodies = {"/small.txt": SMALL, "/page.html": self.page_html("up to date").encode()}
        socks = [(connect(self.site.port), paths[i % 2]) for i in range(SLOW)]
        longest = max(len(request_bytes(p)) for p in paths)
        for k in range(longest):
            for s, path in socks:
                data = request_bytes(path)
                if k < len(data):
                    s.sendall(data[k:k + 1])
            time.sleep(SLOW_BYTE_PAUSE)
        for s, path in socks:
            with s:
                resp = Response(read_all(s))
            if resp.status != 200 or resp.body != bodies[path]:
                self.problem("slow %s: %r" % (path, resp))
            else:
                figures["slow requests answered"] += 1

    def abusers(self, figures):
        rounds = max(n for _, _, n in ABUSE)
        for r in range(rounds):
            for kind, client, times in ABUSE:
                if r < times:
                    try:
                        trouble = client(self.site.port)
                    except OSError as e:
                        trouble = repr(e)
                    if trouble:
                        self.problem("%s: %s" % (kind, trouble))
                    figures["abusive connections"] += 1

    def test_bad_clients_beside_good_ones(self):
        self.site.start()
        wait_listening(self.site.port)
        pid = self.site.proc.pid
        # Warm up every road once (a build, a batch, files small and large).
        self.assertOk(self.site.get("/"))
        self.assertEqual(self.good_requests(), 4, self.problems)
        self.assertEqual(Response(self.site.raw(request_bytes("/big.bin"))).body, BIG)
        baseline = open_fds(pid)

        figures = {"held connections": self.held, "slow requests answered": 0,
                   "abusive connections": 0, "ordinary requests right": 0}
        held = self.hold()
        wait_for(lambda: open_fds(pid) >= baseline + self.held, 30)
        figures["descriptors while held"] = open_fds(pid)
        threads = [threading.Thread(target=self.slow_clients, args=(figures,)),
                   threading.Thread(target=self.abusers, args=(figures,))]
        for t in threads:
            t.start()
        rounds = 0
        while any(t.is_alive() for t in threads) or rounds < 20:
            figures["ordinary requests right"] += self.good_requests()
            rounds += 1
        for t in threads:
            t.join()
        self.assertEqual(self.site.proc.poll(), None, "the server has gone")
        for i, s in enumerate(held):
            reset_close(s) if i % 2 else s.close()

        settled = wait_for(lambda: open_fds(pid) == baseline, 30)
        figures["descriptors before"] = baseline
        figures["descriptors after"] = open_fds(pid)
        print("\nbad clients: " + ", ".join("%s %s" % kv for kv in figures.items()))
        self.assertEqual(self.problems, [])
        self.assertEqual(figures["ordinary requests right"], 4 * rounds)
        self.assertEqual(figures["slow requests answered"], SLOW)
        self.assertTrue(settled, "descriptors: %d before, %d after"
                        % (baseline, figures["descriptors after"]))
        self.assertEqual(self.good_requests(), 4, self.problems)
        self.assertEqual(Response(self.site.raw(request_bytes("/big.bin"))).body, BIG)


if __name__ == "__main__":
    unittest.main()
