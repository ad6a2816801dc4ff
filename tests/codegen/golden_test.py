"""The reviewed dump of the description (tests/golden/api.txt) equals a fresh one: a change to
any row, command or type shows up in review as a change of that file."""

import difflib
import glob
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "codegen"))

import apidesc  # noqa: E402
import dump  # noqa: E402

GOLDEN = os.path.join(ROOT, "tests", "golden", "api.txt")


class GoldenTest(unittest.TestCase):
    def test_dump_matches_the_reviewed_copy(self):
        fresh = dump.dump(apidesc.load(glob.glob(os.path.join(ROOT, "api", "*.api"))))
        with open(GOLDEN, encoding="utf-8") as fh:
            golden = fh.read()
        if fresh != golden:
            diff = difflib.unified_diff(golden.splitlines(), fresh.splitlines(), "tests/golden/api.txt",
                                        "fresh dump", lineterm="", n=2)
            shown = "\n".join(list(diff)[:80])
            self.fail("the description no longer generates what tests/golden/api.txt says; review "
                      f"the change and run scripts/refresh-golden:\n{shown}")


if __name__ == "__main__":
    unittest.main()
