"""The root command: global flags, help, version, exit statuses and client options."""

import os
import signal
import subprocess
import tempfile
import unittest

import harness

FORMATS = "auto, explore, json, jsonl, pretty, raw, yaml"


class RootHelpTest(harness.KivTest):
    def test_version(self):
        r = self.kiv("--version")
        self.assertEqual((r.status, r.stdout), (0, "kiv version 2.17.0\n"))

    def test_root_help_lists_groups_and_ends_with_the_environment(self):
        for args in (("--help",), ()):
            r = self.kiv(*args)
            self.assertEqual(r.status, 0, r.stderr)
            self.assertIn("CLI for the Vorune Developer Platform", r.stdout)
            self.assertIn("API RESOURCE:", r.stdout)
            self.assertLess(r.stdout.index("   models"), r.stdout.index("   beta:models"))
            env = r.stdout[r.stdout.index("ENVIRONMENT VARIABLES:"):]
            names = [line.split()[0] for line in env.splitlines()[1:6]]
            self.assertEqual(names, ["FORCE_COLOR", "NO_COLOR", "PAGER", "QUORVELID_API_KEY",
                                     "QUORVELID_AUTH_TOKEN"])
            self.assertTrue(r.stdout.endswith(
                "\n   A variable that sets a flag is shown beside that flag.\n"))
            self.assertEqual(r.requests, [])

    def test_group_help_lists_verbs_in_order(self):
        r = self.kiv("models", "--help")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertLess(r.stdout.index("retrieve"), r.stdout.index("list"))


class RootUsageErrorsTest(harness.KivTest):
    def test_mistyped_command_suggests_and_exits_3(self):
        r = self.kiv("modles", "list")
        self.assertEqual(r.status, 3)
        self.assertIn("No help topic for 'modles'", r.stderr)
        self.assertIn("models", r.stderr)
        self.assertEqual(r.requests, [])

    def test_help_is_not_a_root_command(self):
        r = self.kiv("help")
        self.assertEqual(r.status, 3)
        self.assertIn("No help topic for 'help'", r.stderr)

    def test_bad_format_values(self):
        for flag in ("--format", "--format-error"):
            with self.subTest(flag=flag):
                r = self.kiv(flag, "xml", "models", "list")
                self.assertEqual(r.status, 1)
                self.assertTrue(r.stderr.startswith("Incorrect Usage: "), r.stderr)
                self.assertIn("format must be one of: " + FORMATS, r.stderr)
                self.assertEqual(r.requests, [])

    def test_format_is_checked_without_regard_to_case(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("--format", "JSON", "models", "list")
        self.assertEqual(r.status, 0, r.stderr)

    def test_unknown_flag(self):
        r = self.kiv("models", "list", "--bogus")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stderr.startswith(
            "Incorrect Usage: flag provided but not defined: -bogus\n\n"), r.stderr)
        self.assertEqual(r.stderr.count("Incorrect Usage"), 1)
        self.assertEqual(r.requests, [])

    def test_usage_error_follows_the_whole_help_in_one_log(self):
        # Both streams on one file, as CI keeps them: standard output is then buffered in
        # blocks, and the help of the longer commands spans several.
        for args in (("models", "list", "--limt", "5"),
                     ("models", "list", "--limit"),
                     ("--format", "xml", "models", "list"),
                     ("messages", "create", "--max-tokens", "abc"),
                     ("beta:agents", "list", "--limit", "x")):
            with self.subTest(args=args):
                apart = self.kiv(*args)
                self.assertEqual(apart.status, 1)
                self.assertTrue(apart.stdout.endswith("\n"), apart.stdout[-200:])
                self.assertTrue(apart.stderr.startswith("Incorrect Usage: "), apart.stderr)
                with tempfile.TemporaryFile(dir=self.tmp) as log:
                    done = subprocess.run([harness.KIV, *args], stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=log, env=self.env, cwd=self.tmp,
                                          timeout=30)
                    log.seek(0)
                    logged = log.read().decode()
                self.assertEqual(done.returncode, 1)
                self.assertEqual(logged, apart.stdout + apart.stderr)

    def test_usage_error_is_reported_when_the_output_reader_has_gone(self):
        # `kiv models --nosuch 2>e.txt | true`: the help that goes to standard output fails,
        # whether at the flush before the report (a group's short help) or while it is written
        # (a command's help spans several blocks); the report still follows. Output that is no
        # usage error's help still ends by the signal there, quietly.
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1", "type": "model"})
        unknown = "Incorrect Usage: flag provided but not defined: -nosuch\n"
        cases = [
            (("models", "--nosuch"), 1, unknown),
            (("models", "list", "--nosuch"), 1, unknown),
            (("models", "list", "--limit", "abc"), 1,
             'Incorrect Usage: invalid value "abc" for flag -limit: '),
            (("models", "retrieve", "m1", "--format", "json"), -signal.SIGPIPE, ""),
        ]
        for args, status, report in cases:
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    done = subprocess.run([harness.KIV, *args], stdin=subprocess.DEVNULL,
                                          stdout=write_end, stderr=subprocess.PIPE,
                                          env=self.env, cwd=self.tmp, timeout=30)
                finally:
                    os.close(write_end)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, status, err)
                self.assertTrue(err.startswith(report), err)
                self.assertEqual(err.count("Incorrect Usage"), 1 if report else 0)


