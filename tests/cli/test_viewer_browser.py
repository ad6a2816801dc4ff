"""The web viewer's page in a real browser: Debian's headless chromium, driven through its
DevTools protocol (devtools.py), showing a session that the built kiv follows on the mock
service. What the page draws is read from its document; what it sends is read from the mock."""

import json
import shutil
import subprocess
import unittest

import devtools
import harness
import test_connect
from test_connect_web import AT, EVENTS_PATH, SESSION, SESSION_PATH, STREAM_PATH, WebViewer, page

CHILD = SESSION_PATH + "/threads/th_1"


def text(n, kind, body, **more):
    return dict({"id": n, "type": kind, "processed_at": AT % int(n.strip("abcdefghijklmnopqrstuvwxyz_")),
                 "content": [{"type": "text", "text": body}]}, **more)


HISTORY = [
    text("u1", "user.message", "Plan the release"),
    # The thread the session starts makes kiv list the session's threads.
    {"id": "w1", "type": "session.thread_created", "processed_at": "2024-01-01T10:00:01.500Z",
     "session_thread_id": "th_1", "agent_name": "Checker", "workflow_run_id": "wr_1"},
    {"id": "k2", "type": "agent.thinking", "processed_at": AT % 2, "thinking": "Look at the tags first"},
    text("m3", "agent.message", "Reading the tags"),
    {"id": "t4", "type": "agent.tool_use", "processed_at": AT % 4, "name": "bash",
     "input": {"command": "git tag"}, "evaluated_permission": "allow"},
    {"id": "r5", "type": "agent.tool_result", "processed_at": AT % 5, "tool_use_id": "t4",
     "content": [{"type": "text", "text": "v1.0"}]},
    text("s6", "agent.thread_message_sent", "Check the changelog", to_session_thread_id="th_1"),
    {"id": "q7", "type": "span.model_request_end", "processed_at": AT % 7, "is_error": False,
     "model_request_start_id": "q0", "model_usage": {"input_tokens": 1200, "output_tokens": 80,
                                                     "cache_read_input_tokens": 300,
                                                     "cache_creation_input_tokens": 0}},
    {"id": "c8", "type": "session.usage", "processed_at": AT % 8,
     "usage": {"input_tokens": 1200, "output_tokens": 80,
               "list_cost": {"amount": "0.0125", "currency": "usd"}}},
    {"id": "a9", "type": "session.updated", "processed_at": AT % 9,
     "agent": {"id": "agent_1", "name": "Releaser", "version": 7,
               "model": {"id": "vorune-large", "effort": {"type": "high"}}}},
    {"id": "o10", "type": "span.outcome_evaluation_end", "processed_at": AT % 10,
     "outcome_id": "out_1", "outcome_evaluation_start_id": "o0", "iteration": 1,
     "result": "satisfied", "explanation": "Notes cover every tag",
     "usage": {"input_tokens": 1, "output_tokens": 1, "cache_read_input_tokens": 0,
               "cache_creation_input_tokens": 0}},
    {"id": "c11", "type": "session.usage", "processed_at": AT % 11,
     "usage": {"list_cost": {"amount": "0.0300", "currency": "usd"}}},
    {"id": "t12", "type": "agent.tool_use", "processed_at": AT % 12, "name": "write",
     "input": {"file_path": "NOTES.md"}, "evaluated_permission": "ask"},
    {"id": "t13", "type": "agent.tool_use", "processed_at": AT % 13, "name": "rm",
     "input": {"path": "old"}, "evaluated_permission": "ask"},
]
CHILD_HISTORY = [
    text("u20", "user.message", "Check the changelog"),
    text("x21", "agent.thread_message_received", "Done already", from_session_thread_id="th_main"),
    text("m22", "agent.message", "The changelog is complete"),
]


def thread(tid, parent, name):
    return {"id": tid, "type": "session_thread", "parent_thread_id": parent, "status": "running",
            "created_at": AT % 1, "agent": {"type": "agent", "name": name}}


# Texts of the page's parts, as the reader sees them.
JS = {
    "transcript": "[...document.querySelectorAll('#transcript .chunk > *')].map(n => n.innerText)",
    "lanes": "[...document.querySelectorAll('.lane .lname')].map(n => n.textContent)",
    "events": "[...document.querySelectorAll('#event-list .ev')].map(n => n.innerText)",
    "state": "document.getElementById('conn-state').textContent",
}


