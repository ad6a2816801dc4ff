import unittest

import harness


class VersionTest(harness.KivTest):
    def test_version_flag_prints_version_and_sends_nothing(self):
        for flag in ("--version", "-v"):
            r = self.kiv(flag)
            self.assertEqual(r.status, 0, r.stderr)
            self.assertEqual(r.stdout, "kiv version 2.17.0\n")
            self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
