"""Tests of scripts/check-includes on small source trees and on src/ itself."""

import os
import unittest
from unittest import mock

import script_checks

ROOT = script_checks.ROOT
checker = script_checks.load_checker("check-includes")


def run(src, file_layers=None):
    """The exit status and output of the checker on `src`, with extra per-file rows."""
    return script_checks.run_main(checker, "check-includes", src,
                                  [mock.patch.dict(checker.FILE_LAYERS, file_layers or {})])


class CheckIncludesTest(unittest.TestCase):
    def tree(self, files):
        return script_checks.write_tree(self, files)

    def test_source_tree_is_clean(self):
        status, out = run(os.path.join(ROOT, "src"))
        self.assertEqual((status, out), (0, ""))

    def test_findings(self):
        pair = {
            "sdk/credential.h": '#include <kiv/base/error.h>\n',
            "sdk/credential.cc": '#include "kiv/sdk/credential.h"\n',
            "base/error.h": "",
        }
        cases = [
            # (what, files, per-file rows, the finding or None for a clean tree)
            ("a file at one height", pair, {}, None),
            ("a .cc above its header", pair, {"sdk/credential.cc": "sdk:calls"},
             "src/sdk/credential.cc: on sdk:calls, its header on sdk: one file has one layer"),
            ("a .cc below its header", pair, {"sdk/credential.h": "sdk:calls"},
             "src/sdk/credential.cc: on sdk, its header on sdk:calls: one file has one layer"),
            ("an include that goes up", {"base/files.cc": '#include <kiv/sdk/credential.h>\n'}, {},
             "src/base/files.cc:1: base includes sdk, on a higher layer"),
            ("an SDK header without kiv/", {"cli/run.cc": '#include "base/error.h"\n'}, {},
             "src/cli/run.cc:1: write <kiv/base/error.h>: the SDK's headers are included"
             " through kiv/"),
            ("a command line header under kiv/", {"cli/run.cc": '#include <kiv/cli/args.h>\n'},
             {}, "src/cli/run.cc:1: kiv/cli/args.h: cli is not a layer of the SDK"
             " (KIV_SDK_LAYERS)"),
            ("the command line's own form", {"cli/run.cc": '#include "cli/args.h"\n'}, {}, None),
        ]
        for what, files, rows, finding in cases:
            with self.subTest(what):
                status, out = run(self.tree(files), rows)
                if finding is None:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(finding, out.splitlines())


if __name__ == "__main__":
    unittest.main()
