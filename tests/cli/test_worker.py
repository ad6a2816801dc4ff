"""beta:worker: polling, leases and heartbeats, on-work scripts and the run command's credentials."""

import base64
import hashlib
import json
import os
import re
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import harness

ENV_KEY = "envkey-SECRET-1"
TOKEN = "sess-token-SECRET-2"
SECRET = base64.urlsafe_b64encode(json.dumps({"sessions_token": TOKEN}).encode()).decode().rstrip("=")
WORK_PATH = "/v1/environments/env_1/work"
# How the queue says that no work is there: a JSON null.
NO_WORK = {"body": "null", "headers": [["Content-Type", "application/json"]]}


def work_item(work_id="work_1", session_id="sess_1", data_type="session"):
    return {"id": work_id, "acknowledged_at": None, "created_at": "2026-01-01T00:00:00Z",
            "data": {"id": session_id, "type": data_type}, "environment_id": "env_1",
            "latest_heartbeat_at": None, "metadata": {"team": "a<b"}, "secret": SECRET,
            "started_at": None, "state": "queued", "stop_requested_at": None, "stopped_at": None,
            "type": "work"}


def heartbeat(last, extended=True, ttl=300, state="active"):
    return {"last_heartbeat": last, "lease_extended": extended, "state": state,
            "ttl_seconds": ttl, "type": "work_heartbeat"}


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def tool_use(event_id, name, **tool_input):
    return harness.session_event({"type": "agent.tool_use", "id": event_id, "name": name,
                                  "input": tool_input, "evaluated_permission": "allow"})


def script_session(mock, events, posts, resources=(), status="running", hold_timeout=20):
    """The session's stream sends `events`, holds until `posts` results were posted, then ends."""
    events_path = "/v1/sessions/sess_1/events"
    mock.reply("GET", "/v1/sessions/sess_1", body={"id": "sess_1", "type": "session",
                                                   "status": status, "resources": list(resources)})
    mock.reply("GET", events_path + "/stream", events=events,
               hold={"method": "POST", "path": events_path, "count": posts,
                     "timeout": hold_timeout},
               then_events=[harness.session_event({"type": "session.status_terminated",
                                                   "id": "end"})])
    mock.reply("GET", events_path, body={"data": [], "next_page": None})
    mock.reply("POST", events_path, body={})


def posted_results(requests):
    out = []
    for q in requests:
        if q.method == "POST" and q.path == "/v1/sessions/sess_1/events":
            out.extend(q.json()["events"])
    return out


