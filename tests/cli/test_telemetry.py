"""Trace export: kiv against the mock service with a local collector that decodes what it gets."""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))

from collector import Collector, decode_request  # noqa: E402
import test_worker as work  # noqa: E402  (its fixtures; a module, so its tests do not run here)

HERE = os.path.dirname(os.path.abspath(__file__))
# The gRPC collector runs on Debian's python3-h2, which only the system Python sees.
SYSTEM_PYTHON = "/usr/bin/python3"

PARENT_TRACE = "0af7651916cd43dd8448eb211c80319c"
PARENT = "00-%s-b7ad6b7169203331-01" % PARENT_TRACE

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
                        env={"TRACEPARENT": parent, "BAGGAGE": "user=alice",
                             "OTEL_SERVICE_NAME": "nightly-job"})
        self.assertEqual(r.status, 0, r.stderr)
        span = self.only_span()
        self.assertEqual(span["resource"]["service.name"], "nightly-job")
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

    def test_raw_reply_of_a_plain_create_is_not_a_stream(self):
        # --format raw to a pipe hands the reply on as it arrives; the request still did not
        # stream, and the span ends once the reply has been read.
        self.mock.reply("POST", "/v1/messages", body={
            "id": "msg_1", "type": "message", "role": "assistant", "model": "m-2",
            "content": [], "stop_reason": "end_turn", "usage": {"input_tokens": 1}})
        r = self.traced("messages", "create", "--model", "m-1", "--max-tokens", "64",
                        "--message", '{"role":"user","content":"hi"}', "--format", "raw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn('"msg_1"', r.stdout)
        self.assertNotIn("stream", r.requests[0].json())
        span = self.only_span()
        self.assertEqual(span["status"]["code"], OK)
        self.assertNotIn("gen_ai.request.stream", span["attributes"])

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
                             "QUORVELID_CUSTOM_HEADERS": "X-Private: custom-header-secret",
                             "QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE": "content",
                             "OTEL_EXPORTER_OTLP_HEADERS": "authorization=collector-token"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("X-Private"), "custom-header-secret")
        _, headers, body = self.collector.requests[0]
        for secret in ("sk-very-secret-key", "custom-header-secret"):
            self.assertNotIn(secret.encode(), body)
            self.assertNotIn(secret, str(headers))
        self.assertEqual(headers.get("authorization"), "collector-token")
        # The collector's header never goes to the API.
        self.assertNotIn("collector-token", str(r.requests[0].header_list))

    def test_path_ids_and_created_id(self):
        self.mock.reply("GET", "/v1/agents/agent_7", body={"id": "agent_7", "type": "agent"})
        self.mock.reply("POST", "/v1/agents", body={"id": "agent_new", "type": "agent"})
        r = self.traced("beta:agents", "retrieve", "--agent-id", "agent_7")
        self.assertEqual(r.status, 0, r.stderr)
        r = self.traced("beta:agents", "create", "--name", "n", "--model", "m-1")
        self.assertEqual(r.status, 0, r.stderr)
        by_name = {s["name"]: s for s in self.collector.spans}
        got = by_name["quorvelid.agents.retrieve"]["attributes"]
        self.assertEqual(got["gen_ai.agent.id"], "agent_7")
        self.assertEqual(got["http.route"], "/v1/agents/{agent_id}")
        made = by_name["quorvelid.agents.create"]["attributes"]
        self.assertEqual(made["gen_ai.agent.id"], "agent_new")

    def test_content_capture(self):
        reply = {"id": "msg_1", "type": "message", "role": "assistant", "model": "m-2",
                 "content": [{"type": "text", "text": "the answer"}], "stop_reason": "end_turn",
                 "usage": {"input_tokens": 1, "output_tokens": 2}}
        self.mock.reply("POST", "/v1/messages", body=reply)
        args = ("messages", "create", "--model", "m-1", "--max-tokens", "64",
                "--system", "be <brief> & kind",
                "--message", '{"role":"user","content":"%s"}' % ("old " * 100),
                "--message", '{"role":"user","content":[{"type":"text","text":"new"},'
                             '{"type":"image","source":{"type":"base64","media_type":"image/png",'
                             '"data":"SECRETPIXELS"}}]}')
        # Off unless asked for.
        r = self.traced(*args)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("gen_ai.input.messages", self.only_span()["attributes"])
        self.collector.spans.clear()

        r = self.traced(*args, env={"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE": "Content"})
        self.assertEqual(r.status, 0, r.stderr)
        a = self.only_span()["attributes"]
        self.assertEqual(json.loads(a["gen_ai.system_instructions"]),
                         [{"type": "text", "content": "be <brief> & kind"}])
        inputs = json.loads(a["gen_ai.input.messages"])
        self.assertEqual(inputs[1]["parts"], [{"type": "text", "content": "new"},
                                              {"type": "quorvelid_image"}])
        self.assertEqual(json.loads(a["gen_ai.output.messages"]),
                         [{"role": "assistant",
                           "parts": [{"type": "text", "content": "the answer"}]}])
        self.assertNotIn("quorvelid.content.truncated", a)
        self.assertNotIn(b"SECRETPIXELS", self.collector.requests[-1][2])
        self.collector.spans.clear()

        # An empty system list is no system prompt; the messages are recorded all the same.
        r = self.traced("messages", "create", "--model", "m-1", "--max-tokens", "64",
                        stdin='{"system":[],"messages":[]}',
                        env={"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE": "content"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json()["system"], [])
        a = self.only_span()["attributes"]
        self.assertNotIn("gen_ai.system_instructions", a)
        self.assertEqual(json.loads(a["gen_ai.input.messages"]), [])
        self.collector.spans.clear()

        # Within a budget: the oldest go first, and the marker says so.
        budget = 300
        r = self.traced(*args, env={"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE": "content",
                                    "QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES":
                                        str(budget)})
        self.assertEqual(r.status, 0, r.stderr)
        a = self.only_span()["attributes"]
        self.assertIs(a["quorvelid.content.truncated"], True)
        used = sum(len(a[k].encode()) for k in ("gen_ai.system_instructions",
                                                 "gen_ai.input.messages",
                                                 "gen_ai.output.messages"))
        self.assertLessEqual(used, budget)
        self.assertEqual(json.loads(a["gen_ai.system_instructions"]), [])
        self.assertEqual(json.loads(a["gen_ai.input.messages"])[0]["parts"], [])
        self.assertIn("the answer", a["gen_ai.output.messages"])

    def test_streamed_content_cut_short(self):
        events = [
            {"event": "message_start", "data": {"type": "message_start", "message": {
                "id": "msg_1", "model": "m-2", "usage": {"input_tokens": 3}}}},
            {"event": "content_block_start", "data": {"type": "content_block_start", "index": 0,
                                                      "content_block": {"type": "text", "text": ""}}},
            {"event": "content_block_delta", "data": {"type": "content_block_delta", "index": 0,
                                                      "delta": {"type": "text_delta", "text": "hal"}}},
            {"event": "content_block_delta", "data": {"type": "content_block_delta", "index": 0,
                                                      "delta": {"type": "text_delta", "text": "f"}}},
        ]
        self.mock.reply("POST", "/v1/messages", events=events)
        r = self.traced("messages", "create", "--model", "m-1", "--max-tokens", "64",
                        "--message", '{"role":"user","content":"hi"}', "--stream",
                        env={"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE": "content"})
        span = self.only_span()
        self.assertEqual(span["status"]["code"], ERROR)
        self.assertEqual(span["attributes"]["error.type"], "api_error")
        self.assertEqual(json.loads(span["attributes"]["gen_ai.output.messages"]),
                         [{"role": "assistant", "parts": [{"type": "text", "content": "half"}]}])

    def test_interrupted_stream_is_still_exported(self):
        first = {"event": "message_start", "data": {"type": "message_start", "message": {
            "id": "msg_1", "model": "m-2", "usage": {"input_tokens": 3}}}}
        # The stream then stays open until the test gives up on it.
        self.mock.reply("POST", "/v1/messages", events=[first],
                        hold={"method": "GET", "path": "/never", "count": 1, "timeout": 20})
        env = dict(self.env, OTEL_EXPORTER_OTLP_ENDPOINT=self.collector.url)
        p = subprocess.Popen([harness.KIV, "messages", "create", "--model", "m-1",
                              "--max-tokens", "8", "--message", '{"role":"user","content":"hi"}',
                              "--stream"], env=env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(p.communicate)
        self.addCleanup(p.kill)
        self.assertTrue(p.stdout.readline())  # the first event is out
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=20)
        # The interrupt still ends the run as an interrupt (a shell shows 130).
        self.assertEqual(p.returncode, -signal.SIGINT)
        span = self.only_span()
        self.assertEqual(span["name"], "quorvelid.messages.create")
        self.assertEqual(span["attributes"]["gen_ai.response.id"], "msg_1")
        # Stopped by its user: no failure.
        self.assertEqual(span["status"]["code"], 0)

    def test_grpc_export(self):
        for status, warned in (("0", False), ("3", True)):
            with self.subTest(grpc_status=status):
                self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
                collector = GrpcCollector(status)
                self.addCleanup(collector.close)
                # The traces variable wins over the general one, in any letter case.
                r = self.kiv("models", "retrieve", "--model-id", "m1",
                             env={"OTEL_EXPORTER_OTLP_ENDPOINT": collector.url,
                                  "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL": "GRPC",
                                  "OTEL_EXPORTER_OTLP_PROTOCOL": "http/protobuf",
                                  "OTEL_EXPORTER_OTLP_HEADERS": "x-collector=c1"})
                self.assertEqual(r.status, 0, r.stderr)
                got = collector.requests()
                self.assertEqual(len(got), 1, r.stderr)
                req = got[0]
                self.assertEqual(req["path"],
                                 "/opentelemetry.proto.collector.trace.v1.TraceService/Export")
                self.assertEqual(req["headers"]["content-type"], "application/grpc")
                self.assertEqual(req["headers"]["x-collector"], "c1")
                spans = decode_request(bytes.fromhex(req["message"]))
                self.assertEqual([s["name"] for s in spans], ["quorvelid.models.retrieve"])
                if warned:
                    lines = r.stderr.splitlines()
                    self.assertEqual(len(lines), 1, r.stderr)
                    self.assertIn("grpc-status 3", lines[0])
                else:
                    self.assertEqual(r.stderr, "")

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
        for name, endpoint in (("refused", "http://user:hunter2@127.0.0.1:%d" % _closed_port()),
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
                self.assertNotIn("hunter2", r.stderr)
                self.assertLess(took, 9)

    def test_worker_traces_each_work_item(self):
        m = self.mock
        m.reply("GET", work.WORK_PATH + "/poll", body=work.work_item(), once=True)
        m.reply("GET", work.WORK_PATH + "/poll", **work.NO_WORK)
        m.reply("POST", work.WORK_PATH + "/work_1/ack", body=work.work_item())
        m.reply("POST", work.WORK_PATH + "/work_1/heartbeat", body=work.heartbeat("hb-1"))
        m.reply("POST", work.WORK_PATH + "/work_1/stop", body={})
        call = work.tool_use("tu_1", "bash", command="echo traced")
        call["data"]["session_thread_id"] = "sthr_1"
        work.script_session(m, [call], 1)
        # A parent in the environment is not the items': each item starts a trace of its own.
        env = dict(self.env, OTEL_EXPORTER_OTLP_ENDPOINT=self.collector.url,
                   TRACEPARENT=PARENT, BAGGAGE="user=alice")
        p = subprocess.Popen([harness.KIV, "beta:worker", "poll", "--environment-id", "env_1",
                              "--environment-key", work.ENV_KEY], env=env, cwd=self.tmp,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        def polled_after_stop():
            paths = [q.path for q in m.requests]
            return "/stop" in "".join(p[-5:] for p in paths) and paths[-1].endswith("/poll")

        # Once the item was stopped and the next poll went out, its span has ended.
        deadline = time.monotonic() + 20
        while not polled_after_stop():
            self.assertLess(time.monotonic(), deadline, "no poll after the stop")
            time.sleep(0.02)
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 0, err)

        spans = self.collector.spans
        [item] = [s for s in spans if s["name"] == "quorvelid.environment.work"]
        self.assertEqual(item["kind"], INTERNAL)
        self.assertEqual(item["status"]["code"], OK)
        self.assertEqual(item["parent_span_id"], "")
        self.assertNotEqual(item["trace_id"], PARENT_TRACE)
        for q in m.requests:
            self.assertIsNone(q.header("baggage"), q.path)
        self.assertEqual(item["attributes"], {
            "gen_ai.provider.name": "quorvelid", "quorvelid.environment.id": "env_1",
            "quorvelid.environment.work.id": "work_1", "quorvelid.session.id": "sess_1"})
        by_id = {s["span_id"]: s for s in spans}

        def under_item(s):
            while s["parent_span_id"] in by_id:
                s = by_id[s["parent_span_id"]]
                if s is item:
                    return True
            return False

        # Polls are not the item's; the acknowledgement and everything after it are.
        polls = [s for s in spans if s["name"] == "quorvelid.environments.work.poll"]
        self.assertTrue(polls)
        self.assertFalse(any(under_item(s) for s in polls))
        self.assertFalse(any(s["trace_id"] == PARENT_TRACE for s in spans))
        names = {s["name"] for s in spans if under_item(s)}
        for name in ("quorvelid.environments.work.ack", "quorvelid.environments.work.heartbeat",
                     "quorvelid.sessions.retrieve", "quorvelid.environments.work.stop",
                     "quorvelid.tool_use bash", "quorvelid.sessions.events.send"):
            self.assertIn(name, names)
        [ack] = [s for s in spans if s["name"] == "quorvelid.environments.work.ack"]
        self.assertEqual(ack["parent_span_id"], item["span_id"])
        [use] = [s for s in spans if s["name"] == "quorvelid.tool_use bash"]
        self.assertEqual(use["kind"], INTERNAL)
        self.assertEqual(use["status"]["code"], OK)
        a = use["attributes"]
        self.assertEqual(a["gen_ai.tool.call.id"], "tu_1")
        self.assertEqual(a["quorvelid.session.id"], "sess_1")
        self.assertEqual(a["quorvelid.session.thread.id"], "sthr_1")
        # The call's thread is its conversation, on the tool's span and on its result's post.
        self.assertEqual(a["gen_ai.conversation.id"], "sthr_1")
        [post] = [s for s in spans if s["name"] == "quorvelid.sessions.events.send"]
        self.assertEqual(post["attributes"]["gen_ai.conversation.id"], "sthr_1")
        # No secret of the item reaches the collector.
        for _, _, body in self.collector.requests:
            for secret in (work.ENV_KEY, work.TOKEN, work.SECRET):
                self.assertNotIn(secret.encode(), body)


    def test_worker_run_keeps_the_runs_parent(self):
        m = self.mock
        m.reply("POST", work.WORK_PATH + "/work_1/heartbeat",
                body=work.heartbeat("hb-1", extended=False))
        m.reply("POST", work.WORK_PATH + "/work_1/stop", body={})
        r = self.traced("beta:worker", "run", "--work-id", "work_1", "--environment-id", "env_1",
                        "--session-id", "sess_1", "--environment-key", work.ENV_KEY,
                        env={"TRACEPARENT": PARENT, "BAGGAGE": "user=alice"})
        self.assertEqual(r.status, 0, r.stderr)
        names = sorted(s["name"] for s in self.collector.spans)
        self.assertEqual(names, ["quorvelid.environments.work.heartbeat",
                                 "quorvelid.environments.work.stop"])
        for s in self.collector.spans:
            self.assertEqual((s["trace_id"], s["parent_span_id"]),
                             (PARENT_TRACE, "b7ad6b7169203331"), s["name"])
        for q in r.requests:
            self.assertEqual(q.header("baggage"), "user=alice", q.path)


class GrpcCollector:
    """grpc_collector.py in a child process on the system Python. Fails, never skips, when
    python3-h2 is missing there."""

    def __init__(self, status="0"):
        self.proc = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(HERE, "..", "telemetry", "grpc_collector.py"), status],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        if not first.startswith("port "):
            self.proc.kill()
            raise AssertionError("the gRPC collector did not start (is python3-h2 installed for "
                                 "%s?): %s" % (SYSTEM_PYTHON, self.proc.stderr.read()))
        self.url = "http://127.0.0.1:%d" % int(first.split()[1])

    def requests(self):
        """What it received; call after kiv has exited, so every export has been answered."""
        self.proc.kill()
        out, _ = self.proc.communicate()
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def _closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


if __name__ == "__main__":
    unittest.main()
