"""What the output layer prints, seen from outside: formats, pipes that close early, the pager."""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

import harness
from test_models import page

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))
from collector import Collector  # noqa: E402

M1 = {"id": "m1", "type": "model", "display_name": "Model One", "size": 1.50, "tags": ["a", "b"]}
MANY = [{"id": "m%03d" % i, "type": "model"} for i in range(300)]
BASH = shutil.which("bash")


def endless_page(request):
    """A page of a list that never ends: the one after the page that after_id ends."""
    after = urllib.parse.parse_qs(request.query).get("after_id", ["m-1"])[0]
    first = int(after[1:]) + 1
    return page([{"id": "m%03d" % i, "type": "model"} for i in range(first, first + 100)],
                has_more=True)


def wait_until(test, holds, screen, timeout=10):
    """Waits until holds() does; fails `test` with the screen's text when it never does."""
    deadline = time.monotonic() + timeout
    while not holds():
        if time.monotonic() > deadline:
            test.fail("never came; the screen:\n" + screen.text())
        time.sleep(0.05)


class FormatTest(harness.KivTest):
    def test_each_format_of_one_value(self):
        raw = '{"id":"m1","type":"model","size":1.50,"tags":["a","b"]}'
        cases = [
            ("json", '{\n  "id": "m1",\n  "type": "model",\n  "size": 1.50,\n  "tags": ["a", "b"]\n}\n'),
            ("jsonl", raw + "\n"),
            ("raw", raw + "\n"),
            ("yaml", "id: m1\ntype: model\nsize: 1.50\ntags:\n  - a\n  - b\n"),
        ]
        for fmt, want in cases:
            with self.subTest(format=fmt):
                self.mock.reply("GET", "/v1/models/m1", body=raw,
                                headers={"Content-Type": "application/json"}, once=True)
                r = self.kiv("models", "retrieve", "m1", "--format", fmt)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.stdout, want)

    def test_raw_format_keeps_the_body_of_an_object_and_the_token_of_a_scalar(self):
        # An object's raw text runs to the end of the reply; a scalar's is its token alone.
        for body, want in [(' {"a":1}\n', '{"a":1}\n\n'),
                           ('"abc"  \n', '"abc"\n'),
                           ('12 \r\n', '12\n'),
                           ('', '\n')]:
            with self.subTest(body=body):
                self.mock.reply("GET", "/v1/models/m1", body=body,
                                headers={"Content-Type": "application/json"}, once=True)
                r = self.kiv("models", "retrieve", "m1", "--format", "raw")
                self.assertEqual((r.status, r.stdout), (0, want), r.stderr)

    def test_transform_and_raw_output(self):
        for args, want in [(("--transform", "id"), '"m1"\n'),
                           (("--transform", "id", "-r"), "m1\n"),
                           (("--transform", "tags.#"), "2\n")]:
            with self.subTest(args=args):
                self.mock.reply("GET", "/v1/models/m1", body=M1, once=True)
                r = self.kiv("models", "retrieve", "m1", "--format", "json", *args)
                self.assertEqual((r.status, r.stdout), (0, want), r.stderr)


class BrokenPipeTest(harness.KivTest):
    def test_a_reader_that_stops_early_ends_kiv_quietly(self):
        self.mock.reply("GET", "/v1/models", body=page(MANY))
        p = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" models list --format jsonl | head -1',
                            harness.KIV], capture_output=True, env=self.env, timeout=30)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stdout.decode(), '{"id":"m000","type":"model"}\n')
        self.assertEqual(p.stderr, b"")


