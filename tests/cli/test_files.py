"""The files and beta:files commands end to end against the mock."""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import printed_items

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))

from collector import Collector, silent_endpoint  # noqa: E402

F1 = {"id": "file_1", "type": "file", "filename": "a.txt"}
F2 = {"id": "file_2", "type": "file", "filename": "b.txt"}


def parts(req):
    """The multipart form of a request as [(name, filename, content type, bytes)]."""
    m = re.search(r'boundary="?([^";]+)"?', req.header("Content-Type"))
    boundary = m.group(1).encode()
    body = req.body if isinstance(req.body, bytes) else req.body.encode()
    out = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.lstrip(b"\r\n").partition(b"\r\n\r\n")
        head = head.decode()
        name = re.search(r'name="([^"]*)"', head).group(1)
        fn = re.search(r'filename="([^"]*)"', head)
        ct = re.search(r"Content-Type: (.*)", head, re.I)
        out.append((name, fn.group(1) if fn else None, ct.group(1).strip() if ct else None,
                    data[:-2] if data.endswith(b"\r\n") else data))
    return out


class FilesTest(harness.KivTest):
    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_upload_sends_a_multipart_form(self):
        path = self.write("notes.txt", b"hello\n")
        for group in ("files", "beta:files"):
            with self.subTest(group=group):
                self.mock.reply("POST", "/v1/files", body=F1)
                r = self.kiv(group, "upload", "--file", path, "--expires-in-seconds", "3600",
                             "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [F1])
                req = r.requests[0]
                self.assertEqual((req.method, req.target), ("POST", "/v1/files"))
                self.assertTrue(req.header("Content-Type").startswith("multipart/form-data"))
                got = parts(req)
                self.assertEqual([p[0] for p in got], ["expires_in_seconds", "file"])
                self.assertEqual(got[0][3], b"3600")
                self.assertEqual(got[1][1], "notes.txt")
                self.assertEqual(got[1][3], b"hello\n")

    def test_upload_is_not_resent_after_a_server_error(self):
        path = self.write("notes.txt", b"hello\n")
        self.mock.reply("POST", "/v1/files", status=503, body={"type": "error"}, once=True)
        self.mock.reply("POST", "/v1/files", body=F1)
        r = self.kiv("files", "upload", "--file", path)
        self.assertEqual(r.status, 1)
        self.assertEqual(len(r.requests), 1)

    def test_upload_requires_file(self):
        r = self.kiv("files", "upload")
        self.assertNotEqual(r.status, 0)
        self.assertIn("file", r.stderr)
        self.assertEqual(r.requests, [])

    def test_download_writes_the_file(self):
        data = bytes(range(256)) * 4
        for group in ("files", "beta:files"):
            with self.subTest(group=group):
                self.mock.reply("GET", "/v1/files/file_1/content", body=data,
                                headers={"Content-Type": "application/octet-stream"})
                out = os.path.join(self.tmp, group.replace(":", "_") + ".bin")
                r = self.kiv(group, "download", "file_1", "-o", out)
                self.assertEqual(r.status, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(r.requests[0].header("Accept"), "application/binary")

    def test_download_into_a_file_keeps_its_identity(self):
        # A file a rename would change is written in place: its links see the new contents
        # and it keeps its owner and group; a file of this user alone is replaced.
        data = b"new contents " * 1000
        self.mock.reply("GET", "/v1/files/file_1/content", body=data,
                        headers={"Content-Type": "application/octet-stream"})
        root = os.geteuid() == 0

        def hard_link(work, out):
            os.link(out, os.path.join(work, "link.bin"))

        def other_owner(work, out):
            os.chown(out, 65534, 65534)
            os.chmod(out, 0o666)

        def other_group(work, out):
            os.chown(out, os.geteuid(), 65534)

        cases = [
            # (name, preparation, written in place)
            ("own file", lambda work, out: None, False),
            ("hard link", hard_link, True),
            ("another owner", other_owner, True),
            ("another group", other_group, True),
        ]
        for name, prepare, in_place in cases:
            with self.subTest(name):
                if name.startswith("another") and not root:
                    self.skipTest("changing a file's owner needs root")
                work = tempfile.mkdtemp(dir=self.tmp)
                out = os.path.join(work, "out.bin")
                with open(out, "wb") as f:
                    f.write(b"before")
                prepare(work, out)
                before = os.stat(out)
                r = self.kiv("files", "download", "--file-id", "file_1", "-o", out)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), "Wrote output to: " + out)
                after = os.stat(out)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(after.st_ino == before.st_ino, in_place)
                self.assertEqual((after.st_uid, after.st_gid, after.st_mode),
                                 (before.st_uid, before.st_gid, before.st_mode))
                self.assertEqual(sorted(os.listdir(work)),
                                 ["link.bin", "out.bin"] if name == "hard link" else ["out.bin"])
                if name == "hard link":
                    with open(os.path.join(work, "link.bin"), "rb") as f:
                        self.assertEqual(f.read(), data)

    def test_download_to_stdout_with_dash(self):
        self.mock.reply("GET", "/v1/files/file_1/content", body=b"raw bytes",
                        headers={"Content-Type": "application/octet-stream"})
        r = self.kiv("files", "download", "--file-id", "file_1", "--output", "-")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout, "raw bytes")

    def test_single_value_commands(self):
        cases = [
            (("files", "retrieve-metadata", "file_1"), "GET", "/v1/files/file_1"),
            (("files", "delete", "file_1"), "DELETE", "/v1/files/file_1"),
            (("beta:files", "retrieve-metadata", "--file-id", "file_1"), "GET", "/v1/files/file_1"),
            (("beta:files", "delete", "file_1", "--beta", "x"), "DELETE", "/v1/files/file_1"),
        ]
        for args, method, target in cases:
            with self.subTest(args=args):
                self.mock.reply(method, target, body=F1)
                r = self.kiv(*args, "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [F1])
                self.assertEqual((r.requests[0].method, r.requests[0].target), (method, target))

    def test_empty_identifier(self):
        r = self.kiv("files", "delete", "--file-id", "")
        self.assertNotEqual(r.status, 0)
        self.assertIn("missing required file_id parameter", r.stderr)
        self.assertEqual(r.requests, [])

    def test_list_follows_cursor_pages_and_sends_ids(self):
        self.mock.reply("GET", "/v1/files", body={"data": [F1], "next_page": "page_2"}, once=True)
        self.mock.reply("GET", "/v1/files", body={"data": [F2], "next_page": None})
        r = self.kiv("files", "list", "--id", "file_1", "--id", "file_2", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [F1, F2])
        self.assertEqual(len(r.requests), 2)
        self.assertIn("ids%5B%5D=file_1&ids%5B%5D=file_2", r.requests[0].target)
        self.assertIn("page=page_2", r.requests[1].target)

    def test_scope_id_only_on_beta_list(self):
        self.mock.reply("GET", "/v1/files", body={"data": [], "next_page": None})
        r = self.kiv("beta:files", "list", "--scope-id", "sesn_1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("scope_id=sesn_1", r.requests[0].target)
        r = self.kiv("files", "list", "--scope-id", "sesn_1")
        self.assertNotEqual(r.status, 0)


# More than kiv reads of a body before it writes anything, so that a body stalled after it is
# being written when a signal comes.
HEAD = 256 * 1024
BODY = b"\x00\x01" * (HEAD // 2)
TAIL = b"the end"


class InterruptedDownloadTest(harness.KivTest):
    """A download ended by a signal part way leaves no file behind, neither its temporary file
    nor a cut-short one, keeps a file of the target's name as it was, and ends kiv by that
    signal."""

    def stalled_download(self, disposition=None):
        """Scripts a download whose body stops after BODY until the returned event is set."""
        released = threading.Event()
        self.addCleanup(released.set)
        headers = {"Content-Type": "application/octet-stream"}
        if disposition:
            headers["Content-Disposition"] = disposition
        self.mock.reply("GET", "/v1/files/file_1/content", headers=headers,
                        chunks=[[0, BODY], [0, lambda: (released.wait(30), b"")[1]], [0, TAIL]])
        return released

    def start(self, *args, env=None, terminal=False, runner=(), prepare=None):
        """Starts the download in a folder of its own, through `runner` when given, after
        `prepare` (given the folder) when given; standard output is a terminal when asked (read
        through the returned function once kiv has ended)."""
        work = tempfile.mkdtemp(dir=self.tmp)
        if prepare:
            prepare(work)
        full_env = dict(self.env)
        full_env.update(env or {})
        stdout, output = subprocess.DEVNULL, None
        if terminal:
            master, slave = pty.openpty()
            self.addCleanup(os.close, master)
            stdout = slave
            output = lambda: _drain(master)  # noqa: E731
        p = subprocess.Popen([*runner, harness.KIV, "files", "download", "--file-id", "file_1",
                              *args],
                             cwd=work, env=full_env, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.PIPE)
        if terminal:
            os.close(slave)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        self.addCleanup(p.stderr.close)
        return p, work, output

    def wait_written(self, p, work):
        """Waits until the body's start is in the temporary file; returns its name."""
        deadline = time.monotonic() + 20
        while True:
            staged = [n for n in os.listdir(work) if n.startswith(".kiv-download-")]
            if staged and os.path.getsize(os.path.join(work, staged[0])) >= len(BODY):
                return staged[0]
            if p.poll() is not None:
                self.fail("kiv ended early: " + p.stderr.read().decode())
            self.assertLess(time.monotonic(), deadline, os.listdir(work))
            time.sleep(0.01)

    def test_named_file(self):
        collector = Collector()
        self.addCleanup(collector.close)
        # A collector that never answers keeps the flush of the first interrupt going.
        hanging = silent_endpoint(self)
        cases = [
            ("interrupt", [signal.SIGINT], {}),
            ("terminate", [signal.SIGTERM], {}),
            ("hang-up", [signal.SIGHUP], {}),
            ("quit", [signal.SIGQUIT], {}),
            ("broken pipe", [signal.SIGPIPE], {}),
            # With trace export on, the exporter takes the first interrupt, flushes the spans,
            # and the signal then takes its course.
            ("interrupt while exporting", [signal.SIGINT],
             {"OTEL_EXPORTER_OTLP_ENDPOINT": collector.url}),
            # A second interrupt while that flush hangs ends the run at once.
            ("second interrupt", [signal.SIGINT, signal.SIGINT],
             {"OTEL_EXPORTER_OTLP_ENDPOINT": hanging}),
            ("terminate while exporting", [signal.SIGTERM],
             {"OTEL_EXPORTER_OTLP_ENDPOINT": hanging}),
        ]
        for name, signals, env in cases:
            for existing in (False, True):
                with self.subTest(name, existing=existing):
                    self.stalled_download()
                    p, work, _ = self.start("-o", "out.bin", env=env)
                    if existing:
                        with open(os.path.join(work, "out.bin"), "wb") as f:
                            f.write(b"before")
                    self.wait_written(p, work)
                    for signo in signals:
                        p.send_signal(signo)
                        time.sleep(0.2)
                    _, err = p.communicate(timeout=20)
                    self.assertEqual(p.returncode, -signals[-1], err)
                    self.assertEqual(os.listdir(work), ["out.bin"] if existing else [])
                    if existing:
                        with open(os.path.join(work, "out.bin"), "rb") as f:
                            self.assertEqual(f.read(), b"before")

    def test_a_file_written_in_place_is_old_after_an_interrupt(self):
        for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=signo):
                self.stalled_download()
                p, work, _ = self.start("-o", "out.bin")
                with open(os.path.join(work, "out.bin"), "wb") as f:
                    f.write(b"before")
                os.link(os.path.join(work, "out.bin"), os.path.join(work, "link.bin"))
                self.wait_written(p, work)
                p.send_signal(signo)
                _, err = p.communicate(timeout=20)
                self.assertEqual(p.returncode, -signo, err)
                self.assertEqual(sorted(os.listdir(work)), ["link.bin", "out.bin"])
                for name in ("link.bin", "out.bin"):
                    with open(os.path.join(work, name), "rb") as f:
                        self.assertEqual(f.read(), b"before")

    def test_a_file_whose_folder_takes_no_new_file_is_old_or_whole(self):
        # Run as another user, who may write the file but not replace it: the body is kept
        # aside until it is complete, and where nothing can be kept aside the file is never
        # touched.
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("running as another user needs root and setpriv")
        os.chmod(self.tmp, 0o755)
        scratch = tempfile.mkdtemp(dir=self.tmp)
        os.chown(scratch, 65534, 65534)
        gone = os.path.join(self.tmp, "gone")
        runner = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        # A checkout in a folder that only its owner may enter keeps the other user from kiv.
        if subprocess.run([*runner, harness.KIV, "--version"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("the other user cannot run this build of kiv")
        half = b"\x03" * (4 << 20)  # of a body of 8 MiB
        # (case, TMPDIR, reply chunks, cut off after them, ended by, status, what out.bin holds)
        cases = [
            ("kept aside, interrupted", scratch, "stalled", False, signal.SIGTERM,
             -signal.SIGTERM, b"before"),
            ("kept aside, whole", scratch, "whole", False, None, 0, BODY + TAIL),
            ("kept aside, cut short", scratch, [[0, half]], True, None, 1, b"before"),
            ("nowhere to keep it, whole", gone, "whole", False, None, 1, b"before"),
            ("nowhere to keep it, cut short", gone, [[0, half]], True, None, 1, b"before"),
        ]
        for name, temp, chunks, cut, signo, status, after in cases:
            with self.subTest(name):
                self.mock.reset()
                if chunks == "stalled":
                    self.stalled_download()
                else:
                    self.mock.reply("GET", "/v1/files/file_1/content",
                                    headers={"Content-Type": "application/octet-stream"},
                                    chunks=[[0, BODY], [0, TAIL]] if chunks == "whole" else chunks,
                                    cut=cut)
                p, work, _ = self.start("-o", "out.bin", env={"TMPDIR": temp}, runner=runner,
                                        prepare=self.file_of_another_user)
                out = os.path.join(work, "out.bin")
                before = os.stat(out)
                if signo:
                    self.wait_kept_aside(p, scratch)
                    p.send_signal(signo)
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, status, err)
                with open(out, "rb") as f:
                    self.assertTrue(f.read() == after, "out.bin is not what it should be")
                self.assertEqual(os.stat(out).st_ino, before.st_ino)
                self.assertEqual(os.listdir(work), ["out.bin"])
                self.assertEqual(os.listdir(scratch), [])
                if temp == gone:
                    self.assertIn(b"its folder takes no new file", err)
                    self.assertIn(gone.encode() + b": no such file or directory", err.lower())

    @staticmethod
    def file_of_another_user(work):
        """out.bin in `work`, which user nobody may write but whose folder takes no new file
        from that user."""
        os.chmod(work, 0o755)
        out = os.path.join(work, "out.bin")
        with open(out, "wb") as f:
            f.write(b"before")
        os.chown(out, 65534, 65534)

    def wait_kept_aside(self, p, folder):
        """Waits until the body's start is in an unnamed file of `folder` that kiv holds."""
        deadline = time.monotonic() + 20
        fds = "/proc/%d/fd" % p.pid
        while True:
            for fd in os.listdir(fds):
                try:
                    if (os.readlink(os.path.join(fds, fd)).startswith(folder + "/") and
                            os.stat(os.path.join(fds, fd)).st_size >= len(BODY)):
                        return
                except OSError:
                    pass
            if p.poll() is not None:
                self.fail("kiv ended early: " + p.stderr.read().decode())
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)

    def test_name_from_the_reply(self):
        for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(signal=signo):
                self.stalled_download("attachment; filename=data.bin")
                p, work, _ = self.start(terminal=True)
                self.wait_written(p, work)
                p.send_signal(signo)
                _, err = p.communicate(timeout=20)
                self.assertEqual(p.returncode, -signo, err)
                self.assertEqual(os.listdir(work), [])

    def test_signal_with_export_stops_a_download_that_goes_on(self):
        # The body goes on arriving after the signal and is complete long before the flush
        # of the spans gives up: the download still stops where the signal found it.
        env = {"OTEL_EXPORTER_OTLP_ENDPOINT": silent_endpoint(self)}
        pieces = [[0.1, b"\x02" * 4096] for _ in range(10)]
        # (signal, seconds into the rest of the body, a file of the name before)
        cases = [(signal.SIGINT, 0, False), (signal.SIGTERM, 0.3, True),
                 (signal.SIGINT, 0.7, True), (signal.SIGTERM, 0.9, False)]
        for signo, delay, existing in cases:
            with self.subTest(signal=signo, delay=delay, existing=existing):
                self.mock.reply("GET", "/v1/files/file_1/content",
                                headers={"Content-Type": "application/octet-stream"},
                                chunks=[[0, BODY], *pieces, [0, TAIL]])
                p, work, _ = self.start("-o", "out.bin", env=env)
                if existing:
                    with open(os.path.join(work, "out.bin"), "wb") as f:
                        f.write(b"before")
                self.wait_written(p, work)
                time.sleep(delay)
                p.send_signal(signo)
                _, err = p.communicate(timeout=20)
                self.assertEqual(p.returncode, -signo, err)
                self.assertEqual(os.listdir(work), ["out.bin"] if existing else [])
                if existing:
                    with open(os.path.join(work, "out.bin"), "rb") as f:
                        self.assertEqual(f.read(), b"before")

    def test_signal_with_export_after_the_download_keeps_it(self):
        # The file is in place and the run waits on the flush of its spans.
        env = {"OTEL_EXPORTER_OTLP_ENDPOINT": silent_endpoint(self)}
        for signo in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signo):
                self.mock.reply("GET", "/v1/files/file_1/content",
                                headers={"Content-Type": "application/octet-stream"},
                                chunks=[[0, BODY], [0, TAIL]])
                p, work, _ = self.start("-o", "out.bin", env=env)
                out = os.path.join(work, "out.bin")
                deadline = time.monotonic() + 20
                while not (os.path.exists(out) and os.path.getsize(out) == len(BODY + TAIL)):
                    if p.poll() is not None:
                        self.fail("kiv ended early: " + p.stderr.read().decode())
                    self.assertLess(time.monotonic(), deadline, os.listdir(work))
                    time.sleep(0.01)
                p.send_signal(signo)
                _, err = p.communicate(timeout=20)
                self.assertIn(p.returncode, (0, -signo), err)
                self.assertEqual(os.listdir(work), ["out.bin"])
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), BODY + TAIL)

    def test_closed_error_stream_loses_no_download(self):
        # `kiv --debug files download -o out.bin 2>&1 | head -c 0`: the log and the notes go to a
        # pipe whose reader has gone; standard output there too ends the run by SIGPIPE once
        # the message is written, as any closed output does.
        for stdout_too in (False, True):
            with self.subTest(stdout_too=stdout_too):
                self.mock.reply("GET", "/v1/files/file_1/content",
                                headers={"Content-Type": "application/octet-stream"},
                                chunks=[[0, BODY], [0.1, TAIL]])
                work = tempfile.mkdtemp(dir=self.tmp)
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    p = subprocess.run([harness.KIV, "--debug", "files", "download", "--file-id",
                                        "file_1", "-o", "out.bin"], cwd=work, env=self.env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=write_end if stdout_too else subprocess.DEVNULL,
                                       stderr=write_end, timeout=20)
                finally:
                    os.close(write_end)
                self.assertEqual(p.returncode, -signal.SIGPIPE if stdout_too else 0)
                self.assertEqual(os.listdir(work), ["out.bin"])
                with open(os.path.join(work, "out.bin"), "rb") as f:
                    self.assertEqual(f.read(), BODY + TAIL)

    def test_name_taken_meanwhile_is_never_replaced(self):
        released = self.stalled_download("attachment; filename=data.bin")
        p, work, output = self.start(terminal=True)
        self.wait_written(p, work)
        with open(os.path.join(work, "data.bin"), "wb") as f:
            f.write(b"mine")
        released.set()
        _, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 0, err)
        with open(os.path.join(work, "data.bin"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        others = sorted(set(os.listdir(work)) - {"data.bin"})
        self.assertEqual(len(others), 1, others)
        self.assertRegex(others[0], r"^data-\d+\.bin$")
        with open(os.path.join(work, others[0]), "rb") as f:
            self.assertEqual(f.read(), BODY + TAIL)
        self.assertEqual(os.stat(os.path.join(work, others[0])).st_mode & 0o777, 0o600)
        self.assertEqual(output().strip(), "Wrote output to: ./" + others[0])


def _drain(fd):
    """What the terminal at `fd` showed until its other side closed."""
    out = b""
    while select.select([fd], [], [], 1)[0]:
        try:
            data = os.read(fd, 65536)
        except OSError:  # the other side has closed
            break
        if not data:
            break
        out += data
    return out.decode(errors="replace")


if __name__ == "__main__":
    unittest.main()
