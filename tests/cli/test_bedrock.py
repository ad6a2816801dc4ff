"""The Amazon Bedrock twins of the managed-agent commands whose object flags have inner flags,
end to end against the mock. Most runs name the mock with --base-url on the command line, which
lets a twin through without Amazon Bedrock credentials; BedrockRouteTest uses the Bedrock route
itself."""

import json
import unittest

import harness

BETA = "managed-agents-2026-04-01"
AGENT = {"id": "agent_1", "type": "agent", "version": 2}


class BedrockTest(harness.KivTest):
    def bedrock(self, *args, **kwargs):
        return self.kiv("--base-url", self.mock.url, *args, **kwargs)


class BedrockAgentsTest(BedrockTest):
    def test_create_with_execution_identity_and_skill_folder(self):
        self.mock.reply("POST", "/v1/agents", body=AGENT)
        r = self.bedrock("beta:bedrock:agents", "create", "--name", "n",
                         "--model", "us.vorune-4", "--execution-identity.type", "aws_role",
                         "--execution-identity.role-arn", "arn:aws:iam::1:role/r",
                         "--skill.type", "s3_mount", "--skill.s3-uri", "s3://b/skills/",
                         "--skill.region", "us-east-1", "--skill.mount-path", "/mnt/skills",
                         "--mcp-server.type", "aws_agentcore_gateway",
                         "--mcp-server.name", "gw", "--mcp-server.gateway-arn", "arn:gw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), AGENT)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/agents"))
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertEqual(req.json(), {
            "execution_identity": {"type": "aws_role", "role_arn": "arn:aws:iam::1:role/r"},
            "model": "us.vorune-4", "name": "n",
            "mcp_servers": [{"type": "aws_agentcore_gateway", "name": "gw",
                             "gateway_arn": "arn:gw"}],
            "skills": [{"type": "s3_mount", "s3_uri": "s3://b/skills/", "region": "us-east-1",
                        "mount_path": "/mnt/skills"}],
        })

    def test_create_needs_an_execution_identity(self):
        r = self.bedrock("beta:bedrock:agents", "create", "--name", "n", "--model", "us.m")
        self.assertNotEqual(r.status, 0)
        self.assertIn("execution-identity", r.stderr)
        self.assertEqual(r.requests, [])

    def test_create_tools_may_be_null(self):
        self.mock.reply("POST", "/v1/agents", body=AGENT)
        r = self.bedrock("beta:bedrock:agents", "create", "--name", "n", "--model", "us.m",
                         "--execution-identity", "{type: aws_role, role_arn: arn:r}",
                         "--tool", "null")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIsNone(r.requests[0].json()["tools"])

    def test_update_version(self):
        for value, sent in [("null", None), ("0", 0), ("3", 3)]:
            with self.subTest(value=value):
                self.mock.reset()
                self.mock.reply("POST", "/v1/agents/agent_1", body=AGENT)
                r = self.bedrock("beta:bedrock:agents", "update", "agent_1", "--version", value)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, "/v1/agents/agent_1")
                self.assertEqual(r.requests[0].json(), {"version": sent})

    def test_update_has_no_execution_identity(self):
        r = self.bedrock("beta:bedrock:agents", "update", "agent_1", "--execution-identity.type",
                         "aws_role")
        self.assertNotEqual(r.status, 0)
        self.assertIn("execution-identity", r.stderr)
        self.assertEqual(r.requests, [])


