"""Which credential a command sends: piped keys, variables, named and active profiles, the
notes when several are configured, and the login and scope hints."""

import json
import os
import time
import unittest

import harness

EMPTY = {"data": [], "has_more": False}
OAUTH_BETA = "oauth-2025-04-20"


class ProfileFiles:
    """Writes profiles into the test's configuration directory, as `kiv auth login` does."""

    def __init__(self, test):
        self.dir = test.config_dir

    def write(self, name, token="tok-profile", scope="", base_url="", credentials=True,
              client_id="kiv-cli", refresh_token="rt", active=False):
        os.makedirs(os.path.join(self.dir, "configs"), exist_ok=True)
        os.makedirs(os.path.join(self.dir, "credentials"), exist_ok=True)
        auth = {"type": "user_oauth"}
        if client_id:
            auth["client_id"] = client_id
        config = {"version": "1.0", "authentication": auth}
        if base_url:
            config["base_url"] = base_url
        with open(os.path.join(self.dir, "configs", name + ".json"), "w") as f:
            json.dump(config, f)
        if credentials:
            creds = {"version": "1.0", "type": "oauth_token", "access_token": token,
                     "expires_at": int(time.time()) + 3600}
            if refresh_token:
                creds["refresh_token"] = refresh_token
            if scope:
                creds["scope"] = scope
            path = os.path.join(self.dir, "credentials", name + ".json")
            with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                json.dump(creds, f)
        if active:
            with open(os.path.join(self.dir, "active_config"), "w") as f:
                f.write(name + "\n")


def credential_of(req):
    return req.header("Authorization")


class ProfileCredentialTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.profiles = ProfileFiles(self)
        self.mock.reply("GET", "/v1/models", body=EMPTY)

    def test_active_profile_sends_its_bearer_token_and_the_oauth_beta(self):
        self.profiles.write("work", active=True)
        r = self.kiv("models", "list", env={"QUORVELID_API_KEY": None})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        req = r.requests[0]
        self.assertEqual(req.header("Authorization"), "Bearer tok-profile")
        self.assertEqual(req.header("quorvelid-beta"), OAUTH_BETA)

    def test_named_profile_outranks_the_api_key_variable(self):
        self.profiles.write("work", token="tok-work")
        self.profiles.write("other", token="tok-other", active=True)
        r = self.kiv("--profile", "work", "--base-url", self.mock.url, "models", "list")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(credential_of(r.requests[0]), "Bearer tok-work")
        self.assertEqual(r.stderr, "")

    def test_named_profile_ignores_the_base_url_variable_and_uses_its_own(self):
        self.profiles.write("work", base_url=self.mock.url)
        r = self.kiv("--profile", "work", "models", "list",
                     env={"QUORVELID_BASE_URL": "http://127.0.0.1:9"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(credential_of(r.requests[0]), "Bearer tok-profile")

    def test_api_key_variable_outranks_the_active_profile_with_a_note(self):
        self.profiles.write("work", active=True)
        for key, state in (("sk-env", "set"), ("", "set but empty")):
            with self.subTest(key=key):
                r = self.kiv("models", "list", env={"QUORVELID_API_KEY": key})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(credential_of(r.requests[0]), "Bearer " + key)
                self.assertEqual(r.stderr, "Note: QUORVELID_API_KEY is %s in your environment "
                                           'and overrides profile "work". Unset it to use the '
                                           "profile.\n" % state)

    def test_named_profile_that_is_not_logged_in(self):
        self.profiles.write("work", credentials=False)
        r = self.kiv("--profile", "work", "models", "list")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, 'profile "work" isn\'t logged in. Run `kiv auth login '
                                   "--profile work`\n")
        self.assertEqual(r.requests, [])

    def test_missing_client_id_is_filled_in_with_a_note(self):
        self.profiles.write("work", client_id="", active=True)
        r = self.kiv("models", "list", env={"QUORVELID_API_KEY": None})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "Note: profile is missing client_id; defaulting to kiv-cli "
                                   "prod client. Run `kiv auth login` to persist.\n")
        self.assertEqual(credential_of(r.requests[0]), "Bearer tok-profile")

    def test_custom_credential_header_is_dropped_under_a_named_profile(self):
        self.profiles.write("work", base_url=self.mock.url)
        custom = "Authorization: Bearer from-env\nX-Team: blue"
        r = self.kiv("--profile", "work", "models", "list",
                     env={"QUORVELID_CUSTOM_HEADERS": custom})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer tok-profile")
        self.assertEqual(r.requests[0].header("X-Team"), "blue")


class StdinCredentialTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body=EMPTY)

    def test_api_key_is_read_from_stdin_and_outranks_the_variable(self):
        r = self.kiv("--api-key-stdin", "models", "list", stdin="  sk-piped\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(credential_of(r.requests[0]), "Bearer sk-piped")
        self.assertEqual(r.stderr, "")

    def test_auth_token_from_stdin(self):
        r = self.kiv("--auth-token-stdin", "models", "list", stdin="tok-piped",
                     env={"QUORVELID_API_KEY": None})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer tok-piped")

    def test_piped_key_outranks_a_named_profile(self):
        ProfileFiles(self).write("work")
        r = self.kiv("--profile", "work", "--api-key-stdin", "models", "list", stdin="sk-piped")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(credential_of(r.requests[0]), "Bearer sk-piped")

    def test_read_failures(self):
        cases = [
            (("--api-key-stdin", "--auth-token-stdin"), "sk",
             "--api-key-stdin and --auth-token-stdin are mutually exclusive: stdin can carry "
             "only one credential\n"),
            (("--api-key-stdin",), " \n\n", "--api-key-stdin: stdin was empty\n"),
        ]
        for flags, stdin, message in cases:
            with self.subTest(flags=flags):
                r = self.kiv(*flags, "models", "list", stdin=stdin)
                self.assertEqual((r.status, r.stderr), (1, message))
                self.assertEqual(r.requests, [])

    def test_a_file_reference_to_stdin_fails_after_a_piped_credential(self):
        r = self.kiv("--api-key-stdin", "messages", "create", "--model", "@-",
                     "--max-tokens", "5", "--message", "{role: user, content: hi}",
                     stdin="sk-piped")
        self.assertEqual(r.status, 1)
        self.assertIn("stdin was already consumed by --api-key-stdin", r.stderr)
        self.assertEqual(r.requests, [])


class LoginHintTest(harness.KivTest):
    def test_401_without_any_credential_prints_the_login_hint_once(self):
        self.mock.reply("GET", "/v1/models", status=401, body={"error": {"type": "auth"}})
        r = self.kiv("models", "list", env={"QUORVELID_API_KEY": None})
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr.count("You aren't logged in. Run: kiv auth login\n"), 1)

    def test_profile_named_by_the_variable_is_in_the_hint(self):
        self.mock.reply("GET", "/v1/models", status=401, body={"error": {"type": "auth"}})
        os.makedirs(os.path.join(self.config_dir, "configs"))
        with open(os.path.join(self.config_dir, "configs", "ci.json"), "w") as f:
            json.dump({"authentication": {"type": "user_oauth"}}, f)
        r = self.kiv("models", "list", env={"QUORVELID_API_KEY": None, "QUORVELID_PROFILE": "ci"})
        self.assertEqual(r.status, 1)
        self.assertIn("You aren't logged in. Run: kiv auth login --profile ci\n", r.stderr)

    def test_401_to_a_request_with_a_key_prints_no_hint(self):
        self.mock.reply("GET", "/v1/models", status=401, body={"error": {"type": "auth"}})
        r = self.kiv("models", "list")
        self.assertEqual(r.status, 1)
        self.assertNotIn("logged in", r.stderr)


class ScopeHintTest(harness.KivTest):
    def test_organization_refusal_under_a_user_login_without_org_admin(self):
        path = "/v1/organizations/users"
        self.mock.reply("GET", path, status=403, body={"error": {"type": "permission"}})
        cases = [("user:profile user:inference", True), ("user:inference org:admin", False)]
        for scope, hinted in cases:
            with self.subTest(scope=scope):
                ProfileFiles(self).write("work", scope=scope, active=True)
                r = self.kiv("organization:users", "list", env={"QUORVELID_API_KEY": None})
                self.assertEqual(r.status, 1)
                self.assertEqual(r.requests[0].path, path)
                hint = ("Hint: the organization commands need the org:admin scope, which profile "
                        '"work" was not granted at login. Run: kiv auth login --admin --profile '
                        "work\n")
                self.assertEqual(hint in r.stderr, hinted, r.stderr)


if __name__ == "__main__":
    unittest.main()
