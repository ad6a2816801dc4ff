"""The help of every command holds the texts of tests/golden/quoted_help.txt, and still lacks the
ones marked as lacking there (mending one means writing the list again with scripts/quoted-help,
so the list stays true)."""

import unittest

import harness
import help_texts


class QuotedHelpTest(harness.KivTest):
    @classmethod
    def setUpClass(cls):
        cls.tree = help_texts.command_tree(harness.KIV)
        cls.entries = help_texts.read_quoted()

    def test_every_quoted_text_stands_in_its_commands_help(self):
        held = [e for e in self.entries if not e[3]]
        self.assertGreater(len(held), 400)
        lacking = help_texts.missing(self.tree, held)
        self.assertEqual(lacking, [], "\n".join(f"--{f} of {', '.join(c)}: {t!r}" for f, c, t in lacking))

    def test_texts_marked_as_lacking_are_still_lacking(self):
        marked = [e for e in self.entries if e[3]]
        now_held = [e[:3] for e in marked if e[:3] not in help_texts.missing(self.tree, marked)]
        self.assertEqual(now_held, [], "the help holds these now: run scripts/quoted-help and drop their marks")

    def test_every_listed_command_and_flag_exists(self):
        unknown = [(f, c) for f, commands, _, _ in self.entries for c in commands
                   if f not in self.tree.get(c, {})]
        self.assertEqual(unknown, [])

    def test_a_default_that_is_neither_shown_nor_sent(self):
        # The dimensional and per-user analytics lists leave the page size to the service.
        for group in ("usage", "cost", "user-usage-report", "user-cost-report"):
            with self.subTest(group=group):
                text = self.tree["kiv beta:organization:analytics:%s list" % group]["limit"]
                self.assertEqual(text, "Number of rows per page (1-1000, default 20).")
        self.mock.reply("GET", "/v1/organizations/analytics/usage", body={"data": [], "has_more": False})
        r = self.kiv("beta:organization:analytics:usage", "list", "--starting-at",
                     "2026-03-01T00:00:00Z", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("limit", r.requests[0].query)


if __name__ == "__main__":
    unittest.main()
