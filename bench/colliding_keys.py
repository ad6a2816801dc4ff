#!/usr/bin/env python3
"""Time of reading an object whose keys were chosen to meet in one slot of a table indexed by
the low bits of std::hash (bench/aimed_keys), beside the same number of ordinary keys of the
same length: piped into a command (`beta:sessions update`, against the loopback mock, which
checks that the body was sent unchanged) and as a declaration file (`apply --dry-run`).
12,000 and 24,000 keys by default. Each time is the best of three runs, wall and CPU.

    bench/colliding_keys.py [KIV ...] [COUNT ...]     default: build/kiv, 12000 24000

Given several builds (an old one and a new one), each row is measured with each in turn, and
the last column is the first build's CPU time over the last one's.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from yaml_roads import bench_env, IDENTITY, MockServer, ROOT  # noqa: E402

AIMED_KEYS = os.path.join(ROOT, "build", "bench", "aimed_keys")


def aimed(count):
    """`count` keys sharing the low bits that index a table big enough for them all."""
    bits = max(count * 4 // 3, 1).bit_length()
    out = subprocess.run([AIMED_KEYS, str(count), str(bits)], capture_output=True, text=True,
                         check=True).stdout
    return out.split()


def measure(args, cwd, env, stdin_path):
    """Exit status, wall seconds and CPU seconds of one run of kiv."""
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        start = time.monotonic()
        p = subprocess.Popen(args, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        took = time.monotonic() - start
        p.stderr.close()
    return (os.waitstatus_to_exitcode(status), took, usage.ru_utime + usage.ru_stime,
            err.decode(errors="replace"))


def best(runs):
    """The run of least CPU time, or the first that failed."""
    failed = [r for r in runs if r[0] != 0]
    return failed[0] if failed else min(runs, key=lambda r: r[2])


def main():
    args = sys.argv[1:]
    kivs = [os.path.abspath(a) for a in args if not a.isdigit()] or [
        os.path.join(ROOT, "build", "kiv")]
    counts = [int(a) for a in args if a.isdigit()] or [12000, 24000]
    heads = "".join(" %8s %8s" % ("wall s", "CPU s") for _ in kivs)
    print("builds: " + ", ".join(kivs))
    print("%-9s %6s %-12s %7s%s %6s" % ("keys", "count", "road", "KB", heads, "ratio"))
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        env = bench_env(mock, tmp)
        folder = os.path.join(tmp, "environments")
        os.makedirs(folder)
        path = os.path.join(folder, "big.json")
        for count in counts:
            keysets = [("ordinary", ["k%09d" % i for i in range(count)]),
                       ("colliding", aimed(count))]
            for name, keys in keysets:
                members = {k: 0 for k in keys}
                text = json.dumps({"name": "big", "metadata": members}, separators=(",", ":"))
                with open(path, "w") as f:
                    f.write(text)
                roads = [("piped", ["beta:sessions", "update", "--session-id", "s1"], path),
                         ("declaration", ["apply", "--dry-run", "./environments"], None)]
                for road, command, stdin in roads:
                    results = []
                    for kiv in kivs:
                        runs = []
                        for _ in range(3):
                            mock.reset()
                            mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                            mock.reply("POST", "/v1/sessions/s1",
                                       body={"id": "s1", "type": "session"})
                            r = measure([kiv, *command], tmp, env, stdin)
                            sent = [q.body for q in mock.requests if q.method == "POST"]
                            if road == "piped" and r[0] == 0 and (
                                    len(sent) != 1 or json.loads(sent[0])["metadata"] != members):
                                r = (1, r[1], r[2], "the body was not sent unchanged")
                            runs.append(r)
                        results.append(best(runs))
                    cells = ""
                    for status, took, cpu, err in results:
                        note = "" if status == 0 else " (exit %d: %s)" % (status,
                                                                        err.strip()[:60])
                        cells += " %8.3f %8.3f%s" % (took, cpu, note)
                    ratio = results[0][2] / max(results[-1][2], 1e-3)
                    print("%-9s %6d %-12s %7.0f%s %6.1f" % (name, count, road, len(text) / 1e3,
                                                          cells, ratio), flush=True)


if __name__ == "__main__":
    main()
