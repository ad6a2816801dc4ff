"""The mock itself: what tests rely on it to do, checked once here."""

import http.client
import json
import time
import unittest

import harness


class MockTest(harness.KivTest):
    def conn(self):
        return http.client.HTTPConnection("127.0.0.1", self.mock.port, timeout=10)

    def test_records_requests_and_replays_in_order(self):
        self.mock.reply("POST", "/v1/x", status=500, body={"n": 1})
        self.mock.reply("POST", "/v1/x", body={"n": 2})
        seen = []
        for _ in range(3):
            c = self.conn()
            c.request("POST", "/v1/x?a=1", body=b'{"k":1}', headers={"X-Thing": "v"})
            resp = c.getresponse()
            seen.append((resp.status, json.loads(resp.read())["n"]))
        self.assertEqual(seen, [(500, 1), (200, 2), (200, 2)])
        req = self.mock.requests[0]
        self.assertEqual((req.method, req.path, req.query), ("POST", "/v1/x", "a=1"))
        self.assertEqual(req.header("x-thing"), "v")
        self.assertEqual(req.json(), {"k": 1})

    def test_events_arrive_one_by_one(self):
        self.mock.reply("GET", "/s", events=[{"event": "a", "data": {"i": 1}},
                                             {"event": "b", "data": "two", "delay": 0.3}])
        c = self.conn()
        c.request("GET", "/s")
        resp = c.getresponse()
        self.assertEqual(resp.getheader("Content-Type"), "text/event-stream")
        start = time.monotonic()
        first = resp.readline() + resp.readline() + resp.readline()
        self.assertLess(time.monotonic() - start, 0.25)
        self.assertEqual(first, b'event: a\ndata: {"i": 1}\n\n')
        self.assertEqual(resp.read(), b"event: b\ndata: two\n\n")

    def test_a_body_without_a_required_key_is_refused(self):
        self.mock.require("POST", "/v1/messages", "messages")
        self.mock.reply("POST", "/v1/messages", body={"id": "msg_1"}, once=True)
        seen = []
        for body in (b'{"model": "m"}', b"not json", b'{"model": "m", "messages": []}'):
            c = self.conn()
            c.request("POST", "/v1/messages?beta=true", body=body)
            resp = c.getresponse()
            seen.append((resp.status, json.loads(resp.read())))
        refused = {"type": "error", "error": {"type": "invalid_request_error",
                                              "message": "messages: Field required"}}
        self.assertEqual(seen, [(400, refused), (400, refused), (200, {"id": "msg_1"})])
        self.assertEqual(len(self.mock.requests), 3)

    def test_unscripted_request_gets_599(self):
        c = self.conn()
        c.request("GET", "/nothing")
        self.assertEqual(c.getresponse().status, 599)


if __name__ == "__main__":
    unittest.main()