@unittest.skipUnless(devtools.find_chromium(), "chromium is not installed")
class ViewerPageTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.browser = devtools.Browser()
        self.addCleanup(self.browser.close)

    def js(self, name_or_script):
        return self.browser.evaluate(JS.get(name_or_script, name_or_script))

    def wait(self, script, what=None, timeout=15):
        return self.browser.wait(JS.get(script, script), timeout=timeout, what=what)

    def click(self, selector):
        """Clicks the element once it is there and enabled."""
        q = "document.querySelector(%s)" % json.dumps(selector)
        self.wait("%s && !%s.disabled" % (q, q), selector)
        self.browser.evaluate(q + ".click()")

    # The requests the view's actions made, and the release of a held stream.
    posted = test_connect.ConnectLiveScreenTest.posted
    poke = test_connect.ConnectLiveScreenTest.poke

    def start(self, stream, history=HISTORY, drawn=8):
        self.mock.reply("GET", SESSION_PATH, body=dict(SESSION, title="Release plan"))
        self.mock.reply("GET", EVENTS_PATH, body=page(*history))
        for s in stream:
            self.mock.reply("GET", STREAM_PATH, **s)
        self.mock.reply("GET", SESSION_PATH + "/threads", body=page(
            thread("th_main", None, "Releaser"), thread("th_1", "th_main", "Checker")))
        self.mock.reply("GET", CHILD + "/events", body=page(*CHILD_HISTORY))
        self.mock.reply("GET", CHILD + "/stream", events=[], linger=60)
        self.mock.reply("POST", EVENTS_PATH, body={"data": []})
        viewer = WebViewer(self, "beta:sessions", "connect", "sesn_1", "--web", "--no-browser")
        self.browser.navigate(viewer.address)
        self.wait("document.getElementById('conn-state') && " + JS["state"] + " === 'Live'",
                  "the live indicator")
        self.wait("document.querySelectorAll('#transcript .chunk > *').length >= %d" % drawn,
                  "the history")
        self.wait("document.querySelectorAll('.lane').length === 2", "the child thread's lane")
        return viewer

    def test_transcript_lanes_inspector_and_live_frames(self):
        self.start([{"events": [], "hold": {"method": "GET", "path": "/live", "count": 1, "timeout": 120},
                     "then_events": [harness.session_event(
                         text("m14", "agent.message", "Tags read"))],
                     "linger": 60}])
        b = self.browser
        self.wait("document.querySelectorAll('.lane').length === 2 && " + JS["lanes"] +
                  ".join() === 'Releaser,Checker'", "one lane per thread")
        # Each lane's track marks its events' times.
        self.wait("[...document.querySelectorAll('.lane .track')]"
                  ".every(t => t.querySelectorAll('.tick').length > 1)", "the marks of each lane")
        shown = self.js("transcript")
        self.assertEqual(shown[0], "You\nPlan the release")
        self.assertIn("Message to Checker\nCheck the changelog", shown)
        self.assertIn("Outcome satisfied (iteration 1) \u2014 Notes cover every tag", shown)
        self.assertTrue(any(s.startswith("bash") and "completed" in s and "v1.0" in s
                            for s in shown), shown)

        # A live frame adds its event and leaves every drawn node, the opened thinking and the
        # reader's selection as they were.
        b.evaluate("""(() => {
            const t = document.querySelector('details.think'); t.open = true;
            window.marked = [...document.querySelectorAll('#transcript .chunk > *')];
            const m = document.querySelector('[data-id="m3"]');
            const r = document.createRange(); r.selectNodeContents(m);
            getSelection().removeAllRanges(); getSelection().addRange(r);
        })()""")
        self.poke("/live")
        self.wait("!!document.querySelector('[data-id=\"m14\"]')", "the live event")
        self.assertTrue(self.js("""window.marked.every(n => n.isConnected) &&
            document.querySelector('details.think').open &&
            getSelection().toString().includes('Reading the tags')"""))
        self.assertEqual(self.js("transcript")[-1], "Agent\nTags read")

        # The inspector: every event of the lane, each with its type and preview.
        b.key("d", "d")
        # Rows outside a drawn frame read as empty (their chunks skip rendering until the next
        # frame lays them out), so wait for the text as well as the rows.
        self.wait("((r) => r.length === %d && r.every(t => t !== ''))(%s)"
                  % (len(HISTORY) + 1, JS["events"]), "the event list")
        rows = self.js("events")
        self.assertNotIn("[object", "".join(rows))
        self.assertEqual(rows[0], "user.message\nPlan the release")
        self.assertIn("span.model_request_end\n1500 tokens of context", rows)
        # Filter by type, then search.
        b.evaluate("""(() => { const s = document.getElementById('event-type');
            s.value = 'agent.tool_use'; s.dispatchEvent(new Event('change')); })()""")
        self.wait(JS["events"] + ".length === 3", "the type filter")
        self.assertEqual([r.split("\n")[1] for r in self.js("events")], ["bash", "write", "rm"])
        b.evaluate("document.getElementById('search').focus()")
        b.type("notes.md")
        self.wait(JS["events"] + ".length === 1", "the search")
        self.assertEqual(self.js("document.activeElement.id"), "search")
        self.click("#event-list .ev")
        raw = self.wait("document.querySelector('#event-list .raw') && "
                        "document.querySelector('#event-list .raw').textContent", "the raw JSON")
        self.assertEqual(json.loads(raw)["id"], "t12")

        self.click('[data-tab="threads"]')
        rows = self.wait("[...document.querySelectorAll('#thread-table tr')].map(r => r.innerText)"
                         ".filter(t => !t.startsWith('Thread'))", "the threads view")
        self.assertEqual([r.split("\t")[:4] for r in rows],
                         [["Releaser", "\u2014", "running", str(len(HISTORY) + 1)],
                          ["Checker", "Releaser", "running", "3"]])

        self.click('[data-tab="tools"]')
        rows = self.wait("[...document.querySelectorAll('#tool-table tr')].slice(1)"
                         ".map(r => r.innerText)", "the tools view")
        self.assertEqual([r.split("\t") for r in rows],
                         [["bash", "1", "0", "1.00 s", "allow"], ["write", "1", "0", "\u2014", "ask"],
                          ["rm", "1", "0", "\u2014", "ask"]])

        self.click('[data-tab="session"]')
        facts = self.wait("Object.fromEntries([...document.querySelectorAll('#session-table tr')]"
                          ".map(r => r.innerText.split('\\t')))", "the session view")
        self.assertEqual(facts["Agent version"], "7")
        self.assertEqual(facts["Model"], "vorune-large")
        self.assertEqual(facts["Effort"], "high")
        self.assertEqual(facts["Cost"], "USD 0.0300")
        self.assertEqual(facts["Input tokens"], "1200")
        self.assertEqual(self.js("document.querySelectorAll('#cost-over-time polyline').length"), 1)
        self.assertEqual(self.js("document.querySelectorAll('#context-chart .bar').length"), 1)

        # The child thread's lane: its task comes from the parent thread, not from the user.
        self.click('.lane[data-thread="th_1"]')
        self.wait(JS["transcript"] + "[0] === 'From Releaser\\nCheck the changelog'",
                  "the child thread's transcript")
        self.assertIn("Message from Releaser\nDone already", self.js("transcript"))
        # Decisions are offered only on the primary thread.
        self.assertEqual(self.js("document.querySelectorAll('.tool button').length"), 0)

    def test_the_view_follows_new_events_only_while_at_the_bottom(self):
        long = HISTORY[:2] + [text("m%d" % i, "agent.message", "Step %d\n\nin detail" % i)
                              for i in range(3, 41)]
        # Two live events, each when told: the stream ends after the first, and the one that
        # follows it brings the second.
        self.start([{"events": [], "hold": {"method": "GET", "path": "/one", "count": 1,
                                            "timeout": 120},
                     "then_events": [harness.session_event(
                         text("m41", "agent.message", "First live"))]},
                    {"events": [], "hold": {"method": "GET", "path": "/two", "count": 1,
                                            "timeout": 120},
                     "then_events": [harness.session_event(
                         text("m42", "agent.message", "Second live"))],
                     "linger": 60}], history=long, drawn=39)
        gap = "(() => { const s = document.scrollingElement; " \
              "return s.scrollHeight - s.scrollTop - s.clientHeight; })()"
        self.assertGreater(self.js("document.scrollingElement.scrollHeight"),
                           2 * self.js("document.scrollingElement.clientHeight"))
        self.wait(gap + " < 2", "the view at the bottom of the history")
        self.poke("/one")
        self.wait("!!document.querySelector('[data-id=\"m41\"]')", "the first live event")
        self.wait(gap + " < 2", "the view following it")
        # Scrolled up, the reader stays where they are.
        self.js("document.scrollingElement.scrollTop = 200")
        self.poke("/two")
        self.wait("!!document.querySelector('[data-id=\"m42\"]')", "the second live event")
        self.assertEqual(self.js("document.scrollingElement.scrollTop"), 200)
        self.assertGreater(self.js(gap), 100)

    def test_send_interrupt_allow_and_deny(self):
        self.start([{"events": [], "linger": 60}])
        b = self.browser
        b.evaluate("document.getElementById('draft').focus()")
        b.type("  Ship it  ")
        b.key("Enter")
        self.assertEqual(self.posted(1)[0]["events"][0], {"type": "user.message", "content": [
            {"type": "text", "text": "Ship it"}]})
        self.wait("document.getElementById('draft').value === ''", "the cleared composer")
        self.click("#interrupt")
        self.assertEqual(self.posted(2)[1]["events"][0], {"type": "user.interrupt"})
        self.click('[data-id="t12"] button.primary')
        self.assertEqual(self.posted(3)[2]["events"][0], {"type": "user.tool_confirmation",
                                             "tool_use_id": "t12", "result": "allow"})
        self.click('[data-id="t13"] button:not(.primary)')
        self.assertEqual(self.posted(4)[3]["events"][0], {"type": "user.tool_confirmation",
                                             "tool_use_id": "t13", "result": "deny"})

    def test_a_reconnect_draws_the_new_snapshot_once_and_the_final_frame_ends_the_view(self):
        # The first stream brings one event, and one more when told, then ends; the next gets
        # a 404, which ends the session for good.
        viewer = self.start([
            {"events": [harness.session_event(text("m14", "agent.message", "Tags read"))],
             "hold": {"method": "GET", "path": "/more", "count": 1, "timeout": 120},
             "then_events": [harness.session_event(text("m15", "agent.message", "Notes written"))]},
            {"status": 404, "body": {"type": "error", "error": {
                "type": "not_found_error", "message": "session gone"}}}])
        self.wait("!!document.querySelector('[data-id=\"m14\"]')", "the live event")
        shown = self.js("transcript")
        # The browser loses its feed; while it is away the session moves on and ends. The
        # feed it opens again gives the new state whole: the new event once, nothing twice.
        if not shutil.which("ss"):
            self.skipTest("ss (iproute2) is not installed")
        kill = subprocess.run(["ss", "-K", "dst", "127.0.0.1", "dport", "=", str(viewer.port)],
                              capture_output=True, text=True)
        if kill.returncode != 0:
            self.skipTest("connections cannot be closed from outside here: " + kill.stderr)
        self.wait(JS["state"] + " === 'Connecting\u2026'", "the lost feed")
        self.poke("/more")
        self.wait(JS["state"] + ".startsWith('Ended \u00b7 ')", "the final frame", timeout=30)
        self.assertIn("session gone", self.js("state"))
        # The same transcript, the new message added, and no decision offered any more.
        self.assertEqual(self.js("transcript"), [t.replace("\nAllow\nDeny", "") for t in shown] +
                         ["Agent\nNotes written"])
        ids = self.js("[...document.querySelectorAll('#transcript .chunk > *')]"
                      ".map(n => n.dataset.id)")
        self.assertEqual(len(ids), len(set(ids)))
        self.assertEqual(self.js("document.getElementById('composer').innerText"),
                         "The connection to the session has ended")
        self.assertEqual(self.js("document.querySelectorAll('.tool button').length"), 0)


if __name__ == "__main__":
    unittest.main()
