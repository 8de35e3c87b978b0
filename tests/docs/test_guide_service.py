"""The publishing chapter's systemd units and its nginx block with TLS work
as shown.

The units are taken from the built chapter as a reader would copy them,
with ExecStart and WorkingDirectory pointed at this build's mivo and a
site, and must pass systemd-analyze verify without a word.  The TLS block
gets a self-signed certificate made by openssl, its ports moved to free
loopback ones and its proxy_pass to the port of a mivo serving this guide;
it must pass nginx -t, and nginx must then answer over HTTPS with what
mivo answers.  Each part is skipped where its program is absent."""

import html
import os
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

import guide_support
from guide_support import mivo_harness
from test_guide_nginx import find_nginx, run_nginx

def shown_blocks(page, css_class):
    return [html.unescape(block) for block in
            re.findall(r'<pre class="%s"><code>(.*?)</code></pre>' % css_class, page, re.DOTALL)]


class GuideCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guide = guide_support.ServedGuide()
        cls.page = cls.guide.read("publishing.html")

    @classmethod
    def tearDownClass(cls):
        cls.guide.close()

    def setUp(self):
        self.directory = os.path.realpath(tempfile.mkdtemp(prefix="mivo-service-"))
        os.chmod(self.directory, 0o755)  # nginx's workers run as another user when started as root
        self.addCleanup(shutil.rmtree, self.directory, True)

    def dist_file(self, name):
        with open(os.path.join(guide_support.REPOSITORY, "dist", name), encoding="utf-8") as f:
            return f.read()


