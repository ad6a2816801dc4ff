"""kiv's sources hold every message text of tests/golden/quoted_texts.txt, and still lack the ones
marked as lacking there (mending one means writing the list again with scripts/quoted-texts, so
the list stays true)."""

import os
import shutil
import tempfile
import unittest

import harness
import source_texts


class QuotedTextsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sources = source_texts.Sources.read(os.path.dirname(os.path.abspath(harness.KIV)))
        cls.entries = source_texts.read_quoted()

    def test_every_quoted_text_stands_in_the_sources(self):
        held = [text for text, lacking, _ in self.entries if not lacking]
        self.assertGreater(len(held), 900)
        lacking = [text for text in held if self.sources.find(text) is None]
        self.assertEqual(lacking, [], "\n".join(map(repr, lacking)))

    def test_texts_marked_as_lacking_are_still_lacking_and_say_why(self):
        marked = [(text, reason) for text, lacking, reason in self.entries if lacking]
        now_held = [text for text, _ in marked if self.sources.find(text) is not None]
        self.assertEqual(now_held, [], "the sources hold these now: run scripts/quoted-texts and drop their marks")
        self.assertEqual([text for text, reason in marked if not reason], [])


class PatternTest(unittest.TestCase):
    """How a quoted text is found in sources that build it in pieces."""

    CPP, PY, API = source_texts.cpp_literals, source_texts.python_literals, source_texts.api_rows
    CASES = [
        # (text, reader, source, found)
        ("profile %q not found", CPP, 'Fail("profile " + Quote(name) + " not found");', True),
        ("profile %q not found", CPP, 'fmt::format("profile {} not found", name)', True),
        ("profile %q not found", CPP, 'Fail("profile \\"" + name + "\\" not found");', True),
        ("profile %q not found", CPP, 'Fail("profile " + Quote(name) + " was not found");', False),
        ("source_profile cycle: …", CPP, 'fmt::format("source_profile cycle: {}{}", a, b)', True),
        ("Unexpected extra arguments: %v", CPP, 'Fail("Unexpected extra arguments: " + list + "]")', True),
        ("a long message\n", CPP, '"a long " // why\n  "message"', True),
        ("a long message", CPP, '// "a long message"\nint x;', False),
        ("100%% done now", CPP, '"100% done now"', True),
        ("caf\u00e9 is open", CPP, '"caf\\u00e9 is open"', True),
        ("a raw text", CPP, 'R"x(a raw text)x"', True),
        # A wrap puts the ": " between context and cause.
        ("error reading response body: %w", CPP, 'Error::Wrap("error reading response body", e)', True),
        ("error reading response body: %w", CPP, 'Error::Wrap("error reading response bodies", e)', False),
        # A value written in, or picked by code among literals.
        ("no answer within %g seconds", CPP, '"no answer within 30 seconds"', True),
        ("no answer within %g seconds", CPP, '"no answer within thirty long seconds"', False),
        ("cap reached: %s %d deletes", CPP,
         '"cap reached: " + std::string(dry ? "would send" : "sent") + " " + n + " deletes"', True),
        # A name filled in by code must stand where the source has a gap.
        ("missing required session_id parameter", CPP,
         'Fail("missing required " + name + " parameter"); const char* k = "session_id";', True),
        ("missing required session_id parameter", CPP,
         'Fail("missing required session parameter"); const char* k = "session_id";', False),
        ("invalid bash input: %v", PY, 'x = f"invalid {tool} input: {e}"\nnames = ["bash"]', True),
        ("Create a link to the pages", API, 'usage "Create a link to the pages"', True),
        ("Create a link to the pages", API, '# usage "Create a link to the pages"', False),
    ]

    def test_cases(self):
        for text, reader, source, found in self.CASES:
            with self.subTest(text=text, source=source):
                sources = source_texts.Sources([("a", reader(source))])
                self.assertEqual(sources.find(text) is not None, found)


class ListLineTest(unittest.TestCase):
    """A text reads back from its line of the list as it was written."""

    def test_round_trip(self):
        for text, lacking, reason in [("a tab\there, a break\nand a \\ back", False, ""),
                                      ("# GLOBAL OPTIONS", True, "written as a heading"),
                                      ("!done", False, ""), ("100% done", False, "")]:
            with self.subTest(text=text):
                path = os.path.join(self.tmp, "list.txt")
                with open(path, "w", encoding="utf-8") as fh:
                    fh.write("# a comment\n" + source_texts.entry_line(text, lacking, reason))
                self.assertEqual(source_texts.read_quoted(path), [(text, lacking, reason)])

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)


if __name__ == "__main__":
    unittest.main()
