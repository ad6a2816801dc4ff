"""Tests of scripts/build-bashes with no network: which mirror it reads from the machine's apt
sources, and that a bash built before, with its build log, outlives a run that can't reach it."""

import os
import re
import shutil
import socket
import subprocess
import unittest

import script_checks

SCRIPT = os.path.join(script_checks.ROOT, "scripts", "build-bashes")
# Each suite's bash as built before: its $BASH_VERSION and Debian version.
BUILT = {"bullseye": ("5.1.4(1)-release", "5.1-2+deb11u1"), "sid": ("5.3.0(1)-release", "5.3-4")}
BUILD_LOG = "make[1]: Leaving directory '/x/work/bash'\n"


def closed_port():
    """A port on 127.0.0.1 that nothing listens on, so that apt's fetches are refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def built_files():
    """A bash built before for each suite, as the script leaves it."""
    files = {}
    for suite, (bash_version, debian_version) in BUILT.items():
        files[f"bashes/{suite}/bash"] = f"#!/bin/sh\necho '{bash_version}'\n"
        files[f"bashes/{suite}/debian-version"] = debian_version + "\n"
        files[f"bashes/{suite}/build.log"] = BUILD_LOG
    return files


@unittest.skipUnless(shutil.which("apt-get"), "apt-get is not on this machine")
class BuildBashesTest(unittest.TestCase):
    def setUp(self):
        self.host = f"http://127.0.0.1:{closed_port()}"
        self.mirror = self.host + "/debian"

    def tree(self, sources, built):
        """A folder holding apt/ with `sources` (path under it to text) and bashes/, with a bash
        built before for each suite if `built`."""
        files = {"apt.conf": 'Acquire::Retries "0";\n'}
        if built:
            files.update(built_files())
        top = os.path.realpath(script_checks.write_tree(self, files))
        etc = os.path.join(top, "apt")
        os.makedirs(etc, exist_ok=True)
        # Written once the folder is known: a mirror list is named by its whole path.
        for rel, text in sources.items():
            os.makedirs(os.path.dirname(os.path.join(etc, rel)), exist_ok=True)
            with open(os.path.join(etc, rel), "w", encoding="utf-8") as fh:
                fh.write(text.format(host=self.host, mirror=self.mirror, etc=etc))
        for suite in BUILT if built else ():
            os.chmod(os.path.join(top, "bashes", suite, "bash"), 0o755)
        return top

    def run_script(self, top, etc, root, mirrored=True):
        """The script's exit status and stderr, run from `top` with `etc` and `root`."""
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env.update(BUILD_BASHES_APT_ETC=etc, BUILD_BASHES_ROOT=root, LC_ALL="C",
                   # apt retries a refused fetch after seconds; once is enough here.
                   APT_CONFIG=os.path.join(top, "apt.conf"))
        done = subprocess.run([SCRIPT], cwd=top, env=env, capture_output=True, text=True,
                              check=False)
        if mirrored and os.geteuid() != 0 and "Connection refused" not in done.stderr:
            self.skipTest("apt-get did not get as far as the mirror as a user other than root: "
                          + done.stderr)
        return done.returncode, done.stderr

    def assert_built_kept(self, root):
        """Each suite's bash built before is there as it was, with its build log, and listed."""
        for suite, (bash_version, debian_version) in BUILT.items():
            with self.subTest(suite=suite):
                with open(os.path.join(root, suite, "build.log"), encoding="utf-8") as fh:
                    self.assertEqual(fh.read(), BUILD_LOG)
                with open(os.path.join(root, suite, "bash"), encoding="utf-8") as fh:
                    self.assertEqual(fh.read(), f"#!/bin/sh\necho '{bash_version}'\n")
                with open(os.path.join(root, suite, "debian-version"), encoding="utf-8") as fh:
                    self.assertEqual(fh.read(), debian_version + "\n")
        self.assert_versions(root, [f"{root}/{s}/bash {b} {d}" for s, (b, d) in BUILT.items()])

    def assert_versions(self, root, lines):
        with open(os.path.join(root, "versions"), encoding="utf-8") as fh:
            self.assertEqual(fh.read().splitlines(), lines)

    def test_runs_offline(self):
        one_line = {"sources.list": "deb {mirror} bookworm main\n"}
        security = "deb {mirror}-security bookworm-security main\n"
        cases = [
            # (what, apt sources under the etc folder, whether the bashes were built before,
            #  whether the sources name a Debian mirror)
            ("one-line sources.list, built before", one_line, True, True),
            ("deb822 sources, the Debian mirror after a security one, built before",
             {"sources.list.d/x.sources": "Types: deb\nURIs: {mirror}-security\n"
                                          "Suites: bookworm-security\nComponents: main\n\n"
                                          "Types: deb\n# a comment\nURIs: {mirror}\n"
                                          "Suites: bookworm\nComponents: main\n"},
             True, True),
            ("a .list after another repository's, built before",
             {"sources.list.d/more.list": "deb [signed-by=/usr/share/keyrings/x.gpg] "
                                          "{host}/node bookworm main\n"
                                          "deb {mirror} bookworm main\n"},
             True, True),
            # Another repository whose path ends in /debian too is not the Debian archive.
            ("a vendor's .list read before debian.sources, built before",
             {"sources.list.d/a-vendor.list":
                  "deb [arch=amd64 signed-by=/etc/apt/keyrings/vendor.gpg] {host}/linux/debian "
                  "bookworm stable\n"
                  "deb [signed-by=/usr/share/keyrings/vendor.gpg] {host}/v/debian bookworm main\n"
                  "deb {host}/unsigned/debian bookworm main\n",
              "sources.list.d/debian.sources":
                  "Types: deb\nURIs: {mirror}\nSuites: bookworm\nComponents: main\n"
                  "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"},
             True, True),
            ("a disabled stanza, field names in another case, built before",
             {"sources.list.d/debian.sources":
                  "Types: deb\nURIs: {host}/off/debian\nSuites: bookworm\nComponents: main\n"
                  "Enabled: no\n\n"
                  "types: deb\nuris: {mirror}\nsuites: bookworm\ncomponents: main\n"},
             True, True),
            ("a mirror+file: list, as cloud images have, built before",
             {"sources.list.d/debian.sources":
                  "Types: deb deb-src\nURIs: mirror+file://{etc}/mirrors/debian.list\n"
                  "Suites: bookworm bookworm-updates\nComponents: main\n\n"
                  "Types: deb\nURIs: mirror+file://{etc}/mirrors/debian-security.list\n"
                  "Suites: bookworm-security\nComponents: main\n",
              "mirrors/debian.list": "# the first that answers\n{mirror}/\tpriority:1\n",
              "mirrors/debian-security.list": "{mirror}-security\n"},
             True, True),
            ("one-line sources.list with CRLF line ends, built before",
             {"sources.list": "# the mirror\r\ndeb {mirror} bookworm main\r\n"}, True, True),
            ("deb822 with CRLF line ends, a disabled stanza first, built before",
             {"sources.list.d/debian.sources":
                  "Types: deb\r\nURIs: {host}/off/debian\r\nSuites: bookworm\r\n"
                  "Components: main\r\nEnabled: no\r\n\r\n"
                  "Types: deb\r\nURIs: {mirror}\r\nSuites: bookworm\r\nComponents: main\r\n"},
             True, True),
        ]
        # apt's other words for false, and its numbers, disable a stanza; its words for true, and
        # words it doesn't know, leave one enabled.
        cases += [
            (f"Enabled: {off} skips a stanza, Enabled: {on} does not, built before",
             {"sources.list.d/debian.sources":
                  f"Types: deb\nURIs: {{host}}/off/debian\nSuites: bookworm\nComponents: main\n"
                  f"Enabled: {off}\n\n"
                  f"Types: deb\nURIs: {{mirror}}\nSuites: bookworm\nComponents: main\n"
                  f"Enabled: {on}\n"},
             True, True)
            for off, on in [("false", "true"), ("Off", "ON"), ("without", "with"),
                            ("DISABLE", "Enable"), ("0", "1"), ("0x0", "2")]
        ]
        cases += [
            # A trusted entry is checked against no key, so it can't be told for Debian's.
            ("a vendor's trusted=yes entry before Debian's, which names no key, built before",
             {"sources.list": "deb [arch=amd64 trusted=yes] {host}/vendor/debian stable main\n"
                              "deb {mirror} bookworm main\n"},
             True, True),
            ("a vendor's Trusted: On stanza before Debian's, which names no key, built before",
             {"sources.list.d/debian.sources":
                  "Types: deb\nURIs: {host}/vendor/debian\nSuites: stable\nComponents: main\n"
                  "Trusted: On\n\n"
                  "Types: deb\nURIs: {mirror}\nSuites: bookworm\nComponents: main\n"
                  "Trusted: no\n"},
             True, True),
            ("one-line sources.list, nothing built", one_line, False, True),
            ("only a security mirror, built before", {"sources.list": security}, True, False),
            ("no sources, nothing built", {}, False, False),
        ]
        for what, sources, built, mirrored in cases:
            with self.subTest(what):
                top = self.tree(sources, built)
                etc, root = os.path.join(top, "apt"), os.path.join(top, "bashes")
                status, err = self.run_script(top, etc, root, mirrored)
                self.assertEqual(status, 0, err)
                if not mirrored:
                    self.assertEqual(err, "build-bashes: warning: found no Debian mirror in the "
                                          f"apt sources in {etc}; skipping bullseye sid\n")
                    self.assertFalse(os.path.exists(os.path.join(root, "apt")), "apt was run")
                    for suite in BUILT:
                        self.assertFalse(os.path.exists(os.path.join(root, suite, "update.log")))
                elif built:
                    self.assertNotIn("no bash from", err)
                    for suite, (_, debian_version) in BUILT.items():
                        self.assertRegex(err, (
                            f"(?m)^build-bashes: {suite}: could not check for a newer bash "
                            rf"\(apt-get update from {re.escape(self.mirror)} failed: "
                            rf".*refused.*\); keeping bash {re.escape(debian_version)} "
                            "built before"))
                else:
                    self.assertNotIn("could not check", err)
                    for suite in BUILT:
                        self.assertRegex(err, (
                            f"(?m)^build-bashes: warning: no bash from {suite}: apt-get update "
                            f"from {re.escape(self.mirror)} failed: .*refused"))
                if built:
                    self.assert_built_kept(root)
                else:
                    self.assert_versions(root, [])

    def test_relative_folders_are_the_callers(self):
        top = self.tree({"sources.list": "deb {mirror} bookworm main\n"}, True)
        status, err = self.run_script(top, "apt", "bashes")
        self.assertEqual(status, 0, err)
        self.assertIn(f"could not check for a newer bash (apt-get update from {self.mirror}", err)
        self.assert_built_kept(os.path.realpath(os.path.join(top, "bashes")))


if __name__ == "__main__":
    unittest.main()
