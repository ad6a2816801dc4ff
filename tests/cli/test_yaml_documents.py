"""YAML that is not YAML, refused with its line on every road into kiv (a flag value, piped data,
a declaration file) before anything is sent; and YAML that is, read as written."""

import os
import re
import shutil
import unittest

import harness

CREATE = ("messages", "create", "--max-tokens", "1", "--model", "m")
IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
ERROR = re.compile(r"yaml: line \d+, column \d+: ")

# Each read as something else before, or cut short without a word.
BROKEN = [
    ("a quote never closed", 'name: "Helper\nmodel: m1\nsystem: be nice\n'),
    ("a mapping after a list", "- item1\n- item2\ninvalid: x\n"),
    ("a key without its colon", "top1:\n  key1: val1\ntop2\n"),
    ("a word after a mapping", "foo:\n  bar\ninvalid\n"),
    ("two documents", "name: a\n---\nname: b\n"),
    ("a key written twice", "name: a\nname: b\n"),
]


class YamlDocumentsTest(harness.KivTest):
    def write(self, rel, text):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def test_a_text_ending_in_a_carriage_return_is_refused_not_aborted(self):
        # The depth scan once stepped past a carriage return that ends the text, and kiv aborted.
        doc = '{"~man"e\r'
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.write("environments/dev.yaml", doc)
        for road, run in [("flag value", lambda: self.kiv(*CREATE, "--message", doc)),
                          ("piped data", lambda: self.kiv(*CREATE, stdin=doc)),
                          ("declaration file",
                           lambda: self.kiv("apply", "--dry-run", "environments/dev.yaml"))]:
            with self.subTest(road):
                r = run()
                self.assertEqual(r.status, 1, r.stderr)
                self.assertRegex(r.stderr, ERROR)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_broken_documents_are_refused_on_every_road(self):
        self.mock.reply("GET", "/v1/models", body={"data": []})
        for name, doc in BROKEN:
            with self.subTest(name, road="flag value"):
                r = self.kiv(*CREATE, "--message", doc)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn("failed to parse as YAML: ", r.stderr)
                self.assertRegex(r.stderr, ERROR)
                self.assertEqual(r.requests, [])
            with self.subTest(name, road="piped data"):
                r = self.kiv(*CREATE, stdin=doc)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertTrue(r.stderr.startswith("Failed to parse piped data as YAML/JSON:\n"),
                                r.stderr)
                self.assertRegex(r.stderr, ERROR)
                self.assertEqual(r.requests, [])
            with self.subTest(name, road="declaration file"):
                # Frontmatter ends at its first closing marker, so a second document can only be
                # written in a data file.
                if name == "two documents":
                    self.write("environments/dev.yaml", doc)
                    r = self.kiv("apply", "--dry-run", "environments/dev.yaml")
                    self.assertEqual(r.status, 1, r.stderr)
                    self.assertIn("./environments/dev.yaml holds 2 YAML documents; declare one "
                                  "resource per file", r.stderr)
                else:
                    self.write("agents/helper.md", "---\n" + doc + "---\nBe brief.\n")
                    r = self.kiv("apply", "--dry-run", "agents/helper.md")
                    self.assertEqual(r.status, 1, r.stderr)
                    self.assertIn("parsing ./agents/helper.md frontmatter: ", r.stderr)
                    self.assertRegex(r.stderr, ERROR)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_a_text_the_parser_refuses_as_a_whole_says_why(self):
        # The parser refuses a YAML version it does not read at no place in the text, which was
        # said to be memory running out.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        doc = "%YAML 9.9\n---\nmodel: x\n"
        why = "YAML version 9.9 is not supported\n"
        self.write("environments/a.yaml", doc)
        self.write("agents/tools/t.yaml", "%YAML 9.9\n---\n- x\n")
        self.write("agents/helper.md", "---\nname: h\nmodel: m1\ntools: [tools/t.yaml]\n---\n")
        cases = [
            ("piped data", ("messages", "create"), doc,
             "the piped data (23 bytes) could not be read: " + why),
            ("declaration file", ("apply", "--dry-run", "environments/a.yaml"), None,
             "./environments/a.yaml (23 bytes) could not be read: " + why),
            ("include file", ("apply", "--dry-run", "agents/helper.md"), None,
             "agents/tools/t.yaml (18 bytes) could not be read: " + why),
            ("flag value", (*CREATE, "--message", doc), None, "failed to parse as YAML: " + why),
        ]
        for road, args, stdin, error in cases:
            with self.subTest(road):
                r = self.kiv(*args, stdin=stdin)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn(error, r.stderr)
                self.assertNotIn("out of memory", r.stderr)
                if road == "piped data":
                    self.assertEqual(r.stderr, error)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_a_tab_behind_a_colon_in_an_explicit_key_is_refused_not_a_crash(self):
        # The parser refuses such a tab, then crashed as it freed what it had read: kiv died of a
        # segmentation fault on every road.
        self.mock.reply("GET", "/v1/models", body={"data": []})
        tab = "cannot use tab for indentation of block entry"
        r = self.kiv("models", "list", stdin="? x:\t:")
        self.assertEqual((r.status, r.stderr), (1, "Failed to parse piped data as YAML/JSON:\n"
                                                   "yaml: line 1, column 5: %s\n" % tab))
        self.assertEqual(r.requests, [])
        r = self.kiv(*CREATE, "--message", "? a: b\n  c:\t|\n   x\n: d\n")
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("failed to parse as YAML: yaml: line 2, column 5: " + tab, r.stderr)
        self.assertEqual(r.requests, [])
        self.write("agents/helper.md", "---\nname: a\n? x:\t- y\n---\nBe brief.\n")
        r = self.kiv("apply", "--dry-run", "agents/helper.md")
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("parsing ./agents/helper.md frontmatter: yaml: line 2, column 5: " + tab,
                      r.stderr)
        self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_a_broken_vault_file_keeps_its_detail_withheld(self):
        self.mock.reply("GET", "/v1/models", body={"data": []})
        self.write("vaults/keys.yaml", 'display_name: "K\nmetadata: {token: s3cret}\n')
        r = self.kiv("apply", "--dry-run", "vaults/keys.yaml")
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("does not parse as YAML; the detail is withheld", r.stderr)
        self.assertNotIn("s3cret", r.stderr)
        self.assertNotRegex(r.stderr, ERROR)

    def test_valid_documents_are_read_as_written(self):
        self.mock.reply("POST", "/v1/messages", body={"id": "msg_1", "type": "message"})
        cases = [
            ('{"metadata"\n: {"user_id": u1}}\n', {"user_id": "u1"}),
            ("metadata:\n  user_id: >-\n    u1\n    u2\n", {"user_id": "u1 u2"}),
            ("metadata:\n  user_id: 'a\n\n    b'\n---\n", {"user_id": "a\nb"}),
        ]
        for doc, metadata in cases:
            with self.subTest(doc):
                r = self.kiv(*CREATE, "--message", "{role: user, content: hi}", stdin=doc)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[-1].json()["metadata"], metadata)


