"""The messages and beta:messages commands end to end against the mock."""

import json
import unittest

import harness
from harness import printed_items

REPLY = {"id": "msg_1", "type": "message", "role": "assistant", "model": "m",
         "content": [{"type": "text", "text": "Hi"}], "stop_reason": "end_turn",
         "usage": {"input_tokens": 3, "output_tokens": 1}}

EVENTS = [
    {"event": "message_start", "data": {"type": "message_start", "message": {"id": "msg_1"}}},
    {"event": "content_block_delta",
     "data": {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "Hi"}}},
    {"event": "message_stop", "data": {"type": "message_stop"}},
]

BASE = ("--max-tokens", "16", "--model", "m", "--message", "{role: user, content: Hello}")


class MessagesCreateTest(harness.KivTest):
    def test_body_from_flags_and_reply_printed_as_sent(self):
        raw = '{"id":"msg_1","type":"message","z":1.50,"a":null}'
        self.mock.reply("POST", "/v1/messages", body=raw, headers={"Content-Type": "application/json"})
        r = self.kiv("messages", "create", *BASE, "--stop-sequence", "x", "--stop-sequence", "y",
                     "--metadata.user-id", "u1", "--user-profile-id", "uprof_1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.target), ("POST", "/v1/messages"))
        self.assertEqual(req.json(), {"max_tokens": 16, "messages": [{"role": "user", "content": "Hello"}],
                                      "model": "m", "metadata": {"user_id": "u1"},
                                      "stop_sequences": ["x", "y"]})
        self.assertEqual(req.header("quorvelid-user-profile-id"), "uprof_1")
        self.assertIsNone(req.header("quorvelid-beta"))
        self.assertIn('"z": 1.50', r.stdout)

    def test_inner_flags_build_list_elements(self):
        self.mock.reply("POST", "/v1/messages", body=REPLY)
        r = self.kiv("messages", "create", "--max-tokens", "16", "--model", "m",
                     "--message.role", "user", "--message.content", "one",
                     "--message.role", "assistant", "--message.content", "two",
                     "--tool.name", "t1", "--tool.input-schema", "{type: object}",
                     "--tool-choice.type", "auto", "--tool-choice.disable-parallel-tool-use",
                     "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        body = r.requests[0].json()
        self.assertEqual(body["messages"], [{"role": "user", "content": "one"},
                                            {"role": "assistant", "content": "two"}])
        self.assertEqual(body["tools"], [{"name": "t1", "input_schema": {"type": "object"}}])
        self.assertEqual(body["tool_choice"], {"type": "auto", "disable_parallel_tool_use": True})

    def test_required_flags_checked_before_any_request(self):
        r = self.kiv("messages", "create", "--model", "m", "--message", "{role: user, content: x}")
        self.assertNotEqual(r.status, 0)
        self.assertIn("max-tokens", r.stderr)
        self.assertEqual(r.requests, [])

    def test_stream_prints_each_event(self):
        self.mock.reply("POST", "/v1/messages", events=EVENTS)
        r = self.kiv("messages", "create", *BASE, "--stream", "--format", "jsonl")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIs(r.requests[0].json()["stream"], True)
        lines = [json.loads(line) for line in r.stdout.splitlines() if line.strip()]
        self.assertEqual(lines, [e["data"] for e in EVENTS])

    def test_stream_max_items_stops_early(self):
        self.mock.reply("POST", "/v1/messages", events=EVENTS)
        r = self.kiv("messages", "create", *BASE, "--stream", "--max-items", "1", "--format", "jsonl")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 1)

    def test_piped_stream_true_needs_the_stream_flag(self):
        self.mock.reply("POST", "/v1/messages", events=EVENTS)
        r = self.kiv("messages", "create", *BASE, stdin='{"stream": true}')
        self.assertEqual(r.status, 1)
        self.assertIn('pass --stream', r.stderr)
        self.assertEqual(r.requests, [])
        r = self.kiv("messages", "create", *BASE, "--stream", "--format", "jsonl",
                     stdin='{"stream": true}')
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), len(EVENTS))

    def test_stream_error_reply_fails(self):
        self.mock.reply("POST", "/v1/messages", status=400,
                        body={"type": "error", "error": {"type": "invalid_request_error", "message": "bad"}})
        r = self.kiv("messages", "create", *BASE, "--stream")
        self.assertNotEqual(r.status, 0)
        self.assertEqual(r.stdout, "")
        self.assertIn("bad", r.stderr)

    def test_beta_create_sends_beta_header_and_beta_only_flags(self):
        self.mock.reply("POST", "/v1/messages", body=REPLY)
        r = self.kiv("beta:messages", "create", *BASE, "--beta", "a", "--beta", "b",
                     "--thread.type", "create", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.header("quorvelid-beta"), "a,b")
        self.assertEqual(req.json()["thread"], {"type": "create"})

    def test_standard_create_refuses_beta_flags(self):
        for flag in ("--beta", "--thread.type", "--mcp-server"):
            with self.subTest(flag=flag):
                r = self.kiv("messages", "create", *BASE, flag, "x")
                self.assertNotEqual(r.status, 0)
                self.assertEqual(r.requests, [])


class CountTokensTest(harness.KivTest):
    def test_count_tokens(self):
        for group in ("messages", "beta:messages"):
            with self.subTest(group=group):
                self.mock.reply("POST", "/v1/messages/count_tokens", body={"input_tokens": 7})
                r = self.kiv(group, "count-tokens", "--model", "m",
                             "--message", "{role: user, content: Hello}", "--system", "be brief",
                             "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [{"input_tokens": 7}])
                req = r.requests[0]
                self.assertEqual((req.method, req.target), ("POST", "/v1/messages/count_tokens"))
                self.assertEqual(req.json(), {"messages": [{"role": "user", "content": "Hello"}],
                                              "model": "m", "system": "be brief"})

    def test_count_tokens_has_no_max_tokens_or_stream(self):
        for flag in ("--max-tokens", "--stream"):
            with self.subTest(flag=flag):
                r = self.kiv("messages", "count-tokens", "--model", "m",
                             "--message", "{role: user, content: x}", flag, "1")
                self.assertNotEqual(r.status, 0)
                self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
