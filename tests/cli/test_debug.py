"""--debug: every request and reply on the error stream in wire form, with no secret shown."""

import unittest

import harness


class DebugLoggerTest(harness.KivTest):
    def test_request_and_reply_are_dumped_with_secrets_redacted(self):
        self.mock.reply("POST", "/v1/messages", headers={"Set-Cookie": "session=s3cr3t-cookie"},
                        body={"id": "msg_1", "type": "message", "content": []})
        url = self.mock.url.replace("http://", "http://user:hunter2@")
        r = self.kiv("--debug", "messages", "create", "--model", "m", "--max-tokens", "5",
                     "--message", "{role: user, content: hi}",
                     env={"QUORVELID_BASE_URL": url, "QUORVELID_API_KEY": "sk-very-secret",
                          "QUORVELID_CUSTOM_HEADERS": "X-Api-Key: xk-also-secret"})
        self.assertEqual(r.status, 0, r.stderr)
        err = r.stderr
        self.assertIn("Request Content:\nPOST /v1/messages HTTP/1.1\r\n", err)
        self.assertIn("Authorization: Bearer <REDACTED>\r\n", err)
        self.assertIn("X-Api-Key: <REDACTED>\r\n", err)
        self.assertIn('"max_tokens":5', err)
        self.assertIn("Response Content:\nHTTP/1.1 200", err)
        self.assertIn("Set-Cookie: <REDACTED>\r\n", err)
        self.assertIn('"msg_1"', err)
        for secret in ("sk-very-secret", "xk-also-secret", "hunter2", "s3cr3t-cookie"):
            self.assertNotIn(secret, err)
        # What is sent and what the caller gets keep their values.
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sk-very-secret")
        self.assertEqual(r.requests[0].header("X-Api-Key"), "xk-also-secret")
        self.assertIn('"msg_1"', r.stdout)

    def test_bearer_token_and_secret_body_members_are_redacted(self):
        self.mock.reply("POST", "/v1/vaults/v1/credentials", body={"id": "cred_1"})
        r = self.kiv("--debug", "beta:vaults:credentials", "create", "v1",
                     "--auth", "{type: static_bearer, token: tk-body-secret, mcp_server_url: "
                     "https://x.example}",
                     env={"QUORVELID_API_KEY": None, "QUORVELID_AUTH_TOKEN": "at-secret"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("Authorization: Bearer <REDACTED>\r\n", r.stderr)
        self.assertNotIn("at-secret", r.stderr)
        self.assertNotIn("tk-body-secret", r.stderr)
        self.assertIn("tk-body-secret", r.requests[0].body.decode())

    def test_without_debug_nothing_is_written(self):
        self.mock.reply("GET", "/v1/models", body={"data": [], "has_more": False})
        r = self.kiv("models", "list")
        self.assertEqual((r.status, r.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
