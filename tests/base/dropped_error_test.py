"""A Status or Result that a caller drops does not compile under -Werror, as in this tree's build;
a (void) cast says the drop is meant. The cases are functions of one source that the build's own
compiler compiles against kiv/base/error.h."""

import os
import shlex
import subprocess
import unittest

COMPILER = shlex.split(os.environ["KIV_CXX"])
# The include paths of the tree's build: src/ and the root where kiv/base is src/base.
INCLUDES = ["-I" + os.environ["KIV_SOURCE_DIR"] + "/src", "-I" + os.environ["KIV_INCLUDE_ROOT"]]

PRELUDE = """#include <expected>
#include <kiv/base/error.h>
using kiv::base::Error;
using kiv::base::Result;
using kiv::base::Status;
Status Save();
Result<int> Count();
struct Store {
  Status Put();
};
"""

CASES = [
    # (name, body, whether it compiles)
    ("a dropped Status", "Save();", False),
    ("a dropped Result", "Count();", False),
    ("a dropped member's Status", "Store s;\ns.Put();", False),
    ("a drop that is meant", "(void)Save();\n(void)Count();", True),
    ("a result that is read", "if (!Save()) return;\n(void)Count().value_or(0);", True),
    ("a std::expected taken in", "Result<int> n = std::expected<int, Error>(1);\n(void)n;", True),
]


class DroppedErrorTest(unittest.TestCase):
    def test_only_the_drops_fail(self):
        source = PRELUDE
        want = {}  # line of each expected error -> its case
        for i, (name, body, compiles) in enumerate(CASES):
            source += "void Case%d() {\n%s\n}\n" % (i, body)
            if not compiles:
                want[source.count("\n") - 1] = name
        done = subprocess.run(COMPILER + ["-fsyntax-only", "-Werror", *INCLUDES, "-x", "c++", "-"],
                              input=source, capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        got = {}
        for line in done.stderr.splitlines():
            if line.startswith("<stdin>:") and ": error:" in line:
                self.assertIn("nodiscard", line)
                got[int(line.split(":")[1])] = line
        self.assertEqual(sorted(got), sorted(want), done.stderr)


if __name__ == "__main__":
    unittest.main()
