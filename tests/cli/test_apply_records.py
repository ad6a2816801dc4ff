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

    def start(self, *args, out=subprocess.PIPE, err=subprocess.PIPE, cwd=None):
        """kiv running in the background, for a test that acts while it waits on the mock."""
        p = subprocess.Popen([harness.KIV, *args], stdin=subprocess.DEVNULL, stdout=out,
                             stderr=err, env=self.env, cwd=cwd or self.tmp)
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

    def test_a_lockfile_restored_or_emptied_during_the_run_keeps_every_entry(self):
        def env(name):
            return {"id": "env_" + name, "name": name, "updated_at": "t1"}

        for case in ["restored", "emptied"]:
            with self.subTest(case):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                self.write(case + "/environments/old.yaml", "name: old\n")
                cwd = os.path.join(self.tmp, case)
                self.mock.reply("POST", "/v1/environments", body=env("old"), once=True)
                r = self.kiv("apply", "--yes", "./environments", cwd=cwd)
                self.assertEqual(r.status, 0, r.stderr)
                before_run = self.read(case + "/vorune-lock.json")
                for name in "abc":
                    self.write(case + "/environments/%s.yaml" % name, "name: %s\n" % name)
                self.mock.reply("GET", "/v1/environments/env_old", body=env("old"))
                self.mock.reply("POST", "/v1/environments", body=env("a"), once=True)
                self.mock.reply("POST", "/v1/environments", body=env("b"), delay=3, once=True)
                self.mock.reply("POST", "/v1/environments", body=env("c"), once=True)
                p = self.start("apply", "--yes", "./environments", cwd=cwd)
                # The first create is saved; the second waits on the service while the file
                # goes back to its copy from before the run, or is emptied.
                self.wait_until(lambda: len(self.posts()) == 3, "the second create")
                self.assertIn("env_a", self.read(case + "/vorune-lock.json"))
                self.write(case + "/vorune-lock.json", before_run if case == "restored" else "")
                out, err = p.communicate(timeout=30)
                self.assertEqual((p.returncode, err), (0, b""))
                self.assertTrue(out.decode().endswith("State written to ./vorune-lock.json\n"))
                lock = json.loads(self.read(case + "/vorune-lock.json"))
                self.assertEqual(sorted(e["id"] for e in lock["resources"].values()),
                                 ["env_a", "env_b", "env_c", "env_old"])
                self.assertEqual(lock["origin"]["organization_id"], "org1")
                for name in "abc":
                    self.mock.reply("GET", "/v1/environments/env_" + name, body=env(name))
                r = self.kiv("apply", "--yes", cwd=cwd)
                self.assertEqual((r.status, r.stderr), (0, ""))
                self.assertEqual([q.path for q in r.requests if q.method != "GET"], [])

    def test_a_linked_lockfile_becomes_a_regular_file_and_its_target_is_left_alone(self):
        outside = os.path.join(self.tmp, "home")
        self.write("home/settings.json", '{"theme": "dark"}\n')
        for target in ["settings.json", "missing.json"]:
            with self.subTest(target):
                cwd = os.path.join(self.tmp, "project-" + target)
                self.write(os.path.join(cwd, "environments/dev.yaml"), "name: dev\n")
                lock_path = os.path.join(cwd, "vorune-lock.json")
                os.symlink(os.path.join(outside, target), lock_path)
                self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "dev"})
                r = self.kiv("apply", "--yes", "./environments", cwd=cwd)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertTrue(r.stdout.endswith("State written to ./vorune-lock.json\n"))
                self.assertFalse(os.path.islink(lock_path))
                with open(lock_path) as f:
                    lock = json.load(f)
                self.assertEqual(lock["resources"]["./environments/dev.yaml"]["id"], "env_01")
                self.assertEqual(os.stat(lock_path).st_mode & 0o777, 0o644)
                self.assertEqual(sorted(os.listdir(outside)), ["settings.json"])
                self.assertEqual(self.read("home/settings.json"), '{"theme": "dark"}\n')
                self.assertEqual(sorted(os.listdir(cwd)), ["environments", "vorune-lock.json"])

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
