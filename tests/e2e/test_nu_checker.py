"""The example site's pages, built as --build writes them (the blog's posts,
numbered index pages and tag pages among them), pass the Nu Html
Checker (vnu.jar, found through MIVO_VNU_JAR; tools/nu-checker.sh fetches it)."""

import os
import shutil
import subprocess
import tempfile
import unittest

from mivo_harness import copy_example, run_to_end

VNU_JAR = os.environ.get("MIVO_VNU_JAR", "")


@unittest.skipUnless(VNU_JAR and os.path.isfile(VNU_JAR) and shutil.which("java"),
                     "the Nu Html Checker (MIVO_VNU_JAR) or java is missing")
class ExampleSiteTest(unittest.TestCase):
    def test_every_page_is_valid_html(self):
        with tempfile.TemporaryDirectory() as directory:
            site = os.path.join(directory, "example")
            copy_example(site)
            status, _, err = run_to_end(["--build"], cwd=site)
            self.assertEqual(status, 0, err)
            pages = sorted(os.path.join(root, name)
                           for root, _, names in os.walk(os.path.join(site, "site"))
                           for name in names if name.endswith(".html"))
            built = {os.path.relpath(page, os.path.join(site, "site")) for page in pages}
            self.assertLessEqual({"index.html", "blog/index.html", "blog/page/2.html", "blog/sunset.html",
                                  "blog/listing-pages.html", "blog/hello-markdown.html",
                                  "blog/tags/markdown.html", "blog/tags/images.html"}, built)
            checked = subprocess.run(["java", "-jar", VNU_JAR, "--errors-only"] + pages,
                                     capture_output=True, text=True, timeout=600)
            self.assertEqual((checked.returncode, checked.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
