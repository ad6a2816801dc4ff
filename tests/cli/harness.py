"""Runs the built kiv against the local mock service.

    class ModelsTest(harness.KivTest):
        def test_list(self):
            self.mock.reply("GET", "/v1/models", body={"data": []})
            r = self.kiv("models", "list")
            self.assertEqual(r.status, 0, r.stderr)
            self.assertEqual(self.mock.requests[0].path, "/v1/models")

Each test gets a fresh mock, a fresh empty configuration directory and an environment with no
QUORVELID_ variables of the developer's own, so nothing of the machine leaks into a test.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mock"))

from mock import MockServer  # noqa: E402

KIV = os.environ.get("KIV") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "kiv")


class Run:
    def __init__(self, status, stdout, stderr, requests):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.requests = requests

    def __repr__(self):
        return "Run(status=%r, stdout=%r, stderr=%r)" % (self.status, self.stdout, self.stderr)


class KivTest(unittest.TestCase):
    def setUp(self):
        self.mock = MockServer()
        self.addCleanup(self.mock.close)
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name
        self.config_dir = os.path.join(self.tmp, "config")
        os.mkdir(self.config_dir)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QUORVELID_", "AWS_", "GOOGLE_", "OTEL_", "FORCE_COLOR",
                                         "NO_COLOR", "CLOUDSDK_"))}
        self.env.update({
            "HOME": self.tmp,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "xdg"),
            "QUORVELID_CONFIG_DIR": self.config_dir,
            "QUORVELID_BASE_URL": self.mock.url,
            "QUORVELID_API_KEY": "sk-test-key",
            "TERM": "dumb",
            "PAGER": "cat",
        })

    def kiv(self, *args, stdin=None, env=None, timeout=30, cwd=None):
        """Runs kiv with args; returns its status, output and the requests the mock saw."""
        full_env = dict(self.env)
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        seen = len(self.mock.requests)
        p = subprocess.run([KIV, *args], input=stdin.encode() if isinstance(stdin, str) else stdin,
                           stdin=None if stdin is not None else subprocess.DEVNULL,
                           capture_output=True, env=full_env, timeout=timeout,
                           cwd=cwd or self.tmp)
        return Run(p.returncode, p.stdout.decode(errors="replace"),
                   p.stderr.decode(errors="replace"), self.mock.requests[seen:])
