"""The example site in a real browser: headless Chromium loads the root URL
from a running mivo, follows a link of the report page and renders the page,
plays the example video from a moment it seeks to and gets the clip's own
bytes for a range of it, and revalidates an image on a reload. Skipped, with a message, where Chromium is not installed."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import cdp  # noqa: E402
from mivo_harness import copy_example, example_conf  # noqa: E402

MIVO = os.environ.get("MIVO_BINARY", os.path.join(HERE, "..", "..", "build", "mivo"))
ARTIFACTS = os.environ.get("MIVO_TEST_ARTIFACTS", tempfile.gettempdir())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipIf(cdp.find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class ExampleSiteInABrowser(unittest.TestCase):
    def setUp(self):
        self.directory = os.path.join(tempfile.mkdtemp(prefix="mivo-browser-"), "example")
        copy_example(self.directory)
        self.port = free_port()
        with open(os.path.join(self.directory, "conf.lisp"), "w") as out:
            out.write(example_conf(self.port))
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
        shutil.rmtree(os.path.dirname(self.directory))

    def chromium(self, *arguments):
        return cdp.run_headless(*arguments)

    def test_report_links_open_rendered_pages(self):
        base = "http://127.0.0.1:%d/" % self.port
        report = self.chromium("--dump-dom", base)
        self.assertIn("List of updated files", report)
        links = re.findall(r'<a target="_blank" href="([^"]+)">', report)
        self.assertIn("index.html", links)
        self.assertIn("notes/index.html", links)

        page = self.chromium("--dump-dom", base + "notes/index.html")
        self.assertIn("<h1>Notes</h1>", page)
        self.assertIn("Café notes", page)
        self.assertIn('href="../style.css"', page)

        # The blog: its index lists the newest Markdown posts, two to a page;
        # a post has the title of its front matter, and headings with ids.
        self.assertIn("blog/index.html", links)
        blog = self.chromium("--dump-dom", base + "blog/index.html")
        posts = re.findall(r'<li><a href="([a-z-]+\.html)">', blog)
        self.assertEqual(posts, ["sunset.html", "listing-pages.html"], blog)
        self.assertIn('<a href="page/2.html">Older posts</a>', blog)
        post = self.chromium("--dump-dom", base + "blog/" + posts[1])
        self.assertIn("<h1>Listing pages</h1>", post)
        self.assertRegex(post, r'<h2 id="[a-z-]+">')

        screenshot = os.path.join(ARTIFACTS, "mivo-example-notes.png")
        self.chromium("--screenshot=" + screenshot, "--window-size=1024,768", base + "notes/index.html")
        self.assertTrue(os.path.exists(screenshot) and os.path.getsize(screenshot) > 1000,
                        "Chromium wrote no screenshot")
        print("screenshot:", screenshot)

    def test_video_plays_from_the_moment_it_seeks_to(self):
        # The page seeks to ?at= once the clip's metadata is in, plays, and
        # shows the position; a browser can seek only where ranges are answered.
        page = self.chromium("--virtual-time-budget=1500", "--dump-dom",
                             "http://127.0.0.1:%d/media.html?at=4" % self.port)
        position = re.search(r'<output id="position">([0-9.]+)</output>', page)
        state = re.search(r'<output id="state">([a-z]+)</output>', page)
        self.assertTrue(position and state, page)
        self.assertGreaterEqual(float(position.group(1)), 4.0, page)
        self.assertLessEqual(float(position.group(1)), 6.0, page)   # the clip is 6 s long
        self.assertIn(state.group(1), ("playing", "ended"))

        # The browser has the whole clip after its first request (bytes=0-),
        # so a seek shows nothing of the bytes of a later range: ask for one
        # from the middle to the end, as a media element does when it seeks,
        # and compare what arrives with the file.
        with open(os.path.join(self.directory, "site", "clip.webm"), "rb") as clip:
            data = clip.read()
        first = len(data) // 2 + 1
        with open(os.path.join(self.directory, "site", "range.html"), "w") as page:
            page.write("""<!DOCTYPE html><html><body><pre id="answer">waiting</pre><script>
fetch('clip.webm', {headers: {Range: 'bytes=%d-'}}).then(async answer => {
  const bytes = new Uint8Array(await answer.arrayBuffer());
  document.getElementById('answer').textContent = answer.status + ' ' + answer.headers.get('Content-Range') +
    ' ' + Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
});
</script></body></html>""" % first)
        page = self.chromium("--virtual-time-budget=1500", "--dump-dom",
                             "http://127.0.0.1:%d/range.html" % self.port)
        answer = re.search(r'<pre id="answer">([^<]*)</pre>', page)
        self.assertTrue(answer, page)
        self.assertEqual(answer.group(1),
                         "206 bytes %d-%d/%d %s" % (first, len(data) - 1, len(data), data[first:].hex()))

    def test_reload_revalidates_the_image(self):
        # The page reloads itself once, then lists the transfer sizes that
        # Resource Timing gives its resources: exactly 300 is the "validated"
        # cache mode, a stored copy confirmed by a 304 (0 would be a copy used
        # unchecked, the body's size plus 300 a full download).
        with open(os.path.join(self.directory, "site", "revisit.html"), "w") as page:
            page.write("""<!DOCTYPE html><html><body><img src="logo.svg" alt="">
<p id="timing">waiting</p><script>
window.addEventListener('load', () => {
  if (!sessionStorage.getItem('reloaded')) {
    sessionStorage.setItem('reloaded', 'yes');
    setTimeout(() => location.reload(), 50);
    return;
  }
  document.getElementById('timing').textContent = performance.getEntriesByType('resource')
    .filter(r => !r.name.includes('/.mivo/'))  // the live-reload script of the example's conf.lisp
    .map(r => r.name.split('/').pop() + '=' + r.transferSize).join(' ');
});
</script></body></html>""")
        page = self.chromium("--virtual-time-budget=5000", "--dump-dom",
                             "http://127.0.0.1:%d/revisit.html" % self.port)
        timing = re.search(r'<p id="timing">([^<]*)</p>', page)
        self.assertTrue(timing, page)
        self.assertEqual(timing.group(1), "logo.svg=300")


if __name__ == "__main__":
    unittest.main()
