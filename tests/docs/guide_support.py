"""What the tests of the guide (docs/) share: where the guide is, a copy of it
served by the real mivo, and the examples read out of its chapter sources.

The chapters show examples through calls of the helpers in
docs/site/parts/helpers.lisp:

    (example SOURCE OUTPUT [:page NAME] [:files '((NAME TEXT) ...)] [:url PATH]
             [:also '((NAME TEXT) ...)])
    (example-value SOURCE VALUE)
    (example-failure SOURCE MESSAGE [:page NAME] [:files '((NAME TEXT) ...)] [:location BLOCK])
    (example-command ARGUMENTS OUTPUT [:files '((NAME TEXT) ...)] [:status "N"] [:stderr TEXT]
                     [:init DIR] [:also '((NAME TEXT) ...)])
                     (run in the site that mivo --init DIR made)

:also names files that the page's build, or the run, wrote, with their text;
a NAME that ends in "/" stands for the names of the files below that
directory, one a line, in order (see written_text).

Their arguments are literal strings, so a small reader of Lisp text finds
them without evaluating anything.  In OUTPUT and VALUE, "…" stands for any
text (an absolute path, an address), as the guide says where it uses it.
"""

import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(REPOSITORY, "docs")
SITE = os.path.join(GUIDE, "site")

sys.path.insert(0, os.path.join(REPOSITORY, "tests", "e2e"))
import mivo_harness  # noqa: E402  (the end-to-end helpers: binary, ports, HTTP)


# ---- a small reader of Lisp text ---------------------------------------

class Symbol(str):
    """A symbol read from Lisp text, by its name in lower case."""


class Quoted(list):
    """'FORM, as (quote FORM)."""


class ReadError(Exception):
    pass


DELIMITERS = set("()\"';` \t\r\n")


def read_forms(text, origin="<text>"):
    """Every top-level form of TEXT: lists as Python lists, strings as str,
    symbols as Symbol, anything else (numbers, characters) as Symbol too."""
    position = 0
    length = len(text)

    def line_of(index):
        return text.count("\n", 0, index) + 1

    def skip_blank():
        nonlocal position
        while position < length:
            char = text[position]
            if char in " \t\r\n\f":
                position += 1
            elif char == ";":
                end = text.find("\n", position)
                position = length if end < 0 else end + 1
            elif text.startswith("#|", position):
                end = text.find("|#", position)
                if end < 0:
                    raise ReadError("%s:%d: unterminated #| comment" % (origin, line_of(position)))
                position = end + 2
            else:
                return

    def read():
        nonlocal position
        skip_blank()
        if position >= length:
            raise ReadError("%s: unexpected end of text" % origin)
        char = text[position]
        if char == "(":
            position += 1
            items = []
            while True:
                skip_blank()
                if position >= length:
                    raise ReadError("%s: unclosed list" % origin)
                if text[position] == ")":
                    position += 1
                    return items
                items.append(read())
        if char == ")":
            raise ReadError("%s:%d: unmatched )" % (origin, line_of(position)))
        if char == '"':
            position += 1
            out = []
            while True:
                if position >= length:
                    raise ReadError("%s: unterminated string" % origin)
                char = text[position]
                if char == "\\":
                    out.append(text[position + 1])
                    position += 2
                elif char == '"':
                    position += 1
                    return "".join(out)
                else:
                    out.append(char)
                    position += 1
        if char in "'`":
            position += 1
            return Quoted([read()])
        if char == ",":
            position += 1
            if text.startswith("@", position):
                position += 1
            return read()
        if text.startswith("#'", position):
            position += 2
            return [Symbol("function"), read()]
        if text.startswith("#\\", position):
            start = position
            position += 3
            while position < length and text[position] not in DELIMITERS:
                position += 1
            return Symbol(text[start:position])
        start = position
        while position < length and text[position] not in DELIMITERS:
            position += 1
        return Symbol(text[start:position].lower())

    forms = []
    while True:
        skip_blank()
        if position >= length:
            return forms
        forms.append(read())


# ---- examples ----------------------------------------------------------

EXAMPLE_KINDS = ("example", "example-value", "example-failure", "example-command")


class Example:
    def __init__(self, chapter, number, kind, source, expected, page="page.lisp", files=(), url=None,
                 also=()):
        self.chapter = chapter
        self.number = number
        self.kind = kind
        self.source = source
        self.expected = expected
        self.page = page
        self.files = list(files)
        self.url = url
        self.location = None
        self.also = [Example(chapter, number, kind, "", text, files=(), url=name) for name, text in also]

    @property
    def name(self):
        return "%s-%d" % (os.path.splitext(self.chapter)[0], self.number)

    def __repr__(self):
        return "<example %s: %r>" % (self.name, self.source[:60])

    def matches(self, text):
        """Whether TEXT is the expected text, each "…" standing for any text."""
        pattern = ".*?".join(re.escape(part) for part in self.expected.split("…"))
        return re.fullmatch(pattern, text, re.DOTALL) is not None


