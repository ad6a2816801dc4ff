"""The session commands end to end against the mock: create and update with inner flags, sending
events, listing them across pages and following the event stream."""

import json
import os
import subprocess
import threading
import time
import unittest

import harness

SESSION = {"id": "sesn_1", "type": "session"}
BETA = "managed-agents-2026-04-01"


class SessionsCreateUpdateTest(harness.KivTest):
    def test_agent_as_text_or_object(self):
        cases = [
            (("--agent", "agent_1"), "agent_1"),
            (("--agent.id", "agent_1", "--agent.version", "3"), {"id": "agent_1", "version": 3}),
            (("--agent", "{type: agent, id: agent_1, version: 2}"),
             {"type": "agent", "id": "agent_1", "version": 2}),
        ]
        for args, agent in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("POST", "/v1/sessions", body=SESSION)
                r = self.kiv("beta:sessions", "create", "--environment-id", "env_1", *args)
                self.assertEqual(r.status, 0, r.stderr)
                req = r.requests[0]
                self.assertEqual(req.header("quorvelid-beta"), BETA)
                self.assertEqual(req.json(), {"agent": agent, "environment_id": "env_1"})

    def test_create_resources_split_at_a_repeated_type(self):
        self.mock.reply("POST", "/v1/sessions", body=SESSION)
        r = self.kiv("beta:sessions", "create", "--agent", "agent_1", "--environment-id", "env_1",
                     "--resource.type", "file", "--resource.file-id", "file_1",
                     "--resource.type", "github_repository",
                     "--resource.url", "https://github.com/o/r",
                     "--initial-event.type", "user.message",
                     "--initial-event.content", "[{type: text, text: hi}]",
                     "--vault-id", "vlt_1", "--title", "t")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {
            "agent": "agent_1", "environment_id": "env_1",
            "initial_events": [{"type": "user.message",
                                "content": [{"type": "text", "text": "hi"}]}],
            "resources": [{"type": "file", "file_id": "file_1"},
                          {"type": "github_repository", "url": "https://github.com/o/r"}],
            "title": "t", "vault_ids": ["vlt_1"],
        })

    def test_update_identifier_sources(self):
        cases = [
            (("sesn_1",), None, 0),
            ((), "id: sesn_1\n", 0),
            ((), "session_id: sesn_1\n", 0),
            (("--session-id", "sesn_1", "sesn_2"), None, 1),
        ]
        for args, stdin, status in cases:
            with self.subTest(args=args, stdin=stdin):
                self.mock.reset()
                self.mock.reply("POST", "/v1/sessions/sesn_1", body=SESSION)
                r = self.kiv("beta:sessions", "update", "--title", "t", *args, stdin=stdin)
                self.assertEqual(r.status, status, r.stderr)
                if status:
                    self.assertIn("Unexpected extra arguments: [sesn_2]", r.stderr)
                    self.assertEqual(r.requests, [])
                else:
                    self.assertEqual(r.requests[0].path, "/v1/sessions/sesn_1")
                    self.assertEqual(r.requests[0].json(), {"title": "t"})

    def test_update_agent_and_budget_inner_flags(self):
        self.mock.reply("POST", "/v1/sessions/sesn_1", body=SESSION)
        r = self.kiv("beta:sessions", "update", "sesn_1", "--agent.tools", "[{type: custom, name: x}]",
                     "--budget.type", "limit", "--budget.max-list-cost", "{amount: 5, currency: usd}")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {
            "agent": {"tools": [{"type": "custom", "name": "x"}]},
            "budget": {"type": "limit", "max_list_cost": {"amount": 5, "currency": "usd"}}})


