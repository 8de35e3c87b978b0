"""The guide on a phone-sized screen, in headless Chromium.

Every page of a served copy of the guide is laid out 390 CSS pixels wide
(the width of a common phone) in a frame of a probe page served beside it;
the probe reports, per page, how wide the document is, the size of its body
text and what sticks out.  A page passes when nothing makes it wider than
the screen (long code and tables scroll inside their own boxes) and its text
is at least 16 px.  A screenshot of two pages at that width is kept in the
test artifacts for a person to look at.  Skipped where Chromium is absent."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import guide_support

ARTIFACTS = os.environ.get("MIVO_TEST_ARTIFACTS", tempfile.gettempdir())
PHONE_WIDTH = 390
PHONE_HEIGHT = 844

PROBE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Phone probe</title></head>
<body><pre id="result">waiting</pre>
<script>
const pages = %(pages)s;
const results = {};
let pending = pages.length;
for (const page of pages) {
  const frame = document.createElement("iframe");
  frame.style.cssText = "width:%(width)dpx;height:%(height)dpx;border:0;display:block";
  frame.onload = () => {
    const doc = frame.contentDocument;
    const view = doc.documentElement.clientWidth;
    const outside = [];
    for (const element of doc.body.querySelectorAll("*")) {
      // Only what the page itself would scroll to: boxes inside a scrolling
      // ancestor (code, wide tables) are clipped by it.
      let clipped = false;
      for (let up = element.parentElement; up && up !== doc.body; up = up.parentElement) {
        const overflow = getComputedStyle(up).overflowX;
        if (overflow === "auto" || overflow === "scroll" || overflow === "hidden") { clipped = true; break; }
      }
      if (!clipped && element.getBoundingClientRect().right > view + 0.5) {
        outside.push(element.tagName.toLowerCase() + (element.className ? "." + element.className : ""));
      }
    }
    results[page] = {
      scrollWidth: doc.documentElement.scrollWidth,
      clientWidth: view,
      fontSize: parseFloat(getComputedStyle(doc.body).fontSize),
      outside: outside.slice(0, 5),
    };
    if (--pending === 0) document.getElementById("result").textContent = JSON.stringify(results);
  };
  frame.src = page;
  document.body.appendChild(frame);
}
</script></body></html>
"""


def find_chromium():
    for name in (os.environ.get("MIVO_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def chromium(*arguments):
    profile = tempfile.mkdtemp(prefix="mivo-chromium-")
    command = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, *arguments]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=180).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


@unittest.skipIf(find_chromium() is None, "Chromium is not installed (Debian package chromium)")
class TheGuideOnAPhone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.guide = guide_support.ServedGuide()
        cls.base = "http://127.0.0.1:%d/" % cls.guide.port

    @classmethod
    def tearDownClass(cls):
        cls.guide.close()

    def test_every_page_fits_a_phone_screen(self):
        pages = self.guide.built_pages()
        with open(os.path.join(self.guide.site, "phone-probe.html"), "w", encoding="utf-8") as probe:
            probe.write(PROBE % {"pages": json.dumps(pages), "width": PHONE_WIDTH, "height": PHONE_HEIGHT})
        # Phones draw scrollbars over the page, taking no width.
        dom = chromium("--virtual-time-budget=20000", "--hide-scrollbars", "--dump-dom", self.base + "phone-probe.html")
        found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.DOTALL)
        self.assertIsNotNone(found, dom[:2000])
        results = json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&"))
        self.assertEqual(sorted(results), pages)
        for page, result in results.items():
            with self.subTest(page=page):
                self.assertEqual(result["clientWidth"], PHONE_WIDTH, result)
                self.assertLessEqual(result["scrollWidth"], PHONE_WIDTH, result)
                self.assertEqual(result["outside"], [], result)
                self.assertGreaterEqual(result["fontSize"], 16, result)

    def test_screenshots_at_phone_width(self):
        for page in ("elements.html", "reference.html"):
            screenshot = os.path.join(ARTIFACTS, "mivo-guide-%s-%dpx.png" % (page[:-5], PHONE_WIDTH))
            if os.path.exists(screenshot):
                os.remove(screenshot)
            chromium("--screenshot=" + screenshot, "--window-size=%d,%d" % (PHONE_WIDTH, PHONE_HEIGHT),
                     "--hide-scrollbars", self.base + page)
            self.assertTrue(os.path.exists(screenshot) and os.path.getsize(screenshot) > 1000,
                            "Chromium wrote no screenshot of " + page)
            print("screenshot:", screenshot)


if __name__ == "__main__":
    unittest.main()
