"""The API description agrees with every record member that tests/golden/record_members.txt
lists from the design documents' tables, and still departs from it where the list marks a
departure (mending one means writing the list again with scripts/record-members, so the list
stays true)."""

import unittest

import record_members as rm


class RecordMembersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desc = rm.load_description()
        cls.blocks = rm.read_blocks()

    def test_every_listed_member_agrees_with_the_description(self):
        entries = [e for _, _, entries in self.blocks for e in entries if not e.marked]
        self.assertGreater(len(entries), 4000)
        wrong = [f"{e.record} {rm.entry_text(e)}: {d}" for e in entries for d in [rm.check(self.desc, e)] if d]
        self.assertEqual(wrong, [], "\n".join(wrong))

    def test_marked_departures_are_still_departures(self):
        mended = [f"{e.record} {rm.entry_text(e)}" for _, _, entries in self.blocks for e in entries
                  if e.marked and not rm.check(self.desc, e)]
        self.assertEqual(mended, [], "the description agrees now: run scripts/record-members and drop the marks")

    def test_records_given_in_full_have_no_members_beyond_the_list(self):
        beyond = []
        for name, full, entries in self.blocks:
            decl = self.desc.decl(name)
            if not full or decl is None:
                continue
            listed = {e.key for e in entries}
            beyond += [f"{name} {key}" for key in rm.keyed(decl) if key not in listed]
        self.assertEqual(beyond, [], "members that no table gives: mark them or drop them")

    def test_every_marked_departure_gives_its_reason(self):
        silent = [f"{e.record} {rm.entry_text(e)}" for e in rm.read_list() if e.marked and not e.reason]
        self.assertEqual(silent, [])


if __name__ == "__main__":
    unittest.main()
