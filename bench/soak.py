#!/usr/bin/env python3
"""Soaks of kiv's long paths against the mock service: the worker serving one work item of
10,000 tool calls, `apply --dry-run` over 5,000 tracked resources, the web viewer under 1,000
connections opened and closed, and the viewer's tab reloaded 1,000 times (the reconnect page, a
fresh boot code, the page and its event feed, read and left). kiv's threads, descriptors,
address space and resident memory are read from /proc after the first hundred units of work and
after the last; each figure should stay flat (the last within 10 % of the first).

  bench/soak.py [worker|apply|viewer|reload[=UNITS] ...]   (default: all four at the sizes
                                                           above; KIV names the kiv to run)
"""

import json
import os
import re
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))

import harness  # noqa: E402
import test_worker as worker  # noqa: E402
from mock import MockServer, Reply  # noqa: E402

# The mock writes a reply's head and body apart; without this each reply would wait for the
# client's delayed acknowledgement (about 40 ms), which no real service makes it do.
socketserver.StreamRequestHandler.disable_nagle_algorithm = True

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}


def sample(pid):
    """Threads, open descriptors, address space (KiB) and resident memory (KiB) of `pid`."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.split()[0] if value.split() else ""
    with open("/proc/%d/stat" % pid) as f:
        ticks = f.read().rpartition(")")[2].split()
    cpu_ms = (int(ticks[11]) + int(ticks[12])) * 1000 // os.sysconf("SC_CLK_TCK")
    return {"threads": int(fields["Threads"]), "descriptors": len(os.listdir("/proc/%d/fd" % pid)),
            "address space KiB": int(fields["VmSize"]), "resident KiB": int(fields["VmRSS"]),
            "CPU ms": cpu_ms}


class CountingMock(MockServer):
    """The mock, counting the requests of one route and sampling kiv while it waits for the
    reply of each of `marks`; streams held open wait for `release`."""

    def __init__(self, method, prefix, marks):
        super().__init__()
        self.counted = (method, prefix)
        self.count = 0
        self.at = {n: None for n in marks}
        self.pid = None
        self.done = threading.Event()
        self.release = threading.Event()
        self.make_reply = None

    def _take(self, method, path):
        if method == self.counted[0] and path.startswith(self.counted[1]):
            with self._lock:
                self.count += 1
                n = self.count
            if n in self.at and self.pid is not None:
                self.at[n] = sample(self.pid)
                if n == max(self.at):
                    self.done.set()
            if self.make_reply is not None:
                return self.make_reply(path)
        return super()._take(method, path)

    def _wait_for(self, hold):
        self.release.wait(hold.get("timeout", 600))
        return ""


def report(name, units, at):
    """Prints each figure after the first hundred units and after the last, and kiv's CPU time
    per unit over each stretch between two samples."""
    marks = sorted(at)
    first, last = at[marks[0]], at[marks[-1]]
    print("%s (%s)" % (name, units))
    print("  %-20s %14s %14s %8s" % ("", "after %d" % marks[0], "after last", "change"))
    for key in first:
        if key == "CPU ms":
            continue
        a, b = first[key], last[key]
        change = (b - a) / a * 100 if a else 0.0
        flag = "" if abs(change) <= 10 else "  NOT FLAT"
        print("  %-20s %14d %14d %+7.1f%%%s" % (key, a, b, change, flag))
    for a, b in zip(marks, marks[1:]):
        ms = at[b]["CPU ms"] - at[a]["CPU ms"]
        print("  CPU per unit, units %d to %d: %.3f ms" % (a + 1, b, ms / (b - a)))
    print()


def marks(last):
    """Where to sample: after 100 and after the last, and for long runs a thousand units near
    the start and near the end, so the CPU per unit of both stretches can be compared."""
    points = {100, last}
    if last >= 2100:
        points |= {1100, last - 1000}
    return points


def environment(tmp, mock):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUORVELID_", "OTEL_"))}
    config = os.path.join(tmp, "config")
    os.makedirs(config, exist_ok=True)
    env.update({"HOME": tmp, "QUORVELID_CONFIG_DIR": config, "QUORVELID_BASE_URL": mock.url,
                "QUORVELID_API_KEY": "sk-bench", "TERM": "dumb"})
    return env


def soak_worker(tmp, calls=10000):
    mock = CountingMock("POST", "/v1/sessions/sess_1/events", marks(calls))
    path = os.path.join(tmp, "notes.txt")
    with open(path, "w") as f:
        f.write("hello\n")
    mock.reply("POST", worker.WORK_PATH + "/work_1/heartbeat", body=worker.heartbeat("hb-1"))
    mock.reply("POST", worker.WORK_PATH + "/work_1/stop", body={})
    worker.script_session(mock, [worker.tool_use("tu_%d" % i, "read", file_path=path)
                                 for i in range(calls)], calls + 1, hold_timeout=3600)
    env = environment(tmp, mock)
    env["QUORVELID_WORK_SECRET"] = worker.SECRET
    p = subprocess.Popen([harness.KIV, "beta:worker", "run", "--work-id", "work_1",
                          "--environment-id", "env_1", "--session-id", "sess_1",
                          "--environment-key", worker.ENV_KEY], env=env, cwd=tmp,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    mock.pid = p.pid
    mock.done.wait(3600)
    mock.release.set()
    p.wait(60)
    mock.close()
    report("worker, one work item", "%d read calls" % calls, mock.at)


def soak_apply(tmp, count=5000):
    mock = CountingMock("GET", "/v1/environments/", marks(count))
    mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)

    def env_reply(path):
        rid = path.rsplit("/", 1)[1]
        return Reply("GET", path, body={"id": rid, "name": rid.replace("env_", "e")})
    mock.make_reply = env_reply
    entries = {}
    os.makedirs(os.path.join(tmp, "environments"))
    for i in range(count):
        with open(os.path.join(tmp, "environments", "e%d.yaml" % i), "w") as f:
            f.write("name: e%d\n" % i)
        entries["./environments/e%d.yaml" % i] = {"kind": "environment", "id": "env_%d" % i,
                                                  "hash": "x"}
    with open(os.path.join(tmp, "vorune-lock.json"), "w") as f:
        json.dump({"version": 1, "origin": {"base_url": mock.url, "organization_id": "org1",
                                            "workspace_id": "ws1"}, "resources": entries}, f)
    p = subprocess.Popen([harness.KIV, "apply", "--dry-run"], env=environment(tmp, mock), cwd=tmp,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    mock.pid = p.pid
    p.wait(3600)
    mock.close()
    report("apply --dry-run", "%d tracked resources" % count, mock.at)


def start_viewer(tmp):
    """The mock with a quiet session and `connect --web` serving it: (mock, process, port, boot
    code)."""
    mock = MockServer()
    session = {"id": "sesn_1", "type": "session", "title": "Soak", "status": "running",
               "updated_at": "2024-01-01T10:00:00.000Z"}
    mock.reply("GET", "/v1/sessions/sesn_1", body=session)
    mock.reply("GET", "/v1/sessions/sesn_1/events", body={"data": [], "next_page": None})
    mock.reply("GET", "/v1/sessions/sesn_1/events/stream", events=[], linger=3600)
    p = subprocess.Popen([harness.KIV, "beta:sessions", "connect", "sesn_1", "--web",
                          "--no-browser"], env=environment(tmp, mock), cwd=tmp,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    for line in iter(p.stderr.readline, b""):
        m = re.search(rb"Session viewer: http://127\.0\.0\.1:(\d+)/\?boot=([A-Za-z0-9_-]+)", line)
        if m:
            return mock, p, int(m.group(1)), m.group(2).decode()
    raise RuntimeError("kiv printed no viewer address")


def soak_viewer(tmp, connections=1000):
    mock, p, port, _ = start_viewer(tmp)
    request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
    at = {}
    batch = 10  # open together, then each asked for the page and closed
    for done in range(0, connections, batch):
        socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(batch)]
        for s in socks:
            s.sendall(request)
        for s in socks:
            while s.recv(65536):
                pass
            s.close()
        n = done + batch
        if n in (100, connections):
            time.sleep(0.2)  # ended connections are reaped as the next one is accepted
            at[n] = sample(p.pid)
    p.kill()
    p.wait()
    mock.close()
    report("web viewer", "%d connections" % connections, at)


def exchange(port, request):
    """The whole reply to `request`, read until kiv closes the connection: (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        raw = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            raw += chunk
    head, _, body = raw.partition(b"\r\n\r\n")
    return int(head[9:12]), body


def soak_reload(tmp, reloads=1000):
    mock, p, port, boot = start_viewer(tmp)
    host = b"Host: 127.0.0.1:%d\r\n" % port
    page_headers = host + b"Sec-Fetch-Site: same-origin\r\n"

    def open_page(code):
        status, page = exchange(port, b"GET /?boot=%s HTTP/1.1\r\n%s\r\n" % (code, host))
        assert status == 200 and b"session-viewer-config" in page, status
        return page

    token = re.search(rb'"token":"([A-Za-z0-9_-]+)"', open_page(boot.encode())).group(1)
    at = {}
    for n in range(1, reloads + 1):
        # The reconnect page trades the tab's token for a boot code and opens the viewer again.
        status, _ = exchange(port, b"GET / HTTP/1.1\r\n%s\r\n" % host)
        assert status == 200, status
        status, reply = exchange(port, b"POST /reboot HTTP/1.1\r\n%sAuthorization: Bearer %s\r\n"
                                 b"Content-Length: 0\r\n\r\n" % (page_headers, token))
        assert status == 200, (status, reply)
        open_page(json.loads(reply)["boot"].encode())
        # The page's feed: read up to the connection state, then the tab goes away.
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(b"GET /events?token=%s HTTP/1.1\r\n%s\r\n" % (token, page_headers))
            got = b""
            while b"event: conn\n" not in got or not got.endswith(b"\n\n\r\n"):
                chunk = s.recv(65536)
                assert chunk, "the feed ended early"
                got += chunk
        if n in (100, reloads):
            time.sleep(0.2)  # the closed feed's slot is given back and its thread reaped
            at[n] = sample(p.pid)
    p.kill()
    p.wait()
    mock.close()
    report("web viewer tab reloads", "%d reloads" % reloads, at)


def main():
    soaks = {"worker": soak_worker, "apply": soak_apply, "viewer": soak_viewer,
             "reload": soak_reload}
    for arg in sys.argv[1:] or list(soaks):
        name, _, units = arg.partition("=")
        with tempfile.TemporaryDirectory() as tmp:
            soaks[name](tmp, *([int(units)] if units else []))


if __name__ == "__main__":
    main()
