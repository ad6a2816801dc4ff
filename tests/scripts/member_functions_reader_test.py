"""The reader of scripts/member-functions on small documents: which member each plain form
gives to which type, what a type is said to lack, and what is left unread."""

import unittest

import script_checks

reader_module = script_checks.load_checker("member-functions")

TYPES = {"AUnion": "union", "BUnion": "union", "CParamUnion": "paramunion", "ARecord": "record",
         "BRecord": "record", "CRecord": "record", "XService": "service", "Thread": "class",
         "Page": "class", "PageCursor": "class", "ReportPage": "class"}


class NoDescription:
    """A description that declares nothing, so that no table is placed by its fit."""

    def decl(self, name):
        return None


def read(text):
    reader = reader_module.Reader(dict(TYPES), NoDescription())
    reader.read_section("1.1", text.split("\n"))
    members = {(t, m) for t, ms in reader.members.items() for m in ms}
    lacks = {(t, m) for t, ms in reader.lacks.items() for m in ms}
    return members, lacks, set(reader.unread)


class ReaderTest(unittest.TestCase):
    def test_forms(self):
        cases = [
            ("a codec list after a head",
             "- `AUnion`, `BUnion`: `AsAny`, `AsText`, `RawJSON`.",
             {("AUnion", "AsAny"), ("AUnion", "AsText"), ("AUnion", "RawJSON"),
              ("BUnion", "AsAny"), ("BUnion", "AsText"), ("BUnion", "RawJSON")}, set(), set()),
            ("only the head's first sentence is its list",
             "- `ARecord`: `RawJSON`, `UnmarshalJSON`. Its value gives `AsText` of the union.",
             {("ARecord", "RawJSON"), ("ARecord", "UnmarshalJSON")}, set(), set()),
            ("Methods: after the paragraph that names the union",
             "`AUnion` is a reply union.\nMethods: `AsAny`, `AsText`.",
             {("AUnion", "AsAny"), ("AUnion", "AsText")}, set(), set()),
            ("M of A and of B",
             "`ToParam` of `ARecord` and of `BRecord` gives the request twin.",
             {("ARecord", "ToParam"), ("BRecord", "ToParam")}, set(), set()),
            ("also have, then has none",
             "`ARecord` and `BRecord` also have `ToParam` (to their twins); `CRecord` has none.",
             {("ARecord", "ToParam"), ("BRecord", "ToParam")}, {("CRecord", "ToParam")}, set()),
            ("There is no, after a member named whole",
             "- `AUnion.AsString`: the text. `AsList`: the list. There is no `AsAny`; see below.",
             {("AUnion", "AsString"), ("AUnion", "AsList")}, {("AUnion", "AsAny")}, set()),
            ("members by reference are not read",
             "- `AUnion`: `AsAny`, the six readers of the table, `RawJSON`.",
             {("AUnion", "AsAny"), ("AUnion", "RawJSON")}, set(), {"AUnion"}),
            ("an accessor table after a paragraph naming its union",
             "Accessors of `CParamUnion`:\n\n| accessor | answers |\n|---|---|\n| `GetType` | the type |\n"
             "| `GetName` | the name |",
             {("CParamUnion", "GetType"), ("CParamUnion", "GetName")}, set(), set()),
            ("a union column, a blank cell for the row above's",
             "| union | accessor |\n|---|---|\n| `AUnion` | `AsText` |\n| | `AsAny`, `AsImage` |\n"
             "| `BUnion` | `AsAny` |",
             {("AUnion", "AsText"), ("AUnion", "AsAny"), ("AUnion", "AsImage"), ("BUnion", "AsAny")},
             set(), set()),
            ("a union column in words that names two owners is not read",
             "Accessors:\n\n| type | accessor |\n|---|---|\n| tool union | `GetType` |\n| tool view | `GetName` |",
             set(), set(), set()),
            ("a variant table after a table of unions of one shape",
             "| union | used as |\n|---|---|\n| `AUnion` | a list item |\n| `BUnion` | a result |\n\n"
             "Discriminator `type`:\n\n| `type` | variant |\n|---|---|\n| \"file\" | `ARecord` (`AsFile`) |",
             {("AUnion", "AsFile"), ("BUnion", "AsFile")}, set(), set()),
            ("an operation table of the service named before it",
             "`XService` calls:\n\n| operation | path |\n|---|---|\n| `New` | POST \"v1/x\" |\n"
             "| `ListAutoPaging` | as `List` |",
             {("XService", "New"), ("XService", "ListAutoPaging")}, set(), set()),
            ("a list of a class's operations",
             "- `Send` of `Thread` (context): runs a turn.\n- `Fork`: a copy.\n- `Append` (messages): adds.",
             {("Thread", "Send"), ("Thread", "Fork"), ("Thread", "Append")}, set(), set()),
            ("a service's method list, not the member it is reached as",
             "`XService`, the `Things` member of the client, with `New`, `Get` and `Delete`.",
             {("XService", "New"), ("XService", "Get"), ("XService", "Delete")}, set(), set()),
            ("an operation table of the kinds the paragraph before counts",
             "A page is one of three kinds: `Page`, `PageCursor` and `ReportPage`.\n\n"
             "All three kinds have the same two operations:\n\n| operation | result |\n|---|---|\n"
             "| `SetPageConfig` | none |\n| `GetNextPage` | a page |",
             {(k, m) for k in ("Page", "PageCursor", "ReportPage") for m in ("SetPageConfig", "GetNextPage")},
             set(), set()),
            ("kinds counted that the section does not list as many of are not read",
             "A page is one of three kinds: `Page` and `PageCursor`.\n\n"
             "All three kinds have the same operation:\n\n| operation | result |\n|---|---|\n"
             "| `SetPageConfig` | none |",
             set(), set(), {"(unowned)"}),
        ]
        for what, text, members, lacks, unread in cases:
            with self.subTest(what):
                self.assertEqual(read(text), (members, lacks, unread))


if __name__ == "__main__":
    unittest.main()
