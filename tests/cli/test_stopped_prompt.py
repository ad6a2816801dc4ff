"""A prompt stopped with Ctrl-Z in an interactive shell ends on `kill %1`.

The shell sends the signal and then SIGCONT; kiv, continued in the background, must act on the
signal rather than stop again on a read of the terminal it no longer holds (SIGTTIN), or on the
note it writes as it ends (SIGTTOU, with `stty tostop`).
"""

import os
import re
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
# How bash notes a job's end.
ENDED = re.compile(r"^\[1\]\+\s+(Exit \d+|Terminated|Hangup)\s", re.M)
SIGNALS = {"Terminated": signal.SIGTERM, "Hangup": signal.SIGHUP}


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

    def file(self, name):
        with open(os.path.join(self.tmp, name)) as f:
            return f.read()

    def stop_and_kill(self, command, prompt, kill, stty):
        """Runs `command` in a fresh shell, stops it at `prompt` and kills it as `kill` does:
        what `wait` gave, what `jobs` listed after it, the screen, and the settings of the
        terminal before and after."""
        screen = harness.interactive_bash(self, width=200, height=40)
        screen.type("stty %s; stty -a > stty-before; %s\n" % (stty, command))
        screen.wait_for(prompt)
        shell = screen.pid()
        [kiv] = harness.children_of(shell)
        screen.keys("C-z")
        screen.wait_for("Stopped")
        screen.type("%s %%1\n" % kill)
        # The shell's own note of the job's end gives its status. A shell that was back at its
        # prompt when the job ended may see the end only once it next waits for a program, and
        # until then lists the job as stopped (its `wait` would give 148 at once): /bin/true is
        # such a program.
        deadline = time.monotonic() + 10
        while True:
            ended = ENDED.search(screen.text().rpartition("%s %%1" % kill)[2])
            if ended or time.monotonic() > deadline:
                break
            screen.type("/bin/true\n")
            time.sleep(0.2)
        screen.type("jobs; echo jobs-end; stty -a > stty-after\n")
        deadline = time.monotonic() + 10
        while "jobs-end" not in screen.screen():
            self.assertLess(time.monotonic(), deadline, screen.text())
            time.sleep(0.05)
        text = screen.text()
        listed = text[text.rindex("echo jobs-end") + len("echo jobs-end"):]
        listed = listed[listed.index("\n") + 1:listed.rindex("jobs-end")]
        alive = harness.process_alive(kiv)
        if alive:
            os.kill(kiv, signal.SIGKILL)
        screen.close()
        self.assertFalse(alive, "kiv is still there; the screen:\n" + text)
        self.assertIsNotNone(ended, "the shell never noted the job's end; the screen:\n" + text)
        self.assertEqual(self.file("stty-after"), self.file("stty-before"))
        how = ended.group(1)
        status = int(how.split()[1]) if how.startswith("Exit") else 128 + SIGNALS[how]
        return status, listed, text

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
