"""Every name the API description generates that the design documents also write, ignoring
case, has the documents' capitals (tests/golden/documented_names.txt holds their names); a kept
departure is marked in the list with its reason and must still depart."""

import unittest

import documented_names as dn


class DocumentedNamesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.generated = dn.generated_names(dn.load_description())
        cls.spellings, cls.marked = dn.read_list()

    def test_generated_names_have_the_documents_capitals(self):
        wrong = [f"{name} ({where}): the documents write {' or '.join(documented)}"
                 for name, where, documented in dn.departures(self.generated, self.spellings)
                 if name not in self.marked]
        self.assertEqual(wrong, [], "\n".join(wrong))

    def test_marked_departures_are_still_departures_and_give_their_reason(self):
        departing = {name for name, _, _ in dn.departures(self.generated, self.spellings)}
        stale = [name for name in self.marked if name not in departing]
        self.assertEqual(stale, [], "the name agrees now: run scripts/documented-names")
        silent = [name for name, reason in self.marked.items() if not reason]
        self.assertEqual(silent, [])

    def test_a_name_spelled_against_the_documents_is_found(self):
        # The check itself: the documents' capitals win over the generator's.
        spellings = dn.documented_names(["`GetKMSARN` and `VaultURI`, also `Path` and `PATH`; `kms_arn`"])
        self.assertEqual(spellings, {"getkmsarn": {"GetKMSARN"}, "vaulturi": {"VaultURI"},
                                     "path": {"Path", "PATH"}})
        generated = {"GetKmsARN": "a", "VaultURI": "b", "PATH": "c", "Other": "d"}
        self.assertEqual(dn.departures(generated, spellings), [("GetKmsARN", "a", ["GetKMSARN"])])


if __name__ == "__main__":
    unittest.main()