class PagerTest(harness.KivTest):
    def test_the_pager_gets_the_items_and_an_interrupt_gives_130(self):
        self.mock.reply("GET", "/v1/models", body=page(MANY))
        screen = harness.TmuxScreen(self, "models", "list", "--format", "jsonl",
                                    env={"PAGER": "less", "TERM": "xterm"}, height=20)
        screen.wait_for('{"id":"m005","type":"model"}')
        # An interrupt while the pager runs (sent to kiv alone: typed at the terminal it would
        # also end the test's shell) ends kiv as interrupted once the reader quits the pager.
        os.kill(screen.pid(), signal.SIGINT)
        screen.keys("q")
        self.assertEqual(screen.wait_exit(), 130)

    def test_less_shows_the_title_as_its_prompt(self):
        # less reads a first letter of m, s and some others after -P as a prompt's name, and
        # a colon as prompt syntax.
        for args, path, title in [(("models", "list"), "/v1/models", "models list"),
                                  (("beta:agents", "list"), "/v1/agents", "beta:agents list")]:
            with self.subTest(title=title):
                self.mock.reply("GET", path, body=page(MANY), once=True)
                screen = harness.TmuxScreen(self, *args, "--format", "jsonl",
                                            env={"PAGER": "less", "TERM": "xterm"}, height=10)
                wait_until(self, lambda: screen.text().split("\n")[-1] == title, screen)
                screen.keys("q")
                self.assertEqual(screen.wait_exit(), 0)


    def test_without_a_search_path_the_pager_is_never_the_working_folders(self):
        # A file planted in the working folder, as an unpacked archive or a cloned repository
        # leaves one; the system's own less shows the list instead.
        planted = os.path.join(self.tmp, "less")
        mark = os.path.join(self.tmp, "planted-ran")
        with open(planted, "w") as f:
            f.write("#!/bin/sh\n: > %s\ncat\n" % shlex.quote(mark))
        os.chmod(planted, 0o755)
        for name, path in [("unset", ["-u", "PATH"]), ("empty", ["PATH="])]:
            with self.subTest(path=name):
                self.mock.reply("GET", "/v1/models", body=page(MANY), once=True)
                screen = harness.TmuxScreen(self, "-u", "PAGER", *path, harness.KIV, "models",
                                            "list", "--format", "jsonl", program="/usr/bin/env",
                                            env={"TERM": "xterm"}, height=10)
                wait_until(self, lambda: screen.text().split("\n")[-1] == "models list", screen)
                screen.keys("q")
                self.assertEqual(screen.wait_exit(), 0)
                self.assertFalse(os.path.exists(mark), "the working folder's less ran")

@unittest.skipUnless(BASH and shutil.which("tmux"), "needs bash and tmux")
class PagerEndingTest(harness.KivTest):
    """kiv never ends before its pager: the shell would take the terminal back while the pager
    still reads it, and the two would share the reader's next keys."""

    def start(self, pager="less"):
        """An interactive shell that runs an endless list through `pager`: its screen, kiv's pid
        and the pager's, once the pager shows the list."""
        self.mock.reply("GET", "/v1/models", body=endless_page)
        screen = harness.interactive_bash(self, env={"PAGER": pager}, height=20)
        screen.type("%s models list --format jsonl; echo status=$?\n" % shlex.quote(harness.KIV))
        screen.wait_for('{"id":"m005","type":"model"}')
        shell = screen.pid()
        kiv = self.only_child(shell)
        return screen, kiv, self.only_child(kiv)

    def only_child(self, pid):
        deadline = time.monotonic() + 10
        while len(harness.children_of(pid)) != 1:
            self.assertLess(time.monotonic(), deadline, harness.children_of(pid))
            time.sleep(0.05)
        return harness.children_of(pid)[0]

    def wait_for_line(self, screen, line):
        wait_until(self, lambda: line in screen.screen(), screen)

    def signal(self, screen, kiv, how):
        if how == "C-\\":
            screen.keys("C-\\")  # typed: the whole foreground gets it, and less ignores it
        else:
            os.kill(kiv, how)

    def wait_for_the_input_end(self, screen):
        """Makes less read its input to the end, which an endless list has only once kiv stopped
        feeding it, and waits until less shows that it got there."""
        screen.keys("G")
        screen.keys("=")
        screen.wait_for("(END)")

    def assert_shell_gets_the_next_line_whole(self, screen):
        screen.type("echo ONE\n")
        self.wait_for_line(screen, "ONE")
        self.assertNotIn("command not found", screen.text())

    def test_an_ending_signal_waits_for_the_pager(self):
        for how, signo in [(signal.SIGTERM, signal.SIGTERM), (signal.SIGHUP, signal.SIGHUP),
                           (signal.SIGQUIT, signal.SIGQUIT), ("C-\\", signal.SIGQUIT)]:
            with self.subTest(signal=how):
                screen, kiv, pager = self.start()
                self.signal(screen, kiv, how)
                self.wait_for_the_input_end(screen)
                self.assertTrue(harness.process_alive(kiv), "kiv ended before its pager")
                self.assertTrue(harness.process_alive(pager))
                screen.keys("q")
                self.wait_for_line(screen, "status=%d" % (128 + signo))
                self.assert_shell_gets_the_next_line_whole(screen)
                screen.close()

    def test_a_second_signal_ends_the_pager_and_then_kiv(self):
        # A pager that ignores SIGTERM is killed a moment later.
        script = os.path.join(self.tmp, "stubborn-pager")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ntrap '' TERM\nhead -n 8\ncat > /dev/null\necho INPUT ENDED\n"
                    "read key < /dev/tty\n")
        os.chmod(script, 0o755)
        for pager, first, second in [("less", signal.SIGTERM, signal.SIGTERM),
                                     (script, signal.SIGQUIT, signal.SIGHUP)]:
            with self.subTest(pager=pager):
                screen, kiv, shown = self.start(pager)
                os.kill(kiv, first)
                if pager == "less":
                    self.wait_for_the_input_end(screen)
                else:
                    screen.wait_for("INPUT ENDED")
                self.assertTrue(harness.process_alive(kiv), "kiv ended before its pager")
                os.kill(kiv, second)
                self.wait_for_line(screen, "status=%d" % (128 + first))
                self.assertFalse(harness.process_alive(shown), "the pager outlived kiv")
                self.assert_shell_gets_the_next_line_whole(screen)
                screen.close()


