#!/usr/bin/env python3
"""Peak memory and time of reading a large YAML or JSON text on the two roads that take whole
files: piped into a command (`beta:sessions update`, against the loopback mock) and as a
declaration file (`apply --dry-run`). Four texts of about the same size: minified JSON (what
`jq -c` and generators write), the same pretty-printed, block YAML and flow YAML. Then whole
`apply --yes` runs of a declaration (a create, a run with no change, an update of its
description) against a mock that answers as the service does, with the whole resource: the
minified JSON and block YAML texts, a wide object of 1.29 million members, and JSON and YAML
whose every item holds a null and an empty object. Peak memory is
kiv's own peak resident set, shown per byte of the text.

    bench/yaml_roads.py [KIV ...] [MiB]     default: build/kiv, 16

Given several builds (an old one and a new one), each row is measured with each in turn, and
the last column is the first build's peak over the last one's.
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

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}


def bench_env(mock, tmp):
    """The environment of a benchmarked kiv: the mock's address and a key, and a home, cache and
    configuration of its own under `tmp`, whatever the caller's environment sets."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVELID_")}
    env.update({"HOME": tmp, "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                "QUORVELID_CONFIG_DIR": os.path.join(tmp, "config"),
                "QUORVELID_BASE_URL": mock.url, "QUORVELID_API_KEY": "sk-bench"})
    return env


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


def wide(description):
    """The wide object: one metadata object of 1.29 million members, about 18.5 MiB."""
    members = ",".join('"k%07d":"v"' % i for i in range(1290000))
    return '{"name":"big","description":"%s","metadata":{%s}}' % (description, members)


def whole(declaration):
    """What the service answers a write or a read with: the resource, all of it."""
    assert declaration.startswith("{")
    return ('{"id":"env_01","type":"environment","archived_at":null,"created_at":"t0",'
            '"updated_at":"t0","scope":"organization",' + declaration[1:])


def item_texts(size, json_item, yaml_item):
    """A declaration with a description and some `size` bytes of items, each item's form given
    with a %d for its number: (as JSON, as block YAML), each of the description."""
    n = size // len(json_item % 0 + ",")
    items = ",".join(json_item % (i % 10) for i in range(n))
    as_json = lambda d: '{"name":"big","description":"%s","items":[%s]}' % (d, items)
    as_yaml = lambda d: ("name: big\ndescription: %s\nitems:\n" % d +
                         "".join(yaml_item % (i % 10) for i in range(n)))
    return as_json, as_yaml


def apply_texts(size):
    """(name, extension, declaration text with a description, the service's copy as JSON)."""
    as_json, as_yaml = item_texts(size, '{"k":%d}', "- k: %d\n")
    yield "minified JSON", ".json", as_json, as_json
    yield "block YAML", ".yaml", as_yaml, as_json
    yield "wide object", ".json", wide, wide
    # Each item holds a null and an empty object, which the copy keeps and its hash leaves out.
    as_json, as_yaml = item_texts(size, '{"k":%d,"n":null,"e":{}}',
                                  "- k: %d\n  n: null\n  e: {}\n")
    yield "JSON, nulls", ".json", as_json, as_json
    yield "YAML, nulls", ".yaml", as_yaml, as_json


def row(name, road, size, results):
    """One line: each build's peak and seconds, and the first build's peak over the last's."""
    cells = ""
    for status, took, peak, err in results:
        note = "" if status == 0 else " (exit %d: %s)" % (status, err.strip()[:60])
        cells += " %9.0f %8.1f %7.2f%s" % (peak / 1e6, peak / size, took, note)
    ratio = results[0][2] / results[-1][2] if len(results) > 1 else 1.0
    print("%-14s %-18s %6.1f%s %6.2f" % (name, road, size / (1 << 20), cells, ratio), flush=True)


def apply_measured(kiv, args, replies, locks, keep_lock, mock, tmp, env):
    """`kiv apply <args>` measured against the scripted `replies` (method, path, JSON text),
    from the build's own lockfile in `locks` or none; with `keep_lock`, the lockfile it writes
    becomes that build's."""
    lock = os.path.join(tmp, "vorune-lock.json")
    if os.path.exists(lock):
        os.remove(lock)
    if kiv in locks:
        with open(lock, "w") as f:
            f.write(locks[kiv])
    mock.reset()
    mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
    for method, path, body in replies:
        mock.reply(method, path, body=body, headers={"Content-Type": "application/json"})
    result = measure([kiv, "apply", *args], tmp, env)
    if keep_lock and os.path.exists(lock):
        with open(lock) as f:
            locks[kiv] = f.read()
    return result


def apply_runs(kivs, size, mock, tmp, env):
    """Create, no change and update of each apply text, each build from a lockfile of its own."""
    folder = os.path.join(tmp, "environments")
    for name, ext, declare, serve in apply_texts(size):
        created, changed = whole(serve("one")), whole(serve("two")).replace(
            '"updated_at":"t0"', '"updated_at":"t1"')
        runs = [("apply create", "one", [("POST", "/v1/environments", created)]),
                ("apply no change", "one", [("GET", "/v1/environments/env_01", created)]),
                ("apply update", "two", [("GET", "/v1/environments/env_01", created),
                                         ("POST", "/v1/environments/env_01", changed)])]
        locks = {}
        for road, description, replies in runs:
            text = declare(description)
            results = []
            for kiv in kivs:
                os.makedirs(folder, exist_ok=True)
                for old in os.listdir(folder):
                    os.remove(os.path.join(folder, old))
                with open(os.path.join(folder, "big" + ext), "w") as f:
                    f.write(text)
                results.append(apply_measured(kiv, ["--yes", "./environments"], replies, locks,
                                              road == "apply create", mock, tmp, env))
            row(name, road, len(text), results)


def main():
    args = sys.argv[1:]
    kivs = [os.path.abspath(a) for a in args if not a.isdigit()] or [
        os.path.join(ROOT, "build", "kiv")]
    sizes = [a for a in args if a.isdigit()]
    size = int(sizes[0] if sizes else 16) << 20
    heads = "".join(" %9s %8s %7s" % ("peak MB", "per byte", "seconds") for _ in kivs)
    print("builds: " + ", ".join(kivs))
    print("%-14s %-18s %6s%s %6s" % ("text", "road", "MiB", heads, "ratio"))
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        env = bench_env(mock, tmp)
        for name, ext, text in texts(size):
            mock.reset()
            mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
            mock.reply("POST", "/v1/sessions/s1", body={"id": "s1", "type": "session"})
            folder = os.path.join(tmp, "environments")
            os.makedirs(folder, exist_ok=True)
            for old in os.listdir(folder):
                os.remove(os.path.join(folder, old))
            path = os.path.join(folder, "big" + ext)
            with open(path, "w") as f:
                f.write(text)
            roads = [
                ("piped", ["beta:sessions", "update", "--session-id", "s1"], path),
                ("declaration file", ["apply", "--dry-run", "./environments"], None),
            ]
            for road, command, stdin in roads:
                row(name, road, len(text),
                    [measure([kiv, *command], tmp, env, stdin) for kiv in kivs])
        apply_runs(kivs, size, mock, tmp, env)


if __name__ == "__main__":
    main()
