"""What the tests of the installed mivo share: the build and source trees
they come from, a run of a program with both trees out of its sight, and a
started server on a loopback port.

The build tree is MIVO_BUILD_DIR, the source tree MIVO_SOURCE_DIR."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import mivo_harness  # noqa: E402  (ports, HTTP over loopback)

BUILD = os.environ.get("MIVO_BUILD_DIR", "")
SOURCE = os.environ.get("MIVO_SOURCE_DIR", "")
RUN_WAIT = 300.0

# Runs "$@" in a mount namespace of its own where the source and build trees
# are empty directories: nothing there can be read.
HIDING_SCRIPT = 'for tree in "$1" "$2"; do [ ! -d "$tree" ] || mount -t tmpfs none "$tree" || exit 97; done; ' \
                'shift 2; exec "$@"'


def trees_can_be_hidden():
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--mount", "sh", "-c", HIDING_SCRIPT, "sh", SOURCE, BUILD, "true"],
                           stdin=subprocess.DEVNULL, capture_output=True)
    return probe.returncode == 0


def needs_trees(test_case):
    if not (BUILD and SOURCE):
        raise unittest.SkipTest("MIVO_BUILD_DIR and MIVO_SOURCE_DIR are not set")


def without_trees(command):
    """COMMAND run where the source and build trees are hidden, when this
    machine lets the test do that (as root, with unshare); else as it is."""
    if trees_can_be_hidden.cached is None:
        trees_can_be_hidden.cached = trees_can_be_hidden()
    if not trees_can_be_hidden.cached:
        return list(command)
    return ["unshare", "--mount", "sh", "-c", HIDING_SCRIPT, "sh", SOURCE, BUILD] + list(command)


trees_can_be_hidden.cached = None


def run(command, cwd, env=None):
    """COMMAND run to its end in CWD without the trees: (status, stdout, stderr)."""
    done = subprocess.run(without_trees(command), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=RUN_WAIT)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def set_port(site, port):
    """Makes the conf.lisp of the site in SITE listen on PORT of 127.0.0.1."""
    conf = os.path.join(site, "conf.lisp")
    with open(conf, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("(defparameter *server-port* 8080)", "(defparameter *server-port* %d)" % port)
    assert "*server-port* %d" % port in text, text
    with open(conf, "w", encoding="utf-8") as f:
        f.write(text)


class Server:
    """BINARY serving the site in SITE on PORT, without the trees."""

    def __init__(self, binary, site, port):
        self.port = port
        self.log_path = os.path.join(tempfile.mkdtemp(prefix="mivo-install-log-"), "mivo.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(without_trees([binary]), cwd=site, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + mivo_harness.START_WAIT
        while mivo_harness.BANNER_LAST not in self.output().encode():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("mivo did not start:\n" + self.output())
            time.sleep(0.02)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def get(self, path):
        return mivo_harness.Response(mivo_harness.exchange(
            self.port, ("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path).encode()))

    def stop(self):
        """SIGTERM; the exit status and what the server printed."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(mivo_harness.EXIT_WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        output = self.output()
        shutil.rmtree(os.path.dirname(self.log_path), True)
        return self.process.returncode, output


def check_site_cycle(test, binary, directory):
    """--version, --init, --build and a server, with BINARY in DIRECTORY."""
    status, out, err = run([binary, "--version"], directory)
    test.assertEqual((status, err), (0, ""))
    test.assertRegex(out, r"\Amivo \S+\nbuilt with ECL \S+ and cmark-gfm \S+\n\Z")

    status, out, err = run([binary, "--init", "site"], directory)
    test.assertEqual((status, err), (0, ""), out)
    site = os.path.join(directory, "site")
    test.assertTrue(os.path.exists(os.path.join(site, "conf.lisp")))

    status, out, err = run([binary, "--build", "--out", "public"], site)
    test.assertEqual(status, 0, out + err)
    home = os.path.join(site, "public", "index.html")
    test.assertTrue(os.path.exists(home), out + err)

    port = mivo_harness.free_port()
    set_port(site, port)
    server = Server(binary, site, port)
    try:
        page = server.get("/index.html")
        test.assertEqual(page.status, 200, page)
        with open(home, encoding="utf-8") as f:
            title = re.search(r"<title>.*?</title>", f.read()).group(0)
        test.assertIn(title, page.text)  # the server may add its live-reload script
        test.assertEqual(server.get("/no-such-page.html").status, 404)
    finally:
        status, output = server.stop()
        test.assertEqual(status, 0, output)
