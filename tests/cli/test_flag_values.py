"""A flag value that its flag's type cannot take is refused before anything is sent, the type
named by one fixed name: a plain word or an "@" reference where an object or a list is wanted."""

import unittest

import harness


class TypeCheckTest(harness.KivTest):
    CASES = [
        # (command, flag, value, the type's name)
        (["beta:agents", "create", "--model", "m", "--name", "n"], "--metadata", "abc", "object"),
        (["beta:agents", "create", "--model", "m", "--name", "n"], "--metadata", "@x.json", "object"),
        (["beta:bedrock:sessions", "create"], "--initial-event.content", "abc", "list of objects"),
        (["beta:dreams", "create"], "--input.session-ids", "abc", "list of texts"),
        (["beta:agents", "create", "--model", "m", "--name", "n"], "--multiagent.agents", "abc",
         "list of values of any JSON type"),
    ]

    def test_the_error_names_the_expected_type(self):
        for command, flag, value, name in self.CASES:
            with self.subTest(flag=flag, value=value):
                r = self.kiv(*command, flag, value)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertEqual(
                    r.stderr, 'Incorrect Usage: invalid value "%s" for flag -%s: Couldn\'t convert "%s" (%s) '
                    "to expected type %s\n\n" % (value, flag[2:], value, value, name))
                self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
