"""--debug: every request and reply on the error stream in wire form, with no secret shown."""

import json
import re
import socket
import subprocess
import threading
import unittest
import urllib.error
import urllib.request

import harness
from test_bounds import MIB, limits


class Output:
    """One stream of a running process, gathered by a thread, waited on by content."""

    def __init__(self, pipe):
        self.text = ""
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for line in iter(pipe.readline, b""):
            with self.cond:
                self.text += line.decode(errors="replace")
                self.cond.notify_all()

    def wait_for(self, needle, timeout=20):
        with self.cond:
            if not self.cond.wait_for(lambda: needle in self.text, timeout):
                raise AssertionError("never saw %r in %r" % (needle, self.text))


class RawServer:
    """A loopback server that answers every request with the reply head `head` and then `size`
    bytes of JSON text, without end when `size` is None: replies too large for the mock to hold."""

    def __init__(self, test, head, size):
        self.head, self.size = head, size
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()
        test.addCleanup(self.sock.close)

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            got = b""
            while b"\r\n\r\n" not in got:
                data = conn.recv(65536)
                if not data:
                    return
                got += data
            block = b"0," * (MIB // 2)
            try:
                conn.sendall(self.head)
                sent = 0
                while self.size is None or sent < self.size:
                    n = MIB if self.size is None else min(MIB, self.size - sent)
                    conn.sendall(block[:n])
                    sent += n
            except OSError:
                pass  # kiv has stopped reading


class DebugLoggerTest(harness.KivTest):
    def test_request_and_reply_are_dumped_with_secrets_redacted(self):
        self.mock.reply("POST", "/v1/messages", headers={"Set-Cookie": "session=s3cr3t-cookie"},
                        body={"id": "msg_1", "type": "message", "content": []})
        url = self.mock.url.replace("http://", "http://user:hunter2@")
        r = self.kiv("--debug", "messages", "create", "--model", "m", "--max-tokens", "5",
                     "--message", "{role: user, content: hi}",
                     env={"QUORVELID_BASE_URL": url, "QUORVELID_API_KEY": "sk-very-secret",
                          "QUORVELID_CUSTOM_HEADERS": "X-Api-Key: xk-also-secret"})
        self.assertEqual(r.status, 0, r.stderr)
        err = r.stderr
        self.assertIn("Request Content:\nPOST /v1/messages HTTP/1.1\r\n", err)
        self.assertIn("Authorization: Bearer <REDACTED>\r\n", err)
        self.assertIn("X-Api-Key: <REDACTED>\r\n", err)
        self.assertIn('"max_tokens":5', err)
        self.assertIn("Response Content:\nHTTP/1.1 200", err)
        self.assertIn("Set-Cookie: <REDACTED>\r\n", err)
        self.assertIn('"msg_1"', err)
        for secret in ("sk-very-secret", "xk-also-secret", "hunter2", "s3cr3t-cookie"):
            self.assertNotIn(secret, err)
        # What is sent and what the caller gets keep their values.
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sk-very-secret")
        self.assertEqual(r.requests[0].header("X-Api-Key"), "xk-also-secret")
        self.assertIn('"msg_1"', r.stdout)

    def test_bearer_token_and_secret_body_members_are_redacted(self):
        self.mock.reply("POST", "/v1/vaults/v1/credentials", body={"id": "cred_1"})
        r = self.kiv("--debug", "beta:vaults:credentials", "create", "v1",
                     "--auth", "{type: static_bearer, token: tk-body-secret, mcp_server_url: "
                     "https://x.example}",
                     env={"QUORVELID_API_KEY": None, "QUORVELID_AUTH_TOKEN": "at-secret"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("Authorization: Bearer <REDACTED>\r\n", r.stderr)
        self.assertNotIn("at-secret", r.stderr)
        self.assertNotIn("tk-body-secret", r.stderr)
        self.assertIn("tk-body-secret", r.requests[0].body.decode())

    def test_a_stream_reaches_the_caller_and_the_log_as_it_arrives(self):
        e1 = {"id": "sevt_1", "type": "agent.message", "token": "tk-in-stream"}
        e2 = {"id": "sevt_2", "type": "session.status_idle"}
        path = "/v1/sessions/sesn_1/events/stream"
        # The stream stays open after its first event until the test asks for the rest.
        self.mock.reply("GET", path, headers={"Set-Cookie": "c=cookie-secret"},
                        events=[{"event": "message", "data": e1}],
                        hold={"method": "GET", "path": "/release", "count": 1},
                        then_events=[{"event": "message", "data": e2}])
        p = subprocess.Popen([harness.KIV, "--debug", "beta:sessions:events", "stream", "sesn_1"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.env, cwd=self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        out, err = Output(p.stdout), Output(p.stderr)
        # Before the stream goes on: the event is printed, and the log holds the reply's head
        # at once and the piece that came, named by its request, with its secret hidden.
        out.wait_for('"sevt_1"')
        err.wait_for("Response Body (GET %s):\nevent: message\n" % path)
        self.assertIn("Response Content:\nHTTP/1.1 200 OK\r\n", err.text)
        self.assertIn("Content-Type: text/event-stream\r\n", err.text)
        self.assertIn("Set-Cookie: <REDACTED>\r\n", err.text)
        self.assertIn('"token": "<REDACTED>"', err.text)
        self.assertNotIn("sevt_2", out.text + err.text)
        try:
            urllib.request.urlopen(self.mock.url + "/release", timeout=10).read()
        except urllib.error.HTTPError:
            pass  # the mock answers 404; the request is what releases the stream
        self.assertEqual(p.wait(30), 0, err.text)
        out.thread.join(5)
        err.thread.join(5)
        self.assertEqual(harness.printed_items(out.text), [e1, e2])
        self.assertIn('"sevt_2"', err.text.split("Response Body (GET %s)" % path)[-1])
        for secret in ("tk-in-stream", "cookie-secret", "sk-test-key"):
            self.assertNotIn(secret, err.text)

    def test_secrets_are_hidden_where_the_json_is_not_one_text(self):
        path = "/v1/sessions/sesn_1/events/stream"
        # One event's JSON over three data lines, one that goes on for megabytes, and replies
        # followed by other bytes or behind a byte-order mark.
        split = '{"id":"sevt_1","type":"agent.message",\n"token":"tk-split-1",\n' \
                '"access_token":"tk-split-2"}'
        long = json.dumps({"id": "sevt_2", "type": "agent.message", "pad": "x" * (3 * MIB + MIB // 2),
                           "token": "tk-long"})
        self.mock.reply("GET", path, events=[{"event": "message", "data": split},
                                             {"event": "message", "data": long}])
        r = self.kiv("--debug", "beta:sessions:events", "stream", "sesn_1")
        self.assertEqual(r.status, 0, r.stderr[-2000:])
        printed = harness.printed_items(r.stdout)
        self.assertEqual([e["token"] for e in printed], ["tk-split-1", "tk-long"])
        self.assertIn('data: "token":"<REDACTED>",\n', r.stderr)
        # The long line is written a MiB at a time, never held whole.
        self.assertEqual(r.stderr.count("\n[line cut for the log]\n"), 3)
        self.assertNotIn("x" * (MIB + 1), r.stderr)
        for secret in ("tk-split-1", "tk-split-2", "tk-long"):
            self.assertNotIn(secret, r.stderr)

        for body in (b'{"id":"m1","token":"tk-junk"} and more', b'\xef\xbb\xbf{"access_token":"tk-bom"}'):
            with self.subTest(body):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models/m1", body=body,
                                headers={"Content-Type": "application/json"})
                r = self.kiv("--debug", "models", "retrieve", "m1", "--format", "raw")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertIn(body.decode()[:-10], r.stdout)
                self.assertIn('":"<REDACTED>"', r.stderr)
                self.assertNotIn("tk-", r.stderr)

    def run_capped(self, *args, cap, url):
        """Runs kiv against `url` with an address-space cap; counts its output instead of
        keeping it."""
        env = dict(self.env, QUORVELID_BASE_URL=url)
        err_path = "%s/stderr" % self.tmp
        with open(err_path, "wb") as err:
            p = subprocess.Popen([harness.KIV, *args], env=env, cwd=self.tmp,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err,
                                 preexec_fn=limits(**{"as": cap}))
            self.addCleanup(lambda: p.poll() is None and p.kill())
            counted, last = 0, b""
            with p.stdout:
                for chunk in iter(lambda: p.stdout.read(MIB), b""):
                    counted, last = counted + len(chunk), (last + chunk)[-16:]
            status = p.wait(60)
        with open(err_path, errors="replace", newline="") as f:
            return status, counted, last, f.read()

    def test_a_long_reply_is_logged_in_part_and_handled_as_without_debug(self):
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Should-Retry: false\r\n"
        endless = RawServer(self, (head + "Connection: close\r\n\r\n").encode(), None)
        raw_size = 768 * MIB
        sized = RawServer(self, (head + "Content-Length: %d\r\n\r\n" % raw_size).encode(),
                          raw_size)
        # Stated larger than any reply held whole; only the first 2 MiB come.
        stated = RawServer(self, (head + "Content-Length: %d\r\n\r\n" % (2 << 30)).encode(),
                           2 * MIB)
        held = "error reading response body: the reply is %smore than the limit of 1024 MiB on a " \
               "reply read whole\n"
        cases = [
            # (name, server URL, format, address-space cap, last line, bytes past the log)
            ("stated length", stated.url, "json", 2000 * MIB, held % "2048 MiB, ", None),
            ("endless", endless.url, "json", 2000 * MIB, held % "", None),
            ("streamed whole", sized.url, "raw", 512 * MIB, None, raw_size - MIB),
        ]
        for name, url, fmt, cap, last_line, past in cases:
            with self.subTest(name):
                status, counted, last, err = self.run_capped(
                    "--debug", "models", "retrieve", "m1", "--format", fmt, cap=cap, url=url)
                # (The log is too long to show in full when a check fails.)
                def has(needle):
                    self.assertTrue(needle in err, "%r not in ...%r" % (needle, err[-1000:]))
                has("Response Content:\nHTTP/1.1 200 OK\r\n")
                has("\r\n\r\n0,0,0,")
                self.assertNotIn("0," * (MIB // 2 + 1), err)  # at most 1 MiB of the body
                if last_line is not None:
                    # As without --debug: the same error, nothing printed.
                    self.assertEqual(status, 1, err[-1000:])
                    self.assertTrue(err.endswith(last_line), err[-1000:])
                    self.assertEqual(counted, 0)
                else:
                    self.assertEqual(status, 0, err[-1000:])
                    self.assertEqual(counted, raw_size + 1)  # and the line end of raw output
                    self.assertTrue(last.endswith(b"0,0,\n"))
                    has("Response Body (GET /v1/models/m1):\n"
                        "[\u2026 %d more bytes not logged]\n" % past)
                if name == "endless":
                    self.assertRegex(err[-1000:], "\\[\u2026 [0-9]{10} more bytes not logged\\]\n" +
                                     re.escape(last_line))

    def test_without_debug_nothing_is_written(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("models", "list")
        self.assertEqual((r.status, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
