"""The installed public headers have every member function that tests/golden/member_functions.txt
lists from the design documents, and still lack each one it marks (mending one means writing
the list again with scripts/member-functions, so the list stays true). Compile-only: one static
assertion per name, whatever the member's arguments."""

import os
import tempfile
import textwrap
import unittest

import member_functions as mf

BUILD = os.environ.get("KIV_BUILD_DIR", os.path.join(mf.ROOT, "build"))
CXX = os.environ.get("CXX", "c++")

# A header with one member of each shape that the probe must tell from a missing one.
FIXTURE = """\
#include <string>
namespace kiv::sdk {
template <class T> class Owned { public: int UnmarshalJSON(std::string); };
}  // namespace kiv::sdk
namespace kiv::api {
class Reply { public: int RawJSON() const; int AsText() const; };
struct Param {
  int of_text_block;
  std::string AppendJSON() const;
  std::string AppendQuery() const;
  int UnmarshalJSON(std::string);
};
struct Service {
  int New(int) const;
  int New(int, int) const;
  template <class T> int Get(T) const;
  static int Stats();
};
template <class Item = int> class BasicList { public: int RawJSON() const; };
template <class Item = int>
using List = BasicList<Item>;
}  // namespace kiv::api
"""


def block(name, form, *members, marked=()):
    b = mf.Block(name, form)
    b.entries = [mf.Entry("member", m) for m in members] + [mf.Entry("member", m, True, "x") for m in marked]
    return b


class ProbeTest(unittest.TestCase):
    """The probe against a fixture: what it finds, in the C++ forms of the names."""

    def probe(self, *blocks):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "kiv"))
            with open(os.path.join(tmp, "kiv", "fixture.h"), "w", encoding="utf-8") as f:
                f.write(FIXTURE)
            lacks, has, errors, _ = mf.compile_probe(list(blocks), tmp, CXX, headers=["fixture.h"])
        self.assertEqual(errors, [])
        return lacks, has

    def test_members_of_every_shape_are_found_and_a_missing_one_is_not(self):
        cases = [
            (block("Reply", "record", "RawJSON", "AsText", "UnmarshalJSON"), set()),
            (block("Param", "paramunion", "MarshalJSON", "URLQuery", "UnmarshalJSON", "OfTextBlock"), set()),
            (block("Service", "service", "New", "Get", "Stats"), set()),
            (block("Reply", "record", "ToParam", "MarshalJSON"), {("Reply", "ToParam"), ("Reply", "MarshalJSON")}),
            (block("Param", "paramunion", "RawJSON", "OfImage"), {("Param", "RawJSON"), ("Param", "OfImage")}),
            (block("Param", "params", "OfTextBlock"), {("Param", "OfTextBlock")}),
            (block("Service", "service", "Delete"), {("Service", "Delete")}),
            (block("List", "class", "RawJSON", "GetNextPage"), {("List", "GetNextPage")}),
        ]
        for b, missing in cases:
            with self.subTest(type=b.name, members=[e.name for e in b.entries]):
                lacks, has = self.probe(b)
                self.assertEqual(lacks, missing)
                self.assertEqual(has, set())

    def test_a_marked_member_that_the_headers_have_is_reported(self):
        lacks, has = self.probe(block("Service", "service", marked=("New", "Delete")))
        self.assertEqual((lacks, has), (set(), {("Service", "New")}))


class MemberFunctionsTest(unittest.TestCase):
    """The installed headers held to the list."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.blocks = mf.read_list()
        cls.prefix = tempfile.TemporaryDirectory()
        include = mf.install(BUILD, cls.prefix.name)
        cls.lacks, cls.has, cls.errors, cls.index = mf.compile_probe(cls.blocks, include, CXX)

    @classmethod
    def tearDownClass(cls):
        cls.prefix.cleanup()

    def test_the_probe_compiles(self):
        self.assertEqual(self.errors, [], "\n".join(self.errors))

    def test_every_listed_type_is_declared(self):
        wrong = [f"{b.name}: " + ("marked missing, but declared" if b.missing() else "not declared")
                 for b in self.blocks if b.form != "none" and any(e.kind == "member" for e in b.entries)
                 and b.missing() == (mf.resolve(self.index, b.name) is not None)]
        self.assertEqual(wrong, [], "\n".join(wrong))

    def test_every_listed_member_is_in_the_headers(self):
        lacking = sorted(f"{t} {m}" for t, m in self.lacks)
        self.assertGreater(sum(1 for b in self.blocks for e in b.entries if e.kind == "member"), 1000)
        self.assertEqual(lacking, [], "the headers lack these: mend them, or mark them with the reason:\n"
                         + "\n".join(lacking))

    def test_marked_departures_are_still_departures(self):
        mended = sorted(f"{t} {m}" for t, m in self.has)
        self.assertEqual(mended, [], "the headers have these now: run scripts/member-functions and drop the marks:\n"
                         + "\n".join(mended))

    def test_every_marked_departure_gives_its_reason(self):
        silent = [f"{b.name} {e.name}" for b in self.blocks for e in b.entries if e.marked and not e.reason]
        self.assertEqual(silent, [])


if __name__ == "__main__":
    unittest.main()
