"""Shared pieces of the fault tests: the end-to-end harness (tests/e2e), plus
what these tests need on top of it: waiting for the listening socket, the
server's open descriptors and resident memory, and enough descriptors for
the test process and its child."""

import os
import re
import resource
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from mivo_harness import (  # noqa: E402  (the path is set just above)
    BASE_TIME, REPLY_WAIT, Response, Site, SiteTestCase, conf_text, exchange, read_all)

__all__ = ["BASE_TIME", "REPLY_WAIT", "Response", "Site", "SiteTestCase", "conf_text",
           "exchange", "read_all", "wait_listening", "open_fds", "rss_kib", "raise_fd_limit",
           "wait_for", "TEMP_MARK", "parse_dependency_file"]

# Generated pages and the dependency file are written to ".NAME.mivo-PID-N"
# beside the target and renamed over it.
TEMP_MARK = ".mivo-"


def wait_listening(port, timeout=10.0):
    """The socket listens just after the banner: retry connecting until it
    accepts. The probe connection is closed at once (a request-line report on
    the console, nothing else)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1.0).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise AssertionError("nothing listens on port %d" % port)
            time.sleep(0.01)


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def raise_fd_limit(wanted):
    """Raise the soft descriptor limit towards WANTED (never above the hard
    limit); the server started afterwards inherits it. Returns the limit now
    in force."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if target > soft:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
        soft = target
    return soft


def wait_for(predicate, timeout):
    """Poll PREDICATE until it holds or TIMEOUT seconds pass; return its last
    value. A safety net for things the server does after a client has gone,
    never a measure of speed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


TOKEN = re.compile(r'\s*(?:(\()|(\))|#P"((?:[^"\\]|\\.)*)"|((?i:NIL))(?![^\s()]))', re.S)


def parse_dependency_file(text):
    """Parse the dependency file: a newline, then one list alternating a
    page source #P"..." and its include list (NIL or a list of #P"...").
    Return {page source path: [include paths]}; raise ValueError for
    anything else, such as a file cut short."""
    if not text.startswith("\n"):
        raise ValueError("does not start with a newline: %r" % text[:80])
    pos = 1
    tokens = []
    while pos < len(text):
        if text[pos:].strip() == "":
            break
        m = TOKEN.match(text, pos)
        if not m:
            raise ValueError("unexpected text at %d: %r" % (pos, text[pos:pos + 80]))
        pos = m.end()
        if m.group(1):
            tokens.append("(")
        elif m.group(2):
            tokens.append(")")
        elif m.group(4):
            tokens.append("NIL")    # the reader takes nil in any case
        else:
            tokens.append(("P", re.sub(r"\\(.)", r"\1", m.group(3))))

    def datum(k):
        if k >= len(tokens):
            raise ValueError("file ends inside the list")
        if tokens[k] == "(":
            items = []
            k += 1
            while True:
                if k >= len(tokens):
                    raise ValueError("file ends inside the list")
                if tokens[k] == ")":
                    return items, k + 1
                item, k = datum(k)
                items.append(item)
        if tokens[k] == ")":
            raise ValueError("unbalanced parenthesis")
        return tokens[k], k + 1

    top, end = datum(0)
    if end != len(tokens):
        raise ValueError("more than one datum")
    if top == "NIL":
        return {}
    if not isinstance(top, list) or len(top) % 2:
        raise ValueError("not a plain list of pairs")
    result = {}
    for key, value in zip(top[0::2], top[1::2]):
        if not (isinstance(key, tuple) and key[0] == "P"):
            raise ValueError("key is not a pathname: %r" % (key,))
        if value == "NIL":
            value = []
        if not isinstance(value, list) or not all(isinstance(v, tuple) for v in value):
            raise ValueError("include list is not a list of pathnames: %r" % (value,))
        result[key[1]] = [v[1] for v in value]
    return result
