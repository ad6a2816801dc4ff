"""The help of every command holds the texts of tests/golden/quoted_help.txt and shows the usages
of tests/golden/quoted_usage.txt, and still lacks the ones marked as lacking there (mending one
means writing the lists again with scripts/quoted-help, so the lists stay true); no command shows
an empty usage."""

import os
import tempfile
import unittest

import harness
import help_texts

quoted_help = help_texts.load_quoted_help()


class QuotedHelpTest(harness.KivTest):
    @classmethod
    def setUpClass(cls):
        cls.help = help_texts.HelpTree(harness.KIV)
        cls.tree = cls.help.flags
        cls.entries = help_texts.read_quoted()
        cls.usages = help_texts.read_quoted_usages()

    def test_every_quoted_text_stands_in_its_commands_help(self):
        held = [e for e in self.entries if not e[4]]
        self.assertGreater(len(held), 400)
        lacking = help_texts.missing(self.tree, held)
        self.assertEqual(lacking, [], "\n".join(f"--{f} lacking in {', '.join(m)}: {t!r}" for f, _, _, t, m in lacking))

    def test_texts_marked_as_lacking_are_still_lacking(self):
        marked = [e for e in self.entries if e[4]]
        still = [m[:4] for m in help_texts.missing(self.tree, marked)]
        now_held = [e[:4] for e in marked if e[:4] not in still]
        self.assertEqual(now_held, [], "the help holds these now: run scripts/quoted-help and drop their marks")

    def test_every_quoted_usage_is_shown_by_its_commands(self):
        held = [e for e in self.usages if not e[3]]
        self.assertGreater(len(held), 250)
        lacking = help_texts.usages_missing(self.help.usages, held)
        self.assertEqual(lacking, [], "\n".join(f"usage lacking in {', '.join(m)}: {t!r}"
                                                for _, _, t, m in lacking))
        marked = [e for e in self.usages if e[3]]
        still = [m[:3] for m in help_texts.usages_missing(self.help.usages, marked)]
        self.assertEqual([e[:3] for e in marked if e[:3] not in still], [],
                         "the help shows these now: run scripts/quoted-help and drop their marks")
        unknown = [c for commands, _, _, _ in self.usages for c in commands if c not in self.help.usages]
        self.assertEqual(unknown, [])

    def test_every_command_shows_a_usage(self):
        self.assertGreater(len(self.help.leaves), 400)
        self.assertEqual([c for c in self.help.leaves if not self.help.usages[c].strip()], [])

    def test_every_listed_command_and_flag_exists(self):
        unknown = [(f, c) for f, commands, _, _, _ in self.entries for c in commands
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
                got = help_texts.missing(tree, [("limit", commands, "part", "Per page.")])
                self.assertEqual([m[4] for m in got], [lacking] if lacking else [])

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



class QuotedDescriptionTest(unittest.TestCase):
    """A request member's description that a request record's table quotes is the whole help of
    the flag that fills the member: another text, or the text with more around it, is lacking."""

    COMMAND = "kiv beta:organization:spend-limits:effective list"
    DOCUMENT = ("# Section 32.110: Effective spend limits\n\n"
                "`BetaOrganizationSpendLimitEffectiveListParams`, all query parameters:\n\n"
                "| Field | Query key | Type | Presence | Meaning |\n|---|---|---|---|---|\n"
                '| `Period` | "period" | list of text | optional | "Restrict the report to these periods." |\n'
                '| `UserIDs` | "user_ids" | list of text | optional | "Only these members."; at most 100 |\n'
                '| `Limit` | "limit" | integer | optional | Rows per page. |\n'
                '| `Page` | "page" | text | optional | "cursor" |\n')
    CASES = [
        # (help of --period, of --user-id, the flags whose help lacks its description)
        ("Restrict the report to these periods.", "Only these members.", []),
        ("Restrict the report\nto these periods. (default: 20)", "Only these members. [$KIV_USERS]", []),
        ("Only spend limits of this period.", "Only these members.", ["period"]),
        ("Restrict the report to these periods. Repeat it.", "Only these", ["period", "user-id"]),
    ]

    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "limits.md"), "w", encoding="utf-8") as fh:
                fh.write(self.DOCUMENT)
            tree = {self.COMMAND: {"period": "", "user-id": "", "limit": "", "page": ""}}
            entries = quoted_help.collect_descriptions(folder, tree)
        self.assertEqual(entries, [("period", [self.COMMAND], "whole", "Restrict the report to these periods."),
                                   ("user-id", [self.COMMAND], "whole", "Only these members.")])
        for period, user, lacking in self.CASES:
            with self.subTest(period=period, user=user):
                tree = {self.COMMAND: {"period": period, "user-id": user}}
                self.assertEqual([m[0] for m in help_texts.missing(tree, entries)], lacking)


