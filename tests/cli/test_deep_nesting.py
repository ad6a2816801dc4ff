"""Deeply nested replies and error bodies in every output format.

Each format either prints the value or stops at the parser's nesting limit with its error,
whichever road the value takes (the reply, --transform onto a member, an error body,
--transform-error); none ends kiv by a signal, and the output stays in proportion to the input.
kiv runs on a small stack here, so a printer that recursed once per level would crash well
below the limit.
"""

import subprocess
import unittest

import harness

LIMIT = 10000  # nesting levels the parser accepts
DEPTH_ERROR = "invalid character '[' exceeded max depth"
STACK_KB = 256

# The formats, and whether each lays the value out by depth (and so refuses it past the limit).
FORMATS = [(None, True), ("json", True), ("pretty", True), ("explore", True), ("yaml", True),
           ("jsonl", False), ("raw", False)]
ROADS = ["reply", "transform", "error body", "transform-error"]


def nested(depth):
    return "[" * depth + "]" * depth


class DeepNestingTest(harness.KivTest):
    def run_kiv(self, road, fmt, depth):
        """Scripts the reply for `road` with a value `depth` levels deep and runs kiv on it."""
        value = nested(depth)
        body = value if road in ("reply", "error body") else '{"a":' + value + "}"
        error = road in ("error body", "transform-error")
        self.mock.reply("GET", "/v1/models/x", status=400 if error else 200, body=body.encode(),
                        headers={"Content-Type": "application/json"}, once=True)
        args = ["models", "retrieve", "x"]
        if fmt is not None:
            args += ["--format-error" if error else "--format", fmt]
        if road == "transform":
            args += ["--transform", "a"]
        if road == "transform-error":
            args += ["--transform-error", "a"]
        p = subprocess.run(["sh", "-c", 'ulimit -s %d && exec "$0" "$@"' % STACK_KB, harness.KIV,
                            *args], stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                           cwd=self.tmp, timeout=60)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace"), body

    def test_every_format_and_road(self):
        for road in ROADS:
            error = road in ("error body", "transform-error")
            for fmt, indented in FORMATS:
                for depth in (2000, LIMIT + 1, 50000):
                    with self.subTest(road=road, format=fmt, depth=depth):
                        status, out, err, body = self.run_kiv(road, fmt, depth)
                        self.assertGreaterEqual(status, 0, "ended by signal %d" % -status)
                        # What the value prints to: standard error for an error body.
                        shown = err if error else out
                        refused = indented and depth > LIMIT
                        if refused:
                            self.assertEqual(status, 1)
                            self.assertIn(DEPTH_ERROR + "\n", err)
                            self.assertEqual(out, "")
                            # The summary and the error's message (the body as sent) at most.
                            self.assertLessEqual(len(out) + len(err), 2 * len(body) + 1024)
                            continue
                        self.assertEqual(status, 1 if error else 0, err)
                        self.assertNotIn(DEPTH_ERROR, err)
                        if not indented:
                            self.assertIn(nested(depth) + "\n", shown)
                        elif fmt == "yaml":
                            self.assertEqual(shown.count("- "), depth - 1)
                        elif fmt == "pretty":
                            self.assertEqual(shown.count("1."), depth - 1)
                        else:
                            self.assertEqual(shown.count("["), depth)
                            self.assertEqual(shown.count("]"), depth)

    def test_exactly_the_limit_is_printed(self):
        # The formats whose output does not grow with the square of the depth.
        for fmt in ("yaml", "jsonl", "raw"):
            with self.subTest(format=fmt):
                status, out, err, _ = self.run_kiv("reply", fmt, LIMIT)
                self.assertEqual(status, 0, err)
                self.assertNotIn(DEPTH_ERROR, err)


if __name__ == "__main__":
    unittest.main()
