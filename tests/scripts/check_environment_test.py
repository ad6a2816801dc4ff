"""Tests of scripts/check-environment on small trees and on the tree itself."""

import unittest

import script_checks

ROOT = script_checks.ROOT
checker = script_checks.load_checker("check-environment")


def run(root):
    """The exit status and output of the checker on `root`."""
    return script_checks.run_main(checker, "check-environment", root)


class CheckEnvironmentTest(unittest.TestCase):
    def tree(self, files):
        return script_checks.write_tree(self, files)

    def test_tree_is_clean(self):
        self.assertEqual(run(ROOT), (0, ""))

    def test_findings(self):
        reads = "reads the process's environment; take the run's base::Environment instead"
        copies = ("copies the process's environment away from the edge; take the run's "
                  "base::Environment instead")
        changes = ("changes the test process's environment; hand the code a base::Environment "
                   "(or a child its own environment) instead")
        cases = [
            # (what, file, text, the finding or None for a clean tree)
            ("getenv", "src/term/color.cc", 'int a;\nconst char* v = std::getenv("TERM");\n',
             f"src/term/color.cc:2: {reads}"),
            ("GetEnv", "src/sdk/auth/profile.cc", 'auto v = base::GetEnv("HOME");\n',
             f"src/sdk/auth/profile.cc:1: {reads}"),
            ("environ", "src/cli/output/pager.cc", "extern char** environ;\n",
             f"src/cli/output/pager.cc:1: {reads}"),
            ("a search of the process's PATH", "src/http/browser.cc",
             'posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp);\n',
             f"src/http/browser.cc:1: {reads}"),
            ("a copy away from the edge", "src/worker/worker.cc",
             "auto env = base::Environment::FromProcess();\n",
             f"src/worker/worker.cc:1: {copies}"),
            ("the copy at an edge", "src/cli/parser/parser.cc",
             "io.env = base::Environment::FromProcess();\n", None),
            ("the copy's own reader", "src/base/environment.cc",
             "for (char** e = environ; *e != nullptr; ++e) {}\n", None),
            ("words in comments and strings", "src/sdk/cloud/aws_config.cc",
             '// as popen would, without getenv()\nFail("getenv(\\"x\\") /* environ */");\n', None),
            ("names that only look alike", "src/sdk/messages/thread.cc",
             "X(system) Render(json::View system); r.system(); own::system(1); run.env();\n",
             None),
            ("a test that sets a variable", "tests/sdk/client_test.cc",
             'setenv("QUORVELID_API_KEY", "k", 1);\n', f"tests/sdk/client_test.cc:1: {changes}"),
            ("a test that reads one", "tests/http/curl_loading_test.cc",
             'if (std::getenv("KIV_CHILD") == nullptr) return;\n', None),
            ("a Python test that sets one", "tests/cli/test_auth.py",
             'os.environ["HOME"] = "/tmp"\n', f"tests/cli/test_auth.py:1: {changes}"),
            ("a Python test that gives a child its own", "tests/cli/test_auth.py",
             'env = dict(os.environ, HOME="/tmp")\nif os.environ["HOME"] == "/":\n    pass\n',
             None),
        ]
        for what, rel, text, finding in cases:
            with self.subTest(what):
                status, out = run(self.tree({rel: text}))
                if finding is None:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual((status, out.splitlines()), (1, [finding]))


if __name__ == "__main__":
    unittest.main()
