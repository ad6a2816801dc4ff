"""A local OTLP/HTTP collector for tests: takes POST /v1/traces, decodes the protobuf with the
trace export field numbers, and keeps the spans and the request headers it saw.

    with Collector() as c:
        ... run kiv with OTEL_EXPORTER_OTLP_ENDPOINT=c.url ...
        c.spans  # [{"name", "kind", "trace_id", "span_id", "parent_span_id", "attributes", ...}]
"""

import gzip
import http.server
import socket
import socketserver
import struct
import threading


def _varint(buf, i):
    shift = value = 0
    while True:
        b = buf[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, i


def fields(buf):
    """(number, wire type, value) for each field of one message."""
    out, i = [], 0
    while i < len(buf):
        key, i = _varint(buf, i)
        num, wire = key >> 3, key & 7
        if wire == 0:
            v, i = _varint(buf, i)
        elif wire == 1:
            v, i = buf[i:i + 8], i + 8
        elif wire == 2:
            n, i = _varint(buf, i)
            v, i = buf[i:i + n], i + n
        elif wire == 5:
            v, i = buf[i:i + 4], i + 4
        else:
            raise ValueError("wire type %d" % wire)
        out.append((num, wire, v))
    return out


def any_value(buf):
    for num, wire, v in fields(buf):
        if num == 1:
            return v.decode()
        if num == 2:
            return bool(v)
        if num == 3:
            return v - (1 << 64) if v >= 1 << 63 else v
        if num == 4:
            return struct.unpack("<d", v)[0]
        if num == 5:
            return [any_value(e) for n, _, e in fields(v) if n == 1]
    return None


def key_values(items):
    out = {}
    for kv in items:
        f = fields(kv)
        key = next(v.decode() for n, _, v in f if n == 1)
        val = next((any_value(v) for n, _, v in f if n == 2), None)
        out[key] = val
    return out


def decode_span(buf, scope, resource):
    s = {"scope": scope, "resource": resource, "parent_span_id": "", "trace_state": "",
         "status": {"code": 0, "message": ""}}
    attrs = []
    for num, wire, v in fields(buf):
        if num == 1:
            s["trace_id"] = v.hex()
        elif num == 2:
            s["span_id"] = v.hex()
        elif num == 3:
            s["trace_state"] = v.decode()
        elif num == 4:
            s["parent_span_id"] = v.hex()
        elif num == 5:
            s["name"] = v.decode()
        elif num == 6:
            s["kind"] = v
        elif num == 7:
            s["start"] = struct.unpack("<Q", v)[0]
        elif num == 8:
            s["end"] = struct.unpack("<Q", v)[0]
        elif num == 9:
            attrs.append(v)
        elif num == 15:
            for n, _, sv in fields(v):
                if n == 2:
                    s["status"]["message"] = sv.decode()
                elif n == 3:
                    s["status"]["code"] = sv
        elif num == 16:
            s["flags"] = struct.unpack("<I", v)[0]
    s["attributes"] = key_values(attrs)
    return s


def decode_request(body):
    spans = []
    for num, _, rs in fields(body):
        if num != 1:
            continue
        resource = {}
        for n, _, v in fields(rs):
            if n == 1:
                resource = key_values([a for k, _, a in fields(v) if k == 1])
        for n, _, ss in fields(rs):
            if n != 2:
                continue
            scope = {}
            for k, _, v in fields(ss):
                if k == 1:
                    sc = {a: b.decode() for a, _, b in fields(v) if a in (1, 2)}
                    scope = {"name": sc.get(1, ""), "version": sc.get(2, "")}
            for k, _, v in fields(ss):
                if k == 2:
                    spans.append(decode_span(v, scope, resource))
    return spans


class Collector:
    def __init__(self, status=200):
        self.status = status
        self.spans = []
        self.requests = []  # (path, headers, raw body)
        self.lock = threading.Lock()
        self.received = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                n = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(n)
                raw = body
                if self.headers.get("Content-Encoding") == "gzip":
                    body = gzip.decompress(body)
                with outer.lock:
                    outer.requests.append((self.path, dict(self.headers), raw))
                    if outer.status == 200:
                        outer.spans.extend(decode_request(body))
                self.send_response(outer.status)
                self.send_header("Content-Type", "application/x-protobuf")
                self.send_header("Content-Length", "0")
                self.end_headers()
                outer.received.set()

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


def silent_endpoint(test):
    """The address of a collector that accepts connections and never answers, so that a flush
    waits its whole bound; it closes when `test` ends."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    test.addCleanup(silent.close)
    return "http://127.0.0.1:%d" % silent.getsockname()[1]


def closed_endpoint():
    """A loopback address where nothing listens, so that each export fails at once."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "http://127.0.0.1:%d" % port
