#!/usr/bin/env python3
"""Peak memory and time of reading a large YAML or JSON text on the two roads that take whole
files: piped into a command (`beta:sessions update`, against the loopback mock) and as a
declaration file (`apply --dry-run`). Four texts of about the same size: minified JSON (what
`jq -c` and generators write), the same pretty-printed, block YAML and flow YAML. Peak memory is
kiv's own peak resident set, shown per byte of the text.

    bench/yaml_roads.py [KIV] [MiB]     default: build/kiv, 16
"""

import json
import os
import socketserver
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))

from mock import MockServer  # noqa: E402

socketserver.StreamRequestHandler.disable_nagle_algorithm = True


def forms(n):
    data = {"items": [{"k": i} for i in range(n)]}
    return [
        ("minified JSON", ".json", lambda: json.dumps(data, separators=(",", ":"))),
        ("pretty JSON", ".json", lambda: json.dumps(data, indent=2)),
        ("block YAML", ".yaml", lambda: "items:\n" + "".join("- k: %d\n" % i for i in range(n))),
        ("flow YAML", ".yaml",
         lambda: "{items: [" + ", ".join("{k: %d}" % i for i in range(n)) + "]}\n"),
    ]


def texts(size):
    """Each form with as many items as make about `size` bytes of it."""
    for index in range(4):
        n = 1000
        for _ in range(2):  # items grow longer with their numbers: a second guess is close
            name, ext, make = forms(n)[index]
            n = int(n * size / len(make()))
        yield name, ext, forms(n)[index][2]()


def measure(args, cwd, env, stdin_path=None):
    """Exit status, seconds and peak resident bytes of one run of kiv. /usr/bin/time reads the
    peak: a child of this process would count the pages of this process that it shares until it
    runs kiv, and this process holds the texts."""
    report = os.path.join(cwd, "time.txt")
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *args], cwd=cwd, env=env,
                       stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if stdin_path:
        stdin.close()
    with open(report) as f:
        peak = int(f.read().split()[-1]) * 1024
    return p.returncode, took, peak, p.stderr.decode(errors="replace")


def main():
    args = sys.argv[1:]
    kiv = os.path.abspath(args.pop(0) if args and not args[0].isdigit()
                          else os.path.join(ROOT, "build", "kiv"))
    size = int(args[0] if args else 16) << 20
    print("%-14s %-18s %9s %9s %8s %s" % ("text", "road", "MiB", "peak MB", "per byte",
                                          "seconds"))
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        mock.reply("GET", "/v1/models", body={"data": []},
                   headers={"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"})
        mock.reply("POST", "/v1/sessions/s1", body={"id": "s1", "type": "session"})
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVELID_")}
        env.update({"HOME": tmp, "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                    "QUORVELID_CONFIG_DIR": os.path.join(tmp, "config"),
                    "QUORVELID_BASE_URL": mock.url, "QUORVELID_API_KEY": "sk-bench"})
        for name, ext, text in texts(size):
            folder = os.path.join(tmp, "environments")
            os.makedirs(folder, exist_ok=True)
            for old in os.listdir(folder):
                os.remove(os.path.join(folder, old))
            path = os.path.join(folder, "big" + ext)
            with open(path, "w") as f:
                f.write(text)
            roads = [
                ("piped", [kiv, "beta:sessions", "update", "--session-id", "s1"], path),
                ("declaration file", [kiv, "apply", "--dry-run", "./environments"], None),
            ]
            for road, command, stdin in roads:
                status, took, peak, err = measure(command, tmp, env, stdin)
                note = "" if status == 0 else "  (exit %d: %s)" % (status, err.strip()[:80])
                print("%-14s %-18s %9.1f %9.0f %8.1f %7.2f%s"
                      % (name, road, len(text) / (1 << 20), peak / 1e6, peak / len(text), took,
                         note))


if __name__ == "__main__":
    main()