@unittest.skipIf(shutil.which("systemd-analyze") is None, "systemd-analyze is not installed")
class TheSystemdUnitsOfTheGuide(GuideCase):

    def units(self):
        blocks = shown_blocks(self.page, "systemd")
        self.assertEqual(len(blocks), 2, "the chapter shows a system unit and a user unit")
        return dict(zip(("system", "user"), blocks))

    def verify(self, kind, text):
        """What systemd-analyze verify says of the unit TEXT, run for this
        machine's mivo and a site in the temporary directory."""
        site = os.path.join(self.directory, "site")
        os.makedirs(site, exist_ok=True)
        text = re.sub(r"(?m)^ExecStart=/usr/bin/mivo", "ExecStart=" + os.path.abspath(mivo_harness.BINARY), text)
        text = re.sub(r"(?m)^WorkingDirectory=.*$", "WorkingDirectory=" + site, text)
        units = os.path.join(self.directory, kind)
        os.makedirs(units, exist_ok=True)
        path = os.path.join(units, "mivo.service")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        # Documentation=man:mivo(1) is looked up with man: the page of this tree.
        manuals = os.path.join(self.directory, "man")
        os.makedirs(os.path.join(manuals, "man1"), exist_ok=True)
        shutil.copy(os.path.join(guide_support.REPOSITORY, "man", "mivo.1"), os.path.join(manuals, "man1"))
        runtime = os.path.join(self.directory, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, MANPATH=manuals, XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR", runtime))
        command = ["systemd-analyze"] + (["--user"] if kind == "user" else []) + ["verify", path]
        done = subprocess.run(command, env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        said = (done.stdout + done.stderr).decode("utf-8", "replace")
        if "Failed to initialize manager" in said:
            self.skipTest("systemd-analyze cannot run here: " + said.strip())
        return done.returncode, said

    def test_the_units_shown_are_the_installed_examples(self):
        for kind, text in self.units().items():
            with self.subTest(kind=kind):
                self.assertEqual(text, self.dist_file("systemd/%s/mivo.service" % kind))

    def test_the_units_restart_on_failure_in_the_site_directory(self):
        for kind, text in self.units().items():
            with self.subTest(kind=kind):
                self.assertRegex(text, r"(?m)^Restart=on-failure$")
                self.assertRegex(text, r"(?m)^WorkingDirectory=\S+$")
                self.assertRegex(text, r"(?m)^ExecStart=/usr/bin/mivo$")
                self.assertRegex(text, r"(?m)^WantedBy=%s$"
                                 % ("multi-user.target" if kind == "system" else "default.target"))

    def test_the_units_pass_systemd_analyze_verify(self):
        for kind, text in self.units().items():
            with self.subTest(kind=kind):
                self.assertEqual(self.verify(kind, text), (0, ""))

    def test_verify_finds_what_is_wrong_with_a_unit(self):
        # The check above says something: a broken unit does not pass it.
        system = self.units()["system"]
        broken = [
            system.replace("Restart=on-failure", "Restart=sometimes"),
            system.replace("ExecStart=/usr/bin/mivo", "ExecStart=/usr/bin/no-such-mivo"),
            system.replace("[Service]", "[Servise]"),
            system.replace("Type=simple", "Type=simpel"),
        ]
        for text in broken:
            with self.subTest(text=text):
                self.assertNotEqual(self.verify("system", text), (0, ""))


def without_script(body):
    return re.sub(rb"<script[^>]*></script>", b"", body, count=1)


def https_get(port, path, certificate):
    context = ssl.create_default_context(cafile=certificate)
    with socket.create_connection(("127.0.0.1", port), timeout=mivo_harness.REPLY_WAIT) as plain:
        with context.wrap_socket(plain, server_hostname="www.example.org") as tls:
            tls.sendall(("GET %s HTTP/1.1\r\nHost: www.example.org\r\nConnection: close\r\n\r\n" % path).encode())
            return mivo_harness.Response(mivo_harness.read_all(tls))


@unittest.skipIf(find_nginx() is None or shutil.which("openssl") is None,
                 "nginx or openssl is not installed (Debian packages nginx, openssl)")
class TheTlsBlockOfTheGuide(GuideCase):

    def block(self):
        blocks = shown_blocks(self.page, "nginx-tls")
        self.assertEqual(len(blocks), 1, "the chapter shows one block with TLS")
        return blocks[0]

    def certificate(self):
        key = os.path.join(self.directory, "site.key")
        certificate = os.path.join(self.directory, "site.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=www.example.org", "-addext", "subjectAltName=DNS:www.example.org",
                        "-keyout", key, "-out", certificate],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        os.chmod(key, 0o644)
        return certificate, key

    def block_for(self, certificate, key):
        """The block of the guide, made to listen on two ports given to the
        function it returns, with CERTIFICATE and KEY, before the guide's mivo."""
        block = self.block()
        def made(https_port, http_port):
            text = block
            for shown, used in (("listen 443 ssl http2;", "listen 127.0.0.1:%d ssl http2;" % https_port),
                                ("listen 80;", "listen 127.0.0.1:%d;" % http_port),
                                ("/etc/ssl/certs/www.example.org.pem", certificate),
                                ("/etc/ssl/private/www.example.org.key", key),
                                ("proxy_pass http://127.0.0.1:8080;", "proxy_pass http://127.0.0.1:%d;" % self.guide.port)):
                self.assertIn(shown, text)
                text = text.replace(shown, used)
            return text
        return made

    def test_the_block_shown_is_the_installed_example(self):
        self.assertEqual(self.block(), self.dist_file("nginx/mivo-tls.conf"))

    def test_nginx_accepts_the_block_and_proxies_to_mivo_over_https(self):
        certificate, key = self.certificate()
        prefix = os.path.join(self.directory, "nginx")
        os.makedirs(prefix)
        https_port, http_port = run_nginx(self, prefix, self.block_for(certificate, key), ports=2)
        checked = subprocess.run([find_nginx(), "-t", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")],
                                 capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr.decode())

        for page in ("index.html", "publishing.html", "style.css"):
            with self.subTest(page=page):
                through = https_get(https_port, "/" + page, certificate)
                direct = self.guide.get("/" + page)
                self.assertEqual(through.status, 200, through)
                # Each answer's live-reload script carries the moment it was sent.
                self.assertEqual(without_script(through.body), without_script(direct.body))
                self.assertEqual(without_script(through.body), self.guide.read(page).encode())
                self.assertEqual(through.header("Content-Type"), direct.header("Content-Type"))
        self.assertEqual(https_get(https_port, "/index.lisp", certificate).status, 404)
        plain = mivo_harness.Response(mivo_harness.exchange(
            http_port, b"GET /index.html HTTP/1.1\r\nHost: www.example.org\r\nConnection: close\r\n\r\n"))
        self.assertEqual(plain.status, 301)
        self.assertEqual(plain.header("Location"), "https://www.example.org/index.html")


if __name__ == "__main__":
    unittest.main()
