"""The writers of the configuration folder (profile set and activate, auth login and logout, the
token refreshes) take the lock file .lock in it around each read-modify-write: concurrent
writers all land, a writer waits while the test holds the lock, and one that waits too long
says so and writes nothing."""

import fcntl
import json
import os
import shutil
import subprocess
import time
import unittest

import harness
from test_auth import TOKEN, AuthTest

FIELDS = [("base_url", "https://b.test"), ("workspace_id", "ws-7"),
          ("scope", "user:inference"), ("console_url", "https://c.test")]
EMPTY = {"data": [], "has_more": False}
REFRESHED = {"access_token": "at-refreshed", "expires_in": 600, "token_type": "Bearer"}


class LockTest(AuthTest):
    def setUp(self):
        super().setUp()
        self.env.pop("QUORVELID_BASE_URL", None)

    def start(self, *args):
        p = subprocess.Popen([harness.KIV, *args], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                             cwd=self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def hold_lock(self):
        """Takes the lock as another kiv would; returns the descriptor whose close frees it."""
        fd = os.open(self.path(".lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return fd

    def snapshot(self):
        """Every file of the configuration folder but the lock, with its bytes."""
        out = {}
        for root, _, names in os.walk(self.config_dir):
            for name in names:
                p = os.path.join(root, name)
                if p != self.path(".lock"):
                    with open(p, "rb") as f:
                        out[os.path.relpath(p, self.config_dir)] = f.read()
        return out

    def expiring_login(self):
        """A profile whose access token is due for a refresh at the mock."""
        self.login_profile(extra={"base_url": self.mock.url},
                           creds={"expires_at": int(time.time()) + 10})
        self.mock.reply("POST", "/v1/oauth/token", body=REFRESHED)
        self.mock.reply("GET", "/v1/models", body=EMPTY)

    def read_text(self, rel):
        with open(self.path(rel)) as f:
            return f.read()

    def finish(self, p):
        out, err = p.communicate(timeout=60)
        return p.returncode, out.decode(), err.decode()


class ConcurrentSetTest(LockTest):
    def test_sets_of_different_fields_at_once_all_land(self):
        for n in range(10):
            with self.subTest(round=n):
                self.write("configs/default.json", {"version": "1.0", "authentication": {
                    "type": "user_oauth", "client_id": "cid"}}, mode=0o644)
                runs = [self.start("profile", "set", k, v) for k, v in FIELDS]
                for (k, v), p in zip(FIELDS, runs):
                    rc, _, err = self.finish(p)
                    self.assertEqual((rc, err), (0, '✓ Set %s=%s on profile "default".\n' % (k, v)))
                config = dict(self.read_json("configs/default.json"))
                auth = dict(config["authentication"])
                got = {"base_url": config.get("base_url"),
                       "workspace_id": config.get("workspace_id"),
                       "scope": auth.get("scope"), "console_url": auth.get("console_url")}
                self.assertEqual(got, dict(FIELDS))


class WaitTest(LockTest):
    """Each writer waits while the lock is held, writes nothing meanwhile, and finishes once it
    is let go."""

    def test_writers_wait_for_the_holder(self):
        def logged_in():
            self.login_profile(extra={"base_url": self.mock.url})
            self.mock.reply("POST", "/v1/oauth/token/revoke", status=200)

        def profile_work():
            self.login_profile("work")

        def updated_tokens():
            creds = dict(self.read_json("credentials/default.json"))
            self.assertEqual(creds["access_token"], "at-refreshed")
            # Fields of the file that the refresh does not change are kept.
            self.assertEqual(creds["account_email"], "dev@example.com")

        cases = [
            ("profile set", profile_work, ("--profile", "work", "profile", "set",
                                           "workspace_id", "ws-2"),
             lambda: self.assertEqual(
                 dict(self.read_json("configs/work.json"))["workspace_id"], "ws-2")),
            ("profile activate", profile_work, ("profile", "activate", "work"),
             lambda: self.assertEqual(self.read_text("active_config"), "work\n")),
            ("auth logout", logged_in, ("auth", "logout"),
             lambda: self.assertFalse(os.path.exists(self.path("credentials/default.json")))),
            ("auth logout --all", logged_in, ("auth", "logout", "--all"),
             lambda: self.assertEqual(os.listdir(self.config_dir), [".lock"])),
            ("print-credentials refresh", self.expiring_login,
             ("auth", "print-credentials", "--access-token"), updated_tokens),
            ("refresh before a request", self.expiring_login, ("models", "list"),
             updated_tokens),
        ]
        for name, prepare, args, check in cases:
            with self.subTest(name):
                shutil.rmtree(self.config_dir)
                os.mkdir(self.config_dir)
                self.mock.reset()
                prepare()
                before = self.snapshot()
                fd = self.hold_lock()
                try:
                    p = self.start(*args)
                    time.sleep(1)
                    self.assertIsNone(p.poll(), "ended while the lock was held")
                    self.assertEqual(self.snapshot(), before)
                finally:
                    os.close(fd)
                rc, _, err = self.finish(p)
                self.assertEqual(rc, 0, err)
                check()

    def test_login_takes_the_lock_only_after_the_browser_wait(self):
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        p, query, port, _ = self.start_login("--base-url", self.mock.url)
        # Waiting for the browser, the login holds no lock: the test gets it at once.
        fd = os.open(self.path(".lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            status, _ = self.callback(port, code="the-code", state=query["state"][0])
            self.assertEqual(status, 200)
            time.sleep(1)
            self.assertIsNone(p.poll(), "ended while the lock was held")
            self.assertEqual(self.snapshot(), {})
        finally:
            os.close(fd)
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 0, err)
        self.assertEqual(dict(self.read_json("credentials/default.json"))["access_token"],
                         TOKEN["access_token"])
        self.assertEqual(dict(self.read_json("configs/default.json"))["base_url"], self.mock.url)
        self.assertEqual(self.read_text("active_config"), "default\n")


class BusyTest(LockTest):
    """Slow: waits out kiv's full 10 s for the lock, once for three writers at a time."""

    def test_a_writer_that_waits_too_long_writes_nothing(self):
        self.expiring_login()
        before = self.snapshot()
        busy = ('configuration busy: another kiv command has held the lock file "%s" for 10s; '
                "nothing was written" % self.path(".lock"))
        fd = self.hold_lock()
        try:
            started = time.monotonic()
            runs = [self.start("profile", "set", "workspace_id", "ws-2"),
                    self.start("auth", "print-credentials", "--access-token"),
                    self.start("models", "list")]
            (set_rc, _, set_err), (print_rc, print_out, print_err), (list_rc, _, list_err) = [
                self.finish(p) for p in runs]
            self.assertGreaterEqual(time.monotonic() - started, 10)
        finally:
            os.close(fd)
        self.assertEqual((set_rc, set_err), (1, busy + "\n"))
        self.assertEqual((print_rc, print_out), (1, ""))
        self.assertIn("write refreshed credentials: " + busy, print_err)
        # A refresh for a request only warns: the new token serves this run.
        self.assertEqual(list_rc, 0, list_err)
        self.assertIn("failed to write updated credentials: " + busy, list_err)
        listed = [q for q in self.mock.requests if q.path == "/v1/models"]
        self.assertEqual(listed[0].header("Authorization"), "Bearer at-refreshed")
        self.assertEqual(self.snapshot(), before)


if __name__ == "__main__":
    unittest.main()
