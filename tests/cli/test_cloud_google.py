"""Google application default credentials seen from outside: the metadata server when no
credentials file is found, a federation file whose token is exchanged and then impersonated,
each stand-in on loopback, and the failures that stop before the API is called."""

import json
import os
import unittest
import urllib.parse

import harness
from mock import MockServer

EMPTY = {"data": [], "has_more": False}
SCOPE = "https://www.googleapis.com/auth/cloud-platform"


class GoogleCredentialsTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body=EMPTY)
        self.side = MockServer()
        self.addCleanup(self.side.close)
        self.env_base = {"QUORVELID_API_KEY": None, "QUORVELID_BASE_URL": None}

    def run_google(self, env):
        full = dict(self.env_base)
        full.update(env)
        return self.kiv("--google-cloud-location", "us-east5", "--google-cloud-base-url",
                        self.mock.url, "models", "list", env=full)

    def test_metadata_server_token(self):
        self.side.reply("GET", "/", headers={"Metadata-Flavor": "Google"}, body="")
        self.side.reply("GET", "/computeMetadata/v1/project/project-id", body="meta-proj")
        self.side.reply("GET", "/computeMetadata/v1/instance/service-accounts/default/token",
                        body={"access_token": "meta-tok", "expires_in": 3599,
                              "token_type": "Bearer"})
        r = self.run_google({"GCE_METADATA_HOST": "127.0.0.1:%d" % self.side.port})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer meta-tok")
        token = self.side.requests[-1]
        self.assertEqual(token.path, "/computeMetadata/v1/instance/service-accounts/default/token")
        self.assertEqual(dict(urllib.parse.parse_qsl(token.query)), {"scopes": SCOPE})
        self.assertEqual({q.header("Metadata-Flavor") for q in self.side.requests}, {"Google"})

    def test_no_credentials_and_no_metadata_server(self):
        r = self.run_google({})
        self.assertEqual(r.status, 1)
        self.assertIn("googlecloud: failed to load Google application default credentials: "
                      "google: could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS "
                      "is not set, %s does not exist, and no metadata server answered at "
                      "127.0.0.1:1" % os.path.join(self.tmp, ".config", "gcloud",
                                                   "application_default_credentials.json"),
                      r.stderr)
        self.assertEqual(r.requests, [])

    def test_federation_file_exchanged_then_impersonated(self):
        subject = os.path.join(self.tmp, "subject")
        with open(subject, "w") as f:
            f.write("oidc-subject\n")
        impersonate = "/v1/projects/-/serviceAccounts/sa@p.iam:generateAccessToken"
        self.side.reply("POST", "/v1/token", body={"access_token": "sts-tok", "expires_in": 3600,
                                                    "token_type": "Bearer"})
        self.side.reply("POST", impersonate, body={"accessToken": "sa-tok",
                                                   "expireTime": "2099-01-01T00:00:00Z"})
        path = os.path.join(self.tmp, "federation.json")
        with open(path, "w") as f:
            json.dump({"type": "external_account", "audience": "//iam.googleapis.com/pool",
                       "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
                       "token_url": self.side.url + "/v1/token",
                       "service_account_impersonation_url": self.side.url + impersonate,
                       "credential_source": {"file": subject}}, f)
        r = self.run_google({"GOOGLE_APPLICATION_CREDENTIALS": path})
        self.assertEqual(r.status, 0, r.stderr)
        exchange, generate = self.side.requests
        self.assertIsNone(exchange.header("Authorization"))
        form = dict(urllib.parse.parse_qsl(exchange.body.decode()))
        self.assertEqual((form["subject_token"], form["audience"], form["scope"]),
                         ("oidc-subject", "//iam.googleapis.com/pool", SCOPE))
        self.assertEqual(generate.header("Authorization"), "Bearer sts-tok")
        self.assertEqual(generate.json()["scope"], [SCOPE])
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sa-tok")

    def test_refused_exchange_stops_the_run(self):
        subject = os.path.join(self.tmp, "subject")
        with open(subject, "w") as f:
            f.write("oidc-subject")
        self.side.reply("POST", "/v1/token", status=403,
                        body={"error": "access_denied", "error_description": "pool says no"})
        path = os.path.join(self.tmp, "federation.json")
        with open(path, "w") as f:
            json.dump({"type": "external_account", "audience": "//iam.googleapis.com/pool",
                       "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
                       "token_url": self.side.url + "/v1/token",
                       "credential_source": {"file": subject}}, f)
        r = self.run_google({"GOOGLE_APPLICATION_CREDENTIALS": path})
        self.assertEqual(r.status, 1)
        self.assertIn("googlecloud: failed to fetch Google access token: oauth2: cannot fetch "
                      "token: 403", r.stderr)
        self.assertIn("pool says no", r.stderr)
        self.assertNotIn("oidc-subject", r.stderr)
        self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
