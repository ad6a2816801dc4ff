"""The connect command of both session groups: where it is listed, the checks it makes, in
order, before it sends anything (extra words, a missing id, terminals on both standard streams
unless --web, --debug only with --web), and the terminal view under tmux over a fake session
(the test program kiv_fakesession, which reads the session's events from a file)."""

import itertools
import json
import os
import pty
import re
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import harness

GROUPS = ("beta:sessions", "beta:bedrock:sessions")


def terminal_text(group):
    events = "kiv %s:events" % group
    return ("connect needs an interactive terminal (or --web); for scripts use `%s stream` and "
            "`%s send`\n" % (events, events))


class ConnectTest(harness.KivTest):
    def kiv_on_terminal(self, *args, stdin_file=None):
        """Runs kiv with standard output on a pseudo-terminal, and standard input there too
        unless `stdin_file` holds what to give it instead; error output is captured."""
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        seen = len(self.mock.requests)
        with tempfile.TemporaryFile(dir=self.tmp) as source:
            if stdin_file is not None:
                source.write(stdin_file.encode())
                source.seek(0)
            p = subprocess.run([harness.KIV, *args], env=self.env, cwd=self.tmp, timeout=30,
                               stdin=source if stdin_file is not None else terminal,
                               stdout=terminal, stderr=subprocess.PIPE)
        os.close(terminal)
        return harness.Run(p.returncode, "", p.stderr.decode(errors="replace"),
                           self.mock.requests[seen:])

    def test_is_the_last_command_of_both_session_groups(self):
        for group in GROUPS:
            with self.subTest(group=group):
                r = self.kiv(group, "--help")
                self.assertEqual(r.status, 0, r.stderr)
                commands = r.stdout.split("COMMANDS:\n", 1)[1].split("\n\n", 1)[0].splitlines()
                names = [line.split()[0] for line in commands]
                self.assertEqual(names[-2:], ["connect", "help,"])
                self.assertIn("   connect   Attach an interactive terminal to a session: follow "
                              "its transcript live, send messages, approve tools", commands)

    def test_help_names_the_argument_and_the_flags(self):
        r = self.kiv("beta:sessions", "connect", "--help")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("   kiv beta:sessions connect [options] [global options] <session-id>\n",
                      r.stdout)
        options = r.stdout.split("OPTIONS:\n", 1)[1].split("\n\n", 1)[0]
        self.assertEqual(options, "\n".join([
            "   --session-id string              Session to attach to. May instead be given as "
            "the first positional argument.",
            "   --verbose, -v                    Start with detail expanded (tool bodies, token "
            "usage, status events). Toggle with Ctrl-O.",
            "   --web                            Serve the session viewer on loopback and open it "
            "in a browser instead of the terminal view.",
            "   --no-browser                     With --web, print the URL without opening a "
            "browser.",
            "   --beta string [ --beta string ]  Optional header to specify the beta version(s) "
            "you want to use.",
            "   --help, -h                       show help",
        ]))

    def test_refusals_in_order_before_any_request(self):
        cases = [
            # Extra words come first, even off a terminal and with --debug.
            (("connect", "s1", "s2", "--debug"), "Unexpected extra arguments: [s2]\n"),
            (("connect", "--session-id", "s1", "s2", "s3"), "Unexpected extra arguments: [s2 s3]\n"),
            (("connect",), "missing session id\nUsage: kiv {group} connect <session-id>\n"),
            (("connect", "--session-id", ""), "missing session id\nUsage: kiv {group} connect "
             "<session-id>\n"),
            (("connect", "s1"), "{terminal}"),
            (("connect", "--session-id", "s1", "--debug", "-v"), "{terminal}"),
        ]
        for group in GROUPS:
            for args, text in cases:
                with self.subTest(group=group, args=args):
                    r = self.kiv(group, *args)
                    self.assertEqual((r.status, r.stdout), (1, ""))
                    self.assertEqual(r.stderr, text.format(group=group,
                                                           terminal=terminal_text(group)))
                    self.assertEqual(r.requests, [])

    def test_both_standard_streams_must_be_terminals(self):
        # Output on a terminal is not enough when input comes from a file.
        for group in GROUPS:
            with self.subTest(group=group):
                r = self.kiv_on_terminal(group, "connect", "s1", stdin_file="{}")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr, terminal_text(group))
                self.assertEqual(r.requests, [])

    def test_debug_needs_the_web_view(self):
        for group in GROUPS:
            with self.subTest(group=group):
                r = self.kiv_on_terminal("--debug", group, "connect", "s1")
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr, "--debug would write over the full-screen view; use "
                                 "--web, or `kiv %s:events stream --debug` to inspect traffic\n"
                                 % group)
                self.assertEqual(r.requests, [])