def result_text(result):
    return "".join(block.get("text", "") for block in result.get("content", []))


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
        polled = work_item()
        del polled["type"]  # a constant: the script sees it all the same
        self.mock.reply("GET", WORK_PATH + "/poll", body=polled, once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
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
        self.assertEqual(json.loads(stdin)["type"], "work")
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
        self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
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

    def test_the_script_gets_none_of_kivs_connections(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item(), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
        self.mock.reply("POST", "*", body={})
        out = os.path.join(self.tmp, "fds")
        script = self.script("ls -l /proc/$$/fd > %s.tmp; mv %s.tmp %s\n" % (out, out, out))
        p = self.start(*self.poll_args("--on-work", script))
        self.wait_for(lambda: os.path.exists(out), "the script's listing")
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=20)
        with open(out) as f:
            listing = f.read()
        self.assertIn(" 0 -> pipe:", listing)
        self.assertNotIn("socket:", listing)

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
        self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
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
        self.wait_for(lambda: not harness.process_alive(child), "the child to end")

    def test_a_permanent_poll_failure_ends_polling(self):
        refused = {"type": "error", "error": {"type": "authentication_error",
                                              "message": "bad key"}}
        cases = [
            # (extra flags, start of the error line)
            ((), "environments: poll failed: quorvelid: 401 "),
            (("--on-work", "/bin/true"), "poller: environments: poll failed: quorvelid: 401 "),
        ]
        for extra, text in cases:
            with self.subTest(extra=extra):
                self.mock.reset()
                # A busy service is waited out; a refusal is final.
                self.mock.reply("GET", WORK_PATH + "/poll", status=503, body={}, once=True,
                                headers={"x-should-retry": "false"})
                self.mock.reply("GET", WORK_PATH + "/poll", status=401, body=refused)
                r = self.kiv("beta:worker", *self.poll_args(*extra))
                self.assertEqual(r.status, 1, r.stderr)
                self.assertEqual(len(r.requests), 2)
                self.assertIn('msg="poll failed, backing off"', r.stderr)
                self.assertIn('msg="poll failed permanently"', r.stderr)
                self.assertTrue(r.stderr.splitlines()[-1].startswith(text), r.stderr)
                self.assert_no_secret(r.stderr)

    def test_items_that_need_no_session_run_are_stopped(self):
        cases = [
            # (data type, session status, what is logged)
            ("other", "running", 'msg="skipping a work item that is not for a session" '),
            ("session", "terminated", 'msg="skipping the work item of a terminated session" '),
        ]
        for data_type, status, text in cases:
            with self.subTest(data_type=data_type, status=status):
                self.mock.reset()
                item = work_item(data_type=data_type)
                self.mock.reply("GET", WORK_PATH + "/poll", body=item, once=True)
                self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
                self.mock.reply("POST", WORK_PATH + "/work_1/ack", body=item)
                self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
                self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
                self.mock.reply("GET", "/v1/sessions/sess_1", body={
                    "id": "sess_1", "type": "session", "status": status, "resources": []})
                p = self.start(*self.poll_args())
                self.wait_for(lambda: self.requests_to("/stop"), "the stop")
                p.send_signal(signal.SIGTERM)
                _, err = p.communicate(timeout=20)
                err = err.decode()
                self.assertEqual(p.returncode, 0, err)
                self.assertIn(text, err)
                self.assertNotIn("work item failed", err)
                self.assertEqual(len(self.requests_to("/heartbeat")), 1)
                self.assertEqual([q.json() for q in self.requests_to("/stop")], [{"force": True}])
                sessions = [q.path for q in self.mock.requests if q.path.startswith("/v1/sessions")]
                self.assertEqual(sessions, [] if data_type == "other" else ["/v1/sessions/sess_1"])

    def script_poll_once(self):
        self.mock.reply("GET", WORK_PATH + "/poll", body=work_item(), once=True)
        self.mock.reply("GET", WORK_PATH + "/poll", **NO_WORK)
        self.mock.reply("POST", WORK_PATH + "/work_1/ack", body=work_item())
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})

    def test_poll_serves_a_session_end_to_end(self):
        self.script_poll_once()
        pid = os.path.join(self.tmp, "shell.pid")
        script_session(self.mock, [tool_use("tu_1", "bash",
                                            command="echo hi-from-bash; echo $$ > %s; env" % pid)], 1)
        p = self.start(*self.poll_args())
        self.wait_for(lambda: self.requests_to("/stop"), "the stop")
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=20)
        err = err.decode()
        self.assertEqual(p.returncode, 0, err)

        requests = list(self.mock.requests)
        first = {}
        for i, q in enumerate(requests):
            first.setdefault((q.method, q.path), i)
        steps = [("GET", WORK_PATH + "/poll"), ("POST", WORK_PATH + "/work_1/ack"),
                 ("POST", WORK_PATH + "/work_1/heartbeat"), ("GET", "/v1/sessions/sess_1"),
                 ("GET", "/v1/sessions/sess_1/events/stream")]
        self.assertEqual([first[s] for s in steps], sorted(first[s] for s in steps), steps)
        self.assertIn(("GET", "/v1/sessions/sess_1/events"), first)
        self.assertEqual(requests[first[steps[2]]].query, "expected_last_heartbeat=NO_HEARTBEAT")
        for q in requests:
            self.assertIsNone(q.header("X-Api-Key"), q.path)
            if q.path.startswith("/v1/sessions/"):
                self.assertEqual(q.header("Authorization"), "Bearer " + TOKEN, q.path)
        results = posted_results(requests)
        self.assertEqual(len(results), 1)
        self.assertEqual(results[0]["tool_use_id"], "tu_1")
        self.assertFalse(results[0]["is_error"])
        output = result_text(results[0])
        self.assertIn("hi-from-bash", output)
        # The shell gets none of kiv's credentials.
        self.assert_no_secret(output)
        stops = self.requests_to("/stop")
        self.assertEqual([q.json() for q in stops], [{"force": True}])
        self.assert_no_secret(err)
        # The item's shell ended with it.
        with open(pid) as f:
            shell = int(f.read())
        self.wait_for(lambda: not harness.process_alive(shell), "the shell to end")

    def test_no_shell_is_left_behind_after_kill_9(self):
        self.script_poll_once()
        pids = os.path.join(self.tmp, "pids")
        command = ("sleep 300 >/dev/null 2>&1 & echo $$ $! > %s.tmp; mv %s.tmp %s"
                   % (pids, pids, pids))
        # The stream stays open: the shell is still in use when kiv is killed.
        script_session(self.mock, [tool_use("tu_1", "bash", command=command)], 2,
                       hold_timeout=60)
        p = self.start(*self.poll_args())
        self.wait_for(lambda: os.path.exists(pids), "the shell's pids")
        with open(pids) as f:
            shell, job = (int(x) for x in f.read().split())
        p.kill()
        p.communicate(timeout=20)
        self.wait_for(lambda: not harness.process_alive(shell), "the shell to end")
        self.wait_for(lambda: not harness.process_alive(job), "its job to end")

    def test_memory_writes_go_to_the_server_first_and_links_are_refused(self):
        folder = os.path.join(self.tmp, "memory", "team")
        # Outside the work folder, which the tools may reach.
        outside_dir = tempfile.TemporaryDirectory()
        self.addCleanup(outside_dir.cleanup)
        outside = outside_dir.name
        memories = [("mem_1", "/plans/a.md", "hello world"), ("mem_2", "/notes.md", "new"),
                    ("mem_3", "/b.md", "from-bash"), ("mem_4", "/linked/y.md", "y")]

        def listed(mid, path, content, full=False):
            m = {"type": "memory", "id": mid, "path": path, "content_sha256": sha(content)}
            if full:
                m["content"] = content
            return m

        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        memories_path = "/v1/memory_stores/ms_1/memories"
        self.mock.reply("GET", memories_path, once=True, body={
            "data": [listed("mem_1", "/plans/a.md", "hello", full=True)], "next_page": None})
        # What the server holds once the tools wrote, seen by the last sync.
        self.mock.reply("GET", memories_path, body={
            "data": [listed(*m) for m in memories], "next_page": None})
        self.mock.reply("POST", memories_path, once=True, body=listed("mem_3", "/b.md", "from-bash"))
        self.mock.reply("POST", memories_path, body=listed("mem_2", "/notes.md", "new"))
        self.mock.reply("POST", memories_path + "/mem_1",
                        body=listed("mem_1", "/plans/a.md", "hello world"))
        self.mock.reply("GET", memories_path + "/mem_4",
                        body=listed("mem_4", "/linked/y.md", "y", full=True))
        script_session(self.mock, [
            tool_use("tu_1", "bash", command="printf from-bash > memory/team/b.md && "
                     "ln -s %s memory/team/linked" % outside),
            tool_use("tu_2", "write", file_path=folder + "/notes.md", content="new"),
            tool_use("tu_3", "edit", file_path=folder + "/plans/a.md", old_string="hello",
                     new_string="hello world"),
            tool_use("tu_4", "write", file_path=folder + "/linked/x.md", content="x"),
        ], 4, resources=[{"type": "memory_store", "memory_store_id": "ms_1", "name": "team"}])
        r = self.kiv("beta:worker", "run", "--work-id", "work_1", "--environment-id", "env_1",
                     "--session-id", "sess_1", "--environment-key", ENV_KEY,
                     env={"QUORVELID_WORK_SECRET": SECRET}, cwd=self.tmp)
        self.assertEqual(r.status, 0, r.stderr)

        results = {e["tool_use_id"]: e for e in posted_results(r.requests)}
        self.assertEqual(sorted(results), ["tu_1", "tu_2", "tu_3", "tu_4"])
        for tu in ("tu_1", "tu_2", "tu_3"):
            self.assertFalse(results[tu]["is_error"], results[tu])
        self.assertTrue(results["tu_4"]["is_error"], results["tu_4"])
        # The shell's new file was pushed after its command, so no unsaved-files note.
        self.assertNotIn("not saved", result_text(results["tu_1"]))

        creates = [q.json() for q in r.requests if q.method == "POST" and q.path == memories_path]
        self.assertEqual(creates, [{"content": "from-bash", "path": "/b.md"},
                                   {"content": "new", "path": "/notes.md"}])
        updates = [q for q in r.requests if q.path == memories_path + "/mem_1"]
        self.assertEqual(len(updates), 1)
        self.assertEqual(updates[0].json(), {
            "content": "hello world",
            "precondition": {"type": "content_sha256", "content_sha256": sha("hello")}})
        for q in r.requests:
            if q.path.startswith("/v1/memory_stores"):
                self.assertEqual(q.header("Authorization"), "Bearer " + TOKEN)
        # Neither the tool nor the last sync's pull of /linked/y.md wrote through the link.
        self.assertEqual(os.listdir(outside), [])
        self.assertRegex(r.stderr, r'msg="failed to write memory" .*path=linked/y.md .*'
                                   r'error="path \\"linked/y.md\\" passes through a symlink"')
        self.assertFalse(os.path.exists(folder))
        self.assert_no_secret(r.stderr)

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

    def test_run_lease_lost_during_the_work(self):
        precondition = {"type": "error", "error": {
            "type": "conflict_error", "message": "lease moved",
            "details": {"error_code": "heartbeat_precondition_failed"}}}
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1", ttl=2),
                        once=True)
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", status=409, body=precondition)
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        # The session waits for a result that never comes: only the lease ends the work.
        script_session(self.mock, [], 1)
        r = self.run_worker("--environment-key", ENV_KEY)
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn('msg="lease lost: heartbeat precondition failed"', r.stderr)
        self.assertIn('msg="lease lost; not stopping the work item"', r.stderr)
        self.assertIn("work item work_1: the lease was lost and its work was cancelled",
                      r.stderr.splitlines()[-1])
        self.assertEqual(len([q for q in r.requests if q.path.endswith("/heartbeat")]), 2)
        self.assertFalse(any(q.path.endswith("/stop") for q in r.requests))

    def test_run_final_stop_refused_after_the_work_ended(self):
        refused = {"type": "error", "error": {"type": "authentication_error",
                                              "message": "lease released elsewhere"}}
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", status=401, body=refused)
        script_session(self.mock, [], 0)
        r = self.run_worker("--environment-key", ENV_KEY)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertRegex(r.stderr, r'level=WARN msg="the service refused to release the lease; '
                                   r'the work item had ended" .*401')
        self.assertNotIn("the lease was lost", r.stderr)
        self.assertEqual(len([q for q in r.requests if q.path.endswith("/stop")]), 1)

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

    def test_run_hands_its_programs_none_of_its_descriptors(self):
        # Each line of the listing: "<pid> <descriptor> <target>", for the shell and for its
        # watchdog (found by its command line, which names the shell's process group).
        # Each listing goes straight to a file: a pipe of the shell's own would show in it.
        listing = ('for p in $$ $(grep -lz -- "[k]ill -KILL -- -$$\\$" /proc/[0-9]*/cmdline '
                   '2>/dev/null | cut -d/ -f3); do ls -l /proc/$p/fd > fds.$p; done; '
                   'for f in fds.*; do awk -v p=${f#fds.} \'/->/ {print p, $(NF-2), $NF}\' $f; '
                   'done')
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        script_session(self.mock, [tool_use("tu_1", "bash", command=listing)], 1)
        r = self.run_worker("--environment-key", ENV_KEY)
        self.assertEqual(r.status, 0, r.stderr)
        by_process = {}
        for line in result_text(posted_results(r.requests)[0]).strip().splitlines():
            pid, fd, target = line.split(" ")
            by_process.setdefault(pid, {})[int(fd)] = target
        self.assertEqual(len(by_process), 2, by_process)
        shell, watchdog = sorted(by_process.values(), key=lambda fds: 30 not in fds)
        # The shell holds /dev/null and its three pipes alone (the command's streams, its own
        # input, and the copies it saves of them); the watchdog its input, /dev/null and the
        # shell's two read ends.
        for fds in (shell, watchdog):
            self.assertEqual({t for t in fds.values() if not t.startswith("pipe:")},
                             {"/dev/null"}, fds)
        self.assertEqual(len({t for t in shell.values() if t.startswith("pipe:")}), 3, shell)
        self.assertEqual(set(watchdog), {0, 1, 2, 3, 4}, watchdog)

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

    def test_run_ends_in_order_on_each_stop_signal(self):
        # The session waits for a tool result that never comes: only the signal ends the work.
        # However it is asked to stop, a SIGPIPE as well, the worker stops the item and removes
        # the memory store's folder, so that the next run can mount it again.
        folder = os.path.join(self.tmp, "memory", "team")
        memory = {"type": "memory", "id": "mem_1", "path": "/plans/a.md", "content": "hello",
                  "content_sha256": sha("hello")}
        moments = [
            ("mounted", lambda: os.path.exists(os.path.join(folder, "plans", "a.md"))),
            ("streaming", lambda: self.requests_to("/events/stream")),
        ]
        for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            for moment, reached in moments:
                with self.subTest(signal=signo, moment=moment):
                    self.mock.reset()
                    self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=heartbeat("hb-1"))
                    self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
                    self.mock.reply("GET", "/v1/memory_stores/ms_1/memories",
                                    body={"data": [memory], "next_page": None})
                    script_session(self.mock, [], 1, resources=[
                        {"type": "memory_store", "memory_store_id": "ms_1", "name": "team"}])
                    p = self.start("run", "--work-id", "work_1", "--environment-id", "env_1",
                                   "--session-id", "sess_1", "--environment-key", ENV_KEY,
                                   env={"QUORVELID_WORK_SECRET": SECRET})
                    self.wait_for(lambda: reached() or p.poll() is not None, moment)
                    if p.poll() is not None:
                        self.fail("the worker ended early: " + p.stderr.read().decode())
                    p.send_signal(signo)
                    _, err = p.communicate(timeout=30)
                    self.assertEqual(p.returncode, 0, err)
                    self.assertFalse(os.path.exists(folder), err)
                    self.assertEqual(os.listdir(os.path.join(self.tmp, "memory")), [])
                    self.assertEqual(len(self.requests_to("/work_1/stop")), 1, err)


if __name__ == "__main__":
    unittest.main()
