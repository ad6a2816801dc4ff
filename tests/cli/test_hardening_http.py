"""Replies a broken or hostile server may send, and uploads of large or endless inputs: kiv
either does its job or fails with a clear error and a non-zero status, never an empty success."""

import os
import signal
import subprocess
import time
import unittest

import harness
from harness import printed_items
from mock import MockServer

MODEL = {"id": "m1", "type": "model", "display_name": "Model One"}
COUNT_ARGS = ("messages", "count-tokens", "--model", "m", "--message", "{role: user, content: hi}")


class RedirectTest(harness.KivTest):
    def other_host(self):
        """A second service on another port: another host as far as credentials go."""
        other = MockServer()
        self.addCleanup(other.close)
        return other

    def test_redirects_are_followed_as_the_status_says(self):
        # 307 and 308 resend method and body; 301, 302 and 303 turn into a GET without them.
        cases = [(301, "GET"), (302, "GET"), (303, "GET"), (307, "POST"), (308, "POST")]
        for status, method in cases:
            with self.subTest(status=status):
                self.mock.reset()
                self.mock.reply("POST", "/v1/messages/count_tokens", status=status,
                                headers={"Location": "/v1/moved"})
                self.mock.reply("*", "/v1/moved", body={"input_tokens": 3})
                r = self.kiv(*COUNT_ARGS, "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [{"input_tokens": 3}])
                first, second = r.requests
                self.assertEqual((second.method, second.path), (method, "/v1/moved"))
                # The same host: the credential goes along.
                self.assertEqual(second.header("Authorization"), "Bearer sk-test-key")
                if method == "POST":
                    self.assertEqual(second.body, first.body)
                    self.assertEqual(second.header("Content-Type"), "application/json")
                else:
                    self.assertEqual(second.body, b"")
                    self.assertIsNone(second.header("Content-Type"))

    def test_credentials_stay_with_their_host(self):
        other = self.other_host()
        other.reply("GET", "/v1/models/m1", body=MODEL)
        cases = [
            ("api key", {}),
            ("auth token", {"QUORVELID_API_KEY": None, "QUORVELID_AUTH_TOKEN": "tok-secret"}),
        ]
        for name, env in cases:
            with self.subTest(name):
                self.mock.reply("GET", "/v1/models/m1", status=302,
                                headers={"Location": other.url + "/v1/models/m1"})
                seen = len(other.requests)
                r = self.kiv("models", "retrieve", "m1", "--format", "json", env=env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [MODEL])
                self.assertIsNotNone(r.requests[0].header("Authorization"))
                moved = other.requests[seen]
                self.assertIsNone(moved.header("Authorization"))
                # What carries no secret travels on.
                self.assertEqual(moved.header("Quorvelid-Version"),
                                 r.requests[0].header("Quorvelid-Version"))

    def test_redirects_that_are_not_followed_fail(self):
        cases = [
            ("loop", [{"status": 302, "headers": {"Location": "/v1/models/m1"}}],
             "stopped after 10 redirects", 11),
            ("other scheme", [{"status": 301, "headers": {"Location": "ftp://example.com/x"}}],
             'unsupported protocol scheme "ftp"', 1),
            ("no location", [{"status": 302}], "the redirect was not followed", 1),
            ("multiple choices", [{"status": 300, "headers": {"Location": "/v1/models/m2"}}],
             "the redirect was not followed", 1),
        ]
        for name, replies, message, requests in cases:
            with self.subTest(name):
                self.mock.reset()
                for reply in replies:
                    self.mock.reply("GET", "/v1/models/m1", body={"not": "the model"}, **reply)
                r = self.kiv("models", "retrieve", "m1")
                self.assertNotEqual(r.status, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")
                # Sent once: a redirect that cannot be followed is not retried.
                self.assertEqual(len(r.requests), requests)

    def test_download_follows_a_redirect_to_another_host(self):
        other = self.other_host()
        data = bytes(range(256)) * 8
        other.reply("GET", "/blob", body=data,
                    headers={"Content-Type": "application/octet-stream"})
        self.mock.reply("GET", "/v1/files/file_1/content", status=302,
                        headers={"Location": other.url + "/blob"})
        out = os.path.join(self.tmp, "got.bin")
        r = self.kiv("files", "download", "file_1", "-o", out)
        self.assertEqual(r.status, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIsNone(other.requests[0].header("Authorization"))


class CompressedReplyTest(harness.KivTest):
    def test_compressed_replies_are_decoded(self):
        for encoding in ("gzip", "deflate", "raw-deflate"):
            with self.subTest(encoding):
                self.mock.reply("GET", "/v1/models/m1", body=MODEL, encoding=encoding)
                r = self.kiv("models", "retrieve", "m1", "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [MODEL])
                self.assertEqual(r.requests[0].header("Accept-Encoding"), "gzip, deflate")

    def test_compressed_error_reply_is_decoded(self):
        error = {"type": "error", "error": {"type": "not_found_error", "message": "no such model"}}
        self.mock.reply("GET", "/v1/models/m1", status=404, body=error, encoding="gzip")
        r = self.kiv("models", "retrieve", "m1")
        self.assertNotEqual(r.status, 0)
        self.assertIn("no such model", r.stdout + r.stderr)

    def test_undecodable_replies_fail(self):
        cases = [
            ("unknown encoding", {"body": b"\x0b\x02\x80{}\x03", "headers": {"Content-Encoding": "br"}},
             'Content-Encoding "br"'),
            ("corrupt gzip", {"body": b"\x1f\x8bnot really gzip",
                              "headers": {"Content-Encoding": "gzip",
                                          "Content-Type": "application/json"}},
             "cannot be decoded"),
        ]
        for name, reply, message in cases:
            with self.subTest(name):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models/m1", **reply)
                r = self.kiv("models", "retrieve", "m1")
                self.assertNotEqual(r.status, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")


class ContentLengthTest(harness.KivTest):
    def test_lengths_that_disagree_fail_and_equal_ones_pass(self):
        body = '{"id":"m1"}'
        cases = [
            ("disagree", [["Content-Length", "11"], ["Content-Length", "5"]], False),
            ("agree", [["Content-Length", "11"], ["Content-Length", "11"]], True),
        ]
        for name, lengths, ok in cases:
            with self.subTest(name):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models/m1", body=body,
                                headers=[["Content-Type", "application/json"]] + lengths)
                r = self.kiv("models", "retrieve", "m1", "--format", "json")
                if ok:
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(printed_items(r.stdout), [{"id": "m1"}])
                    continue
                self.assertEqual(r.status, 1)
                self.assertIn("the reply's Content-Length headers disagree", r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.requests), 1)


class HugeHeaderTest(harness.KivTest):
    def test_a_header_too_large_is_reported_as_such(self):
        self.mock.reply("GET", "/v1/models/m1", body=MODEL, headers={"X-Padding": "a" * 200_000})
        r = self.kiv("models", "retrieve", "m1")
        self.assertNotEqual(r.status, 0)
        self.assertIn("header is too large", r.stderr)
        self.assertNotIn("Out of memory", r.stderr)
        self.assertEqual(len(r.requests), 1)


class RetryAfterTest(harness.KivTest):
    def test_a_long_retry_after_is_waited_for_until_interrupted(self):
        # The longest computed back-off is 0.5 s: a wait cut short would have retried well
        # within the time watched here, and the scripted second reply would have succeeded.
        for after in ("120", "1e30"):
            with self.subTest(after):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models/m1", status=429, once=True,
                                body={"type": "error"}, headers={"Retry-After": after})
                self.mock.reply("GET", "/v1/models/m1", body=MODEL)
                p = subprocess.Popen([harness.KIV, "models", "retrieve", "m1"], env=self.env,
                                     cwd=self.tmp, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda p=p: p.poll() is None and p.kill())
                deadline = time.monotonic() + 20
                while not self.mock.requests and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(self.mock.requests), 1)
                time.sleep(2)
                self.assertIsNone(p.poll())
                self.assertEqual(len(self.mock.requests), 1)
                # Ctrl-C ends the wait; nothing was printed while it lasted.
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(timeout=10)
                self.assertNotEqual(p.returncode, 0)
                self.assertEqual((out, err), (b"", b""))
                self.assertEqual(len(self.mock.requests), 1)


class MessageTimeoutTest(harness.KivTest):
    def test_non_streaming_create_announces_ten_minutes(self):
        for group in ("messages", "beta:messages"):
            with self.subTest(group):
                self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"})
                r = self.kiv(group, "create", "--max-tokens", "5", "--model", "m",
                             "--message", "{role: user, content: hi}")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].header("X-Brakkenly-Timeout"), "600")