FAKE = os.path.join(os.path.dirname(os.path.abspath(harness.KIV)), "tests", "cli", "kiv_fakesession")
AT = "2024-01-01T10:00:%02d.000Z"
SESSION = {"id": "sesn_1", "title": "Demo \u001b]0;pwned\u0007run", "status": "idle",
           "agent": {"name": "Bot"}}
HISTORY = [
    {"id": "u1", "type": "user.message", "content": "hello there", "processed_at": AT % 1},
    {"id": "m1", "type": "agent.message", "content": [{"type": "text", "text": "Hi \u001b[2Jfrom the agent"}],
     "processed_at": AT % 2},
]
ASKING = [
    {"id": "t1", "type": "agent.tool_use", "name": "bash", "evaluated_permission": "ask",
     "input": {"command": "ls"}, "processed_at": AT % 3},
    {"id": "i1", "type": "session.status_idle", "processed_at": AT % 4,
     "stop_reason": {"type": "requires_action", "event_ids": ["t1"]}},
]


@unittest.skipUnless(os.path.exists(FAKE), "the test program kiv_fakesession is not built")
class ConnectScreenTest(harness.KivTest):
    def start(self, *args, events=HISTORY, fail=None, workspace=None, env=None):
        spec = {"session": SESSION, "events": events}
        if fail is not None:
            spec["fail"] = fail
        if workspace is not None:
            spec["workspace_id"] = workspace
        path = os.path.join(self.tmp, "session.json")
        with open(path, "w") as f:
            json.dump(spec, f)
        self.log = os.path.join(self.tmp, "sent.log")
        full_env = {"KIV_FAKE_SESSION": path, "KIV_FAKE_SESSION_LOG": self.log,
                    "TERM": "xterm-256color"}
        full_env.update(env or {})
        return harness.TmuxScreen(self, *args, env=full_env, program=FAKE)

    def sent(self):
        with open(self.log) as f:
            return f.read().splitlines()

    def modes(self, screen):
        """Whether the pane shows the alternate screen, and its mouse reporting."""
        return screen._tmux("display", "-p", "#{alternate_on} #{mouse_any_flag}").strip()

    def test_history_then_a_message_then_ctrl_c_restores_the_terminal(self):
        screen = self.start("beta:sessions", "connect", "sesn_1", workspace="wrk_9")
        text = screen.wait_for("from the agent")
        self.assertIn("hello there", text)
        self.assertIn("/workspaces/wrk_9/sessions/sesn_1", text)
        self.assertEqual(self.modes(screen), "1 1")
        # Nothing from the service reached the terminal as a control sequence: the title was
        # not set, the screen not cleared.
        self.assertNotIn("pwned", screen._tmux("display", "-p", "#{pane_title}"))
        screen.keys("w", "a", "v", "e", "Enter")
        screen.wait_for("Ctrl-C")
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertEqual(screen.stty_after, screen.stty_before)
        self.assertEqual(self.modes(screen), "0 0")
        self.assertEqual(self.sent(), ["open sesn_1 first-party", "send wave"])

    def test_the_cursor_stays_visible_without_colour(self):
        for how, args, env in (("NO_COLOR", (), {"NO_COLOR": "1"}), ("--no-color", ("--no-color",), {})):
            with self.subTest(how=how):
                screen = self.start(*args, "beta:sessions", "connect", "sesn_1", env=env)
                screen.wait_for("from the agent")
                screen.keys("h", "e", "l", "l", "o", "Left", "Left", "Left")
                # The composer's line, with the cell attributes tmux holds for it: the cell
                # under the cursor (the first "l") is in reverse video, and nothing has colour.
                deadline = time.time() + 10
                while True:
                    drawn = screen._tmux("capture-pane", "-p", "-e")
                    line = next((l for l in drawn.split("\n") if "he" in l and "lo" in l
                                 and " > " in l), "")
                    if re.search(r"he\x1b\[[0-9;]*7[0-9;]*ml(\x1b\[[0-9;]*m)+lo", line):
                        break
                    if time.time() > deadline:
                        raise AssertionError("no cursor mark in %r" % line)
                    time.sleep(0.05)
                colours = [p for sgr in re.findall(r"\x1b\[([0-9;]*)m", drawn)
                           for p in sgr.split(";") if p and (30 <= int(p) <= 38 or 40 <= int(p) <= 48
                                                             or 90 <= int(p) <= 107)]
                self.assertEqual(colours, [], drawn)
                screen.keys("C-c")
                self.assertEqual(screen.wait_exit(), 0)

    def test_approval_keys_send_verdicts(self):
        # A base URL on the command line lets a Bedrock command through without a region.
        screen = self.start("--base-url", self.mock.url, "beta:bedrock:sessions", "connect",
                            "sesn_1", events=HISTORY + ASKING)
        text = screen.wait_for("Allow tool call?")
        self.assertNotIn("/workspaces/", text)  # no console link on Amazon Bedrock
        # The box ignores keys for a moment after it appears; "n" is sent until it acts.
        tries = 40
        while len(self.sent()) < 2 and tries:
            screen.keys("n")
            tries -= 1
        sent = self.sent()
        self.assertEqual(sent[:2], ["open sesn_1 bedrock", "confirm t1 deny "])
        # A press that came before the confirmation was folded in may repeat the verdict.
        self.assertEqual(set(sent[1:]), {"confirm t1 deny "})
        screen.wait_for("Ctrl-C")
        self.assertNotIn("Allow tool call?", screen.text())
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertEqual(self.mock.requests, [])

    def test_a_connection_lost_for_good_is_reported_after_the_screen_is_restored(self):
        screen = self.start("beta:sessions", "connect", "sesn_1", fail="stream refused")
        screen.wait_for("Disconnected: stream refused")
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 1)
        self.assertEqual(self.modes(screen), "0 0")
        self.assertIn("stream refused", screen.text())
        self.assertEqual(screen.stty_after, screen.stty_before)

    def test_inline_markdown_keeps_every_escape_code_whole(self):
        # Each line mixes the four inline rules; a link after bold, emphasis or a code span
        # reads "label (target)". The expected rows are written {style,...:text} per run.
        cases = [
            ("Some **strong** and `code` with [docs](u).",
             "Some {bold:strong} and {purple:code} with docs{muted: (u)}."),
            ("**[bold link](t)** and *[em](u)*",
             "{bold:bold link}{bold,muted: (t)} and {underline:em}{muted,underline: (u)}"),
            ("`**x**` and [c **d**](e)", "{bold,purple:x} and c {bold:d}{muted: (e)}"),
            ("(*soft*) [a](b) [c](d)", "({underline:soft}) a{muted: (b)} c{muted: (d)}"),
            ("[not a link] *x* [y](z)", "[not a link] {underline:x} y{muted: (z)}"),
        ]
        message = {"id": "m1", "type": "agent.message", "processed_at": AT % 2,
                   "content": [{"type": "text", "text": "\n".join(c[0] for c in cases)}]}
        screen = self.start("beta:sessions", "connect", "sesn_1", events=[message])
        screen.wait_for("[not a link] x y (z)")
        rows = [re.sub(r"^ \{[^:]*:│\} ", "", row)
                for row in styled_rows(screen._tmux("capture-pane", "-p", "-e"))
                if "│" in row]
        self.assertEqual(rows, [c[1] for c in cases])
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 0)


