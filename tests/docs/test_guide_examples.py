"""Every example of the guide gives what the guide shows.

Each example becomes a directory of one temporary site (its page and the
files it names), served by the real mivo; its page is requested and the
reply compared with the text in the chapter.  The examples run in the order
of the guide in one server, as pages of one site do."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import guide_support
from guide_support import mivo_harness


def value_page(source):
    # The value as the Lisp printer writes it, on one line.
    return "(echo (let ((*print-pretty* nil)) (prin1-to-string (progn %s))))\n" % source


class ExamplesOfTheGuide(mivo_harness.SiteTestCase):
    def test_the_chapters_have_examples(self):
        examples = guide_support.all_examples()
        chapters = {example.chapter for example in examples}
        for chapter in ("page-model.lisp", "elements.lisp", "layouts.lisp", "configuration.lisp",
                        "errors.lisp", "posts.lisp"):
            self.assertIn(chapter, chapters)
        self.assertGreater(len(examples), 40)

    def test_every_example_gives_what_the_guide_shows(self):
        examples = guide_support.all_examples()
        requests = []
        for example in examples:
            if example.kind == "example-command":
                continue
            directory = example.name
            for name, text in example.files:
                self.site.write(os.path.join(directory, name), text)
            if example.kind == "example-value":
                page = "value.lisp"
                self.site.write(os.path.join(directory, page), value_page(example.source))
            else:
                page = example.page
                self.site.write(os.path.join(directory, page), example.source)
            url = example.url if example.url is not None else os.path.splitext(page)[0] + ".html"
            requests.append((example, "/%s/%s" % (directory, url)))
        # The time limit that the errors chapter shows, and the Markdown pages
        # of the posts chapter.
        self.site.write_conf(mivo_harness.conf_text(self.site.port) + "(defparameter *build-time-limit* 2)\n"
                             "(defparameter *markdown-pages* t)\n")
        self.site.start()
        for example, url in requests:
            with self.subTest(example=example.name, source=example.source):
                response = self.site.get(url)
                if example.kind == "example-failure":
                    self.assertServerError(response)
                    if example.location is not None:
                        # The console's block, as the reply's header carries it, with
                        # names relative to the example's directory.
                        header = response.header("X-Mivo-Location")
                        self.assertIsNotNone(header, response)
                        block = urllib.parse.unquote(header).replace(example.name + "/", "")
                        self.assertEqual(block, example.location)
                    if "\n" in example.expected:
                        self.assertTrue(example.matches(response.text),
                                        "%s: the report is\n%s\nthe guide shows\n%s"
                                        % (example.name, response.text, example.expected))
                        continue
                    last_line = response.text.rstrip("\n").split("\n")[-1]
                    self.assertTrue(example.matches(last_line[len(";;; "):]) and last_line.startswith(";;; "),
                                    "%s: the report ends with %r, the guide shows %r"
                                    % (example.name, last_line, example.expected))
                else:
                    self.assertEqual(response.status, 200, "%s: %r" % (example.name, response.text))
                    self.assertTrue(example.matches(response.text),
                                    "%s gives\n%s\nthe guide shows\n%s"
                                    % (example.name, response.text, example.expected))
                    # The files that building the page wrote.
                    for written in example.also:
                        text = guide_support.written_text(self.site.path(example.name), written.url)
                        self.assertTrue(written.matches(text), "%s wrote %s:\n%s\nthe guide shows\n%s"
                                        % (example.name, written.url, text, written.expected))


class CommandExamplesOfTheGuide(unittest.TestCase):
    """Each run of mivo that the guide shows, in a fresh directory holding the
    example's files, prints what the guide shows and exits as it says."""

    def test_every_command_prints_what_the_guide_shows(self):
        if not mivo_harness.BINARY:
            self.skipTest("MIVO_BINARY is not set")
        for example in guide_support.all_examples():
            if example.kind != "example-command":
                continue
            with self.subTest(example=example.name, arguments=example.source):
                directory = tempfile.mkdtemp(prefix="mivo-guide-command-")
                self.addCleanup(shutil.rmtree, directory, True)
                for name, text in example.files:
                    path = os.path.join(directory, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                if example.init is not None:
                    made = subprocess.run([mivo_harness.BINARY, "--init", example.init], cwd=directory,
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                    self.assertEqual(made.returncode, 0, made)
                    directory = os.path.join(directory, example.init)
                run = subprocess.run([mivo_harness.BINARY] + shlex.split(example.source), cwd=directory,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                stdout = run.stdout.decode("utf-8").replace(directory, "/home/you/mysite")
                stderr = run.stderr.decode("utf-8").replace(directory, "/home/you/mysite")
                self.assertEqual(run.returncode, example.status, "%s: %s%s" % (example.name, stdout, stderr))
                self.assertTrue(example.matches(stdout), "%s prints\n%s\nthe guide shows\n%s"
                                % (example.name, stdout, example.expected))
                if example.stderr is not None:
                    self.assertTrue(example.stderr.matches(stderr), "%s prints on standard error\n%s\n"
                                    "the guide shows\n%s" % (example.name, stderr, example.stderr.expected))
                for written in example.also:
                    text = guide_support.written_text(directory, written.url)
                    self.assertTrue(written.matches(text), "%s wrote %s:\n%s\nthe guide shows\n%s"
                                    % (example.name, written.url, text, written.expected))


class TheExampleReader(unittest.TestCase):
    """The reader that finds the examples: what it takes, and what it refuses."""

    def test_reads_strings_keys_and_files(self):
        text = (';; a comment with (example "no" "no")\n'
                '(p "x" (example "(echo (p \\"a\\"))" "<p>a</p>" :page "a.lisp"\n'
                "  :files '((\"parts/x.lisp\" \"(echo 1)\"))))\n"
                "#| (example \"a\" \"b\") |#\n"
                '(example-value "(cat #\\\\a)" "\\"a\\"")\n')
        first, second = guide_support.examples_of("t.lisp", text)
        self.assertEqual((first.kind, first.source, first.expected, first.page, first.files),
                         ("example", '(echo (p "a"))', "<p>a</p>", "a.lisp", [("parts/x.lisp", "(echo 1)")]))
        self.assertEqual((second.kind, second.source, second.expected), ("example-value", "(cat #\\a)", '"a"'))

    def test_refuses_what_it_cannot_compare(self):
        for text in ('(example (cat "a") "b")', '(example "a")', '(example "a" "b" :pgae "x.lisp")',
                     '(example "a" "b" :files (list "x"))', '(example "a" "b"'):
            with self.subTest(text=text), self.assertRaises(guide_support.ReadError):
                guide_support.examples_of("t.lisp", text)

    def test_an_ellipsis_stands_for_any_text(self):
        example = guide_support.Example("t.lisp", 1, "example", "", "<h1>…/blog/</h1>")
        self.assertTrue(example.matches("<h1>/home/you/site/blog/</h1>"))
        self.assertFalse(example.matches("<h1>/home/you/site/blog/</h1>\n"))


if __name__ == "__main__":
    unittest.main()
