"""The whole command tree through the built kiv: root help lists every resource group in the
tree's order, completion and suggestions reach every group and verb, and the man page documents
every command.
The groups and commands are read from the API description, so a new row is covered at once."""

import glob
import os
import re
import unittest

import harness

API = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api")


def tree_groups():
    with open(os.path.join(API, "tree.api")) as f:
        return [line.strip() for line in f if line.startswith("  ") and line.strip()]


def declared_commands():
    """(group, verb) of every command row, in file order."""
    out = []
    for path in sorted(glob.glob(os.path.join(API, "*.api"))):
        with open(path) as f:
            out += re.findall(r"^command (\S+) ([^:\s]+):", f.read(), re.M)
    return out


class CommandTreeTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.commands = declared_commands()
        with_commands = {g for g, _ in self.commands}
        self.groups = [g for g in tree_groups() if g in with_commands]

    def test_root_help_lists_every_group_in_the_trees_order(self):
        self.assertEqual(len(self.groups), len(tree_groups()), "a tree group has no command")
        r = self.kiv("--help")
        self.assertEqual(r.status, 0, r.stderr)
        # The resource groups' category runs up to the next category's heading.
        section = r.stdout[r.stdout.index("API RESOURCE:"):].splitlines()[1:]
        end = next(i for i, line in enumerate(section) if re.match(r"   [A-Z][A-Z -]*:$", line))
        listed = [line.split()[0] for line in section[:end]
                  if line.startswith("     ") and line.strip()]
        self.assertEqual(listed, self.groups)
        self.assertIn("   SELF-HOSTED:\n     beta:worker  Run a self-hosted environment worker "
                      "(poll for work and/or run tools).\n", r.stdout)

    def test_completion_reaches_every_group_and_verb(self):
        verbs = {}
        for group, verb in self.commands:
            verbs.setdefault(group, []).append(verb)
        for group in self.groups:
            with self.subTest(group=group):
                head, _, _ = group.rpartition(":")
                prefix = head + ":" if head else ""
                names = candidates(self.kiv("__complete", prefix,
                                            env={"COMPLETION_STYLE": "zsh"}))
                self.assertIn(group, names)
                offered = candidates(self.kiv("__complete", group, "",
                                              env={"COMPLETION_STYLE": "zsh"}))
                self.assertLessEqual(set(verbs[group]), offered)

    def test_a_group_named_one_letter_short_suggests_that_group(self):
        for group in self.groups:
            with self.subTest(group=group):
                r = self.kiv(group[:-1])
                self.assertEqual(r.status, 3)
                self.assertIn("Did you mean 'kiv %s'?" % group, r.stderr)
                self.assertEqual(r.requests, [])

    def test_man_page_documents_every_command(self):
        r = self.kiv("@manpages", "--output", "man", "--text", "--gzip=false")
        self.assertEqual(r.status, 0, r.stderr)
        with open(os.path.join(self.tmp, "man", "man1", "kiv.1")) as f:
            # roff writes every hyphen as "\-".
            sections = {s.replace("\\-", "-")
                        for s in re.findall(r'^\.SS "([^"]+)"', f.read(), re.M)}
        missing = [f"{g} {v}" for g, v in self.commands if f"{g} {v}" not in sections]
        self.assertEqual(missing, [])


def candidates(run):
    """The names a zsh-style completion offers: escaped colons restored, descriptions dropped."""
    out = set()
    for line in run.stdout.splitlines():
        name = re.split(r"(?<!\\):", line, maxsplit=1)[0]
        out.add(name.replace("\\:", ":"))
    return out


if __name__ == "__main__":
    unittest.main()
