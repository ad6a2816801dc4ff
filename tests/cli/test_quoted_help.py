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
        self.assertEqual(lacking, [], "\n".join(f"--{f} lacking in {', '.join(m)}: {t!r}" for f, _, t, m in lacking))

    def test_texts_marked_as_lacking_are_still_lacking(self):
        marked = [e for e in self.entries if e[3]]
        still = [m[:3] for m in help_texts.missing(self.tree, marked)]
        now_held = [e[:3] for e in marked if e[:3] not in still]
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

    def test_declared_defaults_that_the_help_leaves_out(self):
        # The beta reports and spend-limit lists leave these to the service and show no default;
        # the generally available list keeps its shown default.
        cases = [
            ("beta:organization:analytics:usage-report list", "bucket-width", False),
            ("beta:organization:analytics:cost-report list", "bucket-width", False),
            ("beta:organization:analytics:user-usage-report list", "order-by", False),
            ("beta:organization:analytics:user-cost-report list", "order", False),
            ("beta:organization:spend-limits list", "limit", False),
            ("beta:organization:spend-limits:effective list", "limit", False),
            ("beta:organization:spend-limits:increase-requests list", "limit", False),
            ("organization:spend-limits:effective list", "limit", True),
        ]
        for command, flag, shown in cases:
            with self.subTest(command=command, flag=flag):
                self.assertEqual("(default:" in self.tree["kiv " + command][flag], shown)

    def test_a_twin_that_lacks_the_text_of_the_other_is_a_slip(self):
        tree = {"kiv a list": {"limit": "Per page."}, "kiv beta:a list": {"limit": "Other."},
                "kiv beta:bedrock:a list": {"limit": "Other."}, "kiv b list": {"limit": "Other."}}
        cases = [
            (["kiv a list", "kiv beta:a list"], ["kiv beta:a list"]),
            (["kiv a list", "kiv b list"], []),
            (["kiv a list", "kiv beta:bedrock:a list"], []),
            (["kiv b list", "kiv beta:a list"], ["kiv b list", "kiv beta:a list"]),
        ]
        for commands, lacking in cases:
            with self.subTest(commands=commands):
                got = help_texts.missing(tree, [("limit", commands, "Per page.")])
                self.assertEqual([m[3] for m in got], [lacking] if lacking else [])

    def test_inner_flags_are_flags_of_their_own(self):
        texts = help_texts.flag_texts([
            "   --jwks '{key: value}'  How signing keys are obtained.",
            "     --jwks.type string   Allowed values: \"inline\".",
            "",
            "      More about the type.",
            "   --name string          Slug.",
        ])
        self.assertEqual(texts, {"jwks": "How signing keys are obtained.",
                                 "jwks.type": "Allowed values: \"inline\".\n\nMore about the type.",
                                 "name": "Slug."})


if __name__ == "__main__":
    unittest.main()
