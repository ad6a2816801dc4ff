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
MIB = 1 << 20


def padded(value, size):
    """`value` as JSON, then spaces up to `size` bytes: a whole document however it is cut."""
    text = json.dumps(value)
    return text + " " * (size - len(text))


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

    def write_file(self, name, doc):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            json.dump(doc, f)
        return path

    def test_replies_longer_than_the_cap_are_refused_never_cut(self):
        token = {"access_token": "tok", "expires_in": 3600, "token_type": "Bearer"}
        user = self.write_file("user.json", {
            "type": "authorized_user", "client_id": "cid", "client_secret": "cs",
            "refresh_token": "rt", "token_uri": self.side.url + "/token"})
        by_url = self.write_file("federation.json", {
            "type": "external_account", "audience": "//iam.googleapis.com/pool",
            "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
            "token_url": self.side.url + "/token",
            "credential_source": {"url": self.side.url + "/subject"}})
        metadata = {"GCE_METADATA_HOST": "127.0.0.1:%d" % self.side.port}
        token_path = "/computeMetadata/v1/instance/service-accounts/default/token"
        cases = [
            ("authorized user token endpoint", {"GOOGLE_APPLICATION_CREDENTIALS": user},
             [("POST", "/token", padded(token, MIB + 1))],
             "oauth2: cannot fetch token: the reply is more than the limit of 1 MiB"),
            # The first MiB of this reply alone reads as a whole subject token.
            ("subject token URL", {"GOOGLE_APPLICATION_CREDENTIALS": by_url},
             [("GET", "/subject", "s" * (MIB + 1))],
             "google: the subject token from %s/subject: the reply is more than the limit of "
             "1 MiB" % self.side.url),
            ("metadata server token", metadata,
             [("GET", "/", ""), ("GET", "/computeMetadata/v1/project/project-id", "proj"),
              ("GET", token_path, padded(token, 2 * MIB))],
             "google: the metadata server's token: the reply is more than the limit of 1 MiB"),
        ]
        # A last reply is replayed to every attempt of the run.
        for name, env, replies, message in cases:
            with self.subTest(name):
                self.side.reset()
                for method, path, body in replies:
                    self.side.reply(method, path, body=body, headers={"Metadata-Flavor": "Google"})
                r = self.run_google(env)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.requests, [])
                if name == "subject token URL":
                    # Nothing of the cut-short reply is sent on to be exchanged.
                    self.assertNotIn("/token", [q.path for q in self.side.requests])

    def test_a_token_lifetime_past_the_clock_is_fetched_once_for_a_run(self):
        user = self.write_file("user.json", {
            "type": "authorized_user", "client_id": "cid", "client_secret": "cs",
            "refresh_token": "rt", "token_uri": self.side.url + "/token"})
        impersonate = "/v1/projects/-/serviceAccounts/sa@p.iam:generateAccessToken"
        subject = os.path.join(self.tmp, "subject")
        with open(subject, "w") as f:
            f.write("oidc-subject")
        federation = self.write_file("federation.json", {
            "type": "external_account", "audience": "//iam.googleapis.com/pool",
            "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
            "token_url": self.side.url + "/token",
            "service_account_impersonation_url": self.side.url + impersonate,
            "credential_source": {"file": subject}})
        forever = {"access_token": "tok", "expires_in": 2**63 - 1, "token_type": "Bearer"}
        cases = [
            ("expires_in", {"GOOGLE_APPLICATION_CREDENTIALS": user}, "/token"),
            ("expireTime in the last year of the calendar",
             {"GOOGLE_APPLICATION_CREDENTIALS": federation}, impersonate),
        ]
        for name, env, fetch in cases:
            with self.subTest(name):
                self.side.reset()
                self.side.reply("POST", "/token", body=forever)
                self.side.reply("POST", impersonate, body={
                    "accessToken": "tok", "expireTime": "9999-12-31T23:59:59Z"})
                self.mock.reset()
                for i in (1, 2):
                    self.mock.reply("GET", "/v1/models", once=True, body={
                        "data": [{"id": "m%d" % i}], "has_more": True, "last_id": "m%d" % i})
                self.mock.reply("GET", "/v1/models", body={"data": [{"id": "m3"}],
                                                           "has_more": False})
                r = self.run_google(env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual([q.header("Authorization") for q in r.requests],
                                 ["Bearer tok"] * 3)
                self.assertEqual([q.path for q in self.side.requests].count(fetch), 1)

    def test_a_token_reply_of_exactly_the_cap_is_read(self):
        path = self.write_file("user.json", {
            "type": "authorized_user", "client_id": "cid", "client_secret": "cs",
            "refresh_token": "rt", "token_uri": self.side.url + "/token"})
        self.side.reply("POST", "/token", body=padded(
            {"access_token": "tok", "expires_in": 3600, "token_type": "Bearer"}, MIB))
        r = self.run_google({"GOOGLE_APPLICATION_CREDENTIALS": path})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer tok")


if __name__ == "__main__":
    unittest.main()