# Block scalar headers with no content after them. The parser once read one whose header line
# ended the input as a text of one NUL byte.
HEADERS = ["|", ">", "|+", ">2", "| # a comment", "|-"]

# Where a block stands in a declaration's fields, with the column its content would start at,
# and the path to its value in the body sent.
PLACES = [
    ("a key", "description: %s", 2, ("description",)),
    ("one level down", "metadata:\n  team: %s", 4, ("metadata", "team")),
    ("the last item of a list", "metadata:\n  tags:\n  - a\n  - %s", 4, ("metadata", "tags", 1)),
]


def block_shapes(header, place, indent):
    """The documents that hold the block of `header` at `place`, each with the value it must be
    sent as: a block that ends the text in each way it can, one with a key after it, and one
    with content."""
    block = place % header
    content = "text" if header.endswith("-") else "text\n"
    return [
        ("the last line", "name: dev\n%s\n" % block, ""),
        ("CRLF line ends", "name: dev\r\n%s\r\n" % block.replace("\n", "\r\n"), ""),
        ("no final line feed", "name: dev\n%s" % block, ""),
        ("a key after it", "%s\nname: dev\n" % block, ""),
        ("content", "name: dev\n%s\n%stext\n" % (block, " " * indent), content),
    ]


class EmptyBlockScalarTest(harness.KivTest):
    """A literal or folded block scalar without content is the empty text on every road, where
    it ends the document as where anything follows it."""

    def put(self, rel, text):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)

    def sent(self, road, doc):
        """The body the service received for `doc` on `road`."""
        if road == "piped data":
            r = self.kiv("beta:environments", "create", stdin=doc)
        else:
            # Each run creates its resource anew.
            for name in ("environments", "agents"):
                shutil.rmtree(os.path.join(self.tmp, name), ignore_errors=True)
            lock = os.path.join(self.tmp, "vorune-lock.json")
            if os.path.exists(lock):
                os.remove(lock)
            if road == "declaration file":
                self.put("environments/dev.yaml", doc)
                r = self.kiv("apply", "--yes", "environments/dev.yaml")
            else:
                end = "\r\n" if "\r\n" in doc else "\n"
                self.put("agents/helper.md", "---%smodel: m1%s%s---%sBe brief.%s" % (
                    end, end, doc, end, end))
                r = self.kiv("apply", "--yes", "agents/helper.md")
        self.assertEqual(r.status, 0, r.stderr)
        posts = [q for q in r.requests if q.method == "POST"]
        self.assertEqual(len(posts), 1, r.stderr)
        return posts[0].json()

    def test_an_empty_block_is_sent_as_the_empty_text(self):
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        self.mock.reply("POST", "/v1/agents", body={"id": "agent_01", "name": "dev", "version": 1,
                                                    "model": {"id": "m1"}, "system": "Be brief."})
        for header in HEADERS:
            for place, template, indent, path in PLACES:
                for shape, doc, want in block_shapes(header, template, indent):
                    for road in ("piped data", "declaration file", "frontmatter"):
                        # Frontmatter ends at its closing line, so its last line always ends.
                        if road == "frontmatter" and shape == "no final line feed":
                            continue
                        with self.subTest(header, place=place, shape=shape, road=road):
                            value = self.sent(road, doc)
                            for key in path:
                                value = value[key]
                            self.assertEqual(value, want)

    def test_a_quoted_nul_is_still_sent_as_one(self):
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments",
                        body={"id": "env_01", "name": "dev", "updated_at": "t1"})
        for road in ("piped data", "declaration file"):
            with self.subTest(road):
                self.assertEqual(self.sent(road, 'name: dev\ndescription: "\\0"\n')["description"],
                                 "\0")