class BedrockSessionsTest(BedrockTest):
    def test_create_agent_object_and_resources(self):
        self.mock.reply("POST", "/v1/sessions", body={"id": "sesn_1"})
        r = self.bedrock("beta:bedrock:sessions", "create", "--environment-id", "arn:sandbox",
                         "--agent.id", "agent_1", "--agent.version", "3",
                         "--resource.type", "memory_store", "--resource.memory-store-id", "ms_1",
                         "--resource.type", "s3_mount", "--resource.s3-uri", "s3://b/f/",
                         "--resource.mount-as", "read_only",
                         "--working-directory", "/mnt/workspace/app")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/sessions"))
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertEqual(req.json(), {
            "agent": {"id": "agent_1", "version": 3},
            "environment_id": "arn:sandbox",
            "resources": [{"type": "memory_store", "memory_store_id": "ms_1"},
                          {"type": "s3_mount", "s3_uri": "s3://b/f/", "mount_as": "read_only"}],
            "working_directory": "/mnt/workspace/app",
        })

    def test_create_and_update_refuse_before_any_request(self):
        cases = [
            (("beta:bedrock:sessions", "create", "--agent", "a"), "environment-id"),
            (("beta:bedrock:sessions", "update", "--title", "t"), "session-id"),
            (("beta:bedrock:sessions", "create", "--agent", "a", "--environment-id", "e",
              "--vault-id", "v"), "vault-id"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.bedrock(*args)
                self.assertNotEqual(r.status, 0)
                self.assertIn(text, r.stderr)
                self.assertEqual(r.requests, [])

    def test_send_goes_to_the_session_events_route(self):
        self.mock.reply("POST", "/v1/sessions/sesn_1/events", body={"data": []})
        r = self.bedrock("beta:bedrock:sessions:events", "send", "sesn_1",
                         "--event.type", "user.interrupt")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/sessions/sesn_1/events"))
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertIsNone(req.header("quorvelid-workspace-id"))
        self.assertEqual(req.json(), {"events": [{"type": "user.interrupt"}]})

    def test_update_budget(self):
        self.mock.reply("POST", "/v1/sessions/sesn_1", body={"id": "sesn_1"})
        r = self.bedrock("beta:bedrock:sessions", "update", "sesn_1", "--budget", "null",
                         "--agent.tools", "[]")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"agent": {"tools": []}, "budget": None})


class BedrockRouteTest(harness.KivTest):
    NO_KEY = {"QUORVELID_API_KEY": None, "QUORVELID_BASE_URL": None}

    def test_a_session_command_goes_to_the_bedrock_route(self):
        self.mock.reply("POST", "/v1/sessions/sesn_1/events", body={"data": []})
        env = dict(self.NO_KEY, AWS_BEARER_TOKEN_BEDROCK="br-token")
        r = self.kiv("--bedrock-region", "us-east-1", "--bedrock-base-url", self.mock.url,
                     "beta:bedrock:sessions:events", "send", "sesn_1",
                     "--event.type", "user.interrupt", env=env)
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/sessions/sesn_1/events"))
        self.assertEqual(req.header("Authorization"), "Bearer br-token")
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertEqual(req.json(), {"events": [{"type": "user.interrupt"}]})

    def test_refused_without_amazon_bedrock(self):
        r = self.kiv("beta:bedrock:sessions:events", "send", "sesn_1", "extra",
                     "--event.type", "user.interrupt", env=self.NO_KEY)
        self.assertEqual(r.status, 1)
        self.assertIn("kiv beta:bedrock:sessions:events send runs only on Amazon Bedrock",
                      r.stderr)
        self.assertNotIn("Unexpected extra arguments", r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.requests, [])


class BedrockMemoryStoresTest(BedrockTest):
    def test_create_with_backend(self):
        self.mock.reply("POST", "/v1/memory_stores", body={"id": "ms_1"})
        r = self.bedrock("beta:bedrock:memory-stores", "create", "--name", "notes",
                         "--backend.type", "managed")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"name": "notes", "backend": {"type": "managed"}})

    def test_memory_update_uses_the_bedrock_operation(self):
        # The first-party memory operations default to the agent-memory tag; the Bedrock twin
        # sends the managed-agents tag.
        self.mock.reply("POST", "/v1/memory_stores/ms_1/memories/mem_1", body={"id": "mem_1"})
        r = self.bedrock("beta:bedrock:memory-stores:memories", "update", "mem_1",
                         "--memory-store-id", "ms_1", "--content", "hello", "--view", "basic")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertEqual(req.query, "view=basic")
        self.assertEqual(req.json(), {"content": "hello"})


if __name__ == "__main__":
    unittest.main()