class QuotedUsageReadingTest(unittest.TestCase):
    """How a usage quoted in the documents is read and held to the help: what the check finds in a
    Part and whether help that shows `shown` passes it."""

    USAGES = {"kiv": "", "kiv a": "", "kiv a create": "", "kiv a list": "", "kiv beta:a": "",
              "kiv beta:a create": "", "kiv b": "", "kiv b create": ""}
    TABLE = "| Command | Usage text |\n|---|---|\n"
    GROUP_TABLE = "| Group | Verb | Usage, first sentence |\n|---|---|---|\n"
    CASES = [
        # (Part body, usage shown by each command, [(command, mode, text, held)])
        (TABLE + '| `a create` | "Make an A\\nat once." |', {"kiv a create": "Make an A at\n  once."},
         [("kiv a create", "whole", "Make an A\nat once.", True)]),
        (TABLE + '| `a create` | "Make an A." |', {"kiv a create": "Make an A. It is new."},
         [("kiv a create", "whole", "Make an A.", False)]),
        (TABLE + '| `a create` | two lines: "Make an A." and a sentence saying that its type is "new" |',
         {"kiv a create": "Make an A. Its type is `new`."},
         [("kiv a create", "start", "Make an A.", True)]),
        (TABLE + '| `a create` | two lines: "Make an A." and a sentence saying that it is new |',
         {"kiv a create": "Make one A. It is new."}, [("kiv a create", "start", "Make an A.", False)]),
        (TABLE + '| `a create` | two lines: "Make an A that" and "lasts." |',
         {"kiv a create": "Make an A that\nlasts."}, [("kiv a create", "whole", "Make an A that lasts.", True)]),
        (TABLE + '| `a list` | "List the As of type `"x y"`." |\n| `beta:a create` | the same |',
         {"kiv a list": 'List the As of type `"x y"`.', "kiv beta:a create": "Other."},
         [("kiv a list", "whole", 'List the As of type `"x y"`.', True),
          ("kiv beta:a create", "whole", 'List the As of type `"x y"`.', False)]),
        (GROUP_TABLE + '| `a` | `create` | "Make an A." |', {"kiv a create": "Make an A. It is new."},
         [("kiv a create", "start", "Make an A.", True)]),
        ('`a create` and `beta:a create`, handler `h`. Usage of both: "Make an A."',
         {"kiv a create": "Make an A.", "kiv beta:a create": "Make a B."},
         [("kiv a create,kiv beta:a create", "whole", "Make an A.", False)]),
        ('Commands of `a` and `b`.\n\n`create`, usage "Make one."',
         {"kiv a create": "Make one.", "kiv b create": ""},
         [("kiv a create,kiv b create", "whole", "Make one.", False)]),
        ('Commands of `a` and `b`.\n\n**Of `a`**\n\nThe command `a create` is here.\n\n'
         '`create`, usage "Make one."',
         {"kiv a create": "Make one.", "kiv b create": ""}, [("kiv a create", "whole", "Make one.", True)]),
        ('The root command\'s usage text is "Top of the tree", and `kiv` has it.',
         {"kiv": "Top of the tree"}, []),
        ('`kiv` is the program. The root command\'s usage text is "Top of the tree".',
         {"kiv": "Top of the tree"}, [("kiv", "whole", "Top of the tree", True)]),
        ('`a create`: argument usage "<a id>", usage line "kiv a create [x y]"', {}, []),
        ('```\n`a create`, usage "Make one."\n```', {}, []),
    ]

    def test_cases(self):
        for body, shown, want in self.CASES:
            with self.subTest(body=body):
                with tempfile.TemporaryDirectory() as folder:
                    with open(os.path.join(folder, "part.md"), "w", encoding="utf-8") as fh:
                        fh.write("# Part\n\n" + body + "\n")
                    usages = dict(self.USAGES, **shown)
                    entries, _ = quoted_help.collect_usages(folder, usages)
                lacking = {(tuple(c), m, t) for c, m, t, _ in help_texts.usages_missing(usages, entries)}
                got = [(",".join(c), m, t, (tuple(c), m, t) not in lacking) for c, m, t in entries]
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()
