"""What the managed-agent verbs show on a terminal when --format is not given: the verbs that read
(retrieve, list, stats and the work queue's poll) open the explorer; the verbs that change
something print JSON, as do event streams unless "explore" is asked for; a poll that found no
work prints the service's null instead of failing in the explorer."""

import collections
import unittest

import harness

WORK = {"id": "work_1", "type": "self_hosted_work", "data": {"session_id": "sesn_1"}}
AGENT = {"id": "agent_1", "type": "agent", "version": 1}
EVENT = {"id": "sevt_1", "type": "agent.message"}

# `explorer`: the title the explorer shows, or None when the reply is printed as text; `printed`
# is then a line of that text.
Case = collections.namedtuple("Case", "args method path reply explorer printed",
                              defaults=(None, None))

CASES = [
    Case(("beta:environments:work", "poll", "env_1"), "GET",
         "/v1/environments/env_1/work/poll", WORK, explorer="beta:environments:work poll"),
    Case(("beta:environments:work", "stats", "env_1"), "GET",
         "/v1/environments/env_1/work/stats", {"queued": 2}, explorer="beta:environments:work stats"),
    Case(("beta:agents", "retrieve", "agent_1"), "GET", "/v1/agents/agent_1", AGENT,
         explorer="beta:agents retrieve"),
    Case(("beta:vaults", "list"), "GET", "/v1/vaults",
         {"data": [{"id": "vlt_1"}], "next_page": None}, explorer="beta:vaults list"),
    Case(("beta:sessions:events", "stream", "sesn_1", "--format", "explore"), "GET",
         "/v1/sessions/sesn_1/events/stream", [{"event": "message", "data": EVENT}],
         explorer="beta:sessions:events stream"),
    Case(("beta:environments:work", "poll", "env_1"), "GET",
         "/v1/environments/env_1/work/poll", b"null", printed="null"),
    Case(("beta:agents", "archive", "agent_1"), "POST", "/v1/agents/agent_1/archive", AGENT,
         printed='  "id": "agent_1",'),
    Case(("beta:environments:work", "ack", "work_1", "--environment-id", "env_1"), "POST",
         "/v1/environments/env_1/work/work_1/ack", WORK, printed='  "id": "work_1",'),
    Case(("beta:tunnels", "reveal-token", "tnl_1"), "POST", "/v1/tunnels/tnl_1/reveal_token",
         {"id": "tnl_1", "tunnel_token": "tt_1"}, printed='  "tunnel_token": "tt_1"'),
    Case(("beta:sessions:events", "stream", "sesn_1"), "GET",
         "/v1/sessions/sesn_1/events/stream", [{"event": "message", "data": EVENT}],
         printed='  "id": "sevt_1",'),
]


class DefaultFormatOnATerminalTest(harness.KivTest):
    def test_reading_verbs_explore_and_the_others_print(self):
        for case in CASES:
            with self.subTest(args=case.args):
                self.mock.reset()
                if isinstance(case.reply, list):
                    self.mock.reply(case.method, case.path, events=case.reply)
                elif isinstance(case.reply, bytes):
                    self.mock.reply(case.method, case.path, body=case.reply,
                                    headers={"Content-Type": "application/json"})
                else:
                    self.mock.reply(case.method, case.path, body=case.reply)
                screen = harness.TmuxScreen(self, *case.args)
                if case.explorer is not None:
                    text = screen.wait_for("q/enter quit")
                    self.assertEqual(screen.screen()[0], "  " + case.explorer, text)
                    screen.keys("q")
                    self.assertEqual(screen.wait_exit(), 0)
                else:
                    self.assertEqual(screen.wait_exit(), 0, screen.text())
                    self.assertIn(case.printed, screen.screen())
                    self.assertNotIn("q/enter quit", screen.text())
                self.assertEqual([(q.method, q.path) for q in self.mock.requests],
                                 [(case.method, case.path)])


if __name__ == "__main__":
    unittest.main()
