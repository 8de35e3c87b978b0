"""The nginx server block of the publishing chapter works as shown.

The block is taken from the built chapter as a reader would copy it; only
its listen port and root are changed, to a free loopback port and a copy of
this guide that mivo --build --out made, as the chapter says.  Debian's nginx then serves that copy, and
the pages come back as mivo built them.  Skipped where nginx is absent."""

import html
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import guide_support
from guide_support import mivo_harness


def find_nginx():
    for name in ("nginx", "/usr/sbin/nginx"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def write_nginx_conf(prefix, block):
    """Write PREFIX/nginx.conf: nginx in the foreground, with everything it
    writes below PREFIX, serving the server BLOCK; return its path."""
    path = os.path.join(prefix, "nginx.conf")
    with open(path, "w") as conf:
        conf.write("""daemon off;
pid %(prefix)s/nginx.pid;
error_log stderr;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path %(prefix)s/body;
    proxy_temp_path %(prefix)s/proxy;
    fastcgi_temp_path %(prefix)s/fastcgi;
    uwsgi_temp_path %(prefix)s/uwsgi;
    scgi_temp_path %(prefix)s/scgi;
%(block)s
}
""" % {"prefix": prefix, "block": block})
    return path


def run_nginx(test, prefix, block_for, ports=1):
    """Start nginx for TEST, stopped when it ends, with everything it writes
    below PREFIX, serving the server block that BLOCK_FOR gives for PORTS free
    ports; return the ports once nginx listens on them. nginx writes its pid
    file once its sockets are bound: until then a port that another process
    took in the meantime would seem to answer, so that is waited for, and
    such a port gives new ones (up to three tries). The test fails when
    nginx does not start."""
    pid_file = os.path.join(prefix, "nginx.pid")
    for attempt in range(3):
        chosen = [mivo_harness.free_port() for _ in range(ports)]
        path = write_nginx_conf(prefix, block_for(*chosen))
        if os.path.exists(pid_file):
            os.remove(pid_file)
        process = subprocess.Popen([find_nginx(), "-p", prefix, "-c", path], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while process.poll() is None and time.monotonic() < deadline:
            try:
                if os.path.exists(pid_file):
                    socket.create_connection(("127.0.0.1", chosen[0]), timeout=1).close()
                    test.addCleanup(stop_process, process)
                    return chosen
            except OSError:
                pass
            time.sleep(0.05)
        stop_process(process, keep_output=True)
        output = process.stdout.read().decode("utf-8", "replace")
        process.stdout.close()
        if "Address already in use" not in output or attempt == 2:
            test.fail("nginx did not start: %s" % output)


def stop_process(process, keep_output=False):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if not keep_output:
        process.stdout.close()


def published_copy(guide, destination):
    """The copy that the chapter makes, with mivo --build --out."""
    run = subprocess.run([mivo_harness.BINARY, "--build", "--out", destination], cwd=guide,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    assert run.returncode == 0, run
    return destination


@unittest.skipIf(find_nginx() is None, "nginx is not installed (Debian package nginx)")
class TheServerBlockOfTheGuide(unittest.TestCase):
    def setUp(self):
        self.guide = guide_support.ServedGuide()
        self.addCleanup(self.guide.close)
        self.directory = tempfile.mkdtemp(prefix="mivo-nginx-")
        # nginx's workers run as another user when it is started as root.
        os.chmod(self.directory, 0o755)
        self.addCleanup(shutil.rmtree, self.directory, True)

    def server_block(self):
        page = self.guide.read("publishing.html")
        found = re.search(r'<pre class="nginx"><code>(.*?)</code></pre>', page, re.DOTALL)
        self.assertIsNotNone(found, "the publishing chapter shows no server block")
        return html.unescape(found.group(1))

    def start_nginx(self, block_for):
        """nginx serving the server block BLOCK_FOR gives for a port; the port."""
        prefix = os.path.join(self.directory, "nginx")
        os.makedirs(os.path.join(prefix, "logs"))
        return run_nginx(self, prefix, block_for)[0]

    def test_nginx_serves_the_published_guide_with_the_block_shown(self):
        block = self.server_block()
        self.assertIn("listen 80;", block)
        self.assertIn("root /srv/www/site;", block)
        copy = published_copy(self.guide.guide, os.path.join(self.directory, "site"))
        self.assertFalse(os.path.exists(os.path.join(copy, "index.lisp")))
        self.assertTrue(os.path.exists(os.path.join(copy, ".published-by-mivo")))
        # A source copied by mistake must stay private.
        shutil.copy(os.path.join(self.guide.site, "index.lisp"), copy)
        block = block.replace("root /srv/www/site;", "root %s;" % copy)
        port = self.start_nginx(lambda port: block.replace("listen 80;", "listen 127.0.0.1:%d;" % port))

        def get(path):
            return mivo_harness.Response(mivo_harness.exchange(
                port, ("GET %s HTTP/1.1\r\nHost: www.example.org\r\nConnection: close\r\n\r\n" % path).encode()))

        for page in self.guide.built_pages():
            with self.subTest(page=page):
                response = get("/" + page)
                self.assertEqual(response.status, 200, response)
                self.assertEqual(response.header("Content-Type"), "text/html; charset=utf-8")
                self.assertEqual(response.text, self.guide.read(page))
        root = get("/")
        self.assertEqual(root.status, 200)
        self.assertEqual(root.text, self.guide.read("index.html"))
        self.assertEqual(get("/style.css").status, 200)
        self.assertEqual(get("/index.lisp").status, 404)
        self.assertEqual(get("/.published-by-mivo").status, 404)
        self.assertEqual(get("/no-such-page.html").status, 404)


if __name__ == "__main__":
    unittest.main()
