"""Cloud routes and federation as client options: which settings select a route, where its
requests go, the notes about settings it ignores, and the Bedrock-only command check."""

import os
import unittest

import harness

EMPTY = {"data": [], "has_more": False}
NO_KEY = {"QUORVELID_API_KEY": None}


class BedrockRouteTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body=EMPTY)
        self.bedrock = dict(NO_KEY, QUORVELID_BEDROCK_BASE_URL=self.mock.url,
                            AWS_BEARER_TOKEN_BEDROCK="bedrock-tok")

    def test_region_routes_through_bedrock_with_the_bearer_token(self):
        r = self.kiv("--bedrock-region", "us-east-1", "models", "list", env=self.bedrock)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 1)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer bedrock-tok")
        self.assertEqual(r.stderr, "Note: --base-url / QUORVELID_BASE_URL is not used with "
                                   "Bedrock credentials; requests go to " + self.mock.url +
                                   ". To send them elsewhere: --bedrock-base-url / "
                                   "QUORVELID_BEDROCK_BASE_URL.\n")

    def test_custom_headers_do_not_go_to_bedrock_but_the_workspace_does(self):
        r = self.kiv("--bedrock-region", "us-east-1", "--workspace-id", "wrkspc_1", "models",
                     "list", env=dict(self.bedrock, QUORVELID_BASE_URL=None,
                                      QUORVELID_CUSTOM_HEADERS="X-Team: blue"))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIsNone(r.requests[0].header("X-Team"))
        self.assertEqual(r.requests[0].header("quorvelid-workspace-id"), "wrkspc_1")

    def test_an_api_key_outranks_the_region(self):
        r = self.kiv("--bedrock-region", "us-east-1", "models", "list",
                     env={"AWS_BEARER_TOKEN_BEDROCK": "bedrock-tok"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sk-test-key")
        self.assertIn("Note: multiple auth sources configured (QUORVELID_API_KEY, Bedrock "
                      "(--bedrock-* / QUORVELID_BEDROCK_*)); using QUORVELID_API_KEY", r.stderr)

    def test_schemeless_bedrock_base_url_is_refused(self):
        r = self.kiv("--bedrock-region", "us-east-1", "--bedrock-base-url", "bedrock.local",
                     "models", "list", env=self.bedrock)
        self.assertEqual(r.status, 1)
        self.assertIn('--bedrock-base-url / QUORVELID_BEDROCK_BASE_URL "bedrock.local" is '
                      "missing a scheme", r.stderr)
        self.assertEqual(r.requests, [])

    def test_bedrock_only_commands_need_the_bedrock_route(self):
        self.mock.reply("GET", "*", body=EMPTY)
        r = self.kiv("--bedrock-region", "us-east-1", "beta:bedrock:agents", "list",
                     env=self.bedrock)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer bedrock-tok")
        r = self.kiv("beta:bedrock:agents", "list")
        self.assertEqual(r.status, 1)
        self.assertTrue(r.stderr.startswith(
            "kiv beta:bedrock:agents list runs only on Amazon Bedrock, and this run signs in "
            "with QUORVELID_API_KEY.\n  Region: --bedrock-region"), r.stderr)
        self.assertEqual(r.requests, [])


class OtherRoutesTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body=EMPTY)

    def test_foundry_api_key_and_base_url(self):
        r = self.kiv("--foundry-base-url", self.mock.url, "models", "list",
                     env=dict(NO_KEY, QUORVELID_FOUNDRY_API_KEY="fk-1"))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("X-Api-Key"), "fk-1")

    def test_foundry_resource_variable_alone_selects_nothing(self):
        r = self.kiv("models", "list", env={"QUORVELID_FOUNDRY_RESOURCE": "res"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sk-test-key")

    def test_foundry_prefers_the_entra_token_from_the_environment_with_a_note(self):
        r = self.kiv("--foundry-base-url", self.mock.url, "models", "list",
                     env=dict(NO_KEY, QUORVELID_FOUNDRY_API_KEY="fk-1",
                              QUORVELID_FOUNDRY_AUTH_TOKEN="entra-tok", QUORVELID_BASE_URL=None))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer entra-tok")
        self.assertIsNone(r.requests[0].header("X-Api-Key"))
        self.assertEqual(r.stderr, "Note: QUORVELID_FOUNDRY_API_KEY and "
                                   "QUORVELID_FOUNDRY_AUTH_TOKEN are both set in your "
                                   "environment; using "
                                   "QUORVELID_FOUNDRY_AUTH_TOKEN. Run `kiv auth status` for "
                                   "details.\n")

    def test_foundry_piped_key_wins_over_the_entra_token(self):
        r = self.kiv("--foundry-api-key-stdin", "--foundry-base-url", self.mock.url, "models",
                     "list", stdin="fk-piped",
                     env=dict(NO_KEY, QUORVELID_FOUNDRY_AUTH_TOKEN="entra-tok"))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("X-Api-Key"), "fk-piped")
        self.assertNotIn("both set", r.stderr)

    def test_aws_gateway_with_an_api_key_drops_the_workspace_flag(self):
        r = self.kiv("--aws-region", "us-west-2", "--aws-workspace-id", "wrkspc_aws",
                     "--aws-base-url", self.mock.url, "--workspace-id", "wrkspc_other",
                     "models", "list",
                     env=dict(NO_KEY, QUORVELID_AWS_API_KEY="ak-1", QUORVELID_BASE_URL=None))
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertIn("ak-1", (req.header("X-Api-Key") or "") + (req.header("Authorization") or ""))
        self.assertEqual(req.header("quorvelid-workspace-id"), "wrkspc_aws")


class FederationTest(harness.KivTest):
    def test_partial_federation_stops_the_run(self):
        r = self.kiv("--service-account-id", "svac_1", "models", "list", env=NO_KEY)
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "oauth: federation partially configured, missing: "
                                   "--identity-token[-file] / QUORVELID_IDENTITY_TOKEN[_FILE], "
                                   "--federation-rule / QUORVELID_FEDERATION_RULE_ID, "
                                   "--organization-id / QUORVELID_ORGANIZATION_ID\n")
        self.assertEqual(r.requests, [])

    def test_token_and_token_file_are_mutually_exclusive(self):
        path = os.path.join(self.tmp, "jwt")
        with open(path, "w") as f:
            f.write("jwt\n")
        r = self.kiv("models", "list", env=dict(
            NO_KEY, QUORVELID_IDENTITY_TOKEN="jwt", QUORVELID_IDENTITY_TOKEN_FILE=path,
            QUORVELID_FEDERATION_RULE_ID="fdrl_1", QUORVELID_ORGANIZATION_ID="org"))
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "oauth: --identity-token and --identity-token-file are "
                                   "mutually exclusive\n")

    def test_complete_federation_exchanges_the_token_first(self):
        self.mock.reply("POST", "/v1/oauth/token",
                        body={"access_token": "fed-tok", "token_type": "Bearer",
                              "expires_in": 3600})
        self.mock.reply("GET", "/v1/models", body=EMPTY)
        r = self.kiv("--identity-token", "jwt-1", "--federation-rule", "fdrl_1",
                     "--organization-id", "org-1", "models", "list", env=NO_KEY)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([q.path for q in r.requests], ["/v1/oauth/token", "/v1/models"])
        self.assertIn("jwt-1", r.requests[0].body.decode())
        self.assertEqual(r.requests[1].header("Authorization"), "Bearer fed-tok")


if __name__ == "__main__":
    unittest.main()
