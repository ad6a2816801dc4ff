#!/usr/bin/env python3
"""A local stand-in for the platform's HTTP API, for black-box and SDK tests.

It listens on 127.0.0.1, plays scripted replies and records every request it gets.

Use it in-process from Python (tests/cli/harness.py does):

    mock = MockServer()
    mock.reply("GET", "/v1/models", body={"data": []})
    ...
    mock.requests  # what kiv sent

and, as the service does, refuse a request that lacks a member the service requires:

    mock.require("POST", "/v1/messages", "messages")  # a create without messages gets a 400

or as a separate process, driven over HTTP (for tests in other languages):

    python3 tests/mock/mock.py [port] [--demo]   # prints "PORT <n>" on its first line;
                                                 # --demo answers /v1/models with two models
    POST /__mock/replies   a JSON reply or a list of them (fields of Reply below)
    GET  /__mock/requests  the recorded requests as JSON
    POST /__mock/reset     forget replies and requests
    GET  /__mock/last_request  the last recorded request as it arrived: request line, header
                           lines in their order and spelling, a blank line, the body

A reply is matched by method and path (the path without its query; "*" matches any). Replies for
the same route are played in order; the last one is replayed once the others are used up, unless it
was added with "once": true. A request that matches nothing gets 599 with a short JSON body, so a
test sees it at once.
"""

import base64
import gzip
import json
import selectors
import socket
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Reply:
    """One scripted reply.

    status, headers: the status line and headers ({"name": value} or [[name, value], ...]).
    body: bytes, str, or any JSON value (sent as JSON with Content-Type application/json); or a
        function of the Request that gives one, for a reply made from what was sent.
    chunks: a list of [delay_seconds, text] sent with chunked encoding, each flushed on its own.
    events: server-sent events, a list of {"event", "data", "id", "delay"}; data that is not a
        string is sent as JSON. Sent chunked with Content-Type text/event-stream.
    jsonl: a list of JSON values sent as JSON lines (application/x-ndjson), one chunk each.
    delay: seconds to wait before the status line.
    drop: close the connection without any reply.
    encoding: "gzip", "deflate" (zlib-wrapped) or "raw-deflate": the body is sent compressed so,
        with the matching Content-Encoding (gzip or deflate) unless the headers name one.
    hold: with events, {"method", "path", "count", "timeout"}: once the events are sent the stream
        stays open until `count` requests for that route have been recorded (or `timeout`
        seconds, 20 by default, have passed); then the events of `then_events` are sent.
    linger: with events, seconds to keep the stream open after its last event (a live stream
        that stays quiet), ending early once the client has gone.
    cut: with events, the connection drops after the last event, the body left unfinished.
    """

    def __init__(self, method="*", path="*", status=200, headers=None, body=None, chunks=None,
                 events=None, jsonl=None, delay=0.0, drop=False, once=False, body_b64=None,
                 encoding=None, hold=None, then_events=None, linger=0.0, cut=False):
        self.method = method.upper()
        self.path = path
        self.status = status
        self.headers = _header_list(headers)
        self.body = base64.b64decode(body_b64) if body_b64 is not None else body
        self.chunks = chunks
        self.events = events
        self.jsonl = jsonl
        self.delay = delay
        self.drop = drop
        self.once = once
        self.encoding = encoding
        self.hold = hold
        self.then_events = then_events or []
        self.linger = linger
        self.cut = cut

    @classmethod
    def from_json(cls, obj):
        return cls(**obj)

    def matches(self, method, path):
        return self.method in ("*", method) and self.path in ("*", path)


def _header_list(headers):
    if headers is None:
        return []
    if isinstance(headers, dict):
        return [[k, str(v)] for k, v in headers.items()]
    return [[k, str(v)] for k, v in headers]


class Request:
    """A recorded request: method, path, raw query, headers (case-insensitive lookup), body."""

    def __init__(self, method, target, headers, body, version="HTTP/1.1"):
        self.version = version
        self.method = method
        self.target = target
        self.path, _, self.query = target.partition("?")
        self.header_list = headers
        self.body = body

    def header(self, name, default=None):
        for k, v in self.header_list:
            if k.lower() == name.lower():
                return v
        return default

    def headers_named(self, name):
        return [v for k, v in self.header_list if k.lower() == name.lower()]

    def json(self):
        return json.loads(self.body)

    def wire(self):
        head = "%s %s %s\r\n" % (self.method, self.target, self.version)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in self.header_list)
        return head.encode("latin-1") + b"\r\n" + self.body

    def to_json(self):
        return {"method": self.method, "target": self.target, "path": self.path,
                "query": self.query, "headers": self.header_list,
                "body_b64": base64.b64encode(self.body).decode(), "time": self.time}


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that went away before its reply (a kiv that a test ended) is no fault of
        # the mock's, and its traceback would bury the test's own output.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


