"""Headless Chromium driven through the DevTools protocol, with nothing but
the standard library: a browser process with a fresh profile, tabs opened
on URLs, and JavaScript evaluated in them."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]


def find_chromium():
    for name in (os.environ.get("MIVO_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def headless_command(profile, *arguments):
    """The command that starts headless Chromium on the fresh profile
    directory PROFILE with ARGUMENTS."""
    command = [find_chromium(), *FLAGS, "--user-data-dir=" + profile, *arguments]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
    return command


def run_headless(*arguments, timeout=120):
    """Run headless Chromium with ARGUMENTS (--dump-dom, --screenshot) on a
    fresh profile to its end; return its standard output."""
    profile = tempfile.mkdtemp(prefix="mivo-chromium-")
    try:
        return subprocess.run(headless_command(profile, *arguments), capture_output=True, text=True,
                              timeout=timeout).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class WebSocket:
    """A client's end of a WebSocket (RFC 6455): text messages only."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("no WebSocket handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError("WebSocket refused: %r" % head)

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 1 << 16:
            head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("WebSocket closed")
            data += chunk
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self._exactly(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self._exactly(8))[0]
            payload = self._exactly(length)
            opcode = first & 0x0F
            if opcode == 0x9:       # ping
                continue
            if opcode == 0x8:
                raise ConnectionError("WebSocket closed by the browser")
            message += payload
            if first & 0x80:
                return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="mivo-chromium-")
        command = headless_command(self.profile, "--remote-debugging-port=0", "--remote-allow-origins=*",
                                   "about:blank")
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        active = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while True:
            lines = []
            if os.path.exists(active):
                with open(active) as f:
                    lines = f.read().split("\n")
            if len(lines) >= 2 and lines[1]:
                break
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("Chromium did not open its DevTools port")
            time.sleep(0.05)
        port, path = lines[:2]
        self.socket = WebSocket("127.0.0.1", int(port), path)
        self.next_id = 0
        self.events = []

    def call(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def open(self, url, before_scripts=None):
        """A new tab showing URL; returns its session. BEFORE_SCRIPTS, when
        given, runs in every document of the tab before the document's own."""
        if before_scripts is None:
            target = self.call("Target.createTarget", url=url)["targetId"]
            return self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session)  # without it the script is not kept
        self.call("Page.addScriptToEvaluateOnNewDocument", session, source=before_scripts)
        self.call("Page.navigate", session, url=url)
        return session

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, session, expression, timeout=15.0, interval=0.01):
        """Evaluate EXPRESSION until it is true; return the seconds it took,
        or None when it never was."""
        began = time.monotonic()
        while time.monotonic() - began < timeout:
            try:
                if self.evaluate(session, expression):
                    return time.monotonic() - began
            except RuntimeError:
                pass    # the page is being replaced
            time.sleep(interval)
        return None

    def close(self):
        if getattr(self, "socket", None):
            self.socket.close()
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
