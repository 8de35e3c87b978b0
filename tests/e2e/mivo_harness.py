"""Helpers for end-to-end tests: a temporary site, the real mivo binary
started on it, and raw HTTP over loopback.

A site lives in a fresh temporary directory:

    SITE/start/conf.lisp   the start-up directory (conf.lisp stays outside the root)
    SITE/root/             the document root
    SITE/secret.txt        a file beside the root that must never be served

The binary comes from the environment variable MIVO_BINARY.
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "example")


# What serving or building the example writes, which a checkout that served
# it holds: pages, the dependency file, the feed, the sitemap, resized photos.
EXAMPLE_GENERATED = ("*.html", "deps.lisp", "feed.xml", "sitemap.xml", "*-[0-9]*w.jpg")


def copy_example(destination):
    """Copy the example to DESTINATION, without what serving it generates."""
    shutil.copytree(EXAMPLE, destination, symlinks=True,
                    ignore=shutil.ignore_patterns(*EXAMPLE_GENERATED))


def example_conf(port, live_reload=True):
    """The example's conf.lisp, listening on 127.0.0.1 at PORT, live reload
    left out unless LIVE_RELOAD."""
    with open(os.path.join(EXAMPLE, "conf.lisp"), encoding="utf-8") as f:
        text = f.read()
    changes = [('(defparameter *server-address* "localhost")', '(defparameter *server-address* "127.0.0.1")'),
               ("(defparameter *server-port* 8080)", "(defparameter *server-port* %d)" % port)]
    if not live_reload:
        changes.append(("(defparameter *live-reload* t)", ""))
    for old, new in changes:
        if old not in text:
            raise AssertionError("the example's conf.lisp no longer holds %s" % old)
        text = text.replace(old, new)
    return text

BINARY = os.environ.get("MIVO_BINARY", "")

# How long to wait for the server to come up or to go away, and for a reply.
# These are safety nets against a hung process, never assertions about speed.
START_WAIT = 30.0
EXIT_WAIT = 15.0
REPLY_WAIT = 30.0

BANNER_LAST = b";;; Minimize this window and point your browser to "

# A point in the past from which tests set file times, so that nothing the
# server writes "now" can be mistaken for an older file.
BASE_TIME = int(time.time()) - 100000

SECRET = "TOP-SECRET-BESIDE-THE-ROOT"

# The Content-Type of text that mivo writes: generated pages, reports, 404 and
# 500 bodies. Static files have the bare media type.
PAGE_TYPE = "text/html; charset=utf-8"
REPORT_TYPE = "text/plain; charset=utf-8"

CONF_VARIABLES = (
    ("*document-root*", '"../root/"'),
    ("*server-address*", "#(127 0 0 1)"),
    ("*server-port*", None),           # filled with the chosen port
    ("*server-backlog*", "16"),
    ("*lisp-dep-file*", '"deps"'),
    ("*exclude-file-name*", '"exclude"'),
)


# How long a run to the end (--build, --init) may take: a safety net against a
# hung process, not a measure of speed.
RUN_WAIT = 300.0


def run_to_end(args, cwd, stdin=subprocess.DEVNULL, timeout=RUN_WAIT):
    """Run the binary with ARGS in CWD to its end; return (status, stdout,
    stderr), the two as text."""
    if not BINARY:
        raise unittest.SkipTest("MIVO_BINARY is not set")
    done = subprocess.run([BINARY] + list(args), cwd=cwd, stdin=stdin, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def file_tree(directory):
    """Every file below DIRECTORY, by its path relative to it, with its bytes."""
    found = {}
    for parent, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, directory)] = f.read()
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def conf_text(port, package=True, **overrides):
    """The text of a conf.lisp. Keyword names are the variables without
    asterisks, with '_' for '-' (document_root='"x/"'); the value None leaves
    that variable out."""
    lines = ['(in-package "MIVO")'] if package else []
    for name, value in CONF_VARIABLES:
        key = name.strip("*").replace("-", "_")
        if key in overrides:
            value = overrides[key]
        elif value is None:
            value = str(port)
        if value is not None:
            lines.append("(defparameter %s %s)" % (name, value))
    return "\n".join(lines) + "\n"


class Response:
    def __init__(self, raw):
        self.raw = raw
        head, sep, body = raw.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("no end of header block in %r" % raw[:300])
        lines = head.split(b"\r\n")
        self.status_line = lines[0].decode("latin-1")
        parts = self.status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
        self.headers = []
        for line in lines[1:]:
            name, colon, value = line.decode("latin-1").partition(": ")
            if not colon:
                raise AssertionError("malformed header line %r" % line)
            self.headers.append((name, value))
        self.body = body

    @property
    def header_names(self):
        return [n for n, _ in self.headers]

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    @property
    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return "<Response %r %r body=%r>" % (self.status_line, self.headers, self.body[:400])


def read_all(sock):
    """Everything that comes on SOCK until the server closes the connection."""
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def exchange(port, data, shut_write=False):
    """Send raw bytes on a new connection and return everything that comes
    back until the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=REPLY_WAIT) as s:
        if data:
            s.sendall(data)
        if shut_write:
            s.shutdown(socket.SHUT_WR)
        return read_all(s)