class LatePageTest(harness.KivTest):
    """A signal while a listing waits for its next page: where no pager holds the terminal it
    ends kiv at once, and a pager that reads to the end of its input gets that end at once."""

    LATE = 60  # how late the second page is: kiv must end well before it comes

    def setUp(self):
        super().setUp()
        # A machine without less: the shell and the terminal's script, and no pager.
        self.bare_path = os.path.join(self.tmp, "bare-bin")
        os.mkdir(self.bare_path)
        for tool in ("sh", "stty", "mv", "sleep"):
            os.symlink(shutil.which(tool), os.path.join(self.bare_path, tool))

    def start(self, env):
        """An interactive shell running a list whose second page is late: its screen and kiv's
        pid, once the second page has been asked for."""
        sent = len(self.mock.requests)  # by the earlier subtests
        self.mock.reply("GET", "/v1/models", body=page(MANY[:100], has_more=True), once=True)
        self.mock.reply("GET", "/v1/models", body=page(MANY[100:]), delay=self.LATE, once=True)
        screen = harness.interactive_bash(self, height=20)
        assignments = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        # A job ended by a typed interrupt ends the line it is on: its status is asked for on
        # the next line.
        screen.type("%s %s models list --format jsonl\n" % (assignments, shlex.quote(harness.KIV)))
        wait_until(self, lambda: len(self.mock.requests) == sent + 2, screen)
        shell = screen.pid()
        kiv = harness.children_of(shell)
        self.assertEqual(len(kiv), 1)
        return screen, kiv[0]

    def end_by(self, screen, kiv, how):
        if isinstance(how, str):
            screen.keys(how)  # typed: the terminal's whole foreground gets it
        else:
            os.kill(kiv, how)

    def assert_ends_at_once(self, screen, kiv, status):
        wait_until(self, lambda: not harness.process_alive(kiv), screen, timeout=self.LATE / 3)
        screen.type("echo status=$?\n")
        wait_until(self, lambda: "status=" in screen.text(), screen)
        self.assertIn("status=%d" % status, screen.text())
        self.assertNotIn('"m100"', screen.text())

    def test_without_a_pager_a_signal_ends_kiv_at_once(self):
        collector = Collector()
        self.addCleanup(collector.close)
        pagers = [
            ("a pager with words", {"PAGER": "less -R"}),
            ("a missing pager", {"PAGER": os.path.join(self.tmp, "no-such-pager")}),
            ("no less on the machine", {"PAGER": "", "PATH": self.bare_path}),
            ("with trace export", {"PAGER": "less -R",
                                   "OTEL_EXPORTER_OTLP_ENDPOINT": collector.url}),
        ]
        for name, env in pagers:
            for how, signo in [("C-c", signal.SIGINT), ("C-\\", signal.SIGQUIT),
                               (signal.SIGTERM, signal.SIGTERM)]:
                with self.subTest(pager=name, signal=how):
                    screen, kiv = self.start(env)
                    self.end_by(screen, kiv, how)
                    self.assert_ends_at_once(screen, kiv, 128 + signo)
                    screen.close()

    def test_a_signal_ends_the_input_of_a_pager_that_reads_to_its_end(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=signo):
                screen, kiv = self.start({"PAGER": "cat"})
                self.end_by(screen, kiv, signo)
                self.assert_ends_at_once(screen, kiv, 128 + signo)
                screen.close()

    def test_a_pager_that_shows_still_holds_the_run_until_it_is_quit(self):
        screen, kiv = self.start({"PAGER": "less"})
        os.kill(kiv, signal.SIGTERM)
        screen.keys("G")
        screen.keys("=")
        screen.wait_for("(END)")  # the input ended at once, the late page never came
        self.assertTrue(harness.process_alive(kiv), "kiv ended before its pager")
        screen.keys("q")
        self.assert_ends_at_once(screen, kiv, 128 + signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
