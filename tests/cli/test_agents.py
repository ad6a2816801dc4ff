"""The managed-agent commands whose object flags have inner flags, end to end against the mock:
agents, deployments, dreams, environments, memories and vault credentials."""

import json
import unittest

import harness

AGENT = {"id": "agent_1", "type": "agent", "version": 1}
BETA = "managed-agents-2026-04-01"


class AgentsCreateTest(harness.KivTest):
    def test_inner_flags_build_the_body(self):
        self.mock.reply("POST", "/v1/agents", body=AGENT)
        r = self.kiv("beta:agents", "create", "--name", "helper",
                     "--model.id", "vorune-4", "--model.effort", "high", "--model.speed", "fast",
                     "--mcp-server.name", "docs", "--mcp-server.type", "url",
                     "--mcp-server.url", "https://mcp.example.com",
                     "--tool.type", "agent_toolset_20260401",
                     "--tool.type", "mcp_toolset", "--tool.mcp-server-name", "docs",
                     "--tool.type", "custom", "--tool.name", "lookup",
                     "--tool.input-schema", "{type: object}")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), AGENT)
        req = r.requests[0]
        self.assertEqual((req.method, req.path), ("POST", "/v1/agents"))
        self.assertEqual(req.header("quorvelid-beta"), BETA)
        self.assertEqual(req.json(), {
            "model": {"id": "vorune-4", "effort": "high", "speed": "fast"},
            "name": "helper",
            "mcp_servers": [{"name": "docs", "type": "url", "url": "https://mcp.example.com"}],
            "tools": [{"type": "agent_toolset_20260401"},
                      {"type": "mcp_toolset", "mcp_server_name": "docs"},
                      {"type": "custom", "name": "lookup", "input_schema": {"type": "object"}}],
        })

    def test_plain_model_and_beta_replacing_the_default_tag(self):
        self.mock.reply("POST", "/v1/agents", body=AGENT)
        r = self.kiv("beta:agents", "create", "--model", "vorune-4", "--name", "n",
                     "--beta", "other-2026-01-01", "--workspace-id", "wrkspc_1")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.json(), {"model": "vorune-4", "name": "n"})
        self.assertEqual(req.headers_named("quorvelid-beta"), ["other-2026-01-01"])
        self.assertEqual(req.header("quorvelid-workspace-id"), "wrkspc_1")

    def test_refusals_before_any_request(self):
        cases = [
            (("--name", "n"), "model"),
            (("--model", "m"), "name"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.kiv("beta:agents", "create", *args)
                self.assertNotEqual(r.status, 0)
                self.assertIn(text, r.stderr)
                self.assertEqual(r.requests, [])

    def test_piped_input_satisfies_required_flags(self):
        self.mock.reply("POST", "/v1/agents", body=AGENT)
        r = self.kiv("beta:agents", "create", "--name", "n", stdin="model: vorune-4\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"model": "vorune-4", "name": "n"})

    def test_help_puts_inner_flags_after_their_outer_flag(self):
        r = self.kiv("beta:agents", "create", "--help")
        self.assertEqual(r.status, 0, r.stderr)
        names = [line.split()[0] for line in r.stdout.splitlines()
                 if line.strip().startswith("--")]
        at = names.index("--model")
        self.assertEqual(names[at:at + 6], ["--model", "--model.id", "--model.effort",
                                            "--model.inference-geo", "--model.speed", "--name"])
        self.assertIn('Allowed values: "standard", "fast".', r.stdout)


class AgentsUpdateTest(harness.KivTest):
    def test_body_of_each_flag_form(self):
        cases = [
            (("--version", "0"), {"version": 0}),
            (("--tool", "null"), {"tools": None}),
            (("--tool", "[]"), {"tools": []}),
            (("--tool", '[{"type": "custom", "name": "a"}, {"type": "custom", "name": "b"}]'),
             {"tools": [{"type": "custom", "name": "a"}, {"type": "custom", "name": "b"}]}),
            (("--skill", "null", "--mcp-server", "[]"), {"skills": None, "mcp_servers": []}),
            (("--name", "renamed"), {"name": "renamed"}),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("POST", "/v1/agents/agent_1", body=AGENT)
                r = self.kiv("beta:agents", "update", "agent_1", *args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, "/v1/agents/agent_1")
                self.assertEqual(r.requests[0].json(), body)

    def test_identifier_from_flag_positional_or_piped_id(self):
        self.mock.reply("POST", "/v1/agents/abc", body=AGENT)
        for args, stdin in [(("abc",), None), (("--agent-id", "abc"), None), ((), "id: abc\n")]:
            with self.subTest(args=args, stdin=stdin):
                r = self.kiv("beta:agents", "update", "--name", "n", *args, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, "/v1/agents/abc")
                self.assertEqual(r.requests[0].json(), {"name": "n"})

    def test_empty_identifier_fails_in_the_sdk(self):
        r = self.kiv("beta:agents", "update", "--agent-id", "", "--name", "n")
        self.assertNotEqual(r.status, 0)
        self.assertIn("missing required agent_id parameter", r.stderr)
        self.assertEqual(r.requests, [])

    def test_help_order(self):
        r = self.kiv("beta:agents", "update", "--help")
        names = [line.split()[0] for line in r.stdout.split("GLOBAL OPTIONS")[0].splitlines()
                 if line.strip().startswith("--")]
        self.assertEqual(names[0], "--agent-id")
        self.assertEqual(names[-3:], ["--beta", "--workspace-id", "--help,"])
        self.assertEqual(names[names.index("--tool") + 1], "--tool.type")


class DeploymentsTest(harness.KivTest):
    def test_create_with_schedule_and_outcome_event(self):
        self.mock.reply("POST", "/v1/deployments", body={"id": "dep_1"})
        r = self.kiv("beta:deployments", "create", "--agent", "agent_1", "--environment-id", "env_1",
                     "--name", "nightly",
                     "--initial-event.type", "user.define_outcome",
                     "--initial-event.description", "a report",
                     "--initial-event.max-iterations", "5",
                     "--schedule.type", "cron", "--schedule.expression", "0 9 * * 1-5",
                     "--schedule.timezone", "UTC")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {
            "agent": "agent_1", "environment_id": "env_1",
            "initial_events": [{"type": "user.define_outcome", "description": "a report",
                                "max_iterations": 5}],
            "name": "nightly",
            "schedule": {"type": "cron", "expression": "0 9 * * 1-5", "timezone": "UTC"},
        })

    def test_create_needs_its_required_flags(self):
        r = self.kiv("beta:deployments", "create", "--name", "n")
        self.assertNotEqual(r.status, 0)
        self.assertIn("Required flag", r.stderr)
        self.assertEqual(r.requests, [])

    def test_update_vault_ids(self):
        for args, body in [(("--vault-id", "null"), {"vault_ids": None}),
                           (("--vault-id", "v1", "--vault-id", "v2"), {"vault_ids": ["v1", "v2"]})]:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("POST", "/v1/deployments/dep_1", body={"id": "dep_1"})
                r = self.kiv("beta:deployments", "update", "dep_1", *args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].json(), body)


class DreamsAndEnvironmentsTest(harness.KivTest):
    def test_dream_inputs_start_a_new_entry_at_a_repeated_field(self):
        self.mock.reply("POST", "/v1/dreams", body={"id": "drm_1"})
        r = self.kiv("beta:dreams", "create", "--model", "vorune-4",
                     "--input.type", "memory_store", "--input.memory-store-id", "memstore_1",
                     "--input.type", "sessions", "--input.session-ids", "[sesn_1, sesn_2]")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.header("quorvelid-beta"), "dreaming-2026-04-21")
        self.assertEqual(req.json(), {
            "inputs": [{"type": "memory_store", "memory_store_id": "memstore_1"},
                       {"type": "sessions", "session_ids": ["sesn_1", "sesn_2"]}],
            "model": "vorune-4",
        })

    def test_environment_create_and_update(self):
        self.mock.reply("POST", "/v1/environments", body={"id": "env_1"})
        self.mock.reply("POST", "/v1/environments/env_1", body={"id": "env_1"})
        r = self.kiv("beta:environments", "create", "--name", "box", "--config.type", "cloud",
                     "--config.networking", "{type: unrestricted}")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {
            "name": "box", "config": {"type": "cloud", "networking": {"type": "unrestricted"}}})
        r = self.kiv("beta:environments", "update", "env_1", "--name", "renamed")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"name": "renamed"})


