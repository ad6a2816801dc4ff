"""The messages:batches and beta:messages:batches commands end to end against the mock."""

import json
import unittest

import harness
from harness import printed_items
from test_models import page

B1 = {"id": "msgbatch_1", "type": "message_batch", "processing_status": "ended"}
B2 = {"id": "msgbatch_2", "type": "message_batch", "processing_status": "in_progress"}
RESULTS = [
    {"custom_id": "a", "result": {"type": "succeeded", "message": {"id": "msg_1"}}},
    {"custom_id": "b", "result": {"type": "errored", "error": {"type": "error"}}},
    {"custom_id": "c", "result": {"type": "canceled"}},
]


class BatchesTest(harness.KivTest):
    def test_results_print_each_line_as_an_item(self):
        for group in ("messages:batches", "beta:messages:batches"):
            with self.subTest(group=group):
                self.mock.reply("GET", "/v1/messages/batches/msgbatch_1/results", jsonl=RESULTS)
                r = self.kiv(group, "results", "msgbatch_1", "--format", "jsonl")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual([json.loads(l) for l in r.stdout.splitlines()], RESULTS)
                self.assertEqual(r.requests[0].target, "/v1/messages/batches/msgbatch_1/results")

    def test_results_max_items(self):
        self.mock.reply("GET", "/v1/messages/batches/msgbatch_1/results", jsonl=RESULTS)
        r = self.kiv("messages:batches", "results", "msgbatch_1", "--max-items", "1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), RESULTS[:1])

    def test_results_errors(self):
        r = self.kiv("messages:batches", "results", "--message-batch-id", "")
        self.assertNotEqual(r.status, 0)
        self.assertIn("missing required message_batch_id parameter", r.stderr)
        self.assertEqual(r.requests, [])
        self.mock.reply("GET", "/v1/messages/batches/x/results", status=404,
                        body={"type": "error", "error": {"type": "not_found_error", "message": "no batch"}})
        r = self.kiv("messages:batches", "results", "x")
        self.assertNotEqual(r.status, 0)
        self.assertIn("no batch", r.stderr)

    def test_create_builds_requests_from_inner_flags(self):
        self.mock.reply("POST", "/v1/messages/batches", body=B2)
        r = self.kiv("messages:batches", "create",
                     "--request.custom-id", "a", "--request.params", "{model: m, max_tokens: 5}",
                     "--request.custom-id", "b", "--request.params", "{model: m, max_tokens: 6}",
                     "--user-profile-id", "uprof_1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [B2])
        req = r.requests[0]
        self.assertEqual(req.json(), {"requests": [
            {"custom_id": "a", "params": {"model": "m", "max_tokens": 5}},
            {"custom_id": "b", "params": {"model": "m", "max_tokens": 6}}]})
        self.assertEqual(req.header("quorvelid-user-profile-id"), "uprof_1")

    def test_create_requires_request(self):
        r = self.kiv("messages:batches", "create")
        self.assertNotEqual(r.status, 0)
        self.assertIn("request", r.stderr)
        self.assertEqual(r.requests, [])

    def test_single_value_commands(self):
        cases = [
            ("retrieve", "GET", "/v1/messages/batches/msgbatch_1"),
            ("delete", "DELETE", "/v1/messages/batches/msgbatch_1"),
            ("cancel", "POST", "/v1/messages/batches/msgbatch_1/cancel"),
        ]
        for verb, method, target in cases:
            for group in ("messages:batches", "beta:messages:batches"):
                with self.subTest(group=group, verb=verb):
                    self.mock.reply(method, target, body=B1)
                    r = self.kiv(group, verb, "msgbatch_1", "--format", "json")
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(printed_items(r.stdout), [B1])
                    self.assertEqual((r.requests[0].method, r.requests[0].target), (method, target))

    def test_list_limit_bounds_the_items(self):
        self.mock.reply("GET", "/v1/messages/batches", body=page([B1, B2], has_more=True))
        r = self.kiv("messages:batches", "list", "--limit", "1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(printed_items(r.stdout)), 1)
        self.assertIn("limit=1", r.requests[0].target)

    def test_list_raw_prints_one_page(self):
        p = page([B1], has_more=True)
        self.mock.reply("GET", "/v1/messages/batches", body=p)
        r = self.kiv("beta:messages:batches", "list", "--format", "raw", "--beta", "x")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), p)
        self.assertEqual(len(r.requests), 1)
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "x")


if __name__ == "__main__":
    unittest.main()