class UploadTest(harness.KivTest):
    def test_a_retried_upload_sends_the_same_bytes_again(self):
        path = os.path.join(self.tmp, "data.bin")
        data = os.urandom(300_000)
        with open(path, "wb") as f:
            f.write(data)
        self.mock.reply("POST", "/v1/files", status=429, body={"type": "error"}, once=True,
                        headers={"Retry-After-Ms": "1"})
        self.mock.reply("POST", "/v1/files", body={"id": "file_1"})
        r = self.kiv("files", "upload", "--file", path)
        self.assertEqual(r.status, 0, r.stderr)
        first, second = r.requests
        self.assertEqual(first.body, second.body)
        self.assertIn(data, first.body)
        self.assertEqual(int(first.header("Content-Length")), len(first.body))

    def test_inputs_that_never_end_are_refused(self):
        fifo = os.path.join(self.tmp, "endless")
        os.mkfifo(fifo)
        # The writer ends by itself once kiv stops reading.
        writer = subprocess.Popen(["sh", "-c", "cat /dev/zero > " + fifo],
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        cases = [
            ("/dev/zero", "a device cannot be uploaded"),
            (fifo, "more than 256 MiB that is not a regular file"),
        ]
        for path, message in cases:
            with self.subTest(path):
                r = self.kiv("files", "upload", "--file", path)
                self.assertNotEqual(r.status, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.requests, [])
        with self.subTest("standard input"), open("/dev/zero", "rb") as zero:
            p = subprocess.run([harness.KIV, "files", "upload", "--file", "-"], stdin=zero,
                               capture_output=True, env=self.env, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"upload /dev/stdin: more than 256 MiB", p.stderr)

    def test_standard_input_is_uploaded(self):
        data = os.urandom(100_000)
        self.mock.reply("POST", "/v1/files", body={"id": "file_1"})
        r = self.kiv("files", "upload", "--file", "-", stdin=data)
        self.assertEqual(r.status, 0, r.stderr)
        body = r.requests[0].body
        self.assertIn(b'filename="anonymous_file"\r\nContent-Type: application/octet-stream'
                      b"\r\n\r\n" + data + b"\r\n--", body)

    def test_a_pipe_is_uploaded(self):
        fifo = os.path.join(self.tmp, "pipe")
        os.mkfifo(fifo)
        writer = subprocess.Popen(["sh", "-c", "printf 'piped bytes' > " + fifo])
        self.addCleanup(writer.wait)
        self.mock.reply("POST", "/v1/files", body={"id": "file_1"})
        r = self.kiv("files", "upload", "--file", fifo)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn(b"\r\n\r\npiped bytes\r\n--", r.requests[0].body)


if __name__ == "__main__":
    unittest.main()
