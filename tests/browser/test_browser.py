"""The example site in a real browser: headless Chromium loads the root URL
from a running mivo, follows a link of the report page and renders the page.
Skipped, with a message, where Chromium is not installed."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "example")
MIVO = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "..", "build", "mivo"))
ARTIFACTS = os.environ.get("MIVO_TEST_ARTIFACTS", tempfile.gettempdir())


def find_chromium():
    for name in (os.environ.get("MIVO_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipIf(find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class ExampleSiteInABrowser(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="mivo-browser-")
        shutil.copytree(os.path.join(EXAMPLE, "site"), os.path.join(self.directory, "site"),
                        ignore=shutil.ignore_patterns("*.html", "deps.lisp"))
        self.port = free_port()
        with open(os.path.join(EXAMPLE, "conf.lisp")) as source:
            conf = source.read().replace("8080", str(self.port))
        with open(os.path.join(self.directory, "conf.lisp"), "w") as out:
            out.write(conf)
        self.server = subprocess.Popen([MIVO], cwd=self.directory, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in self.server.stdout:
            if "point your browser" in line:
                break
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                break
            except OSError:
                time.sleep(0.05)

    def tearDown(self):
        self.server.kill()
        self.server.wait()
        self.server.stdout.close()
        self.server.stderr.close()
        shutil.rmtree(self.directory)

    def chromium(self, *arguments):
        profile = tempfile.mkdtemp(prefix="mivo-chromium-")
        command = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--user-data-dir=" + profile, *arguments]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=120).stdout
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    def test_report_links_open_rendered_pages(self):
        base = "http://localhost:%d/" % self.port
        report = self.chromium("--dump-dom", base)
        self.assertIn("List of updated files", report)
        links = re.findall(r'<a target="_blank" href="([^"]+)">', report)
        self.assertIn("index.html", links)
        self.assertIn("notes/index.html", links)

        page = self.chromium("--dump-dom", base + "notes/index.html")
        self.assertIn("<h1>Notes</h1>", page)
        self.assertIn("Café notes", page)
        self.assertIn('href="../style.css"', page)

        screenshot = os.path.join(ARTIFACTS, "mivo-example-notes.png")
        self.chromium("--screenshot=" + screenshot, "--window-size=1024,768", base + "notes/index.html")
        self.assertTrue(os.path.exists(screenshot) and os.path.getsize(screenshot) > 1000,
                        "Chromium wrote no screenshot")
        print("screenshot:", screenshot)


if __name__ == "__main__":
    unittest.main()
