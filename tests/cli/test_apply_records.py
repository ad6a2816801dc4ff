"""Black-box tests of what `kiv apply` records and how its output reaches a file or pipe."""

import json
import os
import subprocess
import time
import unittest

import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}


class ApplyRecordsTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.lock_path = os.path.join(self.tmp, "vorune-lock.json")

    def write(self, rel, text):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.tmp, rel)) as f:
            return f.read()

    def start(self, *args, out=subprocess.PIPE, err=subprocess.PIPE):
        """kiv running in the background, for a test that acts while it waits on the mock."""
        p = subprocess.Popen([harness.KIV, *args], stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err, env=self.env, cwd=self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def wait_until(self, test, what, timeout=20):
        deadline = time.time() + timeout
        while not test():
            if time.time() > deadline:
                self.fail("%s never happened" % what)
            time.sleep(0.02)

    def posts(self):
        return [q for q in self.mock.requests if q.method == "POST"]

    def test_a_lockfile_broken_during_the_run_is_kept_aside_and_nothing_is_lost(self):
        self.write("environments/a.yaml", "name: a\n")
        self.write("environments/b.yaml", "name: b\n")
        self.mock.reply("POST", "/v1/environments", body={"id": "env_1", "name": "x"}, once=True)
        self.mock.reply("POST", "/v1/environments", body={"id": "env_2", "name": "x"}, delay=3)
        p = self.start("apply", "--yes", "./environments")
        # The first create is saved; the second waits on the service while the file breaks.
        self.wait_until(lambda: len(self.posts()) == 2, "the second create")
        self.assertIn("env_1", self.read("vorune-lock.json"))
        self.write("vorune-lock.json", "{ edited by hand")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        self.assertEqual(err.decode(),
                         "warning: ./vorune-lock.json changed on disk and no longer reads "
                         "(%s: invalid character 'e' looking for beginning of object key "
                         "string); it was moved to ./vorune-lock.json.unreadable and this run's "
                         "entries were written in its place\n" % self.lock_path)
        ids = [e["id"] for e in json.loads(self.read("vorune-lock.json"))["resources"].values()]
        self.assertEqual(sorted(ids), ["env_1", "env_2"])
        self.assertEqual(self.read("vorune-lock.json.unreadable"), "{ edited by hand")
        self.assertTrue(out.decode().endswith("State written to ./vorune-lock.json\n"))

    def test_a_lockfile_that_cannot_be_written_is_not_reported_as_recorded(self):
        self.write("environments/a.yaml", "name: a\n")
        os.mkdir(os.path.join(self.tmp, "state"))
        self.mock.reply("POST", "/v1/environments", body={"id": "env_1", "name": "a"}, delay=2)
        p = self.start("apply", "--yes", "--lock-file", "state/lock.json", "./environments")
        self.wait_until(lambda: self.posts(), "the create")
        # The lockfile's folder becomes a file: no save can succeed.
        os.rmdir(os.path.join(self.tmp, "state"))
        self.write("state", "")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertIn("writing %s/state/lock.json: " % self.tmp, err.decode())
        out = out.decode()
        self.assertNotIn("recorded in", out)
        self.assertTrue(out.endswith("Stopped early; ./state/lock.json could not be written, so "
                                     "it does not record everything done above\n"), out)

    def test_an_origin_that_tracks_nothing_is_replaced(self):
        self.write("environments/dev.yaml", "name: dev\n")
        self.write("vorune-lock.json", json.dumps({
            "version": 1, "resources": {},
            "origin": {"base_url": self.mock.url, "organization_id": "org_previous"}}))
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        r = self.kiv("apply", "--yes", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(self.read("vorune-lock.json"))["origin"],
                         {"base_url": self.mock.url, "organization_id": "org1",
                          "workspace_id": "ws1"})
        self.mock.reply("GET", "/v1/environments/env_01",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        r = self.kiv("apply", "--yes")
        self.assertEqual((r.status, r.stderr), (0, ""))

    def test_output_reaches_a_file_in_order(self):
        self.write("environments/dev.yaml", "name: dev\n")
        # Tracked as another kind: the plan is blocked.
        blocked = {"version": 1, "resources": {"./environments/dev.yaml": {
            "kind": "agent", "id": "agent_01", "hash": "x"}}}
        self.mock.reply("GET", "/v1/agents/agent_01", body={"id": "agent_01"})
        cases = [
            (None, ["apply", "environments/dev.yaml"],
             "cannot ask for confirmation without a terminal; re-run with --yes to apply, or "
             "--dry-run to see the plan only\n"),
            (blocked, ["apply", "--yes"], "refusing to apply\n"),
        ]
        for lock, args, error in cases:
            with self.subTest(error=error):
                if lock:
                    self.write("vorune-lock.json", json.dumps(lock))
                with open(os.path.join(self.tmp, "log"), "w+b") as log:
                    p = self.start(*args, out=log, err=subprocess.STDOUT)
                    self.assertEqual(p.wait(timeout=30), 1)
                text = self.read("log")
                self.assertTrue(text.endswith(error), text)
                self.assertIn("\nResources  ", text)
                self.assertLess(text.index("\nResources  "), text.index(error))

    def test_output_reaches_a_file_as_it_is_made(self):
        self.write("environments/dev.yaml", "name: dev\n")
        self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "dev"},
                        delay=3)
        with open(os.path.join(self.tmp, "out"), "w+b") as out:
            p = self.start("apply", "--yes", "environments/dev.yaml", out=out)
            self.wait_until(lambda: self.posts(), "the create")
            # While the service is still answering, the plan and the apply heading are there.
            text = self.read("out")
            self.assertIn("Resources  + 1 to create\n", text)
            header = "± " + "Name".ljust(len("./environments/dev.yaml")) + "  Status\n"
            self.assertTrue(text.endswith(header), text)
            _, err = p.communicate(timeout=30)
            self.assertEqual((p.returncode, err), (0, b""))
        self.assertIn("+ ./environments/dev.yaml  created", self.read("out"))

    def test_a_stale_remote_key_gets_advice_that_works(self):
        self.write("environments/dev.yaml", "name: dev\n")
        url = "https://github.com/acme/skills/tree/main/pdf"
        self.write("vorune-lock.json", json.dumps({"version": 1, "resources": {
            url: {"kind": "skill", "id": "skill_01", "hash": "x"},
            "./environments/gone.yaml": {"kind": "environment", "id": "env_02", "hash": "x"}}}))
        self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "dev"})
        r = self.kiv("apply", "--dry-run", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn(
            "warning: ./environments/gone.yaml is in the lockfile but was not loaded this run; "
            "pass --prune to remove it, or name it on the command line to keep it tracked\n"
            "warning: %s is in the lockfile but was not loaded this run; pass --prune to remove "
            "it, or reference it from a declaration this run loads to keep it tracked\n" % url,
            r.stdout)


if __name__ == "__main__":
    unittest.main()