def styled_rows(capture):
    """A pane captured with its attributes, one string per row, each styled run written
    {style,...:text} with the styles bold, underline, purple, muted (fg<n> for other colours).
    tmux writes only what changes from one cell to the next, rows included."""
    names = {"140": "purple", "243": "muted", "246": "muted"}
    state, rows, row = {}, [], []
    for piece in re.split(r"(\x1b\[[0-9;]*m)", capture):
        if not piece.startswith("\x1b"):
            for i, line in enumerate(piece.split("\n")):
                if i:
                    rows.append(row)
                    row = []
                row.extend((ch, tuple(sorted(state.values()))) for ch in line)
            continue
        codes = piece[2:-1].split(";")
        while codes:
            code = codes.pop(0)
            if code in ("", "0"):
                state.clear()
            elif code in ("1", "4"):
                state[code] = {"1": "bold", "4": "underline"}[code]
            elif code in ("22", "24"):
                state.pop(code[1], None)
            elif code in ("38", "48"):
                colour = codes[1] if codes[0] == "5" else ":".join(codes[1:4])
                del codes[:2 if codes[0] == "5" else 4]
                if code == "38":
                    state["fg"] = names.get(colour, "fg" + colour)
            elif code == "39":
                state.pop("fg", None)
    rows.append(row)
    out = []
    for row in rows:
        text = ""
        for style, run in itertools.groupby(row, key=lambda cell: cell[1]):
            chars = "".join(ch for ch, _ in run)
            text += "{%s:%s}" % (",".join(style), chars) if style else chars
        out.append(text.rstrip())
    return out