class MemoriesAndCredentialsTest(harness.KivTest):
    def test_memory_update_rename_with_view_and_precondition(self):
        self.mock.reply("POST", "/v1/memory_stores/memstore_1/memories/mem_1", body={"id": "mem_1"})
        r = self.kiv("beta:memory-stores:memories", "update", "mem_1",
                     "--memory-store-id", "memstore_1", "--path", "/notes/new.md", "--view", "full",
                     "--precondition.type", "content_sha256",
                     "--precondition.content-sha256", "ab" * 32)
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.query, "view=full")
        self.assertEqual(req.header("quorvelid-beta"), "agent-memory-2026-07-22")
        self.assertEqual(req.json(), {
            "path": "/notes/new.md",
            "precondition": {"type": "content_sha256", "content_sha256": "ab" * 32}})

    def test_memory_update_needs_the_store(self):
        r = self.kiv("beta:memory-stores:memories", "update", "mem_1", "--path", "/a")
        self.assertNotEqual(r.status, 0)
        self.assertIn("memory-store-id", r.stderr)
        self.assertEqual(r.requests, [])

    def test_credential_identifiers(self):
        self.mock.reply("POST", "/v1/vaults/vlt_1/credentials", body={"id": "cred_1"})
        self.mock.reply("POST", "/v1/vaults/vlt_1/credentials/cred_1", body={"id": "cred_1"})
        r = self.kiv("beta:vaults:credentials", "create", "vlt_1", "--auth.type", "static_bearer",
                     "--auth.token", "tok", "--auth.mcp-server-url", "https://mcp.example.com")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"auth": {
            "type": "static_bearer", "token": "tok", "mcp_server_url": "https://mcp.example.com"}})
        r = self.kiv("beta:vaults:credentials", "update", "--vault-id", "vlt_1", "cred_1",
                     "--display-name", "renamed")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].path, "/v1/vaults/vlt_1/credentials/cred_1")
        self.assertEqual(r.requests[0].json(), {"display_name": "renamed"})

    def test_credential_create_auth_from_piped_data(self):
        self.mock.reply("POST", "/v1/vaults/vlt_1/credentials", body={"id": "cred_1"})
        r = self.kiv("beta:vaults:credentials", "create", "--vault-id", "vlt_1",
                     stdin='{"auth": {"type": "static_bearer", "token": "t"}}')
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"auth": {"type": "static_bearer", "token": "t"}})

    def test_update_has_no_create_only_auth_fields(self):
        for flag in ("--auth.mcp-server-url", "--auth.secret-name"):
            with self.subTest(flag=flag):
                r = self.kiv("beta:vaults:credentials", "update", "--vault-id", "vlt_1", "cred_1",
                             flag, "x")
                self.assertNotEqual(r.status, 0)
                self.assertIn(flag[2:], r.stderr)
                self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
