#!/usr/bin/env python3
"""How long a credential helper that prompts waits for the terminal: kiv alone on a fresh
pseudo-terminal (leading its session there), its credential_process asking for a key id and
reading it, the answer typed ahead. Each build runs RUNS times, the builds taken in turn;
shown, as median and worst: the wait of the helper's read (from the call to the answer read)
and the time from kiv's start to that answer.

    bench/prompt_wait.py [KIV ...]     default: build/kiv
"""

import fcntl
import os
import pty
import select
import statistics
import subprocess
import sys
import tempfile
import termios
import time

from yaml_roads import MockServer, ROOT

RUNS = 30

HELPER = """#!%s
import sys, time
start = time.monotonic()
sys.stderr.write("key id? ")
sys.stderr.flush()
key = sys.stdin.readline().strip()
answered = time.monotonic()
with open(sys.argv[1], "w") as f:
    f.write("%%r %%r" %% (start, answered))
print('{"Version": 1, "AccessKeyId": "%%s", "SecretAccessKey": "typed-secret"}' %% key)
"""


def own_terminal():
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def run(kiv, mock, tmp, env):
    """(the read's wait, kiv's start to the answer read), in milliseconds."""
    times = os.path.join(tmp, "times")
    if os.path.exists(times):
        os.remove(times)
    controller, terminal = pty.openpty()
    os.write(controller, b"AKIATYPED\n")
    started = time.monotonic()
    p = subprocess.Popen([kiv, "--aws-region", "eu-west-1", "--aws-workspace-id", "wrkspc_1",
                          "--aws-base-url", mock.url, "models", "list"],
                         env=env, cwd=tmp, stdin=terminal, stdout=subprocess.DEVNULL,
                         stderr=terminal, preexec_fn=own_terminal)
    os.close(terminal)
    while p.poll() is None:
        if select.select([controller], [], [], 0.05)[0]:
            try:
                os.read(controller, 4096)
            except OSError:
                break
    p.wait()
    os.close(controller)
    if p.returncode != 0:
        sys.exit("%s exited with status %d" % (kiv, p.returncode))
    with open(times) as f:
        read_at, answered = (float(t) for t in f.read().split())
    return (answered - read_at) * 1000, (answered - started) * 1000


def main():
    kivs = [os.path.abspath(k) for k in sys.argv[1:]] or [os.path.join(ROOT, "build", "kiv")]
    with tempfile.TemporaryDirectory() as tmp, MockServer() as mock:
        mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        helper = os.path.join(tmp, "helper")
        with open(helper, "w") as f:
            f.write(HELPER % sys.executable)
        os.chmod(helper, 0o700)
        config = os.path.join(tmp, "config")
        with open(config, "w") as f:
            f.write("[profile proc]\ncredential_process = %s %s\n"
                    % (helper, os.path.join(tmp, "times")))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QUORVELID_", "AWS_"))}
        env.update({"HOME": tmp, "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                    "AWS_CONFIG_FILE": config,
                    "AWS_SHARED_CREDENTIALS_FILE": os.path.join(tmp, "none"),
                    "AWS_PROFILE": "proc", "AWS_EC2_METADATA_DISABLED": "true"})
        results = {kiv: [] for kiv in kivs}
        for _ in range(RUNS):
            for kiv in kivs:
                results[kiv].append(run(kiv, mock, tmp, env))
    print("%-40s %22s %22s" % ("build", "read waits (ms)", "start to answer (ms)"))
    for kiv, runs in results.items():
        waits = [w for w, _ in runs]
        totals = [t for _, t in runs]
        print("%-40s %10.1f %11.1f %10.1f %11.1f" % (
            kiv, statistics.median(waits), max(waits), statistics.median(totals), max(totals)))
    print("(each pair: median, worst; %d runs)" % RUNS)


if __name__ == "__main__":
    main()