def fields(value):
    """A declaration's fields with `value` as the team on the third line, from its column 9."""
    return b"name: dev\nmetadata:\n  team: " + value + b"\n"


# Where a text comes in, the document that holds `value` there, the first line and column of
# `value` in the reader's count, and the wrapper in which the reader's error is shown.
ROADS = [
    ("flag value", lambda v: b"{team: " + v + b"}", (1, 8),
     'for flag -message.content: failed to parse as YAML: yaml: '),
    ("piped data", fields, (3, 9), "Failed to parse piped data as YAML/JSON:\nyaml: "),
    ("data file", fields, (3, 9), "parsing ./environments/dev.yaml: yaml: "),
    ("frontmatter", lambda v: b"---\n" + fields(v) + b"---\nBe brief.\n", (3, 9),
     "parsing ./agents/helper.md frontmatter: yaml: "),
    ("markdown body", lambda v: b"---\nmodel: m1\n---\nBe " + v + b"\n", (4, 4),
     "./agents/helper.md: "),
    ("include file", fields, (3, 9),
     "./agents/helper.md: `tools`[0]: ./agents/tools/t.yaml: parsing: yaml: "),
    ("skill frontmatter", lambda v: b"---\n" + fields(v) + b"---\nUse it.\n", (3, 9),
     "parsing %s frontmatter: yaml: "),
]

