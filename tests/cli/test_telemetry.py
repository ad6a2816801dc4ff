"""Trace export: kiv against the mock service with a local collector that decodes what it gets."""

import os
import socket
import sys
import time
import unittest

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))

from collector import Collector  # noqa: E402

CLIENT, INTERNAL = 3, 1
OK, ERROR = 1, 2


class TelemetryTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.collector = Collector()
        self.addCleanup(self.collector.close)

    def traced(self, *args, env=None, **kw):
        e = {"OTEL_EXPORTER_OTLP_ENDPOINT": self.collector.url}
        e.update(env or {})
        return self.kiv(*args, env=e, **kw)

    def only_span(self):
        self.assertEqual(len(self.collector.spans), 1, self.collector.spans)
        return self.collector.spans[0]

    def test_request_span(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"},
                        headers={"request-id": "req_1"})
        r = self.traced("models", "retrieve", "--model-id", "m1")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        span = self.only_span()
        self.assertEqual(span["name"], "quorvelid.models.retrieve")
        self.assertEqual(span["kind"], CLIENT)
        self.assertEqual(span["status"]["code"], OK)
        self.assertEqual(span["scope"], {"name": "com.quorvelid.sdk.cli", "version": "2.17.0"})
        self.assertEqual(span["resource"]["service.name"], "kiv")
        a = span["attributes"]
        self.assertEqual(a["gen_ai.provider.name"], "quorvelid")
        self.assertEqual(a["http.request.method"], "GET")
        self.assertEqual(a["http.response.status_code"], 200)
        self.assertEqual(a["quorvelid.request.id"], "req_1")
        self.assertEqual(a["server.address"], "127.0.0.1")
        self.assertEqual(a["url.path"], "/v1/models/m1")
        self.assertNotIn("http.request.resend_count", a)
        path, headers, _ = self.collector.requests[0]
        self.assertEqual(path, "/v1/traces")
        self.assertEqual(headers["Content-Type"], "application/x-protobuf")

    def test_api_error_and_retries(self):
        self.mock.reply("GET", "/v1/models/m1", status=500,
                        body={"type": "error", "error": {"type": "api_error", "message": "x"}},
                        headers={"x-should-retry": "true", "retry-after-ms": "1"})
        r = self.traced("models", "retrieve", "--model-id", "m1")
        self.assertNotEqual(r.status, 0)
        span = self.only_span()
        self.assertEqual(span["status"]["code"], ERROR)
        self.assertEqual(span["attributes"]["error.type"], "api_error")
        self.assertEqual(span["attributes"]["http.request.resend_count"], 2)
        self.assertEqual(len(r.requests), 3)
        # Every attempt names the exported span in its traceparent.
        want = "00-%s-%s-01" % (span["trace_id"], span["span_id"])
        for req in r.requests:
            self.assertEqual(req.header("traceparent"), want)

    def test_connection_error(self):
        r = self.traced("models", "retrieve", "--model-id", "m1",
                        env={"QUORVELID_BASE_URL": "http://127.0.0.1:%d" % _closed_port()})
        self.assertNotEqual(r.status, 0)
        span = self.only_span()
        self.assertEqual(span["status"]["code"], ERROR)
        self.assertEqual(span["attributes"]["error.type"], "connection_error")

    def test_parent_from_environment_and_baggage(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
        parent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"
        r = self.traced("models", "retrieve", "--model-id", "m1",
                        env={"TRACEPARENT": parent, "BAGGAGE": "user=alice"})
        self.assertEqual(r.status, 0, r.stderr)
        span = self.only_span()
        self.assertEqual(span["trace_id"], "0af7651916cd43dd8448eb211c80319c")
        self.assertEqual(span["parent_span_id"], "b7ad6b7169203331")
        self.assertEqual(r.requests[0].header("baggage"), "user=alice")

    def test_messages_create_records_what_was_sent(self):
        self.mock.reply("POST", "/v1/messages", body={
            "id": "msg_1", "type": "message", "role": "assistant", "model": "m-2",
            "content": [], "stop_reason": "end_turn",
            "usage": {"input_tokens": 10, "cache_read_input_tokens": 5,
                      "cache_creation_input_tokens": 2, "output_tokens": 7}})
        r = self.traced("messages", "create", "--model", "m-1", "--max-tokens", "64",
                        "--message", '{"role":"user","content":"hi"}')
        self.assertEqual(r.status, 0, r.stderr)
        a = self.only_span()["attributes"]
        self.assertEqual(a["gen_ai.request.model"], "m-1")
        self.assertEqual(a["gen_ai.request.max_tokens"], 64)
        self.assertEqual(a["gen_ai.operation.name"], "chat")
        self.assertEqual(a["gen_ai.response.id"], "msg_1")
        self.assertEqual(a["gen_ai.usage.input_tokens"], 17)
        self.assertEqual(a["gen_ai.usage.output_tokens"], 7)
        self.assertNotIn("gen_ai.request.stream", a)

    def test_streamed_messages_create(self):
        events = [
            {"event": "message_start", "data": {"type": "message_start", "message": {
                "id": "msg_1", "model": "m-2", "usage": {"input_tokens": 3, "output_tokens": 1}}}},
            {"event": "content_block_start", "data": {"type": "content_block_start", "index": 0,
                                                      "content_block": {"type": "text", "text": ""}}},
            {"event": "content_block_delta", "data": {"type": "content_block_delta", "index": 0,
                                                      "delta": {"type": "text_delta", "text": "hi"}}},
            {"event": "message_delta", "data": {"type": "message_delta",
                                                "delta": {"stop_reason": "end_turn"},
                                                "usage": {"output_tokens": 5}}},
            {"event": "message_stop", "data": {"type": "message_stop"}},
        ]
        self.mock.reply("POST", "/v1/messages", events=events)
        r = self.traced("messages", "create", "--model", "m-1", "--max-tokens", "64",
                        "--message", '{"role":"user","content":"hi"}', "--stream")
        self.assertEqual(r.status, 0, r.stderr)
        span = self.only_span()
        a = span["attributes"]
        self.assertEqual(span["status"]["code"], OK)
        self.assertIs(a["gen_ai.request.stream"], True)
        self.assertIn("gen_ai.response.time_to_first_chunk", a)
        self.assertEqual(a["gen_ai.usage.output_tokens"], 5)
        self.assertEqual(a["quorvelid.message.stop_reason"], "end_turn")

    def test_no_secret_reaches_the_collector(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
        r = self.traced("models", "retrieve", "--model-id", "m1",
                        env={"QUORVELID_API_KEY": "sk-very-secret-key",
                             "OTEL_EXPORTER_OTLP_HEADERS": "authorization=collector-token"})
        self.assertEqual(r.status, 0, r.stderr)
        _, headers, body = self.collector.requests[0]
        self.assertNotIn(b"sk-very-secret-key", body)
        self.assertNotIn("sk-very-secret-key", str(headers))
        self.assertEqual(headers.get("authorization"), "collector-token")
        # The collector's header never goes to the API.
        self.assertNotIn("collector-token", str(r.requests[0].header_list))

    def test_export_off(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
        for env in ({"OTEL_SDK_DISABLED": "TRUE"}, {"OTEL_TRACES_EXPORTER": "none"}):
            r = self.traced("models", "retrieve", "--model-id", "m1", env=env)
            self.assertEqual(r.status, 0, r.stderr)
            self.assertEqual(r.stderr, "")
            self.assertIsNone(r.requests[0].header("traceparent"))
        self.assertEqual(self.collector.requests, [])

    def test_dead_collector_changes_nothing_but_one_warning(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
        plain = self.kiv("models", "retrieve", "--model-id", "m1")
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(1)
        self.addCleanup(silent.close)
        failing = Collector(status=500)
        self.addCleanup(failing.close)
        for name, endpoint in (("refused", "http://127.0.0.1:%d" % _closed_port()),
                               ("silent", "http://127.0.0.1:%d" % silent.getsockname()[1]),
                               ("500", failing.url)):
            with self.subTest(name):
                started = time.monotonic()
                r = self.kiv("models", "retrieve", "--model-id", "m1",
                             env={"OTEL_EXPORTER_OTLP_ENDPOINT": endpoint})
                took = time.monotonic() - started
                self.assertEqual(r.status, plain.status)
                self.assertEqual(r.stdout, plain.stdout)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertTrue(lines[0].startswith(
                    "warning: exporting OpenTelemetry spans failed: "), r.stderr)
                self.assertLess(took, 9)


def _closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


if __name__ == "__main__":
    unittest.main()