class ClosedStandardDescriptorTest(harness.KivTest):
    def test_listing_to_a_closed_output_fails(self):
        # A closed standard descriptor is no free number for the connection's sockets: the
        # listing fails to be written instead of going into one of them.
        self.mock.reply("GET", "/v1/models",
                        body={"data": [{"id": "m1", "type": "model"}], "has_more": False})
        for closing in (">&-", "<&- >&-"):
            with self.subTest(closing=closing):
                done = subprocess.run(["sh", "-c", 'exec "$0" "$@" ' + closing, harness.KIV,
                                       "models", "list", "--format", "json"],
                                      stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      env=self.env, cwd=self.tmp, timeout=30)
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 1, err)
                self.assertIn("write /dev/stdout: bad file descriptor", err)


class BaseURLTest(harness.KivTest):
    def test_schemeless_variable_stops_the_run(self):
        r = self.kiv("models", "list", env={"QUORVELID_BASE_URL": "localhost:8080"})
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, 'QUORVELID_BASE_URL "localhost:8080" is missing a scheme '
                                   "(expected http:// or https://)\n")
        self.assertEqual(r.requests, [])

    def test_a_different_flag_replaces_a_schemeless_variable(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("--base-url", self.mock.url, "models", "list",
                     env={"QUORVELID_BASE_URL": "localhost:8080"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 1)

    def test_schemeless_flag(self):
        r = self.kiv("--base-url", "localhost:8080", "models", "list")
        self.assertEqual(r.status, 1)
        self.assertIn('--base-url "localhost:8080" is missing a scheme', r.stderr)
        self.assertEqual(r.requests, [])

    def test_password_in_base_url_is_not_printed(self):
        self.mock.reply("GET", "/v1/models/x", status=404, body={"error": {}})
        url = self.mock.url.replace("http://", "http://user:hunter2@")
        r = self.kiv("models", "retrieve", "x", env={"QUORVELID_BASE_URL": url})
        self.assertEqual(r.status, 1)
        self.assertNotIn("hunter2", r.stderr)
        self.assertIn("user:xxxxx@", r.stderr)


class ClientOptionsTest(harness.KivTest):
    def test_custom_workspace_and_identity_headers(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("models", "list", env={
            "QUORVELID_CUSTOM_HEADERS": "X-Team: blue:green \nno colon here\n x-other :1",
            "QUORVELID_WORKSPACE_ID": "wrkspc_1"})
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.header("X-Team"), "blue:green")
        self.assertEqual(req.header("X-Other"), "1")
        self.assertEqual(req.header("quorvelid-workspace-id"), "wrkspc_1")

    def test_several_credential_sources_give_one_note(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("models", "list", env={"QUORVELID_AUTH_TOKEN": "tok"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr,
                         "Note: multiple auth sources configured (QUORVELID_API_KEY, "
                         "QUORVELID_AUTH_TOKEN); using QUORVELID_API_KEY per precedence. Run "
                         "`kiv auth status` for details.\n")

    def test_named_profile_that_does_not_exist(self):
        r = self.kiv("--profile", "work", "models", "list")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, 'profile "work" doesn\'t exist. Run `kiv auth login '
                                   "--profile work` to create it\n")
        self.assertEqual(r.requests, [])


class ColorFlagTest(harness.KivTest):
    def test_color_flags_decide_again_after_parsing(self):
        self.mock.reply("GET", "/v1/models/m1", body={"id": "m1"})
        cases = [(("--color",), {}, True), (("--no-color",), {}, False),
                 ((), {}, False), (("--color",), {"FORCE_COLOR": "0"}, False)]
        for flags, env, colored in cases:
            with self.subTest(flags=flags, env=env):
                r = self.kiv(*flags, "models", "retrieve", "m1", "--format", "json", env=env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual("\x1b[" in r.stdout, colored, repr(r.stdout))

    def test_both_forms_are_refused(self):
        r = self.kiv("--color", "--no-color", "models", "list")
        self.assertEqual(r.status, 1)
        self.assertIn("cannot set both flags `--color` and `--no-color`", r.stderr)


class GenericShapesTest(harness.KivTest):
    """The engine's stream shape, on the first command row that has it."""

    def test_event_stream_prints_each_event_and_honours_max_items(self):
        events = [{"event": "message", "data": {"type": "a", "n": i}} for i in range(3)]
        self.mock.reply("GET", "/v1/sessions/s1/events/stream", events=events)
        r = self.kiv("beta:sessions:events", "stream", "s1", "--format", "jsonl",
                     "--max-items", "2")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ['{"type":"a","n":0}', '{"type":"a","n":1}'])
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "managed-agents-2026-04-01")


if __name__ == "__main__":
    unittest.main()