NUL = "the text holds a NUL byte, which YAML does not allow"


def inserted(value, at):
    """A fault `at` bytes into `value`, which takes the road's place for a value."""
    return lambda make: make(value), lambda line, column: (line, column + at)


def recoded(encoding, column):
    """The road's whole document in a wide encoding without its byte-order mark, which holds
    its first NUL on the first line."""
    return (lambda make: make(b"x").decode().encode(encoding)), lambda line, _: (1, column)


# Each fault: how it gets into a road's document, where the reader finds it, its text (or one
# per road), and the roads it cannot take: a flag value cannot hold a NUL, as it comes from the
# command line, and a markdown file recoded whole has no frontmatter to find.
FAULTS = [
    ("a Latin-1 byte", *inserted(b"caf\xe9", 3),
     "the text holds a byte that is not UTF-8 (0xE9)", ()),
    ("a lone continuation byte", *inserted(b"\x80", 0),
     "the text holds a byte that is not UTF-8 (0x80)", ()),
    ("a cut character", *inserted(b"caf\xc3", 3),
     "the text holds a byte that is not UTF-8 (0xC3)", ()),
    ("a NUL byte", *inserted(b"core\x00description: Development box", 4),
     {"markdown body": "the text holds a NUL byte, which a markdown body may not hold"},
     ("flag value",)),
    ("UTF-16LE without its mark", *recoded("utf-16-le", 2),
     {"markdown body": "the text holds a NUL byte, which a markdown body may not hold"},
     ("flag value", "frontmatter", "skill frontmatter")),
    ("UTF-16BE without its mark", *recoded("utf-16-be", 1), NUL,
     ("flag value", "frontmatter", "skill frontmatter", "markdown body")),
    ("UTF-32LE without its mark", *recoded("utf-32-le", 2), NUL,
     ("flag value", "frontmatter", "skill frontmatter", "markdown body")),
]


class TextFaultTest(harness.KivTest):
    """A text that is not UTF-8, or that holds a NUL, is refused where it comes in, never sent
    with its bytes replaced or cut short at the NUL: a stored file must not change what it says
    on the way."""

    def put(self, rel, data):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_road(self, road, doc):
        if road == "flag value":
            return self.kiv(*CREATE, "--message.role", "user", "--message.content", doc)
        if road == "piped data":
            return self.kiv(*CREATE, stdin=doc)
        if road == "data file":
            return self.kiv("apply", "--yes", self.put("environments/dev.yaml", doc))
        if road in ("frontmatter", "markdown body"):
            return self.kiv("apply", "--yes", self.put("agents/helper.md", doc))
        if road == "include file":
            self.put("agents/tools/t.yaml", doc)
            return self.kiv("apply", "--yes", self.put(
                "agents/helper.md", b"---\nmodel: m1\ntools: [tools/t.yaml]\n---\n"))
        return self.kiv("apply", "--yes", self.put("skills/pdf/SKILL.md", doc))

    def test_faults_are_refused_on_every_road_and_nothing_is_sent(self):
        self.mock.reply("GET", "/v1/models", body={"data": []})
        for fault, document, where, what, barred in FAULTS:
            for road, make, start, wrapper in ROADS:
                if road in barred:
                    continue
                with self.subTest(fault, road=road):
                    for rel in ("environments", "agents", "skills"):
                        shutil.rmtree(os.path.join(self.tmp, rel), ignore_errors=True)
                    r = self.run_road(road, document(make))
                    if "%s" in wrapper:
                        wrapper = wrapper % os.path.join(self.tmp, "skills/pdf/SKILL.md")
                    text = what.get(road, NUL) if isinstance(what, dict) else what
                    self.assertEqual(r.status, 1, r.stderr)
                    self.assertIn("%sline %d, column %d: %s\n" % (wrapper, *where(*start), text),
                                  r.stderr)
                    self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_a_file_of_another_extension_keeps_its_own_error(self):
        self.mock.reply("GET", "/v1/models", body={"data": []})
        r = self.kiv("apply", "--yes", self.put("notes.txt", fields(b"core\x00")))
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("./notes.txt: unsupported extension (expected .md, .yml, .yaml or .json)\n",
                      r.stderr)
        self.assertNotRegex(r.stderr, ERROR)


