"""Hostile or broken input: flag values, file references, piped data, stored tokens and
downloads that must end in a clear error or the right result, never in a crash, exhausted
memory or a failure passed off as success."""

import json
import os
import resource
import signal
import subprocess
import time
import unittest
from urllib.parse import quote

import harness

CREATE = ("messages", "create", "--max-tokens", "1", "--model", "m")


def alias_bomb(levels=9, width=9):
    """A flow sequence of `levels` anchors, each repeating the one before `width` times."""
    items = ["&a0 [%s]" % ",".join(["x"] * width)]
    for i in range(1, levels):
        items.append("&a%d [%s]" % (i, ",".join(["*a%d" % (i - 1)] * width)))
    return "[" + ", ".join(items) + "]"


class YamlFlagValueTest(harness.KivTest):
    def test_aliases_that_expand_without_bound_are_refused_before_sending(self):
        cases = [
            ("nine levels of nine", alias_bomb(), "aliases expand the document beyond 64 MiB"),
            ("a long text repeated", "[&t %s, %s]" % ("y" * 100000, ", ".join(["*t"] * 700)),
             "aliases expand the document beyond 64 MiB"),
            ("an alias inside its own anchor", "&a [1, *a]",
             "an alias refers to the node that holds it"),
            ("a map holding itself", "&m {k: *m}", "an alias refers to the node that holds it"),
        ]
        for name, value, error in cases:
            with self.subTest(name):
                r = self.kiv(*CREATE, "--message.role", "user", "--message.content", value)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn("Incorrect Usage", r.stderr)
                self.assertIn(error, r.stderr)
                self.assertEqual(r.requests, [])

    def test_piped_alias_bomb_is_refused(self):
        r = self.kiv(*CREATE, stdin="messages: " + alias_bomb() + "\n")
        self.assertNotEqual(r.status, 0)
        self.assertIn("aliases expand the document beyond 64 MiB", r.stderr)
        self.assertEqual(r.requests, [])

    def test_aliases_within_bound_are_copied(self):
        self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"})
        r = self.kiv(*CREATE, "--message.role", "user", "--message.content",
                     "{a: &x [1, {b: two}], c: *x, d: [*x, *x]}")
        self.assertEqual(r.status, 0, r.stderr)
        shared = [1, {"b": "two"}]
        self.assertEqual(r.requests[0].json()["messages"][0]["content"],
                         {"a": shared, "c": shared, "d": [shared, shared]})

    def test_leading_bytes_never_turn_a_value_into_null(self):
        # FF FE and FE FF look like UTF-16 byte-order marks; a value is UTF-8 text whatever
        # its first bytes, and one that is not UTF-8 is refused, never read as something else.
        cases = [
            (b"\xff\xfe\xc3", None),
            (b"\xfe\xff\xc3", None),
            (b"\xff\xfeab", None),
            (b"\xff\xfe", None),
            (b"\xef\xbb\xbfhi", "hi"),
            (b"h\xffi", None),
            ("caf\u00e9".encode(), "caf\u00e9"),
        ]
        for raw, sent in cases:
            with self.subTest(raw):
                self.mock.reset()
                self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"})
                p = subprocess.run([harness.KIV, *CREATE, "--message.role", "user",
                                    "--message.content", raw], capture_output=True,
                                   env=self.env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                   timeout=30)
                if sent is None:
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertIn(b"is not UTF-8", p.stderr)
                    self.assertEqual(self.mock.requests, [])
                    continue
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(self.mock.requests[-1].json()["messages"][0]["content"], sent)

    def test_piped_wide_documents_stay_readable(self):
        doc = "\ufeffmessages: [{role: user, content: caf\u00e9}]\n"
        for encoding in ("utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"):
            with self.subTest(encoding):
                self.mock.reset()
                self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"})
                r = self.kiv(*CREATE, stdin=doc.encode(encoding))
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].json()["messages"],
                                 [{"role": "user", "content": "caf\u00e9"}])


    def test_an_exponent_is_a_number_in_piped_json_only(self):
        # Python's json module writes 0.00001 as 1e-05: in a JSON text it is the number, while
        # a YAML text keeps a plain 1e-05 as the text it always was.
        message = '"messages": [{"role": "user", "content": "hi"}]'
        cases = [
            ("{%s, \"temperature\": 1e-05, \"top_k\": 1E+2}" % message, 1e-05, 100),
            ("{%s, \"temperature\": 2.5e-1, \"top_k\": \"1e3\"}" % message, 0.25, "1e3"),
            ("messages: [{role: user, content: hi}]\ntemperature: 1e-05\ntop_k: 1e3\n",
             "1e-05", "1e3"),
        ]
        for stdin, temperature, top_k in cases:
            with self.subTest(stdin):
                self.mock.reset()
                self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"})
                r = self.kiv(*CREATE, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                body = r.requests[0].json()
                self.assertEqual((body["temperature"], body["top_k"]), (temperature, top_k))
                self.assertEqual(type(body["temperature"]), type(temperature))

class EndlessInputTest(harness.KivTest):
    """File references and piped data are held in memory, so their size is bounded."""

    LIMIT = "more than 256 MiB; %s can bring at most 256 MiB into a request"

    def run_kiv(self, *args, stdin):
        p = subprocess.run([harness.KIV, *args], stdin=stdin, capture_output=True,
                           env=self.env, cwd=self.tmp, timeout=60)
        return p.returncode, p.stderr.decode(errors="replace")

    def sparse_file(self, name, size):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.truncate(size)
        return path

    def test_file_reference_beyond_the_bound_fails(self):
        big = self.sparse_file("big.txt", 300 << 20)
        cases = [
            ("@/dev/zero", "read /dev/zero: "),
            ("@/dev/urandom", "read /dev/urandom: "),
            ("@data:///dev/zero", "read /dev/zero: "),
            ("@file:///dev/zero", "read /dev/zero: "),
            ("@" + big, "read %s: " % big),
        ]
        for value, prefix in cases:
            with self.subTest(value):
                status, stderr = self.run_kiv(*CREATE, "--message.role", "user",
                                              "--message.content", value,
                                              stdin=subprocess.DEVNULL)
                self.assertEqual(status, 1, stderr)
                self.assertIn(prefix + self.LIMIT % "a file reference", stderr)
                self.assertEqual(self.mock.requests, [])

    def test_stdin_reference_beyond_the_bound_fails(self):
        with open("/dev/zero", "rb") as zero:
            status, stderr = self.run_kiv(*CREATE, "--message.role", "user",
                                          "--message.content", "@-", stdin=zero)
        self.assertEqual(status, 1, stderr)
        self.assertIn("read /dev/stdin: " + self.LIMIT % "a file reference", stderr)
        self.assertEqual(self.mock.requests, [])

    def test_piped_data_beyond_the_bound_fails(self):
        big = self.sparse_file("big.yaml", 300 << 20)
        for name in ("an endless pipe", "a large file"):
            with self.subTest(name):
                if name == "an endless pipe":
                    source = subprocess.Popen(["cat", "/dev/zero"], stdout=subprocess.PIPE)
                    self.addCleanup(source.wait)
                    self.addCleanup(source.kill)
                    stdin = source.stdout
                else:
                    stdin = open(big, "rb")
                with stdin:
                    status, stderr = self.run_kiv(*CREATE, stdin=stdin)
                self.assertEqual(status, 1, stderr)
                self.assertIn("read /dev/stdin: " + self.LIMIT % "piped data", stderr)
                self.assertEqual(self.mock.requests, [])


class StoredTokenExpiryTest(harness.KivTest):
    def write_profile(self, expires_at):
        auth = {"type": "user_oauth", "client_id": "cid"}
        files = {
            "configs/default.json": {"version": "1.0", "authentication": auth,
                                     "base_url": self.mock.url},
            "credentials/default.json": {"version": "1.0", "type": "oauth_token",
                                         "access_token": "at-stored", "refresh_token": "rt",
                                         "expires_at": expires_at},
        }
        for rel, obj in files.items():
            path = os.path.join(self.config_dir, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                json.dump(obj, f)

    PAST = [int(time.time()) - 10, 0, -1, -10**9, -10**12, -10**15, -10**18, -2**63]

    def test_any_past_expiry_is_refreshed_before_the_token_is_used(self):
        commands = [
            (("models", "list"), ["/v1/oauth/token", "/v1/models"]),
            (("auth", "print-credentials", "--access-token"), ["/v1/oauth/token"]),
        ]
        for args, paths in commands:
            for expires_at in self.PAST:
                with self.subTest(args[0], expires_at=expires_at):
                    self.mock.reset()
                    self.write_profile(expires_at)
                    self.mock.reply("POST", "/v1/oauth/token",
                                    body={"access_token": "at-new", "expires_in": 600})
                    self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
                    r = self.kiv(*args, env={"QUORVELID_API_KEY": None})
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual([q.path for q in r.requests], paths)
                    if args[0] == "models":
                        self.assertEqual(r.requests[1].header("Authorization"), "Bearer at-new")
                    else:
                        self.assertEqual(r.stdout, "at-new\n")

    def test_a_refreshed_lifetime_past_any_calendar_is_stored_readable(self):
        path = os.path.join(self.config_dir, "credentials", "default.json")
        commands = [("models", "list"), ("auth", "print-credentials", "--access-token")]
        for args in commands:
            with self.subTest(args[0]):
                self.mock.reset()
                self.write_profile(0)
                self.mock.reply("POST", "/v1/oauth/token",
                                body={"access_token": "at-new", "expires_in": 2**63 - 1})
                self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
                for run in range(2):
                    r = self.kiv(*args, env={"QUORVELID_API_KEY": None})
                    self.assertEqual(r.status, 0, r.stderr)
                with open(path) as f:
                    stored = json.load(f)["expires_at"]
                # At most 9999-12-31T23:59:59Z, and still far ahead: the second run refreshed
                # nothing.
                self.assertGreater(stored, time.time() + 100 * 365 * 86400)
                self.assertLessEqual(stored, 253402300799)
                self.assertEqual([q.path for q in self.mock.requests].count("/v1/oauth/token"), 1)

def small_file_size_limit(limit):
    """For the child: files may not grow past `limit` bytes, and a write past it fails with
    EFBIG instead of killing the process, as a full disk would fail it."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    return apply


class FailedDownloadTest(harness.KivTest):
    BODY = bytes(range(256)) * 4096  # 1 MiB

    def setUp(self):
        super().setUp()
        self.out_dir = os.path.join(self.tmp, "out")
        os.mkdir(self.out_dir)

    def download(self, output, limit=None):
        self.mock.reply("GET", "/v1/files/file_1/content", body=self.BODY,
                        headers={"Content-Type": "application/octet-stream"})
        p = subprocess.run([harness.KIV, "files", "download", "file_1", "-o", output],
                           capture_output=True, env=self.env, cwd=self.out_dir,
                           stdin=subprocess.DEVNULL, timeout=30,
                           preexec_fn=small_file_size_limit(limit) if limit else None)
        return p.returncode, p.stderr.decode(errors="replace")

    def test_write_failure_leaves_no_partial_file_and_keeps_an_existing_one(self):
        path = os.path.join(self.out_dir, "data.bin")
        for existing in (None, b"the old contents"):
            with self.subTest(existing=existing):
                if existing is not None:
                    with open(path, "wb") as f:
                        f.write(existing)
                status, stderr = self.download(path, limit=200 * 1024)
                self.assertEqual(status, 1, stderr)
                self.assertIn("write %s: file too large" % path, stderr)
                left = sorted(os.listdir(self.out_dir))
                if existing is None:
                    self.assertEqual(left, [])
                else:
                    self.assertEqual(left, ["data.bin"])
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), existing)

    def test_complete_download_replaces_an_existing_file_and_keeps_its_mode(self):
        path = os.path.join(self.out_dir, "data.bin")
        with open(path, "wb") as f:
            f.write(b"old")
        os.chmod(path, 0o640)
        link = os.path.join(self.out_dir, "link.bin")
        os.symlink("data.bin", link)
        for output in (path, link):
            with self.subTest(output):
                status, stderr = self.download(output)
                self.assertEqual(status, 0, stderr)
                self.assertTrue(os.path.islink(link))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), self.BODY)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
                self.assertEqual(sorted(os.listdir(self.out_dir)), ["data.bin", "link.bin"])

    def test_full_device_is_an_error(self):
        status, stderr = self.download("/dev/full")
        self.assertEqual(status, 1, stderr)
        self.assertIn("write /dev/full: no space left on device", stderr)


class LongDownloadNameTest(harness.KivTest):
    def test_suggested_name_too_long_for_the_file_system_is_shortened(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(range(256))
        name = "r\u00e9sum\u00e9-" * 40 + ".png"  # 400 bytes of UTF-8
        self.mock.reply("GET", "/v1/files/file_1/content", body=png,
                        headers={"Content-Type": "application/octet-stream",
                                 "Content-Disposition":
                                     "attachment; filename*=UTF-8''" + quote(name)})
        screen = harness.TmuxScreen(self, "files", "download", "file_1", width=200, height=10)
        self.assertEqual(screen.wait_exit(), 0, screen.text())
        made = [f for f in os.listdir(self.tmp) if f.endswith(".png")]
        self.assertEqual(len(made), 1, os.listdir(self.tmp))
        stored = os.fsencode(made[0])
        self.assertLessEqual(len(stored), 255)
        stored.decode("utf-8")  # no character cut in two
        self.assertTrue(name.encode().startswith(stored[:-len(".png")]))
        with open(os.path.join(self.tmp, made[0]), "rb") as f:
            self.assertEqual(f.read(), png)
        self.assertIn("Wrote output to: r\u00e9sum\u00e9-", screen.text())


if __name__ == "__main__":
    unittest.main()