LIVE_SESSION = {"id": "sesn_1", "type": "session", "title": "Live", "status": "running",
                "agent": {"name": "Bot"}, "updated_at": AT % 0}
SESSION_PATH = "/v1/sessions/sesn_1"
EVENTS_PATH = SESSION_PATH + "/events"


class ConnectLiveScreenTest(harness.KivTest):
    """The terminal view of the built kiv against the mock service: the keys give exactly the
    requests they stand for, and a session that is gone closes the view."""

    def start(self, history, stream=None, width=100):
        self.mock.reply("GET", SESSION_PATH, headers={"quorvelid-workspace-id": "wrk_5"},
                        body=LIVE_SESSION)
        self.mock.reply("GET", EVENTS_PATH, body={"data": history, "next_page": None})
        self.mock.reply("GET", EVENTS_PATH + "/stream", **(stream or {"events": [], "linger": 60}))
        self.mock.reply("POST", EVENTS_PATH, body={"data": []})
        return harness.TmuxScreen(self, "beta:sessions", "connect", "sesn_1",
                                  env={"TERM": "xterm-256color"}, width=width)

    def posted(self, n, timeout=10):
        """The bodies of the events posted, once at least `n` have arrived or time is up."""
        deadline = time.time() + timeout
        while True:
            posts = [r.json() for r in self.mock.requests
                     if r.method == "POST" and r.path == EVENTS_PATH]
            if len(posts) >= n or time.time() > deadline:
                return posts
            time.sleep(0.05)

    def poke(self, path):
        try:
            urllib.request.urlopen(self.mock.url + path, timeout=10).read()
        except urllib.error.HTTPError:
            pass

    def test_live_event_newline_send_and_interrupt(self):
        screen = self.start(
            [{"id": "u1", "type": "user.message", "content": [{"type": "text", "text": "hello"}],
              "processed_at": AT % 1},
             {"id": "r1", "type": "session.status_running", "processed_at": AT % 2}],
            stream={"events": [], "hold": {"method": "GET", "path": "/live", "count": 1},
                    "then_events": [harness.session_event({
                        "id": "m1", "type": "agent.message", "processed_at": AT % 3,
                        "content": [{"type": "text", "text": "a live \u001b]0;pwned\u0007reply"}]})],
                    "linger": 60})
        text = screen.wait_for("hello")
        self.assertIn("/workspaces/wrk_5/sessions/sesn_1", text)  # the reply's workspace
        self.poke("/live")
        screen.wait_for("a live")
        self.assertNotIn("pwned", screen._tmux("display", "-p", "#{pane_title}"))
        # Alt+Enter breaks the line; Enter sends both lines as one message.
        screen.keys("o", "n", "e", "M-Enter", "t", "w", "o", "Enter")
        self.assertEqual(self.posted(1), [{"events": [
            {"type": "user.message", "content": [{"type": "text", "text": "one\ntwo"}]}]}])
        # Esc while the agent runs interrupts it and leaves the draft alone.
        screen.keys("k", "e", "e", "p", "Escape")
        self.assertEqual(self.posted(2)[1:], [{"events": [{"type": "user.interrupt"}]}])
        self.assertIn(" > keep", screen.text())
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertEqual(screen.stty_after, screen.stty_before)

    def test_a_paste_is_one_draft_that_only_enter_sends(self):
        screen = self.start([{"id": "u1", "type": "user.message", "processed_at": AT % 1,
                              "content": [{"type": "text", "text": "hello"}]}])
        screen.wait_for("hello")
        # tmux brackets the paste only when kiv asked for it, and turns its line breaks into
        # carriage returns, as a terminal sends a pasted Enter.
        screen._tmux("set-buffer", "-b", "clip", "first line\nsecond line")
        screen._tmux("paste-buffer", "-p", "-b", "clip")
        screen.wait_for("second line")
        self.assertEqual(self.posted(1, timeout=1), [])
        screen.keys("Enter")
        self.assertEqual(self.posted(1), [{"events": [{"type": "user.message", "content": [
            {"type": "text", "text": "first line\nsecond line"}]}]}])
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 0)
        self.assertEqual(screen.stty_after, screen.stty_before)

    def test_approval_keys(self):
        asking = [
            {"id": "t1", "type": "agent.tool_use", "name": "bash", "evaluated_permission": "ask",
             "input": {"command": "rm -rf build"}, "processed_at": AT % 1},
            {"id": "i1", "type": "session.status_idle", "processed_at": AT % 2,
             "stop_reason": {"type": "requires_action", "event_ids": ["t1"]}},
        ]
        cases = [
            # key, what shows once it has acted, keys after that, the confirmation posted
            ("y", None, [], {"result": "allow"}),
            ("m", "reason for denying", [*"too risky", "Enter"],
             {"result": "deny", "deny_message": "too risky"}),
            ("m", "reason for denying", ["Enter"], {"result": "deny"}),
        ]
        for key, shown, more, verdict in cases:
            with self.subTest(key=key, verdict=verdict):
                self.mock.reset()
                screen = self.start(asking)
                screen.wait_for("Allow tool call?")
                # The box ignores keys for a moment after it appears; the key is pressed
                # until it acts.
                for _ in range(40):
                    screen.keys(key)
                    try:
                        if shown:
                            screen.wait_for(shown, timeout=0.3)
                            break
                        if self.posted(1, timeout=0.3):
                            break
                    except AssertionError:
                        pass
                screen.keys(*more)
                posted = self.posted(1)
                self.assertEqual(posted[0], {"events": [
                    dict(type="user.tool_confirmation", tool_use_id="t1", **verdict)]})
                # A press that came before the verdict was folded in may repeat it.
                self.assertTrue(all(p == posted[0] for p in posted), posted)
                screen.keys("C-c")
                self.assertEqual(screen.wait_exit(), 0)

    def test_a_session_that_is_gone_closes_the_view_and_exits_1(self):
        screen = self.start([], stream={
            "status": 404, "body": {"type": "error", "error": {"type": "not_found_error",
                                                               "message": "session gone"}}},
            width=160)
        screen.wait_for("Disconnected: quorvelid: 404 session gone (path: "
                        "/v1/sessions/sesn_1/events/stream, type: not_found_error) — Ctrl-C to exit")
        screen.keys("x", "Enter")  # the closed view takes no input
        screen.keys("C-c")
        self.assertEqual(screen.wait_exit(), 1)
        # The failure is reported once the screen is restored.
        self.assertIn("/v1/sessions/sesn_1/events/stream", screen.text())
        self.assertIn('"message": "session gone"', screen.text())
        self.assertEqual(screen._tmux("display", "-p", "#{alternate_on} #{mouse_any_flag}").strip(),
                         "0 0")
        self.assertEqual([r.path for r in self.mock.requests if r.path.endswith("/stream")],
                         [EVENTS_PATH + "/stream"])
        self.assertEqual([r for r in self.mock.requests if r.method == "POST"], [])


if __name__ == "__main__":
    unittest.main()
