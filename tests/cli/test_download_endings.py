"""How a download into a named file ends when a signal comes with trace export on (kiv then runs
more than one thread): a file written over in place is old or whole under every name, and a
signal ignored from the start stays ignored."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))

from collector import closed_endpoint, silent_endpoint  # noqa: E402

# Large enough that the copy into the file takes many writes, so that a signal can come
# between two of them.
BIG = 64 * 1024 * 1024
OLD = b"o" * BIG
NEW = b"n" * BIG
HEAD = 256 * 1024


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

    def wait_for_copy(self, p, inode, at):
        """Waits until kiv has written `at` bytes into the open file `inode` (the in-place
        copy's descriptor, whose offset shows its progress), or until kiv no longer has it
        open; gives how far the copy was."""
        deadline = time.monotonic() + 60
        fd_dir = "/proc/%d/fd" % p.pid
        target = None
        while time.monotonic() < deadline:
            if p.poll() is not None:
                self.fail("kiv ended early: " + p.stderr.read().decode())
            try:
                if target is None:
                    for fd in os.listdir(fd_dir):
                        if os.stat(os.path.join(fd_dir, fd)).st_ino == inode:
                            target = fd
                            break
                    continue
                with open("/proc/%d/fdinfo/%s" % (p.pid, target)) as f:
                    pos = int(f.readline().split()[1])
                if pos >= at:
                    return pos
            except (FileNotFoundError, ProcessLookupError):
                if target is not None:
                    return None  # the copy is over and its descriptor closed
        self.fail("the copy never began")

    def test_a_copy_in_place_is_whole_whichever_thread_the_signal_reaches(self):
        # (signal, export endpoint, how far into the copy the signal comes)
        closed = closed_endpoint()
        silent = silent_endpoint(self)
        cases = [(signo, closed, at) for signo in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
                 for at in (0, BIG // 4, 3 * BIG // 4)]
        cases += [(signal.SIGHUP, silent, at) for at in (BIG // 8, BIG // 2)]
        mid_copy = 0
        for signo, endpoint, at in cases:
            with self.subTest(signal=signo, endpoint=endpoint, at=at):
                self.mock.reset()
                self.mock.reply("GET", "/v1/files/file_1/content",
                                headers={"Content-Type": "application/octet-stream"},
                                chunks=[[0, NEW]])
                work = tempfile.mkdtemp(dir=self.tmp)
                out, link = os.path.join(work, "out.bin"), os.path.join(work, "link.bin")
                with open(out, "wb") as f:
                    f.write(OLD)
                os.link(out, link)
                p = self.start(work, {"OTEL_EXPORTER_OTLP_ENDPOINT": endpoint})
                pos = self.wait_for_copy(p, os.stat(out).st_ino, at)
                p.send_signal(signo)
                if pos is not None and 0 < pos < BIG:
                    mid_copy += 1
                _, err = p.communicate(timeout=60)
                # A copy seen over may have been the end of the run.
                self.assertIn(p.returncode, (-signo,) if pos is not None else (-signo, 0), err)
                self.assertEqual(sorted(os.listdir(work)), ["link.bin", "out.bin"])
                with open(out, "rb") as f:
                    body = f.read()
                self.assertTrue(body in (OLD, NEW), "out.bin holds %d bytes, %d of them new" %
                                (len(body), body.count(b"n")))
                with open(link, "rb") as f:
                    self.assertTrue(f.read() == body, "the other name differs")
        # The signal came in the middle of a copy at least once, so the cases are not all
        # before or after it.
        self.assertGreater(mid_copy, 0)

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
                env = {"OTEL_EXPORTER_OTLP_ENDPOINT": closed_endpoint()} if export else {}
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


if __name__ == "__main__":
    unittest.main()
