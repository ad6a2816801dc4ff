#!/usr/bin/env python3
"""Peak memory and time of planning and applying a one-word change in a long text: an agent's
`system` prompt (the body of its Markdown file) and an environment's `description`. For each
size, the create, then `apply --dry-run` and `apply --yes` of the text with one word in its
middle changed, against a mock that answers as the service does, with the whole resource.

    bench/long_text_change.py [KIV ...] [MiB ...]     default: build/kiv, 1 9 30

Given several builds (an old one and a new one), each row is measured with each in turn, and
the last column is the first build's peak over the last one's.
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from yaml_roads import apply_measured, bench_env, MockServer, ROOT, row  # noqa: E402

WORDS = ("the quick brown fox jumps over a lazy dog while seven wizards quietly box "
         "nimble jugglers; ").split(" ")


def long_text(size, changed):
    """About `size` bytes of prose, one word near the middle given as `changed`."""
    unit = " ".join(WORDS)
    half = unit * (size // (2 * len(unit)))
    return half + changed + " " + half


def agent(text):
    """(declaration file, its text, the service's resource as JSON)."""
    resource = {"id": "agent_01", "type": "agent", "name": "helper", "version": 1,
                "model": {"id": "m1"}, "system": text}
    return "agents/helper.md", "---\nname: helper\nmodel: m1\n---\n" + text + "\n", resource


def environment(text):
    resource = {"id": "env_01", "type": "environment", "name": "big", "description": text,
                "updated_at": "t0"}
    return ("environments/big.json", json.dumps({"name": "big", "description": text}),
            resource)


def runs(kivs, mib, mock, tmp, env):
    size = mib << 20
    for kind, declare in (("agent", agent), ("environment", environment)):
        path, before, created = declare(long_text(size, "alpha"))
        _, after, _ = declare(long_text(size, "omega"))
        updated = dict(created, version=2, updated_at="t1")
        updated["system" if kind == "agent" else "description"] = long_text(size, "omega")
        read = "/v1/%ss/%s" % (kind, created["id"])
        steps = [("create", before, [("POST", "/v1/%ss" % kind, created)], "--yes"),
                 ("dry run", after, [("GET", read, created)], "--dry-run"),
                 ("update", after, [("GET", read, created), ("POST", read, updated)], "--yes")]
        locks = {}
        for road, text, replies, flag in steps:
            results = []
            texts = [(method, where, json.dumps(body)) for method, where, body in replies]
            for kiv in kivs:
                full = os.path.join(tmp, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(text)
                results.append(apply_measured(kiv, [flag, "./" + path], texts, locks,
                                              road == "create", mock, tmp, env))
            row(kind, road, len(text), results)
        os.remove(os.path.join(tmp, path))


def main():
    args = sys.argv[1:]
    kivs = [os.path.abspath(a) for a in args if not a.isdigit()] or [
        os.path.join(ROOT, "build", "kiv")]
    sizes = [int(a) for a in args if a.isdigit()] or [1, 9, 30]
    heads = "".join(" %9s %8s %7s" % ("peak MB", "per byte", "seconds") for _ in kivs)
    print("builds: " + ", ".join(kivs))
    print("%-14s %-18s %6s%s %6s" % ("text of", "road", "MiB", heads, "ratio"))
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        env = bench_env(mock, tmp)
        for mib in sizes:
            runs(kivs, mib, mock, tmp, env)


if __name__ == "__main__":
    main()
