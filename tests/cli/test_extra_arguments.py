"""Every resource command refuses positional words it has no use for, before it sends anything.

The commands are read from the built kiv itself (root help, then shell completion for each
group's verbs), so a new command is covered at once. A command takes at most one positional
word, which fills its last path identifier; whatever is left over fails the run with
"Unexpected extra arguments: [a b]". Each command runs twice: with one word, to see whether it
takes one, and with two, which must then leave exactly the words it cannot take."""

import os
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness


def extra_arguments(*words):
    return "Unexpected extra arguments: [%s]\n" % " ".join(words)


class ExtraArgumentsSweepTest(harness.KivTest):
    def run_kiv(self, args):
        p = subprocess.run([harness.KIV, *args], stdin=subprocess.DEVNULL, capture_output=True,
                           env=self.env, cwd=self.tmp, timeout=30)
        return harness.Run(p.returncode, p.stdout.decode(errors="replace"),
                           p.stderr.decode(errors="replace"), None)

    def run_all(self, arg_lists):
        with ThreadPoolExecutor(max_workers=max(4, os.cpu_count() or 1)) as pool:
            return list(pool.map(self.run_kiv, arg_lists))

    def resource_commands(self):
        """[group, verb] of every command that the root help lists under its API resources."""
        r = self.kiv("--help")
        self.assertEqual(r.status, 0, r.stderr)
        section = r.stdout.split("API RESOURCE:\n", 1)[1].split("\nGLOBAL OPTIONS:", 1)[0]
        groups = []
        for line in section.splitlines():
            if line.strip().endswith(":"):
                break  # the next category (the worker's) is not an API resource
            if line.strip():
                groups.append(line.split()[0])
        env = dict(self.env, COMPLETION_STYLE="bash")
        verbs = self.run_all_with_env([["__complete", g, ""] for g in groups], env)
        commands = []
        for group, run in zip(groups, verbs):
            self.assertEqual(run.status, 0, run.stderr)
            names = [v for v in run.stdout.split() if v not in ("help", "h")]
            self.assertTrue(names, "group %s lists no verb" % group)
            commands += [[group, v] for v in names]
        return commands

    def run_all_with_env(self, arg_lists, env):
        saved, self.env = self.env, env
        try:
            return self.run_all(arg_lists)
        finally:
            self.env = saved

    def test_every_command_refuses_the_words_it_cannot_take(self):
        commands = self.resource_commands()
        self.assertGreater(len(commands), 400)
        # --base-url on the command line also lets the Amazon Bedrock twins through, so they
        # reach their arguments like every other command.
        base = ["--base-url", self.mock.url]

        two = self.run_all([base + c + ["first", "second"] for c in commands])
        self.assertEqual(self.mock.requests, [], "a run with extra arguments sent a request")

        self.mock.reply("*", "*", status=400, body={"type": "error", "error": {
            "type": "invalid_request_error", "message": "refused by the test"}})
        words = ["word%d" % i for i in range(len(commands))]
        one = self.run_all([base + c + [w] for c, w in zip(commands, words)])

        taken = set()
        for command, word, r1, r2 in zip(commands, words, one, two):
            with self.subTest(command=" ".join(command)):
                self.assertEqual((r2.status, r2.stdout), (1, ""))
                if r1.stderr == extra_arguments(word):
                    self.assertEqual(r1.status, 1)
                    self.assertEqual(r2.stderr, extra_arguments("first", "second"))
                else:
                    taken.add(word)
                    self.assertEqual(r2.stderr, extra_arguments("second"))
        # A word that a command takes is the identifier in the path of what it sends.
        for req in self.mock.requests:
            segments = req.path.split("/")
            self.assertEqual(len(taken.intersection(segments)), 1, req.path)

    def test_an_identifier_given_as_a_flag_leaves_every_word_over(self):
        cases = [
            (("models", "retrieve", "--model-id", "a", "b"), ("b",)),
            (("beta:organization:api-keys", "retrieve", "--api-key-id", "a", "b"), ("b",)),
            (("beta:vaults", "retrieve", "vlt_2", "--vault-id", "vlt_1"), ("vlt_2",)),
            (("beta:agents", "update", "--agent-id", "abc", "def", "--name", "n"), ("def",)),
            # An earlier path identifier given as a flag leaves the word to the last one.
            (("beta:environments:work", "retrieve", "env_1", "work_1", "--environment-id", "e"),
             ("work_1",)),
        ]
        for args, left in cases:
            with self.subTest(args=args):
                r = self.kiv(*args)
                self.assertEqual((r.status, r.stdout), (1, ""))
                self.assertEqual(r.stderr, extra_arguments(*left))
                self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
