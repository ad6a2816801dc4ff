"""connect --web against the mock service: the built kiv follows a live session and serves it on
loopback. The tests read the page and its event feed as the browser would, and check what kiv
asked of the service: the stream opened before the history is listed, a reconnect after the
stream ends that lists only what is new, a session that is gone ending the feed with its final
frame, and --debug logging the traffic beside the viewer."""

import http.client
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import threading
import time
import unittest
import urllib.error
import urllib.request
import zlib

import harness

AT = "2024-01-01T10:00:%02d.000Z"
SESSION = {"id": "sesn_1", "type": "session", "title": "Live", "status": "running",
           "agent": {"name": "Bot"}, "updated_at": AT % 0}
SESSION_PATH = "/v1/sessions/sesn_1"
EVENTS_PATH = SESSION_PATH + "/events"
STREAM_PATH = EVENTS_PATH + "/stream"


def event(n):
    return {"id": "e%d" % n, "type": "agent.message", "processed_at": AT % n,
            "content": [{"type": "text", "text": "message %d" % n}]}


def page(*events):
    return {"data": list(events), "next_page": None}


class Feed:
    """The viewer's event feed, read frame by frame and applied as the page applies it."""

    def __init__(self, port, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        self.conn.request("GET", "/events?token=" + token,
                          headers={"Sec-Fetch-Site": "same-origin"})
        self.reply = self.conn.getresponse()
        self.frames = []
        self.lanes = {}
        self.threads = []
        self.conn_state = None

    def close(self):
        self.conn.close()

    def next(self):
        """The next (name, data) frame; None once the feed has ended."""
        name, data = None, None
        while True:
            line = self.reply.readline()
            if not line:
                return None
            line = line.decode().rstrip("\n")
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: "):
                data = json.loads(line[len("data: "):])
            elif line == "" and name is not None:
                self.frames.append((name, data))
                self.apply(name, data)
                return name, data

    def apply(self, name, data):
        if name == "snapshot":
            self.lanes = {lane["thread_id"]: list(lane["events"]) for lane in data["lanes"]}
        elif name == "reset":
            self.lanes[data["thread_id"]] = list(data["events"])
        elif name == "upsert":
            lane = self.lanes.setdefault(data["thread_id"], [])
            ids = [e["id"] for e in lane]
            if data["event"]["id"] in ids:
                lane[ids.index(data["event"]["id"])] = data["event"]
            else:
                lane.append(data["event"])
        elif name == "conn":
            self.conn_state = data
        if name in ("threads", "snapshot"):
            self.threads = [t["id"] for t in data["threads"]]

    def ids(self, thread=None):
        return [e["id"] for e in self.lanes.get(thread, [])]

    def until(self, done, what):
        while not done():
            if self.next() is None:
                raise AssertionError("the feed ended before %s; frames: %r" % (what, self.frames))


class WebViewer:
    """kiv connect --web --no-browser running in the background."""

    def __init__(self, test, *args, stdin=None, env=None):
        """stdin: bytes given as a regular file, as a key piped from a file would be."""
        self.test = test
        source = subprocess.DEVNULL
        if stdin is not None:
            source = test.input_file(stdin)
            test.addCleanup(source.close)
        self.proc = subprocess.Popen([harness.KIV, *args], env=test.run_env(env), cwd=test.tmp,
                                     stdin=source, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        test.addCleanup(self.kill)
        self.err = []
        self.address_seen = threading.Event()
        self.reader = threading.Thread(target=self._read_err, daemon=True)
        self.reader.start()
        if not self.address_seen.wait(20):
            raise AssertionError("no viewer address; stderr: %r" % "".join(self.err))
        m = re.search(r"Session viewer: (http://127\.0\.0\.1:(\d+)/\?boot=([A-Za-z0-9_-]{43}))\n",
                      "".join(self.err))
        if m is None:
            raise AssertionError("no viewer address; stderr: %r" % "".join(self.err))
        self.address, self.port, self.boot = m.group(1), int(m.group(2)), m.group(3)

    def _read_err(self):
        for line in iter(self.proc.stderr.readline, b""):
            self.err.append(line.decode(errors="replace"))
            if line.startswith(b"Session viewer: "):
                self.address_seen.set()
        self.address_seen.set()

    def page(self):
        """The configuration of the served page; the boot code is used up by the first call."""
        if getattr(self, "config", None):
            return self.config
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        conn.request("GET", "/?boot=" + self.boot)
        body = conn.getresponse().read().decode()
        conn.close()
        config = re.search(r'<script type="application/json" id="session-viewer-config">(.*?)'
                           r'</script>', body)
        self.config = json.loads(config.group(1))
        return self.config

    def feed(self):
        feed = Feed(self.port, self.page()["token"])
        self.test.addCleanup(feed.close)
        return feed

    def reboot(self):
        """A fresh boot code, as a reloaded tab trades its token for one."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        conn.request("POST", "/reboot", headers={"Sec-Fetch-Site": "same-origin",
                                                 "Authorization": "Bearer " + self.page()["token"]})
        code = json.loads(conn.getresponse().read())["boot"]
        conn.close()
        return "http://127.0.0.1:%d/?boot=%s" % (self.port, code)

    def interrupt(self):
        """Ctrl-C: the viewer shuts down; gives the exit status and the error text."""
        self.proc.send_signal(signal.SIGINT)
        status = self.proc.wait(20)
        self.reader.join(5)
        return status, "".join(self.err)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


class ConnectWebTest(harness.KivTest):
    def poke(self, path):
        """A request the mock records, which releases a stream held for it."""
        try:
            urllib.request.urlopen(self.mock.url + path, timeout=10).read()
        except urllib.error.HTTPError:
            pass

    def of(self, path):
        return [r for r in self.mock.requests if r.path == path]

    def test_history_live_events_and_reconnects_without_loss_or_repeats(self):
        self.mock.reply("GET", SESSION_PATH, headers={"quorvelid-workspace-id": "wrk_5"},
                        body=SESSION)
        self.mock.reply("GET", EVENTS_PATH, body=page(event(1), event(2)))
        # After each break: newest first, down to the first event already held.
        self.mock.reply("GET", EVENTS_PATH, body=page(event(4), event(3), event(2), event(1)))
        self.mock.reply("GET", EVENTS_PATH, body=page(event(6), event(5), event(4)))
        # The first stream repeats an event of the history, brings one more, and ends when the
        # test says so; the second brings one more when told and then drops; the third stays.
        self.mock.reply("GET", STREAM_PATH,
                        events=[harness.session_event(event(2)), harness.session_event(event(3))],
                        hold={"method": "GET", "path": "/end-stream", "count": 1})
        self.mock.reply("GET", STREAM_PATH, events=[],
                        hold={"method": "GET", "path": "/more", "count": 1},
                        then_events=[harness.session_event(event(5))], cut=True)
        self.mock.reply("GET", STREAM_PATH, events=[], linger=60)

        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        config = viewer.page()
        self.assertTrue(config["consoleURL"].endswith("/workspaces/wrk_5/sessions/sesn_1"),
                        config)
        feed = Feed(viewer.port, config["token"])
        self.addCleanup(feed.close)
        self.assertEqual(feed.next()[0], "snapshot")
        feed.until(lambda: feed.ids() == ["e1", "e2", "e3"] and feed.conn_state == {
            "connected": True}, "the history and the first live event")
        # The stream was opened before the history was listed.
        first = [(r.path, r.query) for r in self.mock.requests[:3]]
        self.assertEqual([p for p, _ in first], [SESSION_PATH, STREAM_PATH, EVENTS_PATH])
        self.assertEqual(first[2][1], "order=asc")
        self.assertIn("managed-agents-vnext", self.of(STREAM_PATH)[0].header("quorvelid-beta"))

        self.poke("/end-stream")
        feed.until(lambda: feed.conn_state.get("connected") is False, "the end of the stream")
        # Counted from here: an event that reached the viewer while the feed was opening can come
        # in the snapshot and once more behind it, the same, which changes nothing on the page.
        settled = len(feed.frames)
        self.assertEqual(feed.conn_state, {"connected": False, "error": "event stream ended"})
        feed.until(lambda: feed.conn_state.get("connected") is True, "the first reconnect")
        self.assertEqual(feed.ids(), ["e1", "e2", "e3", "e4"])
        self.assertEqual(self.of(EVENTS_PATH)[1].query, "order=desc")

        self.poke("/more")
        feed.until(lambda: feed.conn_state.get("connected") is False, "the drop")
        self.assertIn("error", feed.conn_state)
        feed.until(lambda: feed.conn_state.get("connected") is True, "the second reconnect")
        self.assertEqual(feed.ids(), ["e1", "e2", "e3", "e4", "e5", "e6"])
        # Each new event came once; nothing known was sent again.
        upserts = [d["event"]["id"] for n, d in feed.frames[settled:] if n == "upsert"]
        self.assertEqual(upserts, ["e4", "e5", "e6"])
        self.assertEqual(len(self.of(STREAM_PATH)), 3)

        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)

    def test_child_threads_get_lanes_of_their_own(self):
        def thread(tid, parent):
            return {"id": tid, "type": "session_thread", "parent_thread_id": parent,
                    "status": "running", "created_at": AT % 1, "agent": {"type": "agent",
                                                                         "name": tid}}
        child = SESSION_PATH + "/threads/th_1"
        self.mock.reply("GET", SESSION_PATH, body=SESSION)
        self.mock.reply("GET", EVENTS_PATH, body=page(
            {"id": "e1", "type": "session.thread_created", "processed_at": AT % 1}))
        self.mock.reply("GET", STREAM_PATH, events=[], linger=60)
        self.mock.reply("GET", SESSION_PATH + "/threads",
                        body=page(thread("th_main", ""), thread("th_1", "th_main")))
        self.mock.reply("GET", child + "/events", body=page(event(2)))
        self.mock.reply("GET", child + "/stream", events=[harness.session_event(event(3))],
                        linger=60)
        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        feed = viewer.feed()
        feed.until(lambda: feed.ids("th_1") == ["e2", "e3"], "the child thread's events")
        self.assertEqual(feed.threads, ["th_main", "th_1"])
        self.assertEqual(feed.ids(), ["e1"])
        # The session's own thread gets no connection of its own.
        self.assertEqual([r for r in self.mock.requests if "/threads/th_main" in r.path], [])
        self.assertEqual(len(self.of(SESSION_PATH + "/threads")), 1)
        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)

    def test_the_browser_page_goes_when_a_hangup_ends_the_viewer(self):
        self.mock.reply("GET", SESSION_PATH, body=SESSION)
        self.mock.reply("GET", EVENTS_PATH, body=page())
        self.mock.reply("GET", STREAM_PATH, events=[], linger=60)
        # A browser that never opens the page it is given, so only the viewer's end removes it.
        bin_dir, temp = os.path.join(self.tmp, "bin"), os.path.join(self.tmp, "temp")
        os.mkdir(bin_dir)
        os.mkdir(temp)
        opened = os.path.join(self.tmp, "opened")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\necho \"$1\" > %s.part && mv %s.part %s\n" % (
                opened, opened, opened))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.env["TMPDIR"] = temp
        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web")
        for _ in range(200):
            if os.path.exists(opened):
                break
            time.sleep(0.05)
        with open(opened) as f:
            self.assertRegex(f.read(), r"^%s/kiv-session-viewer-[^/]+\.html\n$" % temp)
        self.assertEqual(len(os.listdir(temp)), 1)
        viewer.proc.send_signal(signal.SIGHUP)
        self.assertEqual(viewer.proc.wait(20), -signal.SIGHUP)
        self.assertEqual(os.listdir(temp), [])

    def test_actions_post_exactly_and_foreign_requests_are_refused_before_routing(self):
        self.mock.reply("GET", SESSION_PATH, body=SESSION)
        self.mock.reply("GET", EVENTS_PATH, body=page())
        self.mock.reply("GET", STREAM_PATH, events=[], linger=60)
        self.mock.reply("POST", EVENTS_PATH, body={"data": [
            {"id": "u9", "type": "user.message", "content": [{"type": "text", "text": "hi"}]}]})
        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        token = viewer.page()["token"]
        host = "127.0.0.1:%d" % viewer.port
        # The printed address served the viewer once; now it gives the reconnect page.
        conn = http.client.HTTPConnection("127.0.0.1", viewer.port, timeout=20)
        conn.request("GET", "/?boot=" + viewer.boot)
        again = conn.getresponse().read().decode()
        conn.close()
        self.assertIn("Reconnecting\u2026", again)
        self.assertNotIn("session-viewer-config", again)

        def send(body, **headers):
            conn = http.client.HTTPConnection("127.0.0.1", viewer.port, timeout=20)
            h = {"Host": host, "Sec-Fetch-Site": "same-origin", "Authorization": "Bearer " + token,
                 "Content-Type": "application/json"}
            h.update(headers)
            conn.request("POST", "/send", body=json.dumps(body), headers=h)
            reply = conn.getresponse()
            out = (reply.status, reply.read().decode())
            conn.close()
            return out

        message = {"type": "user.message", "text": "  hi  "}
        refused = [
            ({"Host": "evil.example:%d" % viewer.port}, (403, "bad host\n")),
            ({"Host": "127.0.0.1:1"}, (403, "bad host\n")),
            ({"Origin": "http://evil.example"}, (403, "bad host\n")),
            ({"Origin": "http://127.0.0.1:1"}, (403, "bad host\n")),
            ({"Sec-Fetch-Site": "cross-site"}, (403, "forbidden\n")),
            ({"Authorization": "Bearer wrong"}, (403, "forbidden\n")),
        ]
        for headers, want in refused:
            with self.subTest(headers=headers):
                self.assertEqual(send(message, **headers), want)
        self.assertEqual([r for r in self.mock.requests if r.method == "POST"], [])

        allowed = [
            ({"Origin": "http://" + host}, message, {"type": "user.message",
                                                     "content": [{"type": "text", "text": "  hi  "}]}),
            ({"Host": "localhost:%d" % viewer.port}, {"type": "user.interrupt"},
             {"type": "user.interrupt"}),
            ({}, {"type": "user.tool_confirmation", "tool_use_id": "t1", "result": "deny",
                  "deny_message": "no"},
             {"type": "user.tool_confirmation", "tool_use_id": "t1", "result": "deny",
              "deny_message": "no"}),
        ]
        for headers, action, posted in allowed:
            with self.subTest(action=action):
                seen = len(self.mock.requests)
                self.assertEqual(send(action, **headers), (200, "{}"))
                posts = [r for r in self.mock.requests[seen:] if r.method == "POST"]
                self.assertEqual([r.json() for r in posts], [{"events": [posted]}])
        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)

    def test_a_piped_key_is_taken_before_anything_else_reads_standard_input(self):
        # The key comes only from standard input; a resource command with the same input is
        # the control.
        no_key = {"QUORVELID_API_KEY": None}
        key = b"sk-piped-key\n"
        rows = [
            ("beta:sessions", ["--api-key-stdin"]),
            # A base URL on the command line lets the Bedrock twin through without a region.
            ("beta:bedrock:sessions", ["--api-key-stdin", "--base-url", self.mock.url]),
        ]
        for group, flags in rows:
            with self.subTest(group=group):
                self.mock.reply("GET", SESSION_PATH, body=SESSION)
                r = self.kiv(*flags, group, "retrieve", "sesn_1", stdin=key, env=no_key)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual([q.header("Authorization") for q in r.requests],
                                 ["Bearer sk-piped-key"])

                self.mock.reply("GET", SESSION_PATH, body=SESSION)
                self.mock.reply("GET", EVENTS_PATH, body=page(event(1)))
                self.mock.reply("GET", STREAM_PATH, events=[], linger=60)
                seen = len(self.mock.requests)
                viewer = WebViewer(self, *flags, group, "connect", "sesn_1", "--web",
                                   "--no-browser", stdin=key, env=no_key)
                feed = viewer.feed()
                feed.until(lambda: feed.ids() == ["e1"], "the history")
                sent = self.mock.requests[seen:]
                self.assertTrue(sent)
                self.assertEqual({q.header("Authorization") for q in sent}, {"Bearer sk-piped-key"})
                status, err = viewer.interrupt()
                self.assertEqual(status, 0, err)
                self.assertNotIn("stdin", err)

    def test_a_session_that_is_gone_ends_the_feed_and_debug_logs_the_traffic(self):
        self.mock.reply("GET", SESSION_PATH, body=SESSION)
        self.mock.reply("GET", STREAM_PATH, status=404,
                        body={"type": "error", "error": {"type": "not_found_error",
                                                         "message": "session gone"}})
        viewer = WebViewer(self, "--debug", "beta:sessions", "connect", "sesn_1", "--web",
                           "--no-browser")
        feed = viewer.feed()
        feed.until(lambda: (feed.conn_state or {}).get("final"), "the final frame")
        self.assertEqual(feed.frames[0][0], "snapshot")
        self.assertEqual(feed.conn_state["connected"], False)
        self.assertTrue(feed.conn_state["error"].startswith("quorvelid: 404 session gone"),
                        feed.conn_state)
        self.assertIsNone(feed.next())  # the feed ends after its final frame
        # A 404 is not retried, and the history was never listed.
        self.assertEqual(len(self.of(STREAM_PATH)), 1)
        self.assertEqual(self.of(EVENTS_PATH), [])
        # Page reloads still find the ended session.
        self.assertEqual(viewer.feed().next()[0], "snapshot")
        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)
        self.assertIn("Request Content:\nGET /v1/sessions/sesn_1 HTTP/1.1\r\n", err)
        self.assertIn("Response Content:\nHTTP/1.1 404", err)
        self.assertNotIn("sk-test-key", err)

    def test_debug_follows_the_live_stream_and_logs_it_as_it_passes(self):
        self.mock.reply("GET", SESSION_PATH, body=SESSION)
        self.mock.reply("GET", EVENTS_PATH, body=page(event(1)))
        self.mock.reply("GET", STREAM_PATH, events=[harness.session_event(event(2))],
                        hold={"method": "GET", "path": "/more", "count": 1},
                        then_events=[harness.session_event(event(3))], linger=60)
        viewer = WebViewer(self, "--debug", "beta:sessions", "connect", "sesn_1", "--web",
                           "--no-browser")
        feed = viewer.feed()
        # The history is listed and the first live event shown while the stream stays open.
        feed.until(lambda: feed.ids() == ["e1", "e2"] and (feed.conn_state or {}).get(
            "connected"), "the history and the first live event")
        self.poke("/more")
        feed.until(lambda: feed.ids() == ["e1", "e2", "e3"], "the next live event")
        self.assertEqual(len(self.of(STREAM_PATH)), 1)
        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)
        piece = "Response Body (GET %s):\n" % STREAM_PATH
        self.assertIn("Response Content:\nHTTP/1.1 200 OK\r\n", err)
        self.assertIn("Request Content:\nGET %s?order=asc HTTP/1.1\r\n" % EVENTS_PATH, err)
        pieces = err.split(piece)[1:]
        self.assertTrue(any('"e2"' in p.split("\n\n")[0] for p in pieces), err)
        self.assertTrue(any('"e3"' in p.split("\n\n")[0] for p in pieces), err)
        self.assertNotIn("sk-test-key", err)


def png_size_and_colours(data):
    """The width, height and number of distinct pixel rows of a PNG image."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG image"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", chunk[:8])
        elif kind == b"IDAT":
            idat += chunk
        at += 12 + length
    pixels = zlib.decompress(idat)
    row = len(pixels) // height
    return width, height, len({pixels[i * row + 1:(i + 1) * row] for i in range(height)})


@unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
class ConnectWebBrowserTest(harness.KivTest):
    def chromium(self, *args):
        return subprocess.run(
            ["timeout", "60", "chromium", "--headless", "--no-sandbox", "--disable-gpu",
             "--hide-scrollbars", "--window-size=1280,800",
             "--user-data-dir=" + os.path.join(self.tmp, "chromium"), *args],
            capture_output=True, cwd=self.tmp, env=self.env)

    def test_the_page_draws_a_live_session(self):
        self.mock.reply("GET", SESSION_PATH, headers={"quorvelid-workspace-id": "wrk_5"},
                        body=dict(SESSION, title="Release <notes>"))
        self.mock.reply("GET", EVENTS_PATH, body=page(
            {"id": "u1", "type": "user.message", "processed_at": AT % 1,
             "content": [{"type": "text", "text": "Draft the <b>release</b> notes"}]},
            event(2)))
        self.mock.reply("GET", STREAM_PATH, events=[], linger=60)
        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        viewer.page()
        # The screenshot is kept beside the built program, for a person to look at. Chromium
        # takes it, with the page's DOM, once the page has loaded; the feed's first frames may
        # come later than that, so a page not drawn yet is loaded again with a fresh code.
        shot = os.path.join(os.path.dirname(os.path.abspath(harness.KIV)), "connect-web.png")
        for _ in range(10):
            r = self.chromium("--screenshot=" + shot, "--dump-dom", viewer.reboot())
            dom = r.stdout.decode(errors="replace")
            if "Release &lt;notes&gt;" in dom:
                break
        self.assertIn("Draft the &lt;b&gt;release&lt;/b&gt; notes", dom)
        self.assertIn("message 2", dom)
        self.assertNotIn("<b>release</b>", dom)
        self.assertIn("/workspaces/wrk_5/sessions/sesn_1", dom)
        self.assertIn(">Live<", dom)
        with open(shot, "rb") as f:
            width, height, rows = png_size_and_colours(f.read())
        print("\nscreenshot of the live session: %s (%dx%d)" % (shot, width, height))
        self.assertEqual((width, height), (1280, 800))
        self.assertGreater(rows, 20)  # a drawn page, not a blank one
        status, err = viewer.interrupt()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main()
