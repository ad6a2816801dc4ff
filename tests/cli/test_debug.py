"""--debug: every request and reply on the error stream in wire form, with no secret shown."""

import subprocess
import threading
import unittest
import urllib.error
import urllib.request

import harness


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

    def test_without_debug_nothing_is_written(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("models", "list")
        self.assertEqual((r.status, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
