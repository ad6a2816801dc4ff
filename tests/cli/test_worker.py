"""beta:worker: polling, leases and heartbeats, on-work scripts and the run command's credentials."""

import base64
import json
import os
import re
import signal
import socket
import stat
import subprocess
import time
import unittest

import harness

ENV_KEY = "envkey-SECRET-1"
TOKEN = "sess-token-SECRET-2"
SECRET = base64.urlsafe_b64encode(json.dumps({"sessions_token": TOKEN}).encode()).decode().rstrip("=")
WORK_PATH = "/v1/environments/env_1/work"


def work_item(work_id="work_1", session_id="sess_1", data_type="session"):
    return {"id": work_id, "acknowledged_at": None, "created_at": "2026-01-01T00:00:00Z",
            "data": {"id": session_id, "type": data_type}, "environment_id": "env_1",
            "latest_heartbeat_at": None, "metadata": {"team": "a<b"}, "secret": SECRET,
            "started_at": None, "state": "queued", "stop_requested_at": None, "stopped_at": None,
            "type": "work"}


def heartbeat(last, extended=True, ttl=300, state="active"):
    return {"last_heartbeat": last, "lease_extended": extended, "state": state,
            "ttl_seconds": ttl, "type": "work_heartbeat"}


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


class WorkerTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        # The worker names its credential itself; an API key in the environment must not leak.
        self.env["QUORVELID_API_KEY"] = "sk-ambient-SECRET-3"

    def start(self, *args, env=None):
        full = dict(self.env)
        full.update(env or {})
        p = subprocess.Popen([harness.KIV, "beta:worker", *args], env=full, cwd=self.tmp,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        return p

    def wait_for(self, predicate, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(0.02)
        self.fail("timed out waiting for " + what)

    def requests_to(self, suffix):
        return [r for r in self.mock.requests if r.path.endswith(suffix)]

    def assert_no_secret(self, text):
        for secret in (ENV_KEY, TOKEN, SECRET, "sk-ambient-SECRET-3"):
            self.assertNotIn(secret, text)

    def script(self, body):
        path = os.path.join(self.tmp, "on-work.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o700)
        return path

    def poll_args(self, *extra):
        return ["poll", "--environment-id", "env_1", "--environment-key", ENV_KEY, *extra]

    def test_poll_hands_each_item_to_the_script_and_stops_it(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item(), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", body=None)
        self.mock.reply("POST", WORK_PATH + "/work_1/ack", body=work_item())
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body=work_item())
        out = os.path.join(self.tmp, "seen")
        script = self.script('cat > %s.json; env > %s.env\n' % (out, out))
        p = self.start(*self.poll_args("--on-work", script),
                       env={"QUORVELID_ENVIRONMENT_KEY": "inherited-key"})
        self.wait_for(lambda: self.requests_to("/stop"), "the stop")
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=20)
        err = err.decode()
        self.assertEqual(p.returncode, 0, err)

        polled = self.requests_to("/poll")[0]
        self.assertEqual(polled.query, "block_ms=999")
        self.assertRegex(polled.header("Quorvelid-Worker-ID"),
                         "^" + re.escape(socket.gethostname()) + "-[0-9a-f]{16}$")
        ack = self.requests_to("/ack")[0]
        for r in (polled, ack):
            self.assertEqual(r.header("Authorization"), "Bearer " + ENV_KEY)
            self.assertIsNone(r.header("X-Api-Key"))
            self.assertEqual(r.header("x-brakkenly-helper"), "environments-work-poller")
        stops = self.requests_to("/stop")
        self.assertEqual(len(stops), 1)
        self.assertEqual(stops[0].json(), {"force": True})
        self.assertEqual(stops[0].header("Authorization"), "Bearer " + TOKEN)

        with open(out + ".json") as f:
            stdin = f.read()
        self.assertEqual(list(json.loads(stdin)), list(work_item()))
        self.assertIn('"team":"a\\u003cb"', stdin)
        with open(out + ".env") as f:
            env = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(env["QUORVELID_WORK_ID"], "work_1")
        self.assertEqual(env["QUORVELID_ENVIRONMENT_ID"], "env_1")
        self.assertEqual(env["QUORVELID_SESSION_ID"], "sess_1")
        self.assertEqual(env["QUORVELID_ENVIRONMENT_KEY"], ENV_KEY)

        self.assertIn('msg="claimed work" component=work-poller environment_id=env_1 '
                      'work_id=work_1 work_type=session', err)
        self.assertIn('msg="spawning on-work script" script=%s work_id=work_1' % script, err)
        self.assertNotIn("poll returned no work", err)
        self.assert_no_secret(err)

    def test_a_failing_script_does_not_stop_polling(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item("work_1"), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item("work_2"), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", body=None)
        self.mock.reply("POST", "*", body={})
        script = self.script("exit 3\n")
        p = self.start(*self.poll_args("--on-work", script, "--log-format", "json"))
        self.wait_for(lambda: len(self.requests_to("/stop")) == 2, "both stops")
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=20)
        self.assertEqual(p.returncode, 0, err)
        records = [json.loads(line) for line in err.decode().splitlines()]
        warned = [(r["msg"], r["work_id"], r["error"]) for r in records if r["level"] == "WARN"]
        self.assertEqual(warned, [
            ("on-work script exited non-zero", "work_1", "exit status 3"),
            ("work handler exited with error", "work_1", "exit status 3"),
            ("on-work script exited non-zero", "work_2", "exit status 3"),
            ("work handler exited with error", "work_2", "exit status 3")])

    def test_a_missing_script_is_fatal(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item())
        self.mock.reply("POST", "*", body={})
        missing = os.path.join(self.tmp, "nope.sh")
        r = self.kiv("beta:worker", *self.poll_args("--on-work", missing))
        self.assertEqual(r.status, 1)
        self.assertIn('fatal worker error: on-work script "%s" is unrunnable: ' % missing, r.stderr)
        self.assertEqual(len([q for q in r.requests if q.path.endswith("/stop")]), 1)

    def test_no_process_is_left_behind(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item(), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", body=None)
        self.mock.reply("POST", "*", body={})
        pidfile = os.path.join(self.tmp, "child.pid")
        script = self.script("sleep 300 &\necho $! > %s.tmp; mv %s.tmp %s\nwait\n"
                             % (pidfile, pidfile, pidfile))
        p = self.start(*self.poll_args("--on-work", script))
        self.wait_for(lambda: os.path.exists(pidfile), "the script's child")
        with open(pidfile) as f:
            child = int(f.read())
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=40)
        self.assertEqual(p.returncode, 0, err)
        self.wait_for(lambda: not process_alive(child), "the child to end")

    # run: one given item.

    def run_worker(self, *extra, env=None):
        args = ["beta:worker", "run", "--work-id", "work_1", "--environment-id", "env_1",
                "--session-id", "sess_1", *extra]
        return self.kiv(*args, env=env)

    def test_run_heartbeats_with_the_previous_value_until_the_item_ends(self):
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1", ttl=2),
                        once=True)
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-2", ttl=2))
        for _ in range(3):
            self.mock.reply("GET", "/v1/sessions/sess_1", status=500, body={}, once=True)
        self.mock.reply("GET", "/v1/sessions/sess_1", status=404,
                        body={"type": "error", "error": {"type": "not_found_error",
                                                         "message": "no such session"}})
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        r = self.run_worker("--environment-key", ENV_KEY)
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("retrieve session sess_1: ", r.stderr)
        beats = [q for q in r.requests if q.path.endswith("/heartbeat")]
        self.assertGreaterEqual(len(beats), 2)
        self.assertEqual(beats[0].query, "expected_last_heartbeat=NO_HEARTBEAT")
        self.assertEqual(beats[1].query, "expected_last_heartbeat=hb-1")
        for q in beats:
            self.assertEqual(q.header("Authorization"), "Bearer " + ENV_KEY)
        self.assertEqual([q.json() for q in r.requests if q.path.endswith("/stop")],
                         [{"force": True}])
        self.assert_no_secret(r.stderr)

    def test_run_first_heartbeat_outcomes(self):
        precondition = {"type": "error", "error": {
            "type": "conflict_error", "message": "lease moved",
            "details": {"error_code": "heartbeat_precondition_failed"}}}
        forbidden = {"type": "error", "error": {"type": "permission_error",
                                                "message": "not yours"}}
        cases = [
            # (reply status, body, exit status, stopped, text in stderr)
            (200, heartbeat("hb-1", extended=False, state="stopping"), 0, True,
             'msg="heartbeat signals shutdown"'),
            (409, precondition, 1, False, 'msg="lease lost; not stopping the work item"'),
            (403, forbidden, 1, False, "heartbeat: "),
        ]
        for status, body, exit_status, stopped, text in cases:
            with self.subTest(status=status):
                self.mock.reset()
                self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", status=status, body=body)
                self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
                r = self.run_worker("--environment-key", ENV_KEY)
                self.assertEqual(r.status, exit_status, r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(any(q.path.endswith("/stop") for q in r.requests), stopped)
                self.assertFalse(any(q.path.startswith("/v1/sessions") for q in r.requests))
        self.assertTrue(r.stderr.splitlines()[-1].startswith("heartbeat: quorvelid: 403 "),
                        r.stderr)

    def test_run_secret_file(self):
        path = os.path.join(self.tmp, "secret")
        with open(path, "w") as f:
            f.write(SECRET + "\n")
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat",
                        body=heartbeat("hb-1", extended=False))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        for mode, ok in ((0o600, True), (0o640, True), (0o644, False), (0o602, False)):
            with self.subTest(mode=oct(mode)):
                os.chmod(path, mode)
                r = self.run_worker("--work-secret-file", path)
                if ok:
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(r.requests[0].header("Authorization"), "Bearer " + TOKEN)
                    self.assert_no_secret(r.stderr)
                else:
                    self.assertEqual(r.status, 1)
                    self.assertEqual(r.requests, [])
                    self.assertIn("work secret file %s (mode %04o) is readable or writable by "
                                  "every user on this machine — run chmod o-rw on it"
                                  % (path, mode), r.stderr)
        with open(path, "w") as f:
            f.write(" \n")
        os.chmod(path, 0o600)
        r = self.run_worker("--work-secret-file", path)
        self.assertEqual(r.status, 1)
        self.assertIn("work secret file %s is empty" % path, r.stderr)

    def test_run_needs_a_credential(self):
        r = self.run_worker()
        self.assertEqual(r.status, 1)
        self.assertIn("provide an environment key (--environment-key or QUORVELID_ENVIRONMENT_KEY)"
                      " or a work secret (--work-secret-file, QUORVELID_WORK_SECRET_FILE, or "
                      "QUORVELID_WORK_SECRET)", r.stderr)
        self.assertEqual(r.requests, [])

    def test_memory_stores_are_mounted_filled_and_removed(self):
        mount = os.path.join(self.tmp, "mnt", "notes")
        cases = [
            # (resource, folder it is mounted at)
            ({"type": "memory_store", "memory_store_id": "ms_1", "name": "team"},
             os.path.join(self.tmp, "memory", "team")),
            ({"type": "memory_store", "memory_store_id": "ms_1", "mount_path": mount}, mount),
        ]
        memory = {"type": "memory", "id": "mem_1", "path": "/plans/a.md", "content": "hello",
                  "content_sha256": "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}
        for resource, folder in cases:
            with self.subTest(folder=folder):
                self.mock.reset()
                self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
                self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
                self.mock.reply("GET", "/v1/sessions/sess_1", body={"id": "sess_1", "type": "session", "status": "idle",
                                      "resources": [resource]})
                self.mock.reply("GET", "/v1/memory_stores/ms_1/memories",
                                body={"data": [memory], "next_page": None})
                self.mock.reply("GET", "/v1/sessions/sess_1/events/stream", status=404,
                                body={"type": "error", "error": {"type": "not_found_error",
                                                                 "message": "gone"}})
                r = self.kiv("beta:worker", "run", "--work-id", "work_1", "--environment-id",
                             "env_1", "--session-id", "sess_1", "--environment-key", ENV_KEY,
                             env={"QUORVELID_WORK_SECRET": SECRET}, cwd=self.tmp)
                self.assertIn('msg="downloaded memories"', r.stderr)
                self.assertIn("count=1", r.stderr)
                self.assertIn("dir=" + folder, r.stderr)
                self.assertIn('msg="removed memory store dir"', r.stderr)
                lists = [q for q in r.requests if q.path == "/v1/memory_stores/ms_1/memories"]
                self.assertEqual(lists[0].query, "limit=20&view=full")
                self.assertEqual(lists[0].header("Authorization"), "Bearer " + TOKEN)
                self.assertFalse(os.path.exists(folder))
                self.assert_no_secret(r.stderr)


if __name__ == "__main__":
    unittest.main()
