"""Runs the built kiv against the local mock service.

    class ModelsTest(harness.KivTest):
        def test_list(self):
            self.mock.reply("GET", "/v1/models", body={"data": []})
            r = self.kiv("models", "list")
            self.assertEqual(r.status, 0, r.stderr)
            self.assertEqual(self.mock.requests[0].path, "/v1/models")

Each test gets a fresh mock, a fresh empty configuration directory and an environment with no
QUORVELID_ variables of the developer's own, so nothing of the machine leaks into a test; the
clouds' metadata services are turned off or pointed at a closed loopback port.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mock"))

from mock import MockServer, session_event  # noqa: E402, F401

KIV = os.environ.get("KIV") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "kiv")


def printed_items(stdout):
    """The JSON values printed one after another."""
    decoder = json.JSONDecoder()
    out, i = [], 0
    text = stdout.strip()
    while i < len(text):
        value, end = decoder.raw_decode(text, i)
        out.append(value)
        i = end
        while i < len(text) and text[i].isspace():
            i += 1
    return out


def process_alive(pid):
    """Whether the process runs: a zombie waiting to be reaped has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):  # gone, or ended between the open and the read
        return False


def _members(field, wanted):
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[field]) == wanted:
            found.append(int(name))
    return found


def children_of(pid):
    """The processes whose parent is `pid` that have not ended."""
    return _members(1, pid)


def group_members(pgid):
    """The processes of the process group `pgid` that have not ended."""
    return _members(2, pgid)


def session_members(sid):
    """The processes of the session `sid` that have not ended."""
    return _members(3, sid)


class Run:
    def __init__(self, status, stdout, stderr, requests):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.requests = requests

    def __repr__(self):
        return "Run(status=%r, stdout=%r, stderr=%r)" % (self.status, self.stdout, self.stderr)


class KivTest(unittest.TestCase):
    def setUp(self):
        self.mock = MockServer()
        self.addCleanup(self.mock.close)
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name
        self.config_dir = os.path.join(self.tmp, "config")
        os.mkdir(self.config_dir)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QUORVELID_", "AWS_", "GOOGLE_", "OTEL_", "FORCE_COLOR",
                                         "NO_COLOR", "CLOUDSDK_"))}
        self.env.update({
            "HOME": self.tmp,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "xdg"),
            "QUORVELID_CONFIG_DIR": self.config_dir,
            "QUORVELID_BASE_URL": self.mock.url,
            "QUORVELID_API_KEY": "sk-test-key",
            "TERM": "dumb",
            "PAGER": "cat",
            # The metadata services of the clouds are never reached from a test: a test that
            # wants one points these at a loopback stand-in.
            "AWS_EC2_METADATA_DISABLED": "true",
            "GCE_METADATA_HOST": "127.0.0.1:1",
        })

    def run_env(self, env=None):
        """The test's environment with env's changes: a value of None removes the variable."""
        full_env = dict(self.env)
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        return full_env

    def input_file(self, data):
        """A regular file holding data, open at its start, for kiv's standard input: kiv gives a
        pipe only a few milliseconds to show data, and a loaded machine can be slower than that
        to write it. The caller closes it."""
        source = tempfile.TemporaryFile(dir=self.tmp)
        source.write(data.encode() if isinstance(data, str) else data)
        source.seek(0)
        return source

    def kiv(self, *args, stdin=None, env=None, timeout=30, cwd=None):
        """Runs kiv with args; returns its status, output and the requests the mock saw."""
        seen = len(self.mock.requests)
        source = self.input_file(stdin) if stdin is not None else None
        try:
            p = subprocess.run([KIV, *args], stdin=source or subprocess.DEVNULL,
                               capture_output=True, env=self.run_env(env), timeout=timeout,
                               cwd=cwd or self.tmp)
        finally:
            if source is not None:
                source.close()
        return Run(p.returncode, p.stdout.decode(errors="replace"),
                   p.stderr.decode(errors="replace"), self.mock.requests[seen:])


