#!/usr/bin/env python3
"""How long `kiv apply --yes` takes to create N environments against the loopback mock, for a
few N, so the growth per create shows (each create saves the lockfile). kiv's own CPU time is
shown beside the wall time, which also holds the mock's replies and the disk's flushes; its
system time holds what the file system spends creating, flushing and renaming each save's file.

    bench/apply_creates.py [KIV] [N ...]     default: build/kiv, 250 500 1000
"""

import os
import resource
import socketserver
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))

from mock import MockServer  # noqa: E402

# The mock writes a reply's head and body apart; without this each reply would wait for the
# client's delayed acknowledgement (about 40 ms), which no real service makes it do.
socketserver.StreamRequestHandler.disable_nagle_algorithm = True


def run(kiv, count):
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        mock.reply("GET", "/v1/models", body={"data": []},
                   headers={"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"})
        mock.reply("POST", "/v1/environments",
                   body={"id": "env_01", "name": "e", "updated_at": "t1"})
        os.mkdir(os.path.join(tmp, "environments"))
        for i in range(count):
            with open(os.path.join(tmp, "environments", "e%04d.yaml" % i), "w") as f:
                f.write("name: e%04d\n" % i)
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVELID_")}
        env.update({"HOME": tmp, "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                    "QUORVELID_CONFIG_DIR": os.path.join(tmp, "config"),
                    "QUORVELID_BASE_URL": mock.url, "QUORVELID_API_KEY": "sk-bench"})
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        p = subprocess.run([kiv, "apply", "--yes", "./environments"], cwd=tmp, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        took = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        user = after.ru_utime - before.ru_utime
        system = after.ru_stime - before.ru_stime
        if p.returncode != 0:
            sys.exit("kiv failed: " + p.stderr.decode(errors="replace"))
        posts = sum(1 for q in mock.requests if q.method == "POST")
        size = os.path.getsize(os.path.join(tmp, "vorune-lock.json"))
        return took, user, system, posts, size


def main():
    args = sys.argv[1:]
    kiv = os.path.abspath(args.pop(0) if args and not args[0].isdigit()
                          else os.path.join(ROOT, "build", "kiv"))
    for count in [int(a) for a in args] or [250, 500, 1000]:
        took, user, system, posts, size = run(kiv, count)
        print("%5d creates  %6.2f s  %5.2f ms per create  kiv's CPU %5.2f s user + %5.2f s system"
              "  (%d requests, lockfile %d KiB)"
              % (count, took, took * 1e3 / count, user, system, posts, size // 1024))


if __name__ == "__main__":
    main()
