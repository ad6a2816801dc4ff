"""A small client of the browser's DevTools protocol over --remote-debugging-pipe, for tests
and benchmarks that drive Debian's headless chromium. No port is opened and nothing is
downloaded: the browser is the installed one, found on PATH or named by KIV_CHROMIUM."""

import fcntl
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--hide-scrollbars", "--remote-debugging-pipe"]


def find_chromium():
    return os.environ.get("KIV_CHROMIUM") or shutil.which("chromium")


class DevToolsError(Exception):
    pass


class Browser:
    """One headless browser with one page; `page` commands go to that page's session."""

    def __init__(self, width=1280, height=800):
        exe = find_chromium()
        if not exe:
            raise DevToolsError("chromium is not installed")
        self.profile = tempfile.mkdtemp(prefix="kiv-chromium-")
        args = [exe, *FLAGS, "--user-data-dir=" + self.profile,
                "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # the sandbox refuses to run as root
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def pipes_on_3_and_4():
            # Moved out of the way first, so neither is overwritten by the other's dup2.
            a = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 100)
            b = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 100)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, pass_fds=(3, 4),
                                     preexec_fn=pipes_on_3_and_4)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._lock = threading.Lock()
        self._replies = {}
        self._reply_ready = threading.Condition(self._lock)
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page.enable", "Runtime.enable"):
            self.page(domain)

    def _read(self):
        buf = b""
        while True:
            try:
                data = os.read(self._from_browser, 1 << 16)
            except OSError:
                data = b""
            if not data:
                with self._lock:
                    self._replies[None] = True
                    self._reply_ready.notify_all()
                return
            buf += data
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg:
                    with self._lock:
                        self._replies[msg["id"]] = msg
                        self._reply_ready.notify_all()
                else:
                    self.events.put(msg)

    def call(self, method, params=None, session=None, timeout=30):
        with self._lock:
            self._next_id += 1
            n = self._next_id
        msg = {"id": n, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self._to_browser, json.dumps(msg).encode() + b"\0")
        with self._lock:
            if not self._reply_ready.wait_for(
                    lambda: n in self._replies or None in self._replies, timeout):
                raise DevToolsError("no reply to %s" % method)
            if n not in self._replies:
                raise DevToolsError("the browser went away during %s" % method)
            reply = self._replies.pop(n)
        if "error" in reply:
            raise DevToolsError("%s: %s" % (method, reply["error"].get("message")))
        return reply.get("result", {})

    def page(self, method, params=None, timeout=30):
        return self.call(method, params, session=self.session, timeout=timeout)

    def evaluate(self, expression, timeout=30):
        """The value of a script run in the page (a promise is awaited)."""
        r = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in r:
            d = r["exceptionDetails"]
            raise DevToolsError("script failed: %s" % (d.get("exception", {}).get(
                "description") or d.get("text")))
        return r["result"].get("value")

    def wait(self, expression, timeout=15, what=None):
        """Polls a script until it gives a true value; returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("%s never held in the page" % (what or expression))
            time.sleep(0.05)

    def before_load(self, source):
        """A script that runs in every document before the page's own."""
        self.page("Page.addScriptToEvaluateOnNewDocument", {"source": source})

    def navigate(self, url):
        self.page("Page.navigate", {"url": url})

    def key(self, key, text=None):
        """One key press on the focused element (or the document)."""
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key}
            if text is not None and kind == "keyDown":
                params["text"] = text
            self.page("Input.dispatchKeyEvent", params)

    def type(self, text):
        self.page("Input.insertText", {"text": text})

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("Browser.close", timeout=5)
            except DevToolsError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)
