"""--build --out DIR --compress: a .gz and a .br beside each published text
file, each only when smaller, with the file's write date, decompressing to
the file; none for other files or where the site has a file of that name;
unchanged files keep their compressed copies on the next publish."""

import gzip
import os
import unittest

from mivo_harness import BASE_TIME, SiteTestCase, file_tree, run_to_end

try:
    import brotli  # Debian's python3-brotli
except ImportError:
    brotli = None

LONG_TEXT = "A line of text that compresses well, said again and again.\n" * 40

# Site files (relative to the root) and whether each gets compressed copies.
FILES = [
    ("notes.txt", LONG_TEXT, True),
    ("style.css", "p { margin: 0 }\n" * 60, True),
    ("script.js", "console.log('x');\n" * 60, True),
    ("mjs/module.mjs", "export const x = 1;\n" * 60, False),  # not in the media-type table
    ("data.json", '{"a": [1, 2, 3]}\n' * 60, True),
    ("feed.xml", "<feed><entry/></feed>\n" * 60, True),
    ("feeds/all.atom", "<feed><entry/></feed>\n" * 60, True),
    ("logo.svg", "<svg><rect/></svg>\n" * 60, True),
    ("tiny.txt", "x", False),                    # its copies would not be smaller
    ("photo.png", LONG_TEXT, False),             # not text
    ("archive.tar", LONG_TEXT, False),
    ("own.txt", LONG_TEXT, True),                # but it has a .gz of its own, see below
    ("own.txt.gz", "the site's own file", False),
]
PAGE_TEXT = "(echo (html (body (p \"%s\"))))\n" % ("words " * 200)


class CompressTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.site.dir, "public")
        for name, text, _ in FILES:
            self.site.write(name, text, mtime=BASE_TIME)
        self.site.write("index.lisp", PAGE_TEXT)

    def publish(self, *extra):
        status, out, err = run_to_end(["--build", "--out", "../public"] + list(extra), self.site.start_dir)
        self.assertEqual(status, 0, out + err)
        return out.splitlines()[-1]

    def published(self, name):
        return os.path.join(self.out, name)

    def check_copy(self, name, suffix, decompress):
        original = self.published(name)
        copy = original + suffix
        with open(original, "rb") as f:
            text = f.read()
        with open(copy, "rb") as f:
            packed = f.read()
        self.assertLess(len(packed), len(text))
        if decompress is not None:
            self.assertEqual(decompress(packed), text)
        self.assertEqual(os.stat(copy).st_mtime_ns, os.stat(original).st_mtime_ns)
        self.assertEqual(os.stat(copy).st_mode, os.stat(original).st_mode)

    def test_compressed_copies_beside_text_files(self):
        line = self.publish("--compress")
        with_copies = [name for name, _, compressed in FILES if compressed] + ["index.html"]
        expected_own = 1  # own.txt.gz is the site's file; own.txt gets only a .br
        self.assertEqual(line, "published to ../public: %d copied, 0 unchanged, 0 removed, %d compressed"
                         % (len(FILES) + 1, 2 * len(with_copies) - expected_own))
        decompressors = {".gz": gzip.decompress, ".br": brotli.decompress if brotli else None}
        for name, _, compressed in FILES + [("index.html", None, True)]:
            for suffix, decompress in decompressors.items():
                with self.subTest(name=name, suffix=suffix):
                    if name == "own.txt" and suffix == ".gz":
                        continue
                    if compressed:
                        self.check_copy(name, suffix, decompress)
                    elif not name.endswith(".gz"):
                        self.assertFalse(os.path.exists(self.published(name) + suffix))
        with open(self.published("own.txt.gz"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "the site's own file")
        self.assertFalse(os.path.exists(self.published("own.txt.gz.gz")))

    def test_unchanged_files_are_not_compressed_again(self):
        self.publish("--compress")
        before = {name: os.stat(os.path.join(self.out, name)).st_ino for name in file_tree(self.out)}
        # One text file changed: only its copies are made anew.
        self.site.write("notes.txt", LONG_TEXT + "One more line.\n", mtime=BASE_TIME + 10)
        line = self.publish("--compress")
        self.assertEqual(line, "published to ../public: 1 copied, %d unchanged, 0 removed, 2 compressed"
                         % len(FILES))
        after = {name: os.stat(os.path.join(self.out, name)).st_ino for name in file_tree(self.out)}
        self.assertEqual(set(after), set(before))
        renewed = {"notes.txt", "notes.txt.gz", "notes.txt.br"}
        for name in sorted(before):
            with self.subTest(name=name):
                if name in renewed:
                    self.assertNotEqual(after[name], before[name])
                elif name != ".published-by-mivo":
                    self.assertEqual(after[name], before[name])
        self.check_copy("notes.txt", ".gz", gzip.decompress)
        self.assertEqual(os.stat(self.published("notes.txt.gz")).st_mtime_ns, (BASE_TIME + 10) * 10**9)

    def test_without_compress_no_copies_and_old_ones_go(self):
        self.assertFalse(self.publish().endswith("compressed"))
        self.assertFalse([n for n in file_tree(self.out) if n.endswith((".br", ".gz")) and n != "own.txt.gz"])
        self.publish("--compress")
        line = self.publish()
        self.assertRegex(line, r", [1-9]\d* removed$")
        self.assertFalse([n for n in file_tree(self.out) if n.endswith((".br", ".gz")) and n != "own.txt.gz"])


if __name__ == "__main__":
    unittest.main()
