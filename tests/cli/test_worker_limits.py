"""beta:worker run under address-space caps: a run that exits 0 answered every tool call, any
other run ends in a refusal that names what ran out, and either way the memory store's folder is
put away and none of the run's processes (the bash shells and their watchdogs) is left, so the
next run works."""

import ctypes
import os
import signal
import subprocess
import time
import unittest

import harness
import test_bounds
import test_worker
from test_bounds import MIB
from test_worker import ENV_KEY, SECRET, WORK_PATH

PR_SET_CHILD_SUBREAPER = 36

# Address-space caps (MiB) at which a tool call's own thread cannot start at first, with trace
# export off and on (which takes more): at the lower ones it never starts, at the higher ones it
# starts when tried again.
CALLS_CANNOT_START = ((76, False), (80, False), (84, False), (88, False),
                      (92, True), (96, True), (100, True))

# How a run that cannot go on ends: its last line says what ran out.
REFUSALS = ("out of memory", "could not start a thread", "failed to map segment from shared object")


def setUpModule():
    # Whatever the run starts is handed to this process when kiv ends, so a process of the run
    # that is left behind is found among its children.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def live_children():
    """The processes this one is the parent of that still run; ended ones are reaped."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            break
        if pid == 0:
            break
    out = []
    for pid in harness.children_of(os.getpid()):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                out.append((pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:  # ended since
            continue
    return out


class WorkerLimitsTest(harness.KivTest):
    FOLDER = ("memory", "team")
    CALLS = {
        # A job left in the background, and a memory file written by the shell.
        "tu_1": "sleep 120 >/dev/null 2>&1 & echo one",
        "tu_2": "printf two > memory/team/b.md && cat memory/team/b.md",
    }

    def script(self, waits_idle=True):
        """The session asks for the calls and waits for their results: idle, or, when not
        `waits_idle`, still running, until it is terminated 6 s later if they do not come."""
        self.mock.reset()
        memories = "/v1/memory_stores/ms_1/memories"
        listed = {"type": "memory", "id": "mem_1", "path": "/a.md", "content": "hello",
                  "content_sha256": test_worker.sha("hello")}
        self.mock.reply("POST", WORK_PATH + "/work_1/heartbeat", body=test_worker.heartbeat("hb-1"))
        self.mock.reply("POST", WORK_PATH + "/work_1/stop", body={})
        self.mock.reply("GET", memories, body={"data": [listed], "next_page": None})
        self.mock.reply("POST", memories, body={"type": "memory", "id": "mem_2", "path": "/b.md",
                                                "content_sha256": test_worker.sha("two")})
        events = [test_worker.tool_use(i, "bash", command=c) for i, c in self.CALLS.items()]
        # The session then waits for the results: no further event comes until they are posted.
        if waits_idle:
            events.append(harness.session_event({"type": "session.status_idle", "id": "idle_1",
                                                 "stop_reason": {"type": "requires_action",
                                                                 "event_ids": list(self.CALLS)}}))
        test_worker.script_session(self.mock, events, len(self.CALLS), resources=[
            {"type": "memory_store", "memory_store_id": "ms_1", "name": "team"}],
            hold_timeout=20 if waits_idle else 6)

    def run_worker(self, cap, waits_idle=True, export=False):
        self.script(waits_idle)
        env = dict(self.env, QUORVELID_WORK_SECRET=SECRET)
        if export:
            # A closed port: the spans' export fails and is said to, and the run goes on.
            env["OTEL_EXPORTER_OTLP_ENDPOINT"] = "http://127.0.0.1:9"
        p = subprocess.Popen(
            [harness.KIV, "beta:worker", "run", "--work-id", "work_1", "--environment-id",
             "env_1", "--session-id", "sess_1", "--environment-key", ENV_KEY],
            env=env, cwd=self.tmp,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=test_bounds.limits(**({"as": cap} if cap else {})))
        try:
            _, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate(timeout=60)
            self.fail("the run did not end within 60 s: " + err.decode(errors="replace")[-3000:])
        return p.returncode, err.decode(errors="replace")

    def assert_nothing_left(self, err):
        self.assertFalse(os.path.exists(os.path.join(self.tmp, *self.FOLDER)), err[-3000:])
        deadline = time.monotonic() + 5
        while live_children() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(live_children(), [], err[-3000:])

    def assert_every_call_answered_or_refused(self, cap, waits_idle=True, export=False):
        status, err = self.run_worker(cap * MIB if cap else None, waits_idle, export)
        # The export's own warnings may come after the refusal.
        lines = [line for line in err.splitlines()
                 if line.strip() and not line.startswith("warning: exporting OpenTelemetry")]
        last = lines[-1] if lines else ""
        self.assertNotIn("terminate called", err)
        if status == 0:
            answered = {e["tool_use_id"] for e in test_worker.posted_results(self.mock.requests)}
            self.assertEqual(answered, set(self.CALLS), err[-3000:])
        else:
            self.assertEqual(status, 1, err[-3000:])
            self.assertTrue(last.endswith(REFUSALS), err[-3000:])
        self.assert_nothing_left(err)

        # The next run, uncapped, mounts the store again and answers every call.
        status, err = self.run_worker(None)
        self.assertEqual(status, 0, err[-3000:])
        results = test_worker.posted_results(self.mock.requests)
        self.assertEqual(sorted(e["tool_use_id"] for e in results), sorted(self.CALLS))
        self.assertFalse(any(e["is_error"] for e in results), results)
        self.assert_nothing_left(err)

    @unittest.skipIf(test_bounds.SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_every_cap_answers_every_call_or_names_what_ran_out(self):
        for cap in (32, 40, 64, 80, 96, 128, 256, 448, None):
            with self.subTest(cap=cap):
                self.assert_every_call_answered_or_refused(cap)

    # A session that stays running while it waits sends no event that would try a call again
    # that could not start; when it is terminated with the call unanswered, the run refuses.
    @unittest.skipIf(test_bounds.SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_a_session_that_waits_running_is_answered_or_the_run_refuses(self):
        for cap, export in CALLS_CANNOT_START:
            with self.subTest(cap=cap, export=export):
                self.assert_every_call_answered_or_refused(cap, waits_idle=False, export=export)


if __name__ == "__main__":
    unittest.main()
