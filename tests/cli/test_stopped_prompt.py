"""A prompt stopped with Ctrl-Z in an interactive shell ends on `kill %1`.

The shell sends the signal and then SIGCONT; kiv, continued in the background, must act on the
signal rather than stop again on a read of the terminal it no longer holds (SIGTTIN), or on the
note it writes as it ends (SIGTTOU, with `stty tostop`).
"""

import os
import shlex
import shutil
import signal
import time
import unittest

import harness

BASH = shutil.which("bash")
IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
APPLY_PROMPT = "Apply these changes? (y)es / (n)o / (d)etails"
CODE_PROMPT = "Code:"


@unittest.skipUnless(BASH and shutil.which("tmux"), "needs bash and tmux")
class StoppedPromptTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        self.mock.reply("POST", "/v1/oauth/token", body={"access_token": "at", "expires_in": 60})
        os.makedirs(os.path.join(self.tmp, "environments"))
        with open(os.path.join(self.tmp, "environments", "dev.yaml"), "w") as f:
            f.write("name: dev\n")

    def shell(self):
        screen = harness.TmuxScreen(self, "--norc", "--noprofile", "-i", program=BASH,
                                    env={"TERM": "xterm", "PS1": "$ ", "INPUTRC": os.devnull,
                                         "HISTFILE": os.devnull}, width=200, height=40)
        screen.wait_for("$")
        return screen

    def file(self, name):
        with open(os.path.join(self.tmp, name)) as f:
            return f.read()

    def stop_and_kill(self, command, prompt, kill, stty):
        """Runs `command` in a fresh shell, stops it at `prompt` and kills it as `kill` does:
        what `wait` gave, what `jobs` listed after it, the screen, and the settings of the
        terminal before and after."""
        screen = self.shell()
        screen.type("stty %s; stty -a > stty-before; %s\n" % (stty, command))
        screen.wait_for(prompt)
        shell = screen.pid()
        [kiv] = harness.children_of(shell)
        screen.keys("C-z")
        screen.wait_for("Stopped")
        screen.type("%s %%1\n" % kill)
        # Until the shell has reaped it: a job it has not seen end yet is still listed as
        # stopped, and `wait` would give 148 for it at once.
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % kiv) and time.monotonic() < deadline:
            time.sleep(0.05)
        # A job that stopped again is listed as stopped, and `wait` gives 148 at once.
        screen.type("wait %1; echo status=$?; jobs; echo jobs-end; stty -a > stty-after\n")
        deadline = time.monotonic() + 10
        while "jobs-end" not in screen.screen():
            self.assertLess(time.monotonic(), deadline, screen.text())
            time.sleep(0.05)
        text = screen.text()
        after = text[text.rindex("status="):]
        status, listed = after.split("\n", 1)
        listed = listed[:listed.index("jobs-end")]
        alive = harness.process_alive(kiv)
        if alive:
            os.kill(kiv, signal.SIGKILL)
        screen.close()
        self.assertFalse(alive, "kiv is still there; the screen:\n" + text)
        self.assertEqual(self.file("stty-after"), self.file("stty-before"))
        return int(status[len("status="):]), listed, text

    def test_a_stopped_prompt_ends_on_kill(self):
        kiv = shlex.quote(harness.KIV)
        login = ("%s auth login --no-browser --base-url %s --console-url http://127.0.0.1:9"
                 % (kiv, self.mock.url))
        lockfile = os.path.join(self.tmp, "vorune-lock.json")
        credentials = os.path.join(self.config_dir, "credentials")
        # The login's read was on a thread of its own, which stopped the process only when it
        # came back to the terminal before the signal's end was done: a few tries show that.
        prompts = [("apply", "%s apply environments/dev.yaml" % kiv, APPLY_PROMPT, 1),
                   ("auth login", login, CODE_PROMPT, 3)]
        for name, command, prompt, tries in prompts:
            for kill, signo in [("kill", signal.SIGTERM), ("kill -HUP", signal.SIGHUP)]:
                for stty in ["-tostop", "tostop"]:
                    with self.subTest(prompt=name, kill=kill, stty=stty):
                        for _ in range(tries):
                            self.mock.requests.clear()
                            status, listed, text = self.stop_and_kill(command, prompt, kill, stty)
                            # Apply's prompt ends every stop as aborted, 130.
                            want = 130 if name == "apply" else 128 + signo
                            self.assertEqual((status, listed), (want, ""), text)
                            self.assertEqual(
                                [q for q in self.mock.requests if q.method != "GET"], [])
                            self.assertFalse(os.path.exists(lockfile))
                            self.assertFalse(os.path.exists(credentials))
                            if name == "apply":
                                self.assertIn("Aborted.", text[text.rindex("%s %%1" % kill):])


if __name__ == "__main__":
    unittest.main()
