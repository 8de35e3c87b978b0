"""The manual page and the bash completion in step with the binary: every
option that mivo --help lists has its entry in the page and is completed,
and every conf.lisp variable of the guide's configuration chapter is in the
page."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from install_support import SOURCE, mivo_harness

MAN_PAGE = os.path.join(SOURCE, "man", "mivo.1")
COMPLETION = os.path.join(SOURCE, "dist", "bash-completion", "mivo")
CONFIGURATION_CHAPTER = os.path.join(SOURCE, "docs", "site", "configuration.lisp")

# Described in the page before this binary has them; each is accepted only
# while the binary does not know it at all (it then answers "unknown option").
OPTIONS_AHEAD_OF_THE_BINARY = ("--drafts", "--new")
VARIABLES_AHEAD_OF_THE_GUIDE = ("*markdown-pages*", "*layouts-directory*")


def help_text():
    done = subprocess.run([mivo_harness.BINARY, "--help"], capture_output=True, timeout=60, check=True)
    return done.stdout.decode("utf-8")


def help_options():
    found = set()
    for line in help_text().splitlines():
        match = re.match(r"  (-h, )?(--[a-z-]+)", line)
        if match:
            found.add(match.group(2))
            if match.group(1):
                found.add("-h")
    return found


def man_sections():
    """The page's sections by their heading: the list of the words that each
    .TP entry's tag line names there."""
    with open(MAN_PAGE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    sections, heading = {}, None
    for index, line in enumerate(lines):
        if line.startswith(".SH "):
            heading = line[4:].strip('"')
            sections[heading] = []
        elif line == ".TP" and heading and index + 1 < len(lines):
            sections[heading].append(lines[index + 1])
    return sections


def man_options():
    return {word.replace("\\-", "-") for tag in man_sections()["OPTIONS"]
            for word in re.findall(r"(?:\\-)+[a-z][a-z-]*", tag)}


def man_variables():
    return {match for tag in man_sections()["CONFIGURATION"] for match in re.findall(r"\*[a-z-]+\*", tag)}


def guide_variables():
    with open(CONFIGURATION_CHAPTER, encoding="utf-8") as f:
        return set(re.findall(r'\(variable-row "(\*[a-z-]+\*)"', f.read()))


def binary_knows(option):
    done = subprocess.run([mivo_harness.BINARY, option], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL, cwd="/")
    return "unknown option" not in done.stderr.decode("utf-8")


@unittest.skipUnless(SOURCE and mivo_harness.BINARY, "MIVO_SOURCE_DIR or MIVO_BINARY is not set")
class TheManualPage(unittest.TestCase):

    def test_every_option_of_help_is_in_the_page_and_no_other(self):
        listed = help_options()
        self.assertGreater(len(listed), 10)
        documented = man_options()
        self.assertEqual(sorted(listed - documented), [], "options of --help missing from the page")
        for option in sorted(documented - listed):
            with self.subTest(option=option):
                self.assertIn(option, OPTIONS_AHEAD_OF_THE_BINARY, "an option the page has and --help has not")
                self.assertFalse(binary_knows(option), "an option the binary knows must be in --help")

    def test_every_variable_of_the_guide_is_in_the_page_and_no_other(self):
        in_guide = guide_variables()
        self.assertIn("*document-root*", in_guide)
        in_page = man_variables()
        self.assertEqual(sorted(in_guide - in_page), [], "variables of the guide missing from the page")
        self.assertEqual(sorted(in_page - in_guide - set(VARIABLES_AHEAD_OF_THE_GUIDE)), [],
                         "variables of the page the guide does not document")

    def test_every_exit_status_is_in_the_page(self):
        tags = " ".join(man_sections()["EXIT STATUS"])
        for status in ("0", "1", "2", "130", "143"):
            with self.subTest(status=status):
                self.assertRegex(tags, r"\b%s\b" % status)

    @unittest.skipIf(shutil.which("man") is None, "man is not installed")
    def test_the_page_renders_without_warnings(self):
        done = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, timeout=60,
                              env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr.decode(), "")
        self.assertIn("EXIT STATUS", done.stdout.decode())


def complete(directory, *words):
    """What the completion offers for the last of WORDS, after mivo, in DIRECTORY."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              '_mivo "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "-c", script, "bash", COMPLETION, mivo_harness.BINARY] + list(words),
                          capture_output=True, timeout=60, check=True, cwd=directory)
    return sorted(line for line in done.stdout.decode().splitlines() if line)


@unittest.skipUnless(SOURCE and mivo_harness.BINARY, "MIVO_SOURCE_DIR or MIVO_BINARY is not set")
class TheBashCompletion(unittest.TestCase):

    def test_what_is_offered(self):
        directory = tempfile.mkdtemp(prefix="mivo-completion-")
        self.addCleanup(shutil.rmtree, directory, True)
        os.makedirs(os.path.join(directory, "site", "posts"))
        for name in ("conf.lisp", "site/notes.md", "site/index.lisp"):
            open(os.path.join(directory, name), "w").close()
        options = sorted(help_options())
        cases = [
            (["-"], options),
            (["--"], [o for o in options if o.startswith("--")]),
            (["--b"], ["--build"]),
            (["--build", "--o"], ["--out"]),
            (["--out", "si"], ["site"]),          # a directory, never a file
            (["--init", "site/"], ["site/posts"]),
            (["--new", "site/"], ["site/notes.md", "site/posts"]),
            (["--port", ""], []),                 # a number: nothing to offer
            (["--jobs", ""], []),
            ([""], ["site"]),                     # the document root, a directory
            (["--build", "s"], ["site"]),
        ]
        for words, offered in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(directory, *words), offered)


if __name__ == "__main__":
    unittest.main()
