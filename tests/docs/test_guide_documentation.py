"""The documentation the reference shows: every name MIVO exports has a
docstring, every function and macro shows a call and what it returns, and
those calls give what their docstrings say.

The docstrings are asked of the running mivo by a page, so a docstring of
the C++ side counts the same as one of the vocabulary.  An example is an
indented line "  (CALL ...) => VALUE" (or the VALUE on the next indented
line, after "=>"); VALUE is written as the Lisp printer writes it, "…"
standing for any text.  Calls that need files of a site or a running build
are shown, not evaluated here: their behaviour has tests of its own."""

import os
import re
import unittest

import guide_support
from guide_support import mivo_harness

DUMP = """(let ((*print-pretty* nil))
  (do-external-symbols (symbol "MIVO")
    (echo (prin1-to-string
           (list (string-downcase (symbol-name symbol))
                 (cond ((macro-function symbol) "macro") ((fboundp symbol) "function") (t "none"))
                 (or (documentation symbol 'function) (documentation symbol 'variable) "")))
          (string #\\Newline))))
"""

# Names whose examples read or write files of a site, or need a build or the
# server, and so are not evaluated here.
NOT_EVALUATED = {
    "file-size", "file-more-recent-p", "read-file", "read-lisp", "truepath-create",
    "write-file", "read-hash", "write-hash", "index-p", "nslookup", "convert-file",
    "file-needs-rebuild-p", "process-cmdline", "process-directory", "process-file", "inc", "print-condition",
    "markdown", "markdown-file", "page-info", "pages", "page-href", "page-source", "page-html", "page-get", "root-href",
    "write-atom-feed", "write-sitemap", "page-content", "write-page", "group-pages", "image",
}


def documentation():
    """(name, kind, docstring) of every exported name, from the running mivo."""
    site = mivo_harness.Site()
    try:
        site.write("documentation.lisp", DUMP)
        site.start()
        response = site.get("/documentation.html")
        assert response.status == 200, response
        return [tuple(entry) for entry in guide_support.read_forms(response.text, "documentation")]
    finally:
        site.cleanup()


def examples_of(docstring):
    """The (call, value) pairs of a docstring's example lines: an indented
    call, on as many indented lines as it takes, then "=> VALUE" at the end
    of its last line or on the next indented line."""
    lines = docstring.split("\n")
    examples = []
    index = 0
    while index < len(lines):
        if not re.match(r"^  +\(", lines[index]):
            index += 1
            continue
        call = lines[index].strip()
        while "=>" not in call and index + 1 < len(lines) and lines[index + 1].startswith("  "):
            index += 1
            call += " " + lines[index].strip()
        if "=>" in call:
            call, value = call.split("=>", 1)
            examples.append((call.strip(), value.strip()))
        index += 1
    return examples


class TheDocumentationOfTheVocabulary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.entries = documentation()

    def test_every_exported_name_has_a_docstring(self):
        self.assertGreaterEqual(len(self.entries), 153)
        missing = [name for name, _, docstring in self.entries if not docstring.strip()]
        self.assertEqual(missing, [], "exported names without documentation")

    def test_every_function_and_macro_shows_a_call_and_its_value(self):
        for name, kind, docstring in self.entries:
            if kind == "none":
                continue
            with self.subTest(name=name):
                calls = [call for call, _ in examples_of(docstring)
                         if re.match(r"\((\S+ )*\(?%s[ )]" % re.escape(name), call + " ")]
                self.assertTrue(calls, "%s: no example line '  (%s ...) => value' in %r" % (name, name, docstring))
                self.assertRegex(docstring, r"(?i)\breturns?\b|\bexpands?\b", name)

    def test_the_examples_give_what_they_say(self):
        site = mivo_harness.Site()
        self.addCleanup(site.cleanup)
        cases = []
        for name, kind, docstring in self.entries:
            if kind == "none" or name in NOT_EVALUATED:
                continue
            for number, (call, value) in enumerate(examples_of(docstring)):
                page = "%s-%d.lisp" % (re.sub(r"[^a-z0-9-]", "_", name), number)
                # What the call prints is not its value: it goes nowhere.
                site.write(page, "(echo (let ((*print-pretty* nil)) (prin1-to-string "
                                 "(let ((*standard-output* (make-broadcast-stream))) %s))))\n" % call)
                cases.append((name, call, value, page))
        self.assertGreater(len(cases), 100)
        site.start()
        for name, call, value, page in cases:
            with self.subTest(name=name, call=call):
                response = site.get("/" + page[:-len(".lisp")] + ".html")
                self.assertEqual(response.status, 200, "%s: %s" % (call, response.text))
                example = guide_support.Example("docstring", 0, "example-value", call, value)
                self.assertTrue(example.matches(response.text),
                                "%s gives %s, its docstring says %s" % (call, response.text, value))


class TheExampleLines(unittest.TestCase):
    def test_one_line_and_two_line_examples(self):
        self.assertEqual(examples_of('Return it.\n  (cat "a" 1) => "a1"\n  (mapcar #\'cat (pages "x/"))\n  => ("a")'),
                         [('(cat "a" 1)', '"a1"'), ("(mapcar #'cat (pages \"x/\"))", '("a")')])
        self.assertEqual(examples_of("Return it. (cat 1) => \"1\" is not indented."), [])
        self.assertEqual(examples_of('Write it.\n  (write-atom-feed "f.xml" x\n      :title "B")\n  => #P"/f.xml"'),
                         [('(write-atom-feed "f.xml" x :title "B")', '#P"/f.xml"')])


if __name__ == "__main__":
    unittest.main()
