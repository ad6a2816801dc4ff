"""Output that standard output could not take fails the run: the texts written through the C
library's buffer (help, version, completion scripts, profile and auth texts, apply's plan) to a
full device or a closed descriptor end with the write's error and status 1, never with success
and the text lost. A reader that has gone still ends kiv quietly."""

import json
import os
import shutil
import signal
import subprocess
import unittest

import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}

COMMANDS = [
    ("--help",),
    ("models", "list", "--help"),
    ("beta:agents", "--help"),
    ("--version",),
    ("@completion", "bash"),
    ("@completion", "zsh"),
    ("@completion", "fish"),
    ("@completion", "pwsh"),
    ("profile", "list"),
    ("profile", "get"),
    ("profile", "get", "authentication"),
    ("auth", "status"),
    ("auth", "print-credentials"),
    ("auth", "print-credentials", "--access-token"),
    ("auth", "print-credentials", "--env"),
    ("apply", "./environments", "--yes"),
    ("apply", "./environments", "--dry-run"),
    ("@manpages", "-o", "man"),  # its pages, then the note of where they went
]


class LostOutputTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.env.pop("QUORVELID_API_KEY", None)
        # A profile as a login leaves it, for the profile and auth texts. Its token has no
        # expiry: `auth status` would count one down, and two runs a second apart would differ.
        self.write("config/configs/default.json", {
            "version": "1.0", "base_url": self.mock.url,
            "authentication": {"type": "user_oauth", "client_id": "cid"}})
        self.write("config/credentials/default.json", {
            "version": "1.0", "type": "oauth_token", "access_token": "at-stored-0123456789",
            "refresh_token": "rt-stored",
            "organization_uuid": "org-1", "organization_name": "Acme",
            "account_email": "dev@example.com"})
        os.chmod(os.path.join(self.config_dir, "credentials", "default.json"), 0o600)
        self.write("project/environments/dev.yaml", "name: dev\n")
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        self.runs = 0

    def write(self, rel, content):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))

    def run_kiv(self, args, stdout, closing=""):
        """Runs kiv in a fresh copy of the project, so that each apply starts from nothing."""
        self.runs += 1
        cwd = os.path.join(self.tmp, "run%d" % self.runs)
        shutil.copytree(os.path.join(self.tmp, "project"), cwd)
        argv = [harness.KIV, *args]
        if closing:
            argv = ["sh", "-c", 'exec "$0" "$@" ' + closing, *argv]
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, env=self.env, cwd=cwd, timeout=60)

    def test_each_text_that_could_not_be_written_fails(self):
        for args in COMMANDS:
            with self.subTest(args=args):
                whole = self.run_kiv(args, subprocess.PIPE)
                self.assertEqual(whole.returncode, 0, whole.stderr)
                self.assertTrue(whole.stdout)
                # What a pipe got is all of it: what a regular file gets.
                path = os.path.join(self.tmp, "out%d.txt" % self.runs)
                with open(path, "wb") as f:
                    self.run_kiv(args, f)
                with open(path, "rb") as f:
                    self.assertEqual(whole.stdout, f.read())
                for target, reason in (("full", "no space left on device"),
                                       ("closed", "bad file descriptor")):
                    if target == "full":
                        with open("/dev/full", "wb") as full:
                            done = self.run_kiv(args, full)
                    else:
                        done = self.run_kiv(args, None, closing=">&-")
                    err = done.stderr.decode()
                    self.assertEqual(done.returncode, 1, (target, err))
                    self.assertTrue(err.endswith("write /dev/stdout: %s\n" % reason),
                                    (target, err))
                    self.assertEqual(err.count("write /dev/stdout"), 1, err)

    def test_a_reader_that_has_gone_ends_kiv_quietly(self):
        # An apply that makes changes takes a closed output as an interrupt of its own.
        for args in [a for a in COMMANDS if a[0] != "apply" or "--dry-run" in a]:
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    done = self.run_kiv(args, write_end)
                finally:
                    os.close(write_end)
                err = done.stderr.decode()
                # By the signal, as a pipeline's writer ends, or by the run's own status.
                self.assertIn(done.returncode, (0, -signal.SIGPIPE), err)
                self.assertNotIn("write /dev/stdout", err)

    def test_a_failed_run_keeps_its_own_report(self):
        # The run's error is the report; the output lost before it adds no second line.
        with open("/dev/full", "wb") as full:
            done = self.run_kiv(("models", "--nosuch"), full)
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 1, err)
        self.assertTrue(err.startswith("Incorrect Usage: flag provided but not defined"), err)
        self.assertNotIn("write /dev/stdout", err)


if __name__ == "__main__":
    unittest.main()
