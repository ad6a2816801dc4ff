"""The models and beta:models commands end to end against the mock."""

import json
import unittest

import harness

M1 = {"id": "m1", "type": "model", "display_name": "Model One"}
M2 = {"id": "m2", "type": "model", "display_name": "Model Two"}
M3 = {"id": "m3", "type": "model", "display_name": "Model Three"}


def page(items, has_more=False):
    return {"data": items, "has_more": has_more,
            "first_id": items[0]["id"] if items else None,
            "last_id": items[-1]["id"] if items else None}


class ModelsListTest(harness.KivTest):
    def test_list_sends_identity_headers_and_prints_every_item(self):
        self.mock.reply("GET", "/v1/models", body=page([M1, M2]))
        r = self.kiv("models", "list")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(harness.printed_items(r.stdout), [M1, M2])
        self.assertEqual(r.stderr, "")
        req = r.requests[0]
        self.assertEqual(req.target, "/v1/models")
        for name, value in [("User-Agent", "Quorvelid/CLI 2.17.0"), ("X-Brakkenly-Lang", "cli"),
                            ("X-Brakkenly-Package-Version", "2.17.0"),
                            ("X-Brakkenly-Runtime", "cli"),
                            ("X-Brakkenly-CLI-Command", "kiv models list"),
                            ("X-Brakkenly-Os", "Linux")]:
            self.assertEqual(req.header(name), value, name)
        self.assertIn("sk-test-key", req.header("Authorization", "") + req.header("X-Api-Key", ""))
        self.assertIsNone(req.header("quorvelid-beta"))

    def test_item_maximum_follows_max_items_then_limit(self):
        cases = [
            ((), 3, 2),
            (("--limit", "1"), 1, 1),
            (("--limit", "1", "--max-items", "3"), 3, 2),
            (("--max-items", "0"), 0, 1),
            (("--max-items", "-1"), 3, 2),
        ]
        for args, items, requests in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body=page([M1, M2], has_more=True), once=True)
                self.mock.reply("GET", "/v1/models", body=page([M3]))
                r = self.kiv("models", "list", "--format", "json", *args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(len(harness.printed_items(r.stdout)), items)
                self.assertEqual(len(r.requests), requests)
        self.assertEqual(r.requests[1].query, "after_id=m2")

    def test_raw_format_prints_one_page_as_sent(self):
        body = '{"data": [{"id":"m1"}], "has_more": true, "last_id": "m1"}'
        self.mock.reply("GET", "/v1/models", body=body, headers={"Content-Type": "application/json"})
        r = self.kiv("models", "list", "--format", "raw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 1)
        self.assertEqual(json.loads(r.stdout), json.loads(body))

        # Only the exact lower-case name takes one page: RAW walks every page and prints items.
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", body=page([M1], has_more=True), once=True)
        self.mock.reply("GET", "/v1/models", body=page([M2]))
        r = self.kiv("models", "list", "--format", "RAW")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 2)
        self.assertEqual(harness.printed_items(r.stdout), [M1, M2])

    def test_query_flags(self):
        self.mock.reply("GET", "/v1/models", body=page([]))
        r = self.kiv("models", "list", "--lifecycle", "active", "--lifecycle", "retired",
                     "--limit", "5", "--after-id", "a b")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].query,
                         "after_id=a+b&lifecycle%5B%5D=active&lifecycle%5B%5D=retired&limit=5")

    def test_beta_list_merges_beta_values_into_one_header(self):
        self.mock.reply("GET", "/v1/models", body=page([M1]))
        r = self.kiv("beta:models", "list", "--beta", "x", "--beta", "y")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].headers_named("quorvelid-beta"), ["x,y"])

    def test_standard_list_has_no_beta_flag(self):
        r = self.kiv("models", "list", "--beta", "x")
        self.assertEqual(r.status, 1)
        self.assertIn("Incorrect Usage: flag provided but not defined: -beta", r.stderr)
        self.assertEqual(r.requests, [])


