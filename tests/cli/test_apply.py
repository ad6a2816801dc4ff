"""Black-box tests of `kiv apply` against the mock service."""

import hashlib
import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest

import environment_service
import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
U64_MAX = "18446744073709551615"


def digest(canonical):
    data = canonical.encode()
    return hashlib.sha256(b"%d:" % len(data) + data).hexdigest()[:32]


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


class InterruptedApplyTest(harness.KivTest):
    """A signal while a change is being made: the change finishes and is recorded, the run
    stops before the next one, and the lockfile holds what the service holds."""

    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.project = os.path.join(self.tmp, "project")
        os.makedirs(os.path.join(self.project, "environments"))
        for name in ("a", "b"):
            with open(os.path.join(self.project, "environments", name + ".yaml"), "w") as f:
                f.write("name: %s\n" % name)

    def held_create(self):
        """The first create's reply waits until the returned event is set."""
        released = threading.Event()
        self.addCleanup(released.set)
        self.mock.reply("POST", "/v1/environments", once=True,
                        headers={"Content-Type": "application/json"},
                        chunks=[[0, lambda: (released.wait(30), b"")[1]],
                                [0, json.dumps({"id": "env_a", "name": "a", "updated_at": "t1"})]])
        self.mock.reply("POST", "/v1/environments", once=True,
                        body={"id": "env_b", "name": "b", "updated_at": "t2"})
        return released

    def creates(self):
        return [q.json()["name"] for q in self.mock.requests
                if q.method == "POST" and q.path == "/v1/environments"]

    def recorded(self):
        with open(os.path.join(self.project, "vorune-lock.json")) as f:
            return {path: entry["id"] for path, entry in json.load(f)["resources"].items()}

    def start_apply(self, preexec_fn=None):
        """Starts `kiv apply --yes` and waits until its first create is in flight."""
        p = subprocess.Popen([harness.KIV, "apply", "./environments", "--yes"],
                             cwd=self.project, env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=preexec_fn)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 20
        while not self.creates():
            self.assertIsNone(p.poll())
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        return p

    def test_signal_while_a_create_is_in_flight(self):
        for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP):
            with self.subTest(signal=signo):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                lock = os.path.join(self.project, "vorune-lock.json")
                if os.path.exists(lock):
                    os.remove(lock)
                released = self.held_create()
                p = self.start_apply()
                p.send_signal(signo)
                time.sleep(0.3)
                self.assertIsNone(p.poll(), "the run ended with the create in flight")
                released.set()
                out, err = p.communicate(timeout=20)
                self.assertEqual(p.returncode, 1, err)
                self.assertIn(b"Finishing the current change.", err)
                self.assertIn(b"interrupted", err)
                self.assertEqual(self.creates(), ["a"])
                self.assertEqual(self.recorded(), {"./environments/a.yaml": "env_a"})
                self.assertEqual(sorted(os.listdir(self.project)),
                                 ["environments", "vorune-lock.json"])
                # The next run makes only what the service does not hold yet.
                self.mock.reply("GET", "/v1/environments/env_a",
                                body={"id": "env_a", "name": "a", "updated_at": "t1"})
                r = self.kiv("apply", "./environments", "--yes", cwd=self.project)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(self.creates(), ["a", "b"])
                self.assertEqual(self.recorded(), {"./environments/a.yaml": "env_a",
                                                   "./environments/b.yaml": "env_b"})

    def test_an_interrupt_ignored_from_the_start_stays_ignored(self):
        # A background job of a shell starts so: the run goes on to its end.
        released = self.held_create()
        p = self.start_apply(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        p.send_signal(signal.SIGINT)
        time.sleep(0.3)
        released.set()
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        self.assertNotIn(b"Finishing the current change", err)
        self.assertEqual(self.creates(), ["a", "b"])
        self.assertEqual(self.recorded(), {"./environments/a.yaml": "env_a",
                                           "./environments/b.yaml": "env_b"})


class ClosedOutputApplyTest(harness.KivTest):
    """A closed output (`kiv apply --yes ... | head`) or a SIGPIPE from outside asks the run to
    stop as SIGTERM does: the change under way finishes and is recorded, and the next run makes
    only what the service does not hold yet. SIGPIPE ended the run between a create and its
    record before, and the next run made that environment again."""

    NAMES = ["e%d" % i for i in range(6)]

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.tmp, "environments"))
        for name in self.NAMES:
            with open(os.path.join(self.tmp, "environments", name + ".yaml"), "w") as f:
                f.write("name: %s\n" % name)

    def fresh_service(self):
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        lock = os.path.join(self.tmp, "vorune-lock.json")
        if os.path.exists(lock):
            os.remove(lock)
        return environment_service.EnvironmentService(self.mock, delay=0.25)

    def start(self):
        p = subprocess.Popen([harness.KIV, "apply", "--yes", "./environments"], cwd=self.tmp,
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def assert_ended_in_order(self, p, err):
        self.assertIn(p.returncode, (0, 1), err)
        if p.returncode == 1:
            self.assertIn(b"interrupted", err)
        self.assertEqual([n for n in os.listdir(self.tmp) if "tmp" in n], [])

    def assert_next_run_completes(self, service):
        r = self.kiv("apply", "--yes", "./environments")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(service.names(), self.NAMES)
        with open(os.path.join(self.tmp, "vorune-lock.json")) as f:
            recorded = {k: service.held[e["id"]]["name"]
                        for k, e in json.load(f)["resources"].items()}
        self.assertEqual(recorded, {"./environments/%s.yaml" % n: n for n in self.NAMES})

    def test_a_reader_that_stops_reading(self):
        # Line 30 ends the plan; lines 35 to 40 tell the creates as each one ends.
        for lines in (30, 33, 36, 38):
            with self.subTest(lines=lines):
                service = self.fresh_service()
                p = self.start()
                for _ in range(lines):
                    p.stdout.readline()
                p.stdout.close()
                err = p.stderr.read()
                p.stderr.close()
                p.wait(timeout=30)
                # On a loaded machine the reader may lag until the last create is under way: the
                # run then finishes it and ends 0, everything made and recorded.
                self.assert_ended_in_order(p, err)
                self.assert_next_run_completes(service)

    def test_sigpipe_at_any_moment(self):
        # Six creates of a quarter second each: from before the first to after the last.
        for delay in (0.05, 0.3, 0.55, 0.8, 1.05, 1.3, 1.55, 2.5):
            with self.subTest(delay=delay):
                service = self.fresh_service()
                p = self.start()
                time.sleep(delay)
                if p.poll() is None:
                    p.send_signal(signal.SIGPIPE)
                out, err = p.communicate(timeout=30)
                # Before the run has taken the signal over (a slow start) or once it has let it
                # go again (its last change recorded), it ends by it: it has made nothing yet,
                # or everything.
                if p.returncode == -signal.SIGPIPE:
                    self.assertIn(service.names(), ([], self.NAMES))
                else:
                    self.assert_ended_in_order(p, err)
                self.assert_next_run_completes(service)


class ApplyTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)

    def write(self, rel, text):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def lockfile(self):
        with open(os.path.join(self.tmp, "vorune-lock.json")) as f:
            return f.read()

    def write_lock(self, resources):
        doc = {"version": 1, "origin": {"base_url": self.mock.url, "organization_id": "org1",
                                        "workspace_id": "ws1"}, "resources": resources}
        self.write("vorune-lock.json", json.dumps(doc, indent=2) + "\n")

    def writes(self, run):
        return [(q.method, q.path) for q in run.requests if q.method != "GET"]

    def project(self):
        self.write("environments/dev.yaml", "name: dev\n")
        self.write("agents/helper.md", "---\nname: helper\nmodel: m1\n---\nBe brief.\n")
        self.write("deployments/nightly.yaml",
                   "name: nightly\nagent: ../agents/helper.md\n"
                   "environment_id: ../environments/dev.yaml\n")

    def test_dry_run_apply_and_rerun(self):
        self.project()
        args = ("apply", "./deployments")
        r = self.kiv(*args, "--dry-run")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.writes(r), [])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "vorune-lock.json")))
        plan = r.stdout[r.stdout.index("Preview"):]
        self.assertEqual(plan,
                         "Preview  ./vorune-lock.json (new)\n\n"
                         "± Name                        Plan\n"
                         "+ ./environments/dev.yaml     create\n"
                         "    name: \"dev\"\n\n"
                         "+ ./agents/helper.md          create\n"
                         "    model: \"m1\"\n"
                         "    name: \"helper\"\n\n"
                         "+ ./deployments/nightly.yaml  create\n"
                         "    agent: {\"id\":\"(known after apply)\",\"type\":\"agent\","
                         "\"version\":\"(known after apply)\"}\n"
                         "    environment_id: (known after apply)\n"
                         "    name: \"nightly\"\n\n"
                         "Resources  + 3 to create\n")

        env = {"id": "env_01", "name": "dev", "updated_at": "t1"}
        agent = {"id": "agent_01", "name": "helper", "version": 1, "model": {"id": "m1"},
                 "system": "Be brief."}
        depl = {"id": "depl_01", "name": "nightly",
                "agent": {"type": "agent", "id": "agent_01", "version": 1},
                "environment_id": "env_01", "updated_at": "t2"}
        self.mock.reply("POST", "/v1/environments", body=env)
        self.mock.reply("POST", "/v1/agents", body=agent)
        self.mock.reply("POST", "/v1/deployments", body=depl)
        r = self.kiv(*args, "--yes")
        self.assertEqual(r.status, 0, r.stderr)
        sent = [(q.path, q.body.decode()) for q in r.requests if q.method == "POST"]
        self.assertEqual(sent, [
            ("/v1/environments", '{"name":"dev"}'),
            ("/v1/agents", '{"model":"m1","name":"helper","system":"Be brief."}'),
            ("/v1/deployments",
             '{"agent":{"id":"agent_01","type":"agent","version":1},"environment_id":"env_01",'
             '"name":"nightly"}'),
        ])
        agent_body = {"model": "m1", "name": "helper", "system": "Be brief."}
        depl_body = {"agent": {"id": "agent_01", "type": "agent", "version": 1}, "environment_id": "env_01",
                     "name": "nightly"}
        want = (
            '{\n  "version": 1,\n  "origin": {\n    "base_url": "%s",\n'
            '    "organization_id": "org1",\n    "workspace_id": "ws1"\n  },\n'
            '  "resources": {\n'
            '    "./agents/helper.md": {\n      "kind": "agent",\n      "id": "agent_01",\n'
            '      "version": "1",\n      "hash": "%s",\n      "remote_hash": "%s",\n'
            '      "stamp": "1"\n    },\n'
            '    "./deployments/nightly.yaml": {\n      "kind": "deployment",\n'
            '      "id": "depl_01",\n      "hash": "%s",\n      "remote_hash": "%s",\n'
            '      "stamp": "t2"\n    },\n'
            '    "./environments/dev.yaml": {\n      "kind": "environment",\n'
            '      "id": "env_01",\n      "hash": "%s",\n      "remote_hash": "%s",\n'
            '      "stamp": "t1"\n    }\n  }\n}\n') % (
            self.mock.url,
            digest(canonical(agent_body)),
            digest(canonical({"model": {"id": "m1"}, "name": "helper", "system": "Be brief."})),
            digest(canonical(depl_body)), digest(canonical(depl_body)),
            digest(canonical({"name": "dev"})), digest(canonical({"name": "dev"})))
        self.assertEqual(self.lockfile(), want)

        self.mock.reply("GET", "/v1/environments/env_01", body=env)
        self.mock.reply("GET", "/v1/agents/agent_01", body=agent)
        self.mock.reply("GET", "/v1/deployments/depl_01", body=depl)
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.writes(r), [])
        self.assertIn("Everything is up to date.\n\nResources  3 unchanged\n", r.stdout)
        self.assertEqual(self.lockfile(), want)

    def tracked_agent(self, remote_version, stamp="3"):
        self.write("agents/helper.md", "---\nname: helper\nmodel: m1\n---\n")
        self.write_lock({"./agents/helper.md": {"kind": "agent", "id": "agent_01",
                                                 "version": stamp, "hash": "old",
                                                 "stamp": stamp}})
        self.mock.reply("GET", "/v1/agents/agent_01", body={
            "id": "agent_01", "name": "helper", "model": {"id": "m1"},
            "version": remote_version, "description": "old text",
            "metadata": {"team": "a"}})

    def test_update_sends_version_and_clears(self):
        self.tracked_agent(3)
        self.mock.reply("POST", "/v1/agents/agent_01", body={
            "id": "agent_01", "name": "helper", "model": {"id": "m1"}, "version": 4})
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 0, r.stderr)
        post = [q for q in r.requests if q.method == "POST"]
        self.assertEqual(len(post), 1)
        self.assertEqual(post[0].json(), {"name": "helper", "model": "m1", "version": 3,
                                          "description": None, "metadata": {"team": None}})
        self.assertIn('"version": "4"', self.lockfile())

    def test_colour_word_diff_keeps_its_highlight_after_a_line_break(self):
        self.write("agents/helper.md", "---\nname: helper\nmodel: m1\n---\n"
                   "Keep this.\nFirst added line.\nSecond added line.\n")
        self.write_lock({"./agents/helper.md": {"kind": "agent", "id": "agent_01",
                                                 "version": "3", "hash": "old", "stamp": "3"}})
        self.mock.reply("GET", "/v1/agents/agent_01", body={
            "id": "agent_01", "name": "helper", "model": {"id": "m1"}, "version": 3,
            "system": "Keep this."})
        r = self.kiv("apply", "--dry-run", env={"FORCE_COLOR": "1"})
        self.assertEqual(r.status, 0, r.stderr)
        line = next(l for l in r.stdout.split("\n") if "system" in l)
        plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
        self.assertIn("Keep this.⏎First added line.⏎Second added line.", plain)
        # The inserted run goes on in its own style after each dim return mark.
        styles = [re.findall(r"\x1b\[[0-9;]*m", line[:line.index(word)])[-1]
                  for word in ("First", "Second")]
        self.assertNotEqual(styles[0], "\x1b[0m")
        self.assertEqual(styles[0], styles[1])

    def test_colour_word_diff_strikes_through_deleted_words(self):
        self.write("agents/helper.md", "---\nname: helper\nmodel: m1\n---\n"
                   "Keep this.\nNew line.\n")
        self.write_lock({"./agents/helper.md": {"kind": "agent", "id": "agent_01",
                                                 "version": "3", "hash": "old", "stamp": "3"}})
        self.mock.reply("GET", "/v1/agents/agent_01", body={
            "id": "agent_01", "name": "helper", "model": {"id": "m1"}, "version": 3,
            "system": "Keep this.\nGone line."})
        r = self.kiv("apply", "--dry-run", env={"FORCE_COLOR": "1"})
        self.assertEqual(r.status, 0, r.stderr)
        line = next(l for l in r.stdout.split("\n") if "system" in l)
        deleted = re.findall(r"\x1b\[([0-9;]*)m(?=Gone)", line)
        self.assertTrue(deleted, line)
        self.assertIn("9", deleted[-1].split(";"))
        inserted = re.findall(r"\x1b\[([0-9;]*)m(?=New)", line)
        self.assertNotIn("9", inserted[-1].split(";"))

    def test_a_moved_stamp_is_drift_only_when_the_known_members_changed(self):
        # The stamp moved, so the service copy is compared by its hash: first whole, then
        # only the members the kind or the declaration knows.
        drifted = "the server's copy no longer matches what the last apply left behind"
        cases = [
            ("same copy", {"name": "dev"}, False),
            ("a member the service added since", {"name": "dev", "zz_added": 1}, False),
            ("empty members", {"name": "dev", "description": "", "metadata": {}}, False),
            ("a known member changed", {"name": "other"}, True),
        ]
        self.write("environments/dev.yaml", "name: dev\n")
        for name, members, drift in cases:
            with self.subTest(name):
                hashed = digest(canonical({"name": "dev"}))
                self.write_lock({"./environments/dev.yaml": {
                    "kind": "environment", "id": "env_01", "hash": hashed, "remote_hash": hashed,
                    "stamp": "t1"}})
                self.mock.reply("GET", "/v1/environments/env_01", once=True,
                                body={"id": "env_01", "updated_at": "t9", **members})
                r = self.kiv("apply", "--dry-run")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(drifted in r.stdout, drift, r.stdout)

    def test_drift_refused_then_forced(self):
        self.tracked_agent(5)
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 1)
        self.assertEqual(self.writes(r), [])
        self.assertIn("✗ ./agents/helper.md\n    agent_01 changed outside this config since the "
                      "last apply; re-run with --force to overwrite it\n", r.stdout)
        self.assertEqual(r.stderr, "refusing to apply\n")
        self.mock.reply("POST", "/v1/agents/agent_01", body={"id": "agent_01", "version": 6})
        r = self.kiv("apply", "--yes", "--force")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.writes(r), [("POST", "/v1/agents/agent_01")])

    def test_missing_resources(self):
        self.write("environments/a.yaml", "name: a\n")
        self.write("environments/b.yaml", "name: b\n")
        entries = {"./environments/a.yaml": {"kind": "environment", "id": "env_a", "hash": "x"}}
        self.write_lock(entries)
        self.mock.reply("GET", "/v1/environments/env_a", status=404,
                        body={"error": {"type": "not_found_error", "message": "gone"}})
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 1)
        self.assertIn("    env_a is no longer on the server; re-run with --force to create a "
                      "replacement, or remove ./environments/a.yaml from vorune-lock.json if it "
                      "is gone for good\n", r.stdout)

        entries["./environments/b.yaml"] = {"kind": "environment", "id": "env_b", "hash": "x"}
        self.write_lock(entries)
        self.mock.reply("GET", "/v1/environments/env_b", status=404,
                        body={"error": {"type": "not_found_error", "message": "gone"}})
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr,
                         "none of the 2 resources in vorune-lock.json were found with these "
                         "credentials — this usually means they belong to a different "
                         "organization or profile than the one in use. If they really were all "
                         "deleted, re-run with --force to recreate them\n")
        self.assertEqual(self.writes(r), [])

    def test_reference_errors_send_nothing(self):
        self.write("agents/a.md", "---\nmultiagent: {agents: [b.md]}\n---\n")
        self.write("agents/b.md", "---\nmultiagent: {agents: [a.md]}\n---\n")
        self.write("agents/self.md", "---\nmultiagent: {agents: [self.md]}\n---\n")
        self.write("environments/prod.yaml", "name: prod\n")
        self.write("deployments/d.yaml", "agent: ../environments/prod.yaml\n")
        cases = [
            ("agents/a.md",
             "reference cycle: ./agents/a.md → ./agents/b.md → ./agents/a.md\n"),
            ("agents/self.md",
             "./agents/self.md: `multiagent.agents`: a resource cannot reference itself by "
             "path; write the API's own self-reference form instead\n"),
            ("deployments/d.yaml",
             "./deployments/d.yaml: `agent`: ./environments/prod.yaml is a environment, but "
             "this field takes one of: agent\n"),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                r = self.kiv("apply", "--yes", path)
                self.assertEqual(r.status, 1)
                self.assertEqual(r.stderr, want)
                self.assertEqual(self.writes(r), [])

    def test_no_terminal_refusal(self):
        self.write("environments/dev.yaml", "name: dev\n")
        r = self.kiv("apply", "environments/dev.yaml")
        self.assertEqual(r.status, 1)
        self.assertIn("Resources  + 1 to create\n", r.stdout)
        self.assertEqual(r.stderr, "cannot ask for confirmation without a terminal; re-run with "
                                   "--yes to apply, or --dry-run to see the plan only\n")
        self.assertEqual(self.writes(r), [])

    def test_largest_unsigned_integer_is_stable(self):
        self.write("environments/dev.yaml", "name: dev\nmetadata: {}\nconfig:\n  limit: %s\n"
                   % U64_MAX)
        reply = ('{"id":"env_01","name":"dev","config":{"limit":%s},"updated_at":"t1"}'
                 % U64_MAX)
        self.mock.reply("POST", "/v1/environments", body=reply,
                        headers={"Content-Type": "application/json"})
        r = self.kiv("apply", "--yes", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn('"limit":%s' % U64_MAX, r.requests[-1].body.decode())
        self.mock.reply("GET", "/v1/environments/env_01", body=reply.replace("t1", "t9"),
                        headers={"Content-Type": "application/json"})
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.writes(r), [])

    def test_fractions_are_sent_and_shown_as_json_writes_them(self):
        # The canonical form (exponents past 1e6, below 1e-4) is for hashes, not for the wire.
        self.write("environments/dev.yaml",
                   "name: dev\nconfig:\n  ratio: 1234567.5\n  tiny: 0.000015\n")
        r = self.kiv("apply", "--dry-run", "--verbose", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn('config: {"ratio":1234567.5,"tiny":0.000015}\n', r.stdout)
        self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "dev"})
        r = self.kiv("apply", "--yes", "environments/dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[-1].body.decode(),
                         '{"config":{"ratio":1234567.5,"tiny":0.000015},"name":"dev"}')

    def test_secret_never_printed_yet_sent(self):
        self.write("deployments/d.yaml",
                   "name: d\nagent: agent_0123456789abcdefghijklmn\nresources:\n"
                   "  - {type: url, url: 'https://x', authorization_token: s3cr3t-value}\n")
        r = self.kiv("apply", "--dry-run", "--verbose", "deployments/d.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("s3cr3t", r.stdout + r.stderr)
        self.mock.reply("POST", "/v1/deployments", body={"id": "depl_01", "name": "d"})
        r = self.kiv("--debug", "apply", "--yes", "deployments/d.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("s3cr3t", r.stdout + r.stderr)
        self.assertIn("s3cr3t-value", r.requests[-1].body.decode())

    def write_json(self, rel, doc):
        self.write(rel, json.dumps(doc))

    def test_origin_mismatch_names_the_one_matching_profile(self):
        self.write("environments/dev.yaml", "name: dev\n")
        doc = {"version": 1, "origin": {"base_url": self.mock.url, "organization_id": "orgA",
                                        "workspace_id": "ws1"},
               "resources": {"./environments/dev.yaml": {"kind": "environment", "id": "env_01",
                                                          "hash": "x"}}}
        self.write_json("vorune-lock.json", doc)
        target = {"version": "1.0", "base_url": self.mock.url, "organization_id": "orgA",
                  "authentication": {"type": "user_oauth", "client_id": "cid"}}
        self.write_json("config/configs/work.json", target)
        self.write_json("config/configs/elsewhere.json", dict(target, organization_id="orgB"))
        mismatch = ("./vorune-lock.json tracks resources on organization orgA, but the "
                    "credentials in use target org1\n      ")
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, mismatch + "re-run with --profile work, or use --lock-file to "
                                   "keep a separate lockfile for this target\n")
        self.assertEqual(self.writes(r), [])
        # Two profiles fit: no single one is named.
        self.write_json("config/configs/twin.json", target)
        r = self.kiv("apply", "--yes")
        self.assertEqual(r.stderr, mismatch + "switch to credentials for that target, or use "
                                   "--lock-file to keep a separate lockfile for this one\n")

    def test_a_profile_signs_in_reaches_its_base_url_and_links_the_console(self):
        self.write("environments/dev.yaml", "name: dev\n")
        self.write_json("config/configs/work.json", {
            "version": "1.0", "base_url": self.mock.url,
            "authentication": {"type": "user_oauth", "client_id": "cid",
                               "console_url": "https://console.example/"}})
        self.write_json("config/credentials/work.json", {
            "version": "1.0", "type": "oauth_token", "access_token": "at-stored-0123456789",
            "expires_at": 4102444800, "refresh_token": "rt-stored",
            "organization_uuid": "org1", "organization_name": "Acme",
            "workspace_id": "ws1", "workspace_name": "Main"})
        os.chmod(os.path.join(self.tmp, "config/credentials/work.json"), 0o600)
        self.mock.reply("POST", "/v1/environments", body={"id": "env/01", "updated_at": "t1"})
        env = {"QUORVELID_API_KEY": None, "QUORVELID_BASE_URL": None, "FORCE_COLOR": "1"}
        r = self.kiv("--profile", "work", "apply", "--yes", "environments/dev.yaml", env=env)
        self.assertEqual(r.status, 0, r.stderr)
        plain = re.sub(r"\x1b\[[0-9;]*m", "", r.stdout)
        host = self.mock.url.split("://")[1].rstrip("/")
        self.assertIn("Resources will be created with\n"
                      "  credentials   profile work\n"
                      "  host          %s\n"
                      "  organization  Acme (org1)\n"
                      "  workspace     Main (ws1)\n" % host, plain)
        self.assertIn("\x1b]8;;https://console.example/workspaces/ws1/environments/env%2F01"
                      "\x1b\\", r.stdout)
        self.assertEqual(json.loads(self.lockfile())["origin"],
                         {"base_url": self.mock.url, "organization_id": "org1",
                          "workspace_id": "ws1"})

    def test_an_origin_without_organization_is_filled_by_a_later_check(self):
        self.write("environments/a.yaml", "name: a\n")
        self.write("environments/b.yaml", "name: b\n")
        doc = {"version": 1, "origin": {"base_url": self.mock.url},
               "resources": {"./environments/a.yaml": {"kind": "environment", "id": "env_a",
                                                        "hash": digest(canonical({"name": "a"}))}}}
        self.write_json("vorune-lock.json", doc)
        self.mock.reply("GET", "/v1/environments/env_a", body={"id": "env_a", "name": "a"})
        self.mock.reply("POST", "/v1/environments", body={"id": "env_b", "name": "b"})
        r = self.kiv("apply", "--yes", "environments/b.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(self.lockfile())["origin"],
                         {"base_url": self.mock.url, "organization_id": "org1",
                          "workspace_id": "ws1"})

    def test_a_failed_identity_check_stops_only_a_lockfile_that_tracks_a_target(self):
        self.write("environments/dev.yaml", "name: dev\n")
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", status=403,
                        body={"type": "error", "error": {"type": "permission_error",
                                                         "message": "denied"}})
        warning = ("warning: could not determine the organization and workspace for these "
                   "credentials: ")
        # Only a base URL: the run warns and plans. A workspace it cannot confirm: the run
        # stops before planning, the service's refusal printed in its own form.
        cases = [({"base_url": self.mock.url}, 0, True),
                 ({"base_url": self.mock.url, "workspace_id": "ws1"}, 1, False)]
        for origin, status, planned in cases:
            with self.subTest(origin=origin):
                self.write_json("vorune-lock.json",
                                {"version": 1, "origin": origin, "resources": {}})
                r = self.kiv("apply", "--dry-run", "environments/dev.yaml")
                self.assertEqual(r.status, status, r.stderr)
                self.assertEqual(r.stderr.startswith(warning), planned, r.stderr)
                self.assertIn("403", r.stderr)
                self.assertEqual("Resources  + 1 to create\n" in r.stdout, planned, r.stdout)
                self.assertEqual(self.writes(r), [])

    def test_a_blank_lock_file_is_refused_before_any_lockfile_is_looked_for(self):
        self.write("environments/dev.yaml", "name: dev\n")
        cache = os.path.join(self.tmp, "cache")
        r = self.kiv("apply", "--yes", "--lock-file", " \t", "environments/dev.yaml",
                     env={"XDG_CACHE_HOME": cache})
        self.assertEqual((r.status, r.stderr), (1, "--lock-file was given an empty value\n"))
        self.assertEqual(r.requests, [])
        self.assertFalse(os.path.exists(cache))


if __name__ == "__main__":
    unittest.main()