def example_from_call(chapter, number, call):
    kind = call[0]
    positional = []
    keys = {}
    rest = call[1:]
    while rest and not (isinstance(rest[0], Symbol) and rest[0].startswith(":")):
        positional.append(rest.pop(0))
    while rest:
        if len(rest) < 2:
            raise ReadError("%s: %s with a key and no value" % (chapter, kind))
        keys[rest[0][1:]] = rest[1]
        rest = rest[2:]
    if len(positional) != 2 or not all(isinstance(item, str) and not isinstance(item, Symbol)
                                       for item in positional):
        raise ReadError("%s: %s takes two literal strings, got %r" % (chapter, kind, positional))
    def file_list(key):
        files = keys.pop(key, Quoted([[]]))
        if not isinstance(files, Quoted):
            raise ReadError("%s: :%s of %s must be a quoted list" % (chapter, key, kind))
        files = [tuple(entry) for entry in files[0]]
        for entry in files:
            if len(entry) != 2 or not all(isinstance(item, str) for item in entry):
                raise ReadError("%s: each file of %s is (NAME TEXT), got %r" % (chapter, kind, entry))
        return files

    files = file_list("files")
    also = file_list("also")
    status = keys.pop("status", "0")
    stderr = keys.pop("stderr", None)
    init = keys.pop("init", None)
    page = keys.pop("page", "page.lisp")
    url = keys.pop("url", None)
    location = keys.pop("location", None)
    if keys:
        raise ReadError("%s: %s with unknown keys %s" % (chapter, kind, sorted(keys)))
    example = Example(chapter, number, kind, positional[0], positional[1], page, files, url, also)
    example.location = location
    example.status = int(status)
    example.init = init
    example.stderr = None if stderr is None else Example(chapter, number, kind, "", stderr)
    return example


def examples_of(chapter, text):
    found = []

    def walk(form):
        if isinstance(form, list):
            if form and isinstance(form[0], Symbol) and form[0] in EXAMPLE_KINDS:
                found.append(example_from_call(chapter, len(found) + 1, form))
            else:
                for item in form:
                    walk(item)

    for form in read_forms(text, chapter):
        walk(form)
    return found


def page_sources():
    """The guide's page sources, by name, in the order of the guide's pages."""
    return sorted(name for name in os.listdir(SITE) if name.endswith(".lisp") and name != "exclude.lisp")


def all_examples():
    examples = []
    for name in page_sources():
        with open(os.path.join(SITE, name), encoding="utf-8") as source:
            examples.extend(examples_of(name, source.read()))
    return examples


def written_text(directory, name):
    """The text of the file NAME below DIRECTORY, or for a NAME that ends in
    "/", the names of the files below that directory, relative to it, one a
    line, sorted."""
    path = os.path.join(directory, name)
    if not name.endswith("/"):
        with open(path, encoding="utf-8") as f:
            return f.read()
    names = []
    for parent, _, files in os.walk(path):
        names.extend(os.path.relpath(os.path.join(parent, file), path) for file in files)
    return "".join(file + "\n" for file in sorted(names))


# ---- the guide served from a copy --------------------------------------

def copy_guide(destination):
    """Copy the guide's sources to DESTINATION/docs, and the export list and
    the example files it reads to DESTINATION/vocabulary and
    DESTINATION/dist, as they lie in the repository."""
    shutil.copytree(GUIDE, os.path.join(destination, "docs"),
                    ignore=shutil.ignore_patterns("*.html", "deps.lisp", "out"))
    os.makedirs(os.path.join(destination, "vocabulary"))
    shutil.copy(os.path.join(REPOSITORY, "vocabulary", "packages.lisp"),
                os.path.join(destination, "vocabulary"))
    shutil.copytree(os.path.join(REPOSITORY, "dist"), os.path.join(destination, "dist"))
    return os.path.join(destination, "docs")


class ServedGuide:
    """A copy of the guide, served by the real mivo on a free loopback port,
    every page built by a request for the root."""

    def __init__(self):
        if not mivo_harness.BINARY:
            raise RuntimeError("MIVO_BINARY is not set")
        self.directory = os.path.realpath(tempfile.mkdtemp(prefix="mivo-guide-"))
        self.guide = copy_guide(self.directory)
        self.site = os.path.join(self.guide, "site")
        self.port = mivo_harness.free_port()
        conf = os.path.join(self.guide, "conf.lisp")
        with open(conf, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"\(defparameter \*server-port\* \d+\)",
                      "(defparameter *server-port* %d)" % self.port, text)
        text = text.replace('(defparameter *server-address* "localhost")',
                            "(defparameter *server-address* #(127 0 0 1))")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(text)
        self.log = open(os.path.join(self.directory, "mivo.log"), "wb")
        import subprocess
        self.process = subprocess.Popen([mivo_harness.BINARY], cwd=self.guide, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + mivo_harness.START_WAIT
        while mivo_harness.BANNER_LAST not in self.log_text().encode():
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("mivo did not start on the guide:\n" + self.log_text())
            time.sleep(0.02)
        self.report = self.get("/")

    def log_text(self):
        with open(os.path.join(self.directory, "mivo.log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def request(self, path, *headers):
        head = "".join(header + "\r\n" for header in headers)
        return mivo_harness.Response(mivo_harness.exchange(
            self.port, ("GET %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (path, head)).encode("utf-8")))

    def get(self, path):
        return self.request(path)

    def built_pages(self):
        """The generated pages, as paths relative to the document root."""
        pages = []
        for directory, _, names in os.walk(self.site):
            for name in names:
                if name.endswith(".html"):
                    pages.append(os.path.relpath(os.path.join(directory, name), self.site))
        return sorted(pages)

    def read(self, page):
        with open(os.path.join(self.site, page), encoding="utf-8") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.directory, ignore_errors=True)