# Whole numbers as YAML writes them, and what the service must receive for each: exact up to
# 2^64-1, the nearest double beyond, never a text.
NUMBERS = [
    ("9223372036854775807", 2**63 - 1),
    ("9223372036854775808", 2**63),
    ("18446744073709551615", 2**64 - 1),
    ("0x8000000000000000", 2**63),
    ("0xFFFFFFFFFFFFFFFF", 2**64 - 1),
    ("0b" + "1" * 64, 2**64 - 1),
    ("0o1777777777777777777777", 2**64 - 1),
    ("-9223372036854775808", -2**63),
    ("18446744073709551616", float(2**64)),
    ("-9223372036854775809", float(-2**63 - 1)),
    ("0xFFFFFFFFFFFFFFFFFFFF", float(2**80 - 1)),
    ("0x" + "F" * 32, float(2**128 - 1)),
    ("0o" + "7" * 30, float(2**90 - 1)),
    ("0b1" + "0" * 70, float(2**70)),
    ("-0x1_0000_0000_0000_0000", float(-2**64)),
]


class NumbersTest(harness.KivTest):
    def sent(self, road, literal):
        """What the service received for `literal` on one road into kiv."""
        if road == "flag value":
            self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"}, once=True)
            r = self.kiv(*CREATE, "--message.role", "user", "--message.content",
                         "{n: %s}" % literal)
        elif road == "piped data":
            self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"}, once=True)
            r = self.kiv(*CREATE, stdin="messages: [{role: user, content: {n: %s}}]\n" % literal)
        else:
            self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
            self.mock.reply("POST", "/v1/environments",
                            body={"id": "env_01", "name": "dev", "updated_at": "t1"}, once=True)
            for name in ("vorune-lock.json", "dev.yaml"):
                if os.path.exists(os.path.join(self.tmp, name)):
                    os.remove(os.path.join(self.tmp, name))
            with open(os.path.join(self.tmp, "dev.yaml"), "w") as f:
                f.write("type: environment\nname: dev\nconfig:\n  n: %s\n" % literal)
            r = self.kiv("apply", "--yes", "dev.yaml")
        self.assertEqual(r.status, 0, r.stderr)
        posts = [q for q in r.requests if q.method == "POST"]
        self.assertEqual(len(posts), 1, r.stderr)
        body = posts[0].json()
        return body["config"]["n"] if road == "declaration file" else body["messages"][0]["content"]["n"]

    def test_whole_numbers_are_numbers_on_every_road(self):
        for literal, want in NUMBERS:
            for road in ("flag value", "piped data", "declaration file"):
                with self.subTest(literal, road=road):
                    got = self.sent(road, literal)
                    if isinstance(want, int):
                        self.assertEqual((type(got), got), (int, want))
                    else:
                        # The shortest text that reads back as the double, which may have no
                        # exponent: 1.8446744073709552e19 goes as 18446744073709552000.
                        self.assertIn(type(got), (int, float))
                        self.assertEqual(float(got), want)

    def test_a_number_above_63_bits_is_shown_as_written(self):
        r = self.kiv(*CREATE, stdin="[18446744073709551615, 0x8000000000000000]\n")
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("Cannot merge flags with a body that is not a map: "
                      "[18446744073709551615, 9223372036854775808]", r.stderr)


if __name__ == "__main__":
    unittest.main()
