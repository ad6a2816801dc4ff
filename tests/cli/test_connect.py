"""The connect command of both session groups: where it is listed, and the checks it makes, in
order, before it sends anything (extra words, a missing id, terminals on both standard streams
unless --web, --debug only with --web)."""

import os
import pty
import subprocess
import tempfile
import unittest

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


if __name__ == "__main__":
    unittest.main()