class TmuxScreen:
    """Runs kiv on a terminal of its own: a detached tmux session on a private server, for
    full-screen views. Send keys with keys(), read the screen with screen(), and wait for kiv
    to end with wait_exit(). The terminal settings before and after the run are kept in
    stty_before and stty_after (read once kiv has ended), so a test can see that kiv gave the
    terminal back as it found it.

        screen = harness.TmuxScreen(self, "models", "retrieve", "m1")
        screen.wait_for("models retrieve")
        screen.keys("q")
        self.assertEqual(screen.wait_exit(), 0)
    """

    def __init__(self, test, *args, env=None, width=100, height=30, program=None):
        import shlex
        self.dir = tempfile.mkdtemp(dir=test.tmp)
        self.socket = os.path.join(self.dir, "tmux.sock")
        full_env = dict(test.env)
        full_env.update(env or {})
        lines = ["export %s=%s" % (k, shlex.quote(v)) for k, v in full_env.items()
                 if k.isidentifier()]
        run = " ".join(shlex.quote(a) for a in [program or KIV, *args])
        d = shlex.quote(self.dir)
        lines += [
            "cd %s" % shlex.quote(test.tmp),
            "stty -g > %s/before" % d,
            # The shell that becomes kiv writes its pid first, so a test can signal kiv.
            "sh -c 'echo $$ > %s/pid; exec \"$0\" \"$@\"' %s" % (d, run),
            "echo $? > %s/status.tmp && mv %s/status.tmp %s/status" % (d, d, d),
            "stty -g > %s/after" % d,
            "exec sleep 600",
        ]
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-x", str(width), "-y", str(height), "sh", script], check=True)
        test.addCleanup(self.close)

    @staticmethod
    def _read(path):
        with open(path) as f:
            return f.read()

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True,
                              text=True, check=True).stdout

    def keys(self, *keys):
        """Sends tmux key names ("q", "Right", "Escape", "C-c"), each as its own press."""
        for k in keys:
            self._tmux("send-keys", k)
            time.sleep(0.05)

    def send(self, text="", *keys):
        """Types text and then presses keys without the pauses of type() and keys(), for a
        program such as readline that takes what it is sent in order."""
        if text:
            self._tmux("send-keys", "-l", text)
        if keys:
            self._tmux("send-keys", *keys)

    def type(self, text):
        """Types text as it is, so that no part of it is read as a key name."""
        self._tmux("send-keys", "-l", text)
        time.sleep(0.05)

    def screen(self):
        """The visible screen, one string per line, trailing blanks removed."""
        return [line.rstrip() for line in self._tmux("capture-pane", "-p").split("\n")]

    def text(self):
        return "\n".join(self.screen()).rstrip("\n")

    def wait_for(self, needle, timeout=10):
        """Waits until `needle` shows on the screen; returns the screen's text."""
        deadline = time.time() + timeout
        while True:
            text = self.text()
            if needle in text:
                return text
            if time.time() > deadline:
                raise AssertionError("%r never showed; the screen:\n%s" % (needle, text))
            time.sleep(0.05)

    def pid(self, timeout=10):
        path = os.path.join(self.dir, "pid")
        deadline = time.time() + timeout
        while not os.path.exists(path) or not self._read(path).strip():
            if time.time() > deadline:
                raise AssertionError("kiv never started")
            time.sleep(0.05)
        return int(self._read(path))

    def wait_exit(self, timeout=10):
        """kiv's exit status, once it has ended; also reads the terminal settings."""
        path = os.path.join(self.dir, "status")
        deadline = time.time() + timeout
        while not os.path.exists(path):
            if time.time() > deadline:
                raise AssertionError("kiv did not end; the screen:\n%s" % self.text())
            time.sleep(0.05)
        after = os.path.join(self.dir, "after")
        while not os.path.exists(after) or not self._read(after).strip():
            time.sleep(0.05)
        self.stty_before = self._read(os.path.join(self.dir, "before"))
        self.stty_after = self._read(after)
        return int(self._read(path))

    def close(self):
        # Ending the server hangs up the pane's processes, which may still write into the
        # test's folder as they end (bash saves its history then): the folder is removed only
        # once the pane's session has ended.
        pane = subprocess.run(["tmux", "-S", self.socket, "display", "-p", "#{pane_pid}"],
                              capture_output=True, text=True).stdout.strip()
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        if not pane.isdigit():
            return
        deadline = time.monotonic() + 20
        while session_members(int(pane)) and time.monotonic() < deadline:
            time.sleep(0.02)
        for pid in session_members(int(pane)):  # one that ignores the hang-up
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
def interactive_bash(test, env=None, **kwargs):
    """An interactive bash with job control on a terminal of its own (TmuxScreen), reading no
    start-up file and keeping no history, once it shows its prompt "$ "."""
    full_env = {"TERM": "xterm", "PS1": "$ ", "INPUTRC": os.devnull, "HISTFILE": os.devnull}
    full_env.update(env or {})
    screen = TmuxScreen(test, "--norc", "--noprofile", "-i", program=shutil.which("bash"),
                        env=full_env, **kwargs)
    screen.wait_for("$")
    return screen