class ModelsRetrieveTest(harness.KivTest):
    def test_positional_and_flag_send_the_same_request(self):
        self.mock.reply("GET", "/v1/models/m1", body=M1)
        for args in (("m1",), ("--model-id", "m1")):
            r = self.kiv("models", "retrieve", *args)
            self.assertEqual(r.status, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), M1)
            self.assertEqual(r.requests[0].path, "/v1/models/m1")
            self.assertEqual(r.requests[0].header("X-Brakkenly-CLI-Command", ""),
                             "kiv models retrieve")

    def test_identifier_is_escaped_as_one_segment(self):
        self.mock.reply("GET", "*", body=M1)
        r = self.kiv("models", "retrieve", "a/b c")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].path, "/v1/models/a%2Fb%20c")

    def test_missing_and_empty_identifier(self):
        r = self.kiv("models", "retrieve")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, 'Required flag "model-id" not set\n'
                                   "Run 'kiv models retrieve --help' for usage information\n")
        r = self.kiv("models", "retrieve", "--model-id", "")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "missing required model_id parameter\n")
        self.assertEqual(r.requests, [])

    def test_transform_and_raw_output(self):
        self.mock.reply("GET", "/v1/models/m1", body=M1)
        r = self.kiv("models", "retrieve", "m1", "--format", "json", "--transform", "id")
        self.assertEqual(r.stdout.strip(), '"m1"')
        r = self.kiv("models", "retrieve", "m1", "--format", "json", "--transform", "id", "-r")
        self.assertEqual(r.stdout.strip(), "m1")

    def test_not_found_prints_summary_and_body_titled_error(self):
        error = {"type": "error", "error": {"type": "not_found_error", "message": "no such model"}}
        self.mock.reply("GET", "/v1/models/nope", status=404, body=error)
        r = self.kiv("models", "retrieve", "nope")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, "")
        first, _, rest = r.stderr.partition("\n")
        self.assertEqual(first, 'GET "%s/v1/models/nope": 404 Not Found' % self.mock.url)
        self.assertEqual(json.loads(rest), error)
        r = self.kiv("models", "retrieve", "nope", "--transform-error", "error.message",
                     "--format-error", "json", "-r")
        self.assertEqual(r.stderr.partition("\n")[2].strip(), "no such model")
        r = self.kiv("models", "retrieve", "nope", "--transform-error", "absent")
        self.assertEqual(json.loads(r.stderr.partition("\n")[2]), error)

    def test_beta_retrieve_sends_the_beta_header_only_when_given(self):
        self.mock.reply("GET", "/v1/models/m1", body=M1)
        r = self.kiv("beta:models", "retrieve", "m1")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIsNone(r.requests[0].header("quorvelid-beta"))
        r = self.kiv("beta:models", "retrieve", "m1", "--beta", "b1", "--workspace-id", "w1")
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "b1")
        self.assertEqual(r.requests[0].header("quorvelid-workspace-id"), "w1")


class PipedInputTest(harness.KivTest):
    def test_piped_json_and_yaml_fill_flags(self):
        self.mock.reply("GET", "*", body=M1)
        cases = [
            ('{"model_id": "m2"}', "/v1/models/m2"),
            ("model_id: m3\n", "/v1/models/m3"),
        ]
        for stdin, path in cases:
            with self.subTest(stdin=stdin):
                r = self.kiv("models", "retrieve", stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, path)

    def test_flag_given_on_the_command_line_wins_over_piped_value(self):
        self.mock.reply("GET", "*", body=M1)
        r = self.kiv("models", "retrieve", "m1", stdin='{"model_id": "m2"}')
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].path, "/v1/models/m1")

    def test_piped_query_values_of_a_list(self):
        self.mock.reply("GET", "/v1/models", body=page([]))
        r = self.kiv("models", "list", stdin="limit: 3\nlifecycle: [active, retired]\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].query,
                         "lifecycle%5B%5D=active&lifecycle%5B%5D=retired&limit=3")

    def test_unparsable_piped_data(self):
        r = self.kiv("models", "list", stdin="a: [1, 2\n")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stderr.startswith("Failed to parse piped data as YAML/JSON:\n"), r.stderr)
        self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