class MockServer:
    def __init__(self, port=0):
        self._lock = threading.Lock()
        self._recorded = threading.Condition(self._lock)
        self._replies = []
        self._required = []  # (method, path, key): a JSON body without the key is refused
        self.requests = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # A reply's head and body are written apart: without this, each reply on a kept
            # connection waits out the client's delayed acknowledgement.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def handle_one(self):
                server._handle(self)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_one

        self._httpd = _Server(("127.0.0.1", port), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._stop, self._wake = socket.socketpair()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        # serve_forever sees a shutdown only at its next poll, up to half a second later, which
        # every test would wait out as it ends; this loop ends as soon as close() wakes it.
        with selectors.DefaultSelector() as selector:
            selector.register(self._httpd, selectors.EVENT_READ)
            selector.register(self._stop, selectors.EVENT_READ)
            while not any(key.fileobj is self._stop for key, _ in selector.select()):
                self._httpd.handle_request()

    def close(self):
        self._wake.send(b"x")
        self._thread.join()
        self._httpd.server_close()
        self._stop.close()
        self._wake.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def reply(self, method="*", path="*", **kwargs):
        """Scripts a reply; see Reply for the arguments."""
        r = Reply(method, path, **kwargs)
        with self._lock:
            self._replies.append(r)
        return r

    def require(self, method, path, *keys):
        """Refuses, as the service does, a request to the route whose JSON body lacks one of keys:
        400 with an invalid_request_error that names the key; no scripted reply is used up."""
        with self._lock:
            self._required += [(method.upper(), path, key) for key in keys]

    def _refusal(self, method, path, body):
        with self._lock:
            keys = [k for m, p, k in self._required if m in ("*", method) and p in ("*", path)]
        if not keys:
            return None
        try:
            sent = json.loads(body)
        except ValueError:
            sent = None
        missing = [k for k in keys if not isinstance(sent, dict) or k not in sent]
        if not missing:
            return None
        return {"type": "error", "error": {"type": "invalid_request_error",
                                           "message": "%s: Field required" % missing[0]}}

    def reset(self):
        with self._lock:
            self._replies.clear()
            self._required.clear()
            self.requests.clear()

    def _take(self, method, path):
        with self._lock:
            candidates = [r for r in self._replies if r.matches(method, path)]
            if not candidates:
                return None
            r = candidates[0]
            if r.once or len(candidates) > 1:
                self._replies.remove(r)
            return r

    def _wait_for(self, hold):
        """Blocks until `hold["count"]` requests for its route are recorded; sends nothing."""
        method, path = hold.get("method", "*").upper(), hold.get("path", "*")
        deadline = time.monotonic() + hold.get("timeout", 20)

        def seen():
            return sum(1 for q in self.requests
                       if method in ("*", q.method) and path in ("*", q.path))

        with self._recorded:
            while seen() < hold.get("count", 0) and time.monotonic() < deadline:
                self._recorded.wait(max(0.0, deadline - time.monotonic()))
        return ""

    # Control endpoints, for tests that run the mock as a separate process.
    def _control(self, h, path, body):
        if path == "/__mock/replies":
            items = json.loads(body or b"[]")
            for item in items if isinstance(items, list) else [items]:
                with self._lock:
                    self._replies.append(Reply.from_json(item))
            return 200, {"ok": True}
        if path == "/__mock/requests":
            with self._lock:
                return 200, [r.to_json() for r in self.requests]
        if path == "/__mock/reset":
            self.reset()
            return 200, {"ok": True}
        if path == "/__mock/last_request":
            with self._lock:
                if not self.requests:
                    return 404, {"error": "no request recorded"}
                return 200, self.requests[-1].wire()
        return 404, {"error": "unknown control path"}

    def _handle(self, h):
        length = h.headers.get("Content-Length")
        if length is not None:
            body = h.rfile.read(int(length))
        elif h.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = _read_chunked(h.rfile)
        else:
            body = b""
        path = h.path.partition("?")[0]
        if path.startswith("/__mock/"):
            status, obj = self._control(h, path, body)
            if isinstance(obj, bytes):
                _send(h, status, [["Content-Type", "application/octet-stream"]], obj)
            else:
                _send(h, status, [["Content-Type", "application/json"]], json.dumps(obj).encode())
            return
        req = Request(h.command, h.path, list(h.headers.items()), body, h.request_version)
        req.time = time.monotonic()
        with self._lock:
            self.requests.append(req)
            self._recorded.notify_all()
        refusal = self._refusal(h.command, path, body)
        if refusal is not None:
            _send(h, 400, [["Content-Type", "application/json"]], json.dumps(refusal).encode())
            return
        r = self._take(h.command, path)
        if r is None:
            _send(h, 599, [["Content-Type", "application/json"]],
                  json.dumps({"mock": "no reply scripted for %s %s" % (h.command, path)}).encode())
            return
        if r.delay:
            time.sleep(r.delay)
        if r.drop:
            h.close_connection = True
            try:
                h.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if r.events is not None:
            parts = [(e.get("delay", 0), _sse(e)) for e in r.events]
            if r.hold:
                parts.append((0, lambda: self._wait_for(r.hold)))
                parts += [(e.get("delay", 0), _sse(e)) for e in r.then_events]
            if r.linger:
                parts.append((0, lambda: _linger(h, r.linger)))
            _send_chunks(h, r, "text/event-stream", parts)
        elif r.jsonl is not None:
            _send_chunks(h, r, "application/x-ndjson",
                         [(0, json.dumps(v) + "\n") for v in r.jsonl])
        elif r.chunks is not None:
            _send_chunks(h, r, None, [(d, t) for d, t in r.chunks])
        else:
            headers = list(r.headers)
            body = r.body(req) if callable(r.body) else r.body
            if body is None:
                body = b""
            elif isinstance(body, str):
                body = body.encode()
            elif not isinstance(body, (bytes, bytearray)):
                body = json.dumps(body).encode()
                if not _has(headers, "Content-Type"):
                    headers.append(["Content-Type", "application/json"])
            if r.encoding:
                body = _compress(r.encoding, body)
                if not _has(headers, "Content-Encoding"):
                    headers.append(["Content-Encoding",
                                    "gzip" if r.encoding == "gzip" else "deflate"])
            _send(h, r.status, headers, body)


def _compress(encoding, body):
    if encoding == "gzip":
        return gzip.compress(body)
    if encoding == "deflate":
        return zlib.compress(body)
    if encoding == "raw-deflate":
        c = zlib.compressobj(wbits=-15)
        return c.compress(body) + c.flush()
    raise ValueError("unknown encoding %r" % encoding)


def _has(headers, name):
    return any(k.lower() == name.lower() for k, _ in headers)


def _send(h, status, headers, body):
    h.send_response_only(status)
    for k, v in headers:
        h.send_header(k, v)
    if not _has(headers, "Content-Length"):
        h.send_header("Content-Length", str(len(body)))
    h.end_headers()
    if h.command != "HEAD":
        h.wfile.write(body)
    h.wfile.flush()


def _send_chunks(h, r, content_type, parts):
    headers = list(r.headers)
    if content_type and not _has(headers, "Content-Type"):
        headers.append(["Content-Type", content_type])
    h.send_response_only(r.status)
    for k, v in headers:
        h.send_header(k, v)
    h.send_header("Transfer-Encoding", "chunked")
    h.end_headers()
    h.wfile.flush()
    try:
        for delay, text in parts:
            if delay:
                time.sleep(delay)
            if callable(text):
                text = text()
            data = text.encode() if isinstance(text, str) else text
            if data:
                h.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                h.wfile.flush()
        if r.cut:
            h.close_connection = True
            h.connection.shutdown(socket.SHUT_RDWR)
            return
        h.wfile.write(b"0\r\n\r\n")
        h.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        h.close_connection = True


def _linger(h, seconds):
    """Waits up to `seconds` with nothing sent, returning once the peer has closed its side."""
    import select
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([h.connection], [], [], min(0.1, deadline - time.monotonic()))
        if ready:
            try:
                if not h.connection.recv(1, socket.MSG_PEEK):
                    break
            except OSError:
                break
            time.sleep(0.1)  # the peer sent something; keep waiting for its close
    return ""


def session_event(data, **fields):
    """A row of `events` carrying one session event, named by its type as the service names it
    (`fields`: "delay", "id")."""
    return dict(fields, event=data["type"], data=data)


def _sse(e):
    out = ""
    if "id" in e:
        out += "id: %s\n" % e["id"]
    if e.get("event") is not None:
        out += "event: %s\n" % e["event"]
    data = e.get("data", "")
    if not isinstance(data, str):
        data = json.dumps(data)
    for line in data.split("\n"):
        out += "data: %s\n" % line
    return out + "\n"


def _read_chunked(rfile):
    out = b""
    while True:
        size = int(rfile.readline().split(b";")[0].strip(), 16)
        if size == 0:
            while rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            return out
        out += rfile.read(size)
        rfile.readline()


# Canned replies of --demo, for trying kiv by hand: a short model catalogue.
DEMO_MODELS = [
    {"id": "vorune-demo-large", "type": "model", "display_name": "Vorune Demo Large",
     "created_at": "2026-01-15T00:00:00Z", "lifecycle": "active"},
    {"id": "vorune-demo-small", "type": "model", "display_name": "Vorune Demo Small",
     "created_at": "2026-02-01T00:00:00Z", "lifecycle": "active"},
]


def add_demo_replies(server):
    server.reply("GET", "/v1/models", body={"data": DEMO_MODELS, "has_more": False,
                                             "first_id": DEMO_MODELS[0]["id"],
                                             "last_id": DEMO_MODELS[-1]["id"]})
    for model in DEMO_MODELS:
        server.reply("GET", "/v1/models/" + model["id"], body=model)


def main():
    args = [a for a in sys.argv[1:] if a != "--demo"]
    port = int(args[0]) if args else 0
    server = MockServer(port)
    if "--demo" in sys.argv[1:]:
        add_demo_replies(server)
    print("PORT %d" % server.port, flush=True)
    try:
        if "--demo" in sys.argv[1:]:
            # Run by hand in the background: serve until killed, never touch the terminal.
            threading.Event().wait()
        # Runs until its parent closes our standard input or kills us.
        sys.stdin.read()
    except KeyboardInterrupt:
        pass
    server.close()


if __name__ == "__main__":
    main()
