#!/usr/bin/env python3
"""Time of a whole `apply --yes` by the depth of the declaration: a 1.6 MB JSON environment whose
one null comes after 200,000 objects that sit 2 or 400 levels deep, against a mock that answers
as the service does, with the whole resource. A create, then an update whose read of the copy
has a moved stamp, so that both the applier and the planner hash a copy. Each build, depth and
run is timed three times, the depths taken in turn, and the best time is shown.

    bench/apply_depth.py [KIV ...]     default: build/kiv

The last columns are each build's time at depth 400 over its time at depth 2, and the bound that
a linear clean-up keeps: 1.5 times the time at depth 2 plus 0.3 s.
"""

import os
import sys
import tempfile

from yaml_roads import bench_env, IDENTITY, measure, MockServer, ROOT, whole

OBJECTS = 200000
DEPTHS = (2, 400)
ROUNDS = 3


def declaration(depth, description):
    """The objects sit in a list `depth` levels below the top; the null follows them."""
    inner = '{"items":[%s],"z":null}' % ",".join(['{"k":0}'] * OBJECTS)
    nest = '{"a":' * (depth - 2) + inner + "}" * (depth - 2)
    return '{"name":"deep","description":"%s","nest":%s}' % (description, nest)


def run(kiv, tmp, env, mock, depth, road, locks):
    """One timed run of `road` ("create" or "update") at `depth`; the seconds it took."""
    folder = os.path.join(tmp, "environments")
    os.makedirs(folder, exist_ok=True)
    lock = os.path.join(tmp, "vorune-lock.json")
    if os.path.exists(lock):
        os.remove(lock)
    mock.reset()
    mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
    json_headers = {"Content-Type": "application/json"}
    created = whole(declaration(depth, "one"))
    if road == "create":
        text = declaration(depth, "one")
        mock.reply("POST", "/v1/environments", body=created, headers=json_headers)
    else:
        text = declaration(depth, "two")
        with open(lock, "w") as f:
            f.write(locks[(kiv, depth)])
        moved = created.replace('"updated_at":"t0"', '"updated_at":"t1"')
        mock.reply("GET", "/v1/environments/env_01", body=moved, headers=json_headers)
        mock.reply("POST", "/v1/environments/env_01",
                   body=whole(text).replace('"updated_at":"t0"', '"updated_at":"t2"'),
                   headers=json_headers)
    with open(os.path.join(folder, "deep.json"), "w") as f:
        f.write(text)
    status, took, _, err = measure([kiv, "apply", "--yes", "./environments"], tmp, env)
    if status != 0:
        sys.exit("%s %s at depth %d: exit %d: %s" % (kiv, road, depth, status, err.strip()[:200]))
    if road == "create":
        with open(lock) as f:
            locks[(kiv, depth)] = f.read()
    return took


def main():
    kivs = [os.path.abspath(a) for a in sys.argv[1:]] or [os.path.join(ROOT, "build", "kiv")]
    print("builds: " + ", ".join(kivs))
    print("declaration: %.2f MB at depth 2, %.2f MB at depth 400" %
          tuple(len(declaration(d, "one")) / 1e6 for d in DEPTHS))
    print("%-6s %-40s %9s %9s %7s %7s" % ("road", "build", "depth 2", "depth 400", "ratio",
                                          "bound"))
    with MockServer() as mock, tempfile.TemporaryDirectory() as tmp:
        env = bench_env(mock, tmp)
        locks = {}
        for road in ("create", "update"):
            best = {}
            for _ in range(ROUNDS):
                for depth in DEPTHS:
                    for kiv in kivs:
                        took = run(kiv, tmp, env, mock, depth, road, locks)
                        best[(kiv, depth)] = min(took, best.get((kiv, depth), took))
            for kiv in kivs:
                shallow, deep = best[(kiv, DEPTHS[0])], best[(kiv, DEPTHS[1])]
                print("%-6s %-40s %9.2f %9.2f %7.2f %7.2f" % (
                    road, kiv[-40:], shallow, deep, deep / shallow, 1.5 * shallow + 0.3),
                    flush=True)


if __name__ == "__main__":
    main()
