"""Flags that a command and the root both declare: the command's own flag goes into the request,
and what the client options read from the root (federation, workspace, credentials) comes only
from the root's flag of that name."""

import json
import os
import time
import unittest
import urllib.parse

import harness

OAUTH_BETA = "oauth-2025-04-20"
PAGE = {"data": [], "has_more": False, "next_page": None}
DEAD = "http://127.0.0.1:9"


def query_of(req):
    return urllib.parse.parse_qsl(req.query, keep_blank_values=True)


def betas_of(req):
    return [b.strip() for v in req.headers_named("quorvelid-beta") for b in v.split(",")]


class OwnFlagOfARootNameTest(harness.KivTest):
    # Each case: the command line, then the method, path, query pairs and JSON body it sends.
    CASES = [
        (["organization:service-accounts", "retrieve", "--service-account-id", "svac_1"],
         "GET", "/v1/organizations/service_accounts/svac_1", [], None),
        (["organization:service-accounts:workspaces", "list", "--service-account-id", "svac_1"],
         "GET", "/v1/organizations/service_accounts/svac_1/workspaces", [], None),
        (["organization:workspaces:service-accounts", "add", "ws_1", "--service-account-id",
          "svac_1", "--workspace-role", "workspace_user"],
         "POST", "/v1/organizations/workspaces/ws_1/service_accounts", [],
         {"service_account_id": "svac_1", "workspace_role": "workspace_user"}),
        (["beta:organization:service-accounts", "retrieve", "--service-account-id", "svac_1"],
         "GET", "/v1/organizations/service_accounts/svac_1", [], None),
        (["beta:memory-stores:memory-versions", "list", "ms_1", "--service-account-id", "svac_1"],
         "GET", "/v1/memory_stores/ms_1/memory_versions", [("service_account_id", "svac_1")],
         None),
        (["beta:organization:plugins", "list", "--organization-id", "org_1"],
         "GET", "/v1/organizations/plugins", [("organization_id", "org_1")], None),
        (["beta:organization:analytics:usage", "list", "--starting-at", "2026-03-01T00:00:00Z",
          "--organization-id", "org_1", "--organization-id", "org_2"],
         "GET", "/v1/organizations/analytics/usage",
         [("starting_at", "2026-03-01T00:00:00Z"), ("organization_ids[]", "org_1"),
          ("organization_ids[]", "org_2")], None),
        (["organization:workspaces", "retrieve", "--workspace-id", "ws_1"],
         "GET", "/v1/organizations/workspaces/ws_1", [], None),
        (["organization:api-keys", "list", "--workspace-id", "ws_1"],
         "GET", "/v1/organizations/api_keys", [("workspace_id", "ws_1")], None),
        (["beta:skills:versions", "retrieve", "3", "--skill-id", "skill_1"],
         "GET", "/v1/skills/skill_1/versions/3", [], None),
        (["beta:agents", "retrieve", "agent_1", "--version", "2"],
         "GET", "/v1/agents/agent_1", [("version", "2")], None),
    ]

    def write_oauth_profile(self):
        for sub in ("configs", "credentials"):
            os.makedirs(os.path.join(self.config_dir, sub), exist_ok=True)
        with open(os.path.join(self.config_dir, "configs", "work.json"), "w") as f:
            json.dump({"version": "1.0",
                       "authentication": {"type": "user_oauth", "client_id": "kiv-cli"}}, f)
        path = os.path.join(self.config_dir, "credentials", "work.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump({"version": "1.0", "type": "oauth_token", "access_token": "tok-profile",
                       "scope": "user:profile user:inference user:developer org:admin",
                       "refresh_token": "rt", "expires_at": int(time.time()) + 3600}, f)
        with open(os.path.join(self.config_dir, "active_config"), "w") as f:
            f.write("work\n")

    def credentials(self):
        """The two ways to sign in, each alone, with what its requests carry."""
        yield "api key", {}, "Bearer sk-test-key"
        self.write_oauth_profile()
        yield "oauth profile", {"QUORVELID_API_KEY": None}, "Bearer tok-profile"

    def test_the_command_sends_its_own_flag_and_signs_in_as_configured(self):
        self.mock.reply("*", "*", body=PAGE)
        for name, env, credential in self.credentials():
            for args, method, path, query, body in self.CASES:
                with self.subTest(credential=name, args=" ".join(args)):
                    r = self.kiv(*args, "--format", "json", env=env)
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(r.stderr, "")
                    (req,) = r.requests
                    self.assertEqual((req.method, req.path), (method, path))
                    self.assertEqual(sorted(query_of(req)), sorted(query))
                    self.assertEqual(req.json() if body is not None else req.body, body or b"")
                    self.assertEqual(req.header("Authorization"), credential)
                    self.assertIsNone(req.header("quorvelid-workspace-id"))
                    self.assertEqual(OAUTH_BETA in betas_of(req), name == "oauth profile")

    def test_the_roots_own_flags_still_reach_the_request(self):
        self.mock.reply("*", "*", body=PAGE)
        for name, env, credential in self.credentials():
            with self.subTest(credential=name):
                env = dict(env, QUORVELID_BASE_URL=DEAD)
                r = self.kiv("--base-url", self.mock.url, "--workspace-id", "wrkspc_root",
                             "--debug", "organization:service-accounts", "retrieve",
                             "--service-account-id", "svac_1", "--format", "json", env=env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertNotIn("Note:", r.stderr)
                self.assertIn("GET /v1/organizations/service_accounts/svac_1 HTTP/1.1", r.stderr)
                (req,) = r.requests
                self.assertEqual(req.header("quorvelid-workspace-id"), "wrkspc_root")
                self.assertEqual(req.header("Authorization"), credential)

    def test_auth_logins_own_flags_hide_the_roots(self):
        self.mock.reply("POST", "/v1/oauth/token", body={
            "access_token": "at-1", "refresh_token": "rt-1", "expires_in": 3600,
            "token_type": "Bearer", "scope": "user:profile",
            "organization": {"uuid": "org-uuid-1", "name": "Acme"},
            "account": {"uuid": "acc-1", "email_address": "dev@example.com"}})
        r = self.kiv("--base-url", DEAD, "--workspace-id", "wrkspc_root", "auth", "login",
                     "--no-browser", "--console-url", "http://127.0.0.1:9", "--base-url",
                     self.mock.url, "--workspace-id", "wrkspc_login", "--debug",
                     stdin="pasted-code\n", env={"QUORVELID_API_KEY": None})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("[debug] token exchange POST %s/v1/oauth/token -> 200 OK" % self.mock.url,
                      r.stderr)
        self.assertIn("workspace_id=wrkspc_login", r.stderr)
        self.assertNotIn("wrkspc_root", r.stderr)
        (req,) = [q for q in r.requests if q.path == "/v1/oauth/token"]
        self.assertEqual(urllib.parse.parse_qs(req.body.decode())["code"], ["pasted-code"])


if __name__ == "__main__":
    unittest.main()