class Site:
    """A temporary site: start-up directory, document root, and a server
    process started on it."""

    def __init__(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="mivo-e2e-"))
        self.start_dir = os.path.join(self.dir, "start")
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.start_dir)
        os.mkdir(self.root)
        self.write_abs(os.path.join(self.dir, "secret.txt"), SECRET)
        self.port = free_port()
        self.proc = None
        self._out = self._err = None
        self.write_conf()

    # ---- files -------------------------------------------------------

    @property
    def root_ns(self):
        """The document root as the server names it: absolute, with a
        trailing slash."""
        return self.root + "/"

    def path(self, rel):
        return os.path.join(self.root, rel)

    def write_abs(self, path, data, mtime=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(path, "wb") as f:
            f.write(data)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def write(self, rel, data, mtime=None):
        return self.write_abs(self.path(rel), data, mtime)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.exists(self.path(rel))

    def mtime(self, rel):
        return int(os.stat(self.path(rel)).st_mtime)

    def set_mtime(self, rel, mtime, fraction_ns=0):
        """Date REL MTIME seconds and FRACTION_NS nanoseconds after the epoch."""
        date_ns = int(mtime * 10**9) + fraction_ns
        os.utime(self.path(rel), ns=(date_ns, date_ns))

    def use_example(self, live_reload=True):
        """Make this site a copy of the example, conf.lisp, layouts and all,
        in its directory: the copy becomes the start-up directory and its
        site/ the document root."""
        copy = os.path.join(self.dir, "example")
        copy_example(copy)
        self.start_dir = copy
        self.root = os.path.join(copy, "site")
        self.write_conf(example_conf(self.port, live_reload))

    def write_conf(self, text=None, **overrides):
        if text is None:
            text = conf_text(self.port, **overrides)
        self.write_abs(os.path.join(self.start_dir, "conf.lisp"), text)

    def deps_text(self, name="deps.lisp"):
        return self.read(name).decode("utf-8")

    # ---- process -----------------------------------------------------

    def launch(self, *args, cwd=None):
        """Start the binary without waiting for anything."""
        if not BINARY:
            raise unittest.SkipTest("MIVO_BINARY is not set")
        self.stop()
        self._out = open(os.path.join(self.dir, "stdout.log"), "wb")
        self._err = open(os.path.join(self.dir, "stderr.log"), "wb")
        self.proc = subprocess.Popen(
            [BINARY] + list(args), cwd=cwd or self.start_dir,
            stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err)
        return self.proc

    def start(self, *args, cwd=None):
        """Start the server and wait until its banner is complete."""
        self.launch(*args, cwd=cwd)
        deadline = time.monotonic() + START_WAIT
        while time.monotonic() < deadline:
            out = self.stdout()
            if BANNER_LAST in out and out.endswith(b"\n"):
                return out.decode("utf-8")
            if self.proc.poll() is not None:
                if self._moved_to_another_port():
                    self.launch(*args, cwd=cwd)
                    continue
                raise AssertionError("mivo exited with %s before serving\nstdout: %s\nstderr: %s"
                                     % (self.proc.returncode, out, self.stderr()))
            time.sleep(0.02)
        raise AssertionError("no banner from mivo: %r" % self.stdout())

    def _moved_to_another_port(self):
        # Another test may take the free port between free_port() and mivo's
        # bind: then conf.lisp names a new one, where it named the chosen port.
        if b"Address already in use" not in self.stderr():
            return False
        conf = os.path.join(self.start_dir, "conf.lisp")
        with open(conf, encoding="utf-8") as f:
            text = f.read()
        setting = "(defparameter *server-port* %d)" % self.port
        if setting not in text:
            return False
        self.port = free_port()
        self.write_abs(conf, text.replace(setting, "(defparameter *server-port* %d)" % self.port))
        return True

    def wait_exit(self, timeout=EXIT_WAIT):
        """Wait for the process to end by itself; return its status."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("mivo did not exit\nstdout: %s\nstderr: %s"
                                 % (self.stdout(), self.stderr()))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (self._out, self._err):
            if f is not None:
                f.close()
        self._out = self._err = None

    def restart(self, *args):
        self.stop()
        self.clear_logs()
        return self.start(*args)

    def clear_logs(self):
        for name in ("stdout.log", "stderr.log"):
            p = os.path.join(self.dir, name)
            if os.path.exists(p):
                os.remove(p)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def _log(self, name):
        p = os.path.join(self.dir, name)
        if not os.path.exists(p):
            return b""
        with open(p, "rb") as f:
            return f.read()

    def stdout(self):
        return self._log("stdout.log")

    def stderr(self):
        return self._log("stderr.log")

    def stderr_text(self):
        return self.stderr().decode("utf-8", "replace")

    def wait_stderr(self, needle, timeout=REPLY_WAIT):
        """Wait until standard error holds NEEDLE (a str); return the text."""
        deadline = time.monotonic() + timeout
        while True:
            text = self.stderr_text()
            if needle in text or time.monotonic() > deadline:
                return text
            time.sleep(0.02)

    # ---- HTTP --------------------------------------------------------

    def raw(self, data, shut_write=False):
        return exchange(self.port, data, shut_write)

    def request(self, path, method="GET", body=b"", line_end=b"\r\n", headers=()):
        """One request; PATH is sent as given (already percent-encoded)."""
        if isinstance(path, str):
            path = path.encode("utf-8")
        lines = [method.encode() + b" " + path + b" HTTP/1.1", b"Host: localhost"]
        lines += [h.encode() for h in headers]
        if body:
            lines.append(b"Content-Length: %d" % len(body))
        data = line_end.join(lines) + line_end + line_end + body
        return Response(self.raw(data))

    def get(self, path, **kw):
        return self.request(path, "GET", **kw)

    def head(self, path, **kw):
        return self.request(path, "HEAD", **kw)


class SiteTestCase(unittest.TestCase):
    """Each test gets a fresh site; the server is started by the test (after
    it has laid out its files) with self.site.start()."""

    def setUp(self):
        self.site = Site()
        self.addCleanup(self.site.cleanup)

    # A page source whose generated page is (html (head (title TITLE)) (body (p TEXT))).
    @staticmethod
    def page(text, title="t", before=""):
        return '%s(echo (html (head (title "%s")) (body (p "%s"))))\n' % (before, title, text)

    @staticmethod
    def page_html(text, title="t"):
        return "<!DOCTYPE html>\n<html><head><title>%s</title></head><body><p>%s</p></body></html>" % (title, text)

    # A page source that also leaves a file "evaluated-NAME" in its directory
    # when it is evaluated, to tell an evaluation from a served file.
    @classmethod
    def marking_page(cls, text, name):
        mark = ('(with-open-file (s "evaluated-%s" :direction :output :if-exists :append '
                ':if-does-not-exist :create) (write-string "x" s))\n' % name)
        return cls.page(text, before=mark)

    def assertOk(self, resp, body=None, content_type=PAGE_TYPE):
        self.assertEqual(resp.status_line, "HTTP/1.1 200 OK", resp)
        self.assertEqual(resp.header("Content-Type"), content_type, resp)
        if body is not None:
            if isinstance(body, str):
                body = body.encode("utf-8")
            self.assertEqual(resp.body, body)
        if resp.body:
            # The length is counted in bytes, whatever the text holds.
            self.assertEqual(resp.header("Content-Length"), str(len(resp.body)), resp)

    def assertNotFound(self, resp, path=None):
        self.assertEqual(resp.status_line, "HTTP/1.1 404 Not Found", resp)
        if path is not None:
            self.assertEqual(resp.body, ("Mivo cannot find resource `%s'." % path).encode("utf-8"))

    def assertServerError(self, resp):
        self.assertEqual(resp.status_line, "HTTP/1.1 500 Lisp to HTML compile error", resp)
        self.assertEqual(resp.header("Content-Type"), REPORT_TYPE, resp)
