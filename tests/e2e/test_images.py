"""Images over the wire: (image FILE :width W :alt TEXT) writes resized
copies beside FILE and gives their <img>; a file that is no image, or whose
header claims too many pixels, fails the page naming it while the server
goes on; replacing FILE rebuilds the page and its copies; workers of
--build --jobs make copies too; and a Markdown image gets the size of its
file.  The images are made here: PNGs byte by byte, JPEGs by libvips' own
command with an EXIF orientation put in by hand."""

import os
import re
import shutil
import struct
import subprocess
import unittest
import zlib

from mivo_harness import BASE_TIME, SiteTestCase, run_to_end


def png(width, height):
    """A grey RGB PNG of WIDTH x HEIGHT pixels, or one whose header only
    claims that (no pixel data to speak of) when CLAIM_ONLY."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + b"\x80" * (3 * width)) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_claiming(width, height):
    """A PNG header claiming WIDTH x HEIGHT pixels, with a few bytes of data."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0" * 16)) + chunk(b"IEND", b""))


def exif_orientation(value):
    """An APP1 segment of EXIF data holding only an orientation."""
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + struct.pack("<HHII", 0x112, 3, 1, value) \
        + struct.pack("<I", 0)
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def jpeg(directory, width, height, orientation=None):
    """A JPEG of WIDTH x HEIGHT pixels made by libvips' command, with an
    EXIF ORIENTATION when given."""
    if shutil.which("vips") is None:
        raise unittest.SkipTest("libvips' vips command (Debian's libvips-tools) is not installed")
    path = os.path.join(directory, "made.jpg")
    subprocess.run(["vips", "black", path, str(width), str(height)], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data if orientation is None else data[:2] + exif_orientation(orientation) + data[2:]


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    return struct.unpack(">II", data[16:24])


def jpeg_size(data):
    """Width and height from a JPEG's frame header."""
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise AssertionError("no frame header")


def file_size(data):
    return png_size(data) if data.startswith(b"\x89PNG") else jpeg_size(data)


IMG_RE = re.compile(r"<img [^>]*>")
ATTR_RE = re.compile(r'(\w+)="([^"]*)"')


def img_attributes(html):
    """The attributes of each <img> of HTML, in order."""
    return [dict(ATTR_RE.findall(tag)) for tag in IMG_RE.findall(html)]


def image_page(*calls):
    return "(echo (html (body %s)))\n" % " ".join(calls)


class ImageTest(SiteTestCase):
    def setUp(self):
        super().setUp()
        self.site.write("photos/big.png", png(1000, 500), mtime=BASE_TIME)
        self.site.write("photos/mid.png", png(600, 300), mtime=BASE_TIME)
        self.site.write("photos/small.png", png(300, 150), mtime=BASE_TIME)
        self.site.write("photos/turned.jpg", jpeg(self.site.dir, 400, 200, orientation=6), mtime=BASE_TIME)
        self.site.write("photos/not-an-image.jpg", "Hello, world.\n", mtime=BASE_TIME)
        self.site.write("photos/bomb.png", png_claiming(200000, 200000), mtime=BASE_TIME)

    def test_copies_and_img_attributes(self):
        cases = (
            # (page, image call, attributes, copies with their sizes)
            ("gallery.lisp", '(image "photos/big.png" :width 400 :alt "Big")',
             {"src": "photos/big-400w.png", "srcset": "photos/big-400w.png 1x, photos/big-800w.png 2x",
              "width": "400", "height": "200", "alt": "Big", "loading": "lazy"},
             {"photos/big-400w.png": (400, 200), "photos/big-800w.png": (800, 400)}),
            ("gallery.lisp", '(image "photos/mid.png" :width 400 :alt "Not wide enough for 2x")',
             {"src": "photos/mid-400w.png", "srcset": "photos/mid-400w.png 1x", "width": "400", "height": "200"},
             {"photos/mid-400w.png": (400, 200)}),
            ("gallery.lisp", '(image "photos/small.png" :width 400 :alt "Never enlarged")',
             {"src": "photos/small-300w.png", "srcset": "photos/small-300w.png 1x", "width": "300",
              "height": "150"},
             {"photos/small-300w.png": (300, 150)}),
            ("gallery.lisp", '(image "photos/turned.jpg" :width 100 :alt "Say \\"hi\\" & go")',
             {"src": "photos/turned-100w.jpg", "srcset": "photos/turned-100w.jpg 1x, photos/turned-200w.jpg 2x",
              "width": "100", "height": "200", "alt": "Say &quot;hi&quot; &amp; go"},
             {"photos/turned-100w.jpg": (100, 200), "photos/turned-200w.jpg": (200, 400)}),
            ("blog/post.lisp", '(image "../photos/big.png" :width 250 :alt "From a subdirectory")',
             {"src": "../photos/big-250w.png", "srcset": "../photos/big-250w.png 1x, ../photos/big-500w.png 2x",
              "width": "250", "height": "125"},
             {"photos/big-250w.png": (250, 125), "photos/big-500w.png": (500, 250)}),
        )
        pages = {}
        for page, call, _, _ in cases:
            pages.setdefault(page, []).append(call)
        for page, calls in pages.items():
            self.site.write(page, image_page(*calls))
        self.site.start()
        shown = {page: img_attributes(self.site.get("/" + page.replace(".lisp", ".html")).text) for page in pages}
        seen = {page: 0 for page in pages}
        for page, call, attributes, copies in cases:
            img = shown[page][seen[page]]
            seen[page] += 1
            for name, value in attributes.items():
                self.assertEqual(img.get(name), value, (call, img))
            for copy, size in copies.items():
                self.assertEqual(file_size(self.site.read(copy)), size, (call, copy))
        # The image is an include of the page.
        self.assertIn("photos/big.png", self.site.deps_text())

    def test_an_include_names_the_image_from_its_own_directory_and_the_src_leads_from_the_page(self):
        self.site.write("parts/pic.png", png(200, 100))
        self.site.write("parts/figure.lisp", '(echo (image "pic.png" :width 50 :alt "x"))\n')
        self.site.write("blog/post.lisp", '(echo (html (body (inc "../parts/figure.lisp"))))\n')
        self.site.start()
        img = img_attributes(self.site.get("/blog/post.html").text)[0]
        self.assertEqual(img["src"], "../parts/pic-50w.png")
        self.assertEqual(img["srcset"], "../parts/pic-50w.png 1x, ../parts/pic-100w.png 2x")
        self.assertEqual(png_size(self.site.read("parts/pic-100w.png")), (100, 50))

    def test_copies_are_written_only_when_missing_or_older_and_follow_a_replaced_image(self):
        self.site.write("gallery.lisp", image_page('(image "photos/big.png" :width 400 :alt "A")'), mtime=BASE_TIME)
        self.site.start()
        self.assertEqual(img_attributes(self.site.get("/gallery.html").text)[0]["height"], "200")
        for name in ("gallery.html", "photos/big-400w.png", "photos/big-800w.png"):
            self.site.set_mtime(name, BASE_TIME + 5)
        # The page is rebuilt for its own sake: the copy, newer than the image, stays.
        self.site.write("gallery.lisp", image_page('(image "photos/big.png" :width 400 :alt "B")'),
                        mtime=BASE_TIME + 10)
        self.assertEqual(img_attributes(self.site.get("/gallery.html").text)[0]["alt"], "B")
        self.assertEqual(self.site.mtime("photos/big-400w.png"), BASE_TIME + 5)
        self.site.set_mtime("gallery.html", BASE_TIME + 15)
        # A replaced image rebuilds the page and its copies.
        self.site.write("photos/big.png", png(800, 800), mtime=BASE_TIME + 20)
        img = img_attributes(self.site.get("/gallery.html").text)[0]
        self.assertEqual((img["width"], img["height"]), ("400", "400"))
        self.assertEqual(png_size(self.site.read("photos/big-400w.png")), (400, 400))
        self.assertEqual(png_size(self.site.read("photos/big-800w.png")), (800, 800))

    def test_files_that_are_no_images_fail_the_page_naming_them_and_the_server_goes_on(self):
        cases = (
            ("text.lisp", "photos/not-an-image.jpg", "is not a JPEG, PNG, WebP or GIF image"),
            ("bomb.lisp", "photos/bomb.png", "claims 200000 x 200000 pixels"),
            ("missing.lisp", "photos/none.png", "no such file"),
        )
        for page, image, _ in cases:
            self.site.write(page, image_page('(image "%s" :width 100 :alt "x")' % image))
        self.site.write("fine.lisp", image_page('(image "photos/small.png" :width 100 :alt "x")'))
        self.site.start()
        for page, image, reason in cases:
            resp = self.site.get("/" + page.replace(".lisp", ".html"))
            self.assertServerError(resp)
            self.assertIn(self.site.path(image), resp.text)
            self.assertIn(reason, resp.text)
            self.assertOk(self.site.get("/fine.html"))
        self.assertFalse(any(name.startswith("bomb-") for name in os.listdir(self.site.path("photos"))))

    def image_library_traces(self):
        """The threads of the image library in the server, and whether the
        library is loaded."""
        tasks = "/proc/%d/task" % self.site.proc.pid
        threads = []
        for task in os.listdir(tasks):
            with open(os.path.join(tasks, task, "comm")) as f:
                name = f.read().strip()
            if "vips" in name:
                threads.append(name)
        with open("/proc/%d/maps" % self.site.proc.pid) as f:
            loaded = "/libvips.so" in f.read()
        return threads, loaded

    def test_the_image_library_starts_with_the_first_image(self):
        self.site.write("plain.lisp", self.page("No image"))
        self.site.write("text.md", "# Text\n\nNo image.\n")
        self.site.write("text.lisp", '(echo (html (body (markdown-file "text.md"))))\n')
        self.site.write("gallery.lisp", image_page('(image "photos/small.png" :width 100 :alt "x")'))
        self.site.start()
        for page in ("/plain.html", "/text.html"):
            self.assertOk(self.site.get(page))
        self.assertEqual(self.image_library_traces(), ([], False))
        self.assertOk(self.site.get("/gallery.html"))
        threads, loaded = self.image_library_traces()
        self.assertTrue(threads)
        self.assertTrue(loaded)

    def test_workers_of_a_parallel_build_make_copies(self):
        widths = (100, 102, 104, 106)
        for n, width in enumerate(widths):
            self.site.write("page%d.lisp" % n, image_page('(image "photos/big.png" :width %d :alt "x")' % width))
        status, out, err = run_to_end(["--build", "--jobs", "2"], cwd=self.site.start_dir)
        self.assertEqual(status, 0, (out, err))
        for n, width in enumerate(widths):
            self.assertEqual(png_size(self.site.read("photos/big-%dw.png" % width)), (width, width // 2))
            self.assertEqual(png_size(self.site.read("photos/big-%dw.png" % (2 * width))), (2 * width, width))
            img = img_attributes(self.site.read("page%d.html" % n).decode("utf-8"))[0]
            self.assertEqual(img["width"], str(width))


class MarkdownImageTest(SiteTestCase):
    def test_local_images_get_the_size_of_their_files(self):
        self.site.write("photos/big.png", png(1000, 500))
        self.site.write("posts/pics/turned.jpg", jpeg(self.site.dir, 40, 20, orientation=6))
        self.site.write("photos/not-an-image.png", "text\n")
        self.site.write("secret.png", png(10, 10))
        cases = (
            # (Markdown, the <img> rendered)
            ("![Big](../photos/big.png)", '<img src="../photos/big.png" alt="Big" width="1000" height="500" />'),
            ('![Titled](pics/turned.jpg "A title")',
             '<img src="pics/turned.jpg" alt="Titled" title="A title" width="20" height="40" />'),
            ("![From the root](/photos/big.png?v=2#top)",
             '<img src="/photos/big.png?v=2#top" alt="From the root" width="1000" height="500" />'),
            ("![Escaped](../photos/%62ig.png)",
             '<img src="../photos/%62ig.png" alt="Escaped" width="1000" height="500" />'),
            ("![Missing](pics/none.png)", '<img src="pics/none.png" alt="Missing" />'),
            ("![Remote](https://example.com/big.png)", '<img src="https://example.com/big.png" alt="Remote" />'),
            ("![Other host](//example.com/photos/big.png)",
             '<img src="//example.com/photos/big.png" alt="Other host" />'),
            ("![No image](../photos/not-an-image.png)", '<img src="../photos/not-an-image.png" alt="No image" />'),
            ("![Outside](../../secret.png)", '<img src="../../secret.png" alt="Outside" />'),
        )
        self.site.write("../secret.png", png(10, 10))
        text = "\n\n".join(markdown for markdown, _ in cases) + "\n"
        self.site.write("posts/post.md", text)
        self.site.write("posts/post.lisp", '(echo (html (body (markdown-file "post.md"))))\n')
        self.site.write("posts/inline.lisp", '(echo (html (body (markdown %s))))\n'
                        % ('"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'))
        self.site.start()
        for page in ("/posts/post.html", "/posts/inline.html"):
            html = self.site.get(page).text
            for markdown, img in cases:
                self.assertIn(img, html, (page, markdown))

    def test_a_replaced_image_gives_the_page_its_new_size(self):
        self.site.write("posts/photo.png", png(40, 20), mtime=BASE_TIME)
        self.site.write("posts/post.md", "![A photo](photo.png)\n", mtime=BASE_TIME)
        self.site.write("posts/post.lisp", '(echo (html (body (markdown-file "post.md"))))\n', mtime=BASE_TIME)
        self.site.start()
        self.assertIn('width="40" height="20"', self.site.get("/posts/post.html").text)
        self.site.set_mtime("posts/post.html", BASE_TIME + 5)
        self.site.write("posts/photo.png", png(30, 90), mtime=BASE_TIME + 10)
        self.assertIn('width="30" height="90"', self.site.get("/posts/post.html").text)


if __name__ == "__main__":
    unittest.main()