class SessionEventsTest(harness.KivTest):
    def test_send_builds_one_event_per_repeated_type(self):
        self.mock.reply("POST", "/v1/sessions/sesn_1/events", body={"data": []})
        r = self.kiv("beta:sessions:events", "send", "sesn_1",
                     "--event.type", "user.message", "--event.content", "[{type: text, text: hi}]",
                     "--event.type", "user.interrupt",
                     "--event.type", "user.tool_confirmation", "--event.tool-use-id", "sevt_1",
                     "--event.result", "allow")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/sessions/sesn_1/events"))
        self.assertEqual(req.json(), {"events": [
            {"type": "user.message", "content": [{"type": "text", "text": "hi"}]},
            {"type": "user.interrupt"},
            {"type": "user.tool_confirmation", "tool_use_id": "sevt_1", "result": "allow"},
        ]})

    def test_send_needs_events_and_takes_no_id_alias(self):
        r = self.kiv("beta:sessions:events", "send", "sesn_1")
        self.assertNotEqual(r.status, 0)
        self.assertIn("event", r.stderr)
        self.assertEqual(r.requests, [])
        r = self.kiv("beta:sessions:events", "send", "--event.type", "user.interrupt",
                     stdin="id: sesn_1\n")
        self.assertNotEqual(r.status, 0)
        self.assertIn("session-id", r.stderr)
        self.assertEqual(r.requests, [])

    def test_list_pages_through_every_event(self):
        e1, e2, e3 = ({"id": "sevt_%d" % i, "type": "user.message"} for i in (1, 2, 3))
        self.mock.reply("GET", "/v1/sessions/sesn_1/events",
                        body={"data": [e1, e2], "next_page": "p2"}, once=True)
        self.mock.reply("GET", "/v1/sessions/sesn_1/events", body={"data": [e3], "next_page": None})
        r = self.kiv("beta:sessions:events", "list", "sesn_1", "--type", "user.message",
                     "--type", "agent.message")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(harness.printed_items(r.stdout), [e1, e2, e3])
        self.assertEqual(len(r.requests), 2)
        self.assertEqual(r.requests[0].query, "types%5B%5D=user.message&types%5B%5D=agent.message")
        self.assertIn("page=p2", r.requests[1].query)
        self.assertEqual(r.requests[0].header("quorvelid-beta"), BETA)

    def test_list_raw_prints_one_page(self):
        page = {"data": [{"id": "sevt_1"}], "next_page": "p2"}
        self.mock.reply("GET", "/v1/sessions/sesn_1/events", body=page)
        r = self.kiv("beta:sessions:events", "list", "sesn_1", "--format", "raw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), page)
        self.assertEqual(len(r.requests), 1)

    def test_stream_prints_each_event_as_it_arrives(self):
        e1 = {"id": "sevt_1", "type": "agent.message"}
        e2 = {"id": "sevt_2", "type": "session.status_idle"}
        self.mock.reply("GET", "/v1/sessions/sesn_1/events/stream", events=[
            {"event": "message", "data": e1},
            {"event": "ping", "data": "{}", "delay": 0.1},
            {"event": "message", "data": e2, "delay": 2.5},
        ])
        p = subprocess.Popen([harness.KIV, "beta:sessions:events", "stream", "sesn_1"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.env, cwd=self.tmp)
        chunks = []

        def read():
            while True:
                data = os.read(p.stdout.fileno(), 4096)
                if not data:
                    return
                chunks.append((time.monotonic(), data))

        reader = threading.Thread(target=read)
        reader.start()
        stderr = p.stderr.read().decode()
        p.wait(timeout=30)
        reader.join()
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(p.returncode, 0, stderr)
        out = b"".join(c for _, c in chunks).decode()
        self.assertEqual(harness.printed_items(out), [e1, e2])
        # The first event was on standard output long before the second one was sent.
        seen, first_at = "", None
        for at, data in chunks:
            seen += data.decode()
            try:
                json.JSONDecoder().raw_decode(seen.lstrip())
            except ValueError:
                continue
            first_at = at
            break
        self.assertLess(first_at - self.mock.requests[0].time, 2.0)
        self.assertEqual(self.mock.requests[0].path, "/v1/sessions/sesn_1/events/stream")

    def test_streams_pass_over_pings_and_events_without_a_name(self):
        named = [{"id": "sevt_1", "type": "agent.message"},
                 {"id": "sevt_2", "type": "session.status_idle"}]
        events = [{"event": "ping", "data": "{}"},
                  {"data": {"type": "agent.message", "id": "sevt_untyped"}}]
        events += [{"event": e["type"], "data": e} for e in named]
        # The Bedrock twins reach the mock through --base-url, without Amazon credentials.
        base = ("--base-url", self.mock.url)
        for args, path in [
            (("beta:sessions:events", "stream", "sesn_1"), "/v1/sessions/sesn_1/events/stream"),
            (("beta:sessions:threads:events", "stream", "--session-id", "sesn_1", "th_1"),
             "/v1/sessions/sesn_1/threads/th_1/stream"),
            (base + ("beta:bedrock:sessions:events", "stream", "sesn_1"),
             "/v1/sessions/sesn_1/events/stream"),
            (base + ("beta:bedrock:sessions:threads:events", "stream", "--session-id", "sesn_1",
                     "th_1"), "/v1/sessions/sesn_1/threads/th_1/stream"),
        ]:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("GET", path, events=events)
                r = self.kiv(*args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(harness.printed_items(r.stdout), named)
                self.assertEqual([q.path for q in r.requests], [path])

    def test_stream_stops_at_max_items_and_sends_event_deltas(self):
        self.mock.reply("GET", "/v1/sessions/sesn_1/events/stream", events=[
            {"event": "message", "data": {"id": "sevt_1", "type": "agent.message"}},
            {"event": "message", "data": {"id": "sevt_2", "type": "agent.message"}},
        ])
        r = self.kiv("beta:sessions:events", "stream", "sesn_1", "--max-items", "1",
                     "--event-delta", "agent.message", "--event-delta", "agent.thinking")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(harness.printed_items(r.stdout), [{"id": "sevt_1", "type": "agent.message"}])
        self.assertEqual(r.requests[0].query,
                         "event_deltas%5B%5D=agent.message&event_deltas%5B%5D=agent.thinking")

    def test_stream_error_event_ends_with_the_api_error(self):
        self.mock.reply("GET", "/v1/sessions/sesn_1/events/stream", events=[
            {"event": "message", "data": {"id": "sevt_1", "type": "agent.message"}},
            {"event": "error", "data": {"type": "error", "error": {"type": "overloaded_error",
                                                                   "message": "busy"}}},
        ])
        r = self.kiv("beta:sessions:events", "stream", "sesn_1")
        self.assertNotEqual(r.status, 0)
        self.assertEqual(harness.printed_items(r.stdout), [{"id": "sevt_1", "type": "agent.message"}])
        self.assertIn("busy", r.stderr)


if __name__ == "__main__":
    unittest.main()
