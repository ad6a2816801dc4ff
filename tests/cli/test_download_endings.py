"""How a run ends when a signal comes, with trace export on (kiv then runs more than one
thread) and off: a signal ignored from the start stays ignored."""

import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness

HEAD = 256 * 1024

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}


def closed_port_url():
    """A loopback address where nothing listens: each export fails at once."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return "http://127.0.0.1:%d" % port


class DownloadEndingTest(harness.KivTest):
    def start(self, work, env, preexec_fn=None):
        full_env = dict(self.env)
        full_env.update(env)
        p = subprocess.Popen([harness.KIV, "files", "download", "--file-id", "file_1",
                              "-o", "out.bin"],
                             cwd=work, env=full_env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             preexec_fn=preexec_fn)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stderr.close)
        return p

    def test_a_signal_ignored_from_the_start_stays_ignored(self):
        # A background job of a shell starts with interrupts ignored, and a supervisor may start
        # a program with terminations ignored: the download goes on and is kept.
        cases = [(signo, export) for signo in (signal.SIGINT, signal.SIGTERM)
                 for export in (False, True)]
        for signo, export in cases:
            with self.subTest(signal=signo, export=export):
                released = threading.Event()
                self.addCleanup(released.set)
                self.mock.reply("GET", "/v1/files/file_1/content",
                                headers={"Content-Type": "application/octet-stream"},
                                chunks=[[0, b"h" * HEAD],
                                        [0, lambda: (released.wait(30), b"")[1]],
                                        [0, b"the end"]])
                work = tempfile.mkdtemp(dir=self.tmp)
                env = {"OTEL_EXPORTER_OTLP_ENDPOINT": closed_port_url()} if export else {}
                p = self.start(work, env,
                               preexec_fn=lambda signo=signo: signal.signal(signo, signal.SIG_IGN))
                deadline = time.monotonic() + 20
                while not any(n.startswith(".kiv-download-") and
                              os.path.getsize(os.path.join(work, n)) >= HEAD
                              for n in os.listdir(work)):
                    self.assertIsNone(p.poll(), "kiv ended early")
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                p.send_signal(signo)
                time.sleep(0.5)
                self.assertIsNone(p.poll(), "the ignored signal ended the run")
                released.set()
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual(os.listdir(work), ["out.bin"])
                with open(os.path.join(work, "out.bin"), "rb") as f:
                    self.assertEqual(f.read(), b"h" * HEAD + b"the end")

    def test_apply_goes_on_through_an_interrupt_ignored_from_the_start(self):
        project = os.path.join(self.tmp, "project")
        os.makedirs(os.path.join(project, "environments"))
        for name in ("a", "b"):
            with open(os.path.join(project, "environments", name + ".yaml"), "w") as f:
                f.write("name: %s\n" % name)
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        released = threading.Event()
        self.addCleanup(released.set)
        self.mock.reply("POST", "/v1/environments", once=True,
                        headers={"Content-Type": "application/json"},
                        chunks=[[0, lambda: (released.wait(30), b"")[1]],
                                [0, json.dumps({"id": "env_a", "name": "a", "updated_at": "t1"})]])
        self.mock.reply("POST", "/v1/environments", once=True,
                        body={"id": "env_b", "name": "b", "updated_at": "t2"})
        p = subprocess.Popen([harness.KIV, "apply", "./environments", "--yes"], cwd=project,
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 20
        while not any(q.method == "POST" for q in self.mock.requests):
            self.assertIsNone(p.poll())
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        released.set()
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        self.assertNotIn(b"Finishing the current change", err)
        with open(os.path.join(project, "vorune-lock.json")) as f:
            recorded = {path: e["id"] for path, e in json.load(f)["resources"].items()}
        self.assertEqual(recorded, {"./environments/a.yaml": "env_a",
                                    "./environments/b.yaml": "env_b"})


if __name__ == "__main__":
    unittest.main()
