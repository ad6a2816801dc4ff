"""Black-box tests of `kiv apply` at a terminal: the prompts, Ctrl-C and the apply lock.

kiv runs on a pseudo-terminal of its own (standard input and output), with the terminal as its
controlling terminal, so a typed Ctrl-C reaches it as the line discipline sends it.
"""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time
import unittest

import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
APPLY_PROMPT = "Apply these changes? (y)es / (n)o / (d)etails "


class Terminal:
    """kiv with standard input and output on a fresh pseudo-terminal; standard error apart."""

    def __init__(self, test, *args, columns=120):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen([harness.KIV, *args], stdin=slave, stdout=slave,
                                     stderr=subprocess.PIPE, env=test.env, cwd=test.tmp,
                                     preexec_fn=own_terminal)
        os.close(slave)
        self.master = master
        self.seen = b""
        test.addCleanup(self.close)

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the other side is closed
            return None
        if not data:
            return None
        self.seen += data
        return True

    def text(self):
        return self.seen.decode(errors="replace").replace("\r\n", "\n")

    def wait_for(self, needle, timeout=10, count=1):
        """Waits until `needle` has been printed `count` times; returns all the output."""
        deadline = time.time() + timeout
        while self.text().count(needle) < count:
            if time.time() > deadline or self._read(max(0.0, deadline - time.time())) is None:
                raise AssertionError("%r never showed; the terminal:\n%s" % (needle, self.text()))
        return self.text()

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=10):
        """kiv's exit status and standard error once it has ended; the output is in text()."""
        deadline = time.time() + timeout
        while self._read(max(0.0, deadline - time.time())) is not None:
            if time.time() > deadline:
                raise AssertionError("kiv did not end; the terminal:\n%s" % self.text())
        stderr = self.proc.stderr.read().decode(errors="replace")
        return self.proc.wait(timeout), stderr

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stderr.close()
        os.close(self.master)


class ApplyTerminalTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        path = os.path.join(self.tmp, "environments", "dev.yaml")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("name: dev\n")
        self.lock_path = os.path.join(self.tmp, "vorune-lock.json")

    def writes(self):
        return [(q.method, q.path) for q in self.mock.requests if q.method != "GET"]

    def test_apply_prompt_answers(self):
        applied = [("POST", "/v1/environments")]
        cases = [
            ("y\n", applied),
            ("YES\n", applied),
            ("n\n", []),
            ("\n", []),
            ("\x04", []),  # end of input
            ("x\n", []),
        ]
        for answer, sent in cases:
            with self.subTest(answer=answer):
                self.mock.requests.clear()
                if os.path.exists(self.lock_path):
                    os.remove(self.lock_path)
                t = Terminal(self, "apply", "environments/dev.yaml")
                t.wait_for(APPLY_PROMPT)
                t.type(answer)
                status, stderr = t.finish()
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(self.writes(), sent)
                self.assertEqual(os.path.exists(self.lock_path), bool(sent))
                if not sent:
                    self.assertTrue(t.text().endswith("Aborted.\n"), t.text())

    def test_details_toggle_before_answering(self):
        t = Terminal(self, "apply", "environments/dev.yaml")
        first = t.wait_for(APPLY_PROMPT)
        self.assertNotIn('name: "dev"', first)
        t.type("d\n")
        shown = t.wait_for("(d) hide details ")
        self.assertIn('+ ./environments/dev.yaml  create\n    name: "dev"\n', shown)
        t.type("d\n")
        t.wait_for(APPLY_PROMPT, count=2)
        t.type("y\n")
        status, stderr = t.finish()
        self.assertEqual((status, stderr), (0, ""))
        self.assertEqual(self.writes(), [("POST", "/v1/environments")])

    def test_redrawing_the_plan_erases_only_what_kiv_drew(self):
        with open(self.lock_path, "w") as f:
            f.write("\n")  # an existing lockfile: no first-run notice above the plan
        screen = harness.TmuxScreen(self, "-c", "echo A; echo B; echo C; exec \"$0\" \"$@\"",
                                    harness.KIV, "apply", "environments/dev.yaml",
                                    program="sh", env={"TERM": "xterm-256color"})
        screen.wait_for("(d)etails")
        for n in range(3):
            screen.keys("d", "Enter")
            screen.wait_for("(d) hide details" if n % 2 == 0 else "(d)etails")
            time.sleep(0.2)
            lines = screen.screen()
            self.assertEqual(lines[:4], ["A", "B", "C", "Preview  ./vorune-lock.json"])
            self.assertEqual(sum(l.startswith("Preview") for l in lines), 1)
        screen.keys("n", "Enter")
        self.assertEqual(screen.wait_exit(), 0)

    def test_long_values_wrap_to_the_terminal(self):
        words = " ".join("word%02d" % i for i in range(20))
        with open(os.path.join(self.tmp, "environments", "long.yaml"), "w") as f:
            f.write("name: %s\n" % words)
        t = Terminal(self, "apply", "--dry-run", "--verbose", "environments/long.yaml",
                     columns=60)
        status, stderr = t.finish()
        self.assertEqual((status, stderr), (0, ""))
        text = t.text()
        start = text.index("    name: ")
        lines = text[start:text.index("\n\nResources  ", start)].split("\n")
        self.assertGreater(len(lines), 2)
        self.assertTrue(all(len(l) < 60 for l in lines), lines)
        self.assertTrue(all(l.startswith("        ") for l in lines[1:]), lines)
        self.assertEqual(" ".join(l.strip() for l in lines), 'name: "%s"' % words)

    def test_ctrl_c_at_a_prompt_ends_with_130(self):
        for args, prompt in [(("apply", "environments/dev.yaml"), APPLY_PROMPT),
                             (("apply",), "Add it to this apply? (Y)es / (n)o ")]:
            with self.subTest(args=args):
                t = Terminal(self, *args)
                t.wait_for(prompt)
                t.type("\x03")
                status, _ = t.finish()
                self.assertEqual(status, 130)
                self.assertTrue(t.text().endswith("\nAborted.\n"), t.text())
                self.assertEqual(self.writes(), [])
                self.assertFalse(os.path.exists(self.lock_path))

    def test_untracked_offer(self):
        # An empty answer and the end of input take the offer; "n" declines it.
        for answer in ["\n", "\x04"]:
            with self.subTest(answer=answer):
                t = Terminal(self, "apply")
                shown = t.wait_for("Add it to this apply? (Y)es / (n)o ")
                self.assertIn("Found untracked resources  ./ — nothing is tracked yet\n\n"
                              "+ ./environments/dev.yaml  environment\n", shown)
                t.type(answer)
                t.wait_for(APPLY_PROMPT)
                t.type("n\n")
                self.assertEqual(t.finish(), (0, ""))
        t = Terminal(self, "apply")
        t.wait_for("Add it to this apply?")
        t.type("n\n")
        status, stderr = t.finish()
        self.assertEqual(status, 1)
        lockfile = os.path.join(os.path.realpath(self.tmp), "vorune-lock.json")
        self.assertTrue(stderr.startswith("no lockfile found at %s and no paths given\n"
                                          % lockfile), stderr)
        t = Terminal(self, "apply")
        t.wait_for("Add it to this apply?")
        t.type("no thanks\n")
        self.assertEqual(t.finish()[0], 1)
        self.assertEqual(self.writes(), [])

    def test_a_second_run_is_refused_while_the_first_holds_the_lock(self):
        first = Terminal(self, "apply", "environments/dev.yaml")
        first.wait_for(APPLY_PROMPT)
        r = self.kiv("apply", "--yes", "environments/dev.yaml")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "another `kiv apply` is using ./vorune-lock.json; run this "
                                   "again when it finishes\n")
        self.assertEqual(self.writes(), [])
        # A dry run takes no lock.
        r = self.kiv("apply", "--dry-run", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        first.type("y\n")
        self.assertEqual(first.finish(), (0, ""))
        self.assertEqual(self.writes(), [("POST", "/v1/environments")])
        # The lock goes with the run that held it.
        self.mock.reply("GET", "/v1/environments/env_01",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 0, r.stderr)


if __name__ == "__main__":
    unittest.main()
