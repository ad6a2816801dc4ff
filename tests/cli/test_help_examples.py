"""Every example in a flag's help works as shown: a JSON example given to its flag, a
command-line example (a `sh` block) added to the command, and an example the help calls piped
input piped in, are each accepted, and what they say reaches the request."""

import json
import re
import shlex
import unittest

import harness
import help_texts

FENCE = re.compile(r"```(\w*)\n(.*?)\n```", re.S)

# The flags that each command with examples needs besides the one shown (dropped when the
# example is for that flag), so that the example alone decides whether the run is accepted.
MESSAGE = '{"role": "user", "content": "Hi"}'
MESSAGE_ARGS = [("--model", "m"), ("--message", MESSAGE)]
CREATE_ARGS = [("--max-tokens", "16")] + MESSAGE_ARGS
BASE_ARGS = {
    "kiv messages create": CREATE_ARGS,
    "kiv beta:messages create": CREATE_ARGS,
    "kiv messages count-tokens": MESSAGE_ARGS,
    "kiv beta:messages count-tokens": MESSAGE_ARGS,
}


def examples(text):
    """(kind, example) for each fenced block of a flag's help: "words" for a command-line block,
    "piped" for one that the paragraph before it says is piped, else "value"."""
    out = []
    for m in FENCE.finditer(text):
        lead = text[:m.start()].rstrip().rpartition("\n\n")[2]
        kind = "words" if m.group(1) == "sh" else "piped" if "piped" in lead.lower() else "value"
        out.append((kind, m.group(2)))
    return out


def lands_in(body, value):
    """Whether a flag's value stands in the request body, as a member or an element of one."""
    return any(v == value or isinstance(v, list) and value in v for v in body.values())


class HelpExamplesTest(harness.KivTest):
    @classmethod
    def setUpClass(cls):
        tree = help_texts.HelpTree(harness.KIV).flags
        cls.cases = [(command, flag, kind, example)
                     for command, flags in tree.items() for flag, text in flags.items()
                     for kind, example in examples(text)]

    def run_example(self, command, flag, kind, example):
        given = {"--" + flag}
        stdin, words = None, []
        if kind == "words":
            words = shlex.split(example)
            given |= {w for w in words if w.startswith("--")}
        elif kind == "piped":
            stdin = example
        else:
            words = ["--" + flag, example]
        args = [a for name, value in BASE_ARGS[command] if name not in given for a in (name, value)]
        args += words
        self.mock.reply("*", "*", body={"id": "x"})
        return self.kiv(*command.split()[1:], *args, "--format", "json", stdin=stdin)

    def test_every_example_is_accepted_and_sent(self):
        shown = {(c, f) for c, f, _, _ in self.cases}
        for command in BASE_ARGS:
            for flag in ("message", "tool"):
                self.assertIn((command, flag), shown)
        for command, flag, kind, example in self.cases:
            with self.subTest(command=command, flag=flag, example=example):
                self.assertIn(command, BASE_ARGS, "no arguments to run this command's examples with")
                r = self.run_example(command, flag, kind, example)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(len(r.requests), 1)
                body = r.requests[0].json()
                if kind == "value":
                    self.assertTrue(lands_in(body, json.loads(example)), body)
                elif kind == "piped":
                    for key, value in json.loads(example).items():
                        self.assertEqual(body[key], value)
                else:
                    words = shlex.split(example)
                    values = [json.loads(v) for n, v in zip(words, words[1:]) if n.startswith("--")]
                    self.assertTrue(values)
                    self.assertEqual([v for v in values if not lands_in(body, v)], [], body)

    def test_a_list_given_to_a_one_item_flag_is_refused(self):
        # The body's form of the messages is a list; one --message takes one message.
        r = self.kiv("messages", "create", "--max-tokens", "16", "--model", "m",
                     "--message", '[{"role": "user", "content": "Hi"}]')
        self.assertNotEqual(r.status, 0)
        self.assertIn("expected an object, got a list", r.stderr)
        self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
