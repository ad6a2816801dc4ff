"""Trace export under an address-space cap: where its threads cannot start, tracing is off with one
warning and the command runs as it would without export; it never ends the run."""

import signal
import subprocess
import unittest

import harness
import test_bounds as bounds  # its helpers; a module, so its tests do not run here

# A collector that is never there: a closed loopback port refuses at once.
EXPORT = {"OTEL_EXPORTER_OTLP_ENDPOINT": "http://127.0.0.1:9"}
# From caps where the transport's library cannot be loaded to caps where export starts.
CAPS = range(28, 66, 2)
# The last line of a run that cannot go on says what ran out.
REFUSALS = ("out of memory", "could not start a thread", "failed to map segment from shared object")
WARNINGS = ("warning: OpenTelemetry tracing is off: could not start a thread",
            "warning: exporting OpenTelemetry spans failed: ")


@unittest.skipIf(bounds.SANITIZED, "a sanitized kiv runs without the address-space cap")
class TracingLimitsTest(harness.KivTest):
    run_limited = bounds.BoundedTest.run_limited

    def assertRefused(self, r):
        self.assertEqual(r.status, 1, r.stderr)
        self.assertTrue(r.stderr.rstrip("\n").endswith(REFUSALS), r.stderr)

    def test_a_command_runs_on_whether_or_not_export_can_start(self):
        # With export on, 32 to 46 MiB ended the run (an abort, status 134, then the refusal)
        # when the batch processor's thread or the export's signal watch could not start, where
        # the same command without export printed the models.
        self.mock.reply("GET", "/v1/models", body={"data": [{"id": "m1", "type": "model"}]},
                        headers=bounds.IDENTITY)
        for cap in CAPS:
            with self.subTest(cap=cap):
                plain = self.run_limited("models", "list", caps={"as": cap * bounds.MIB})
                traced = self.run_limited("models", "list", caps={"as": cap * bounds.MIB}, env=EXPORT)
                for r in (plain, traced):
                    if r.status != 0:
                        self.assertRefused(r)
                if plain.status != 0:
                    continue
                self.assertEqual(plain.stderr, "")
                self.assertEqual(traced.status, 0, traced.stderr)
                self.assertEqual(traced.stdout, plain.stdout)
                self.assertIn('"id": "m1"', traced.stdout)
                lines = traced.stderr.splitlines()
                self.assertEqual(len(lines), 1, traced.stderr)
                self.assertTrue(lines[0].startswith(WARNINGS), traced.stderr)

    def test_an_interrupt_ends_the_run_as_without_export(self):
        # Where export is off for want of a thread, the interrupt is the default one: nothing is
        # left watching it.
        first = {"event": "message_start", "data": {"type": "message_start", "message": {
            "id": "msg_1", "model": "m-2", "usage": {"input_tokens": 3}}}}
        self.mock.reply("POST", "/v1/messages", events=[first],
                        hold={"method": "GET", "path": "/never", "count": 1, "timeout": 20})
        env = dict(self.env, **EXPORT)
        seen_off = False
        for cap in CAPS:
            with self.subTest(cap=cap):
                p = subprocess.Popen([harness.KIV, "messages", "create", "--model", "m-1",
                                      "--max-tokens", "8", "--message",
                                      '{"role":"user","content":"hi"}', "--stream"],
                                     env=env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=bounds.limits(**{"as": cap * bounds.MIB}))
                self.addCleanup(p.kill)
                started = p.stdout.readline()
                if started:
                    p.send_signal(signal.SIGINT)
                _, err = p.communicate(timeout=20)
                err = err.decode(errors="replace")
                if not started:
                    self.assertEqual(p.returncode, 1, err)
                    self.assertTrue(err.rstrip("\n").endswith(REFUSALS), err)
                    continue
                self.assertEqual(p.returncode, -signal.SIGINT, err)
                seen_off |= "tracing is off" in err
        self.assertTrue(seen_off, "no cap left export off")


if __name__ == "__main__":
    unittest.main()
