"""auth login, logout, status and print-credentials against the mock token endpoint."""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import harness

TOKEN = {
    "access_token": "at-secret-value-1234567890",
    "refresh_token": "rt-secret-value",
    "expires_in": 3600,
    "token_type": "Bearer",
    "scope": "user:profile user:inference user:developer",
    "organization": {"uuid": "org-uuid-1", "name": "Acme"},
    "account": {"uuid": "acc-1", "email_address": "dev@example.com"},
}


class AuthTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        # The login and token calls must not see a credential of the harness.
        self.env.pop("QUORVELID_API_KEY", None)

    def path(self, *parts):
        return os.path.join(self.config_dir, *parts)

    def write(self, rel, obj, mode=0o600):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as f:
            f.write(obj if isinstance(obj, str) else json.dumps(obj))
        os.chmod(p, mode)

    def read_json(self, rel):
        with open(self.path(rel)) as f:
            return json.load(f, object_pairs_hook=list)

    def login_profile(self, name="default", extra=None, creds=None):
        """A profile as a successful login leaves it."""
        config = {"version": "1.0", "authentication": {
            "type": "user_oauth", "client_id": "cid"}}
        config.update(extra or {})
        self.write("configs/%s.json" % name, config)
        stored = {"version": "1.0", "type": "oauth_token", "access_token": "at-stored-0123456789",
                  "expires_at": int(time.time()) + 3600, "refresh_token": "rt-stored",
                  "organization_uuid": "org-1", "organization_name": "Acme",
                  "account_email": "dev@example.com"}
        stored.update(creds or {})
        self.write("credentials/%s.json" % name, stored)

    def start_login(self, *args, env=None):
        full_env = dict(self.env)
        full_env.update(env or {})
        p = subprocess.Popen([harness.KIV, "auth", "login", "--no-browser", "--callback-port", "0",
                              "--console-url", "http://127.0.0.1:9", *args],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=full_env, cwd=self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        text = ""
        while "Waiting for callback on" not in text:
            line = p.stderr.readline().decode()
            if not line:
                self.fail("kiv ended before waiting: %r" % text)
            text += line
        url = re.search(r"^  (http\S+)$", text, re.M).group(1)
        query = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
        port = re.search(r"localhost:(\d+)/callback", text).group(1)
        return p, query, port, text

    def callback(self, port, method="GET", **params):
        url = "http://127.0.0.1:%s/callback?%s" % (port, urllib.parse.urlencode(params))
        try:
            with urllib.request.urlopen(urllib.request.Request(url, method=method),
                                        timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def finish(self, p):
        out, err = p.communicate(timeout=20)
        return p.returncode, out.decode(), err.decode()

    def stand_in_browser(self, script):
        """An xdg-open that runs `script`; returns the environment whose PATH finds it first."""
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "xdg-open"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
        return dict(self.env, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))

    def read_when_there(self, path):
        """The text of the file at `path` once it exists (the stand-in browser renames it
        into place whole)."""
        for _ in range(400):
            if os.path.exists(path):
                break
            time.sleep(0.05)
        with open(path) as f:
            return f.read()


class LoginTest(AuthTest):
    def test_login_writes_three_files_with_modes_and_key_order(self):
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        p, query, port, text = self.start_login("--base-url", self.mock.url)
        self.assertEqual(query["response_type"], ["code"])
        self.assertEqual(query["code_challenge_method"], ["S256"])
        self.assertEqual(len(query["state"][0]), 43)
        self.assertEqual(len(query["code_challenge"][0]), 43)
        self.assertEqual(query["scope"], ["user:profile user:inference user:developer"])
        self.assertIn('Creating profile "default".', text)
        status, page = self.callback(port, code="the-code", state=query["state"][0])
        self.assertEqual(status, 200)
        self.assertIn("Authorized", page)
        rc, out, err = self.finish(p)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "")
        self.assertIn('✓ Logged in to Acme as dev@example.com (profile "default").', err)
        self.assertIn("  → set as active profile\n", err)

        req = self.mock.requests[0]
        self.assertEqual(req.header("Content-Type"), "application/x-www-form-urlencoded")
        self.assertIsNone(req.header("quorvelid-beta"))
        form = urllib.parse.parse_qs(req.body.decode())
        self.assertEqual(form["code"], ["the-code"])
        self.assertEqual(form["grant_type"], ["authorization_code"])
        self.assertEqual(form["redirect_uri"], ["http://localhost:%s/callback" % port])
        self.assertEqual(form["state"], query["state"])
        self.assertEqual(len(form["code_verifier"][0]), 86)

        config = self.read_json("configs/default.json")
        self.assertEqual([k for k, _ in config],
                         ["version", "authentication", "base_url", "organization_id"])
        self.assertEqual(dict(config)["base_url"], self.mock.url)
        creds = self.read_json("credentials/default.json")
        self.assertEqual([k for k, _ in creds],
                         ["version", "type", "access_token", "expires_at", "refresh_token",
                          "scope", "organization_uuid", "organization_name", "account_email"])
        with open(self.path("active_config")) as f:
            self.assertEqual(f.read(), "default\n")
        # Only the tokens are secret; the settings and the marker are readable like any config.
        for rel, mode in (("configs/default.json", 0o644), ("credentials/default.json", 0o600),
                          ("active_config", 0o644), ("credentials", 0o700)):
            self.assertEqual(stat.S_IMODE(os.stat(self.path(rel)).st_mode), mode, rel)

    def test_wrong_state_is_refused(self):
        p, query, port, _ = self.start_login("--base-url", self.mock.url)
        status, page = self.callback(port, code="c", state="forged")
        self.assertEqual(status, 400)
        self.assertIn("State mismatch", page)
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 1)
        self.assertIn("state mismatch (possible CSRF)", err)
        self.assertEqual(self.mock.requests, [])
        self.assertFalse(os.path.exists(self.path("credentials")))

    def test_callback_error_and_stray_paths(self):
        p, query, port, _ = self.start_login("--base-url", self.mock.url)
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen("http://127.0.0.1:%s/favicon.ico" % port, timeout=10)
        self.assertEqual(e.exception.code, 404)
        # The error check comes before the state check, and any method reaches the callback.
        status, _ = self.callback(port, method="DELETE", error="access_denied",
                                  error_description="no")
        self.assertEqual(status, 400)
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 1)
        self.assertIn("authorization denied: access_denied: no", err)

    def test_existing_profile_keeps_settings_and_uses_its_credentials_path(self):
        custom = os.path.join(self.tmp, "elsewhere.json")
        self.write("configs/work.json", {"version": "1.0", "authentication": {
            "type": "user_oauth", "credentials_path": custom, "client_id": "own-client"},
            "base_url": self.mock.url})
        with open(self.path("configs/work.json"), "rb") as f:
            before = f.read()
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        p, query, port, _ = self.start_login("--profile", "work")
        self.assertEqual(query["client_id"], ["own-client"])
        self.callback(port, code="c", state=query["state"][0])
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 0, err)
        with open(self.path("configs/work.json"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertTrue(os.path.exists(custom))
        self.assertFalse(os.path.exists(self.path("credentials/work.json")))

    def test_token_endpoint_refusal_is_reported(self):
        self.mock.reply("POST", "/v1/oauth/token", status=400, headers={"Request-Id": "req_9"},
                        body={"error": "invalid_grant"})
        p, query, port, _ = self.start_login("--base-url", self.mock.url, "--debug")
        self.callback(port, code="c", state=query["state"][0])
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 1)
        self.assertIn("-> 400 Bad Request (request_id=req_9)", err)
        self.assertIn("exchange code for token: token endpoint returned 400 Bad Request "
                      "(request_id=req_9): {\"error\": \"invalid_grant\"}", err)

    def test_plain_http_token_url_is_refused_before_waiting(self):
        r = self.kiv("auth", "login", "--no-browser", "--callback-port", "0",
                     "--base-url", "http://example.com")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.requests, [])
        self.assertFalse(os.path.exists(self.path("configs")))

    def test_schemeless_base_url_variable(self):
        # Stopped unless the login's own --base-url is a different address.
        cases = [((), True), (("--base-url", "localhost:8080"), True),
                 (("--base-url", "http://example.com"), False)]
        for flags, named in cases:
            with self.subTest(flags=flags):
                r = self.kiv("auth", "login", "--no-browser", "--callback-port", "0", *flags,
                             env={"QUORVELID_BASE_URL": "localhost:8080"})
                self.assertEqual(r.status, 1)
                self.assertEqual('QUORVELID_BASE_URL "localhost:8080" is missing a scheme'
                                 in r.stderr, named, r.stderr)
                self.assertEqual(r.requests, [])

    def test_paste_only_mode_reads_code_and_state(self):
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        cases = [("some-code#not-the-state\n", 1, "pasted state does not match"),
                 ("   \n", 1, "empty code pasted"),
                 ("", 1, "read code from stdin: EOF"),
                 ("  pasted-code \n", 0, "✓ Logged in")]
        for pasted, want_rc, want in cases:
            with self.subTest(pasted=pasted):
                r = self.kiv("auth", "login", "--no-browser", "--base-url", self.mock.url,
                             "--console-url", "http://127.0.0.1:9", stdin=pasted)
                self.assertEqual(r.status, want_rc, r.stderr)
                self.assertIn(want, r.stderr)
        self.assertEqual(len(self.mock.requests), 1)
        form = urllib.parse.parse_qs(self.mock.requests[0].body.decode())
        self.assertEqual(form["code"], ["pasted-code"])
        self.assertEqual(form["redirect_uri"],
                         ["http://127.0.0.1:9/oauth/code/callback?app=quorvelid-cli"])


    def test_browser_mode_callback_wins_the_race(self):
        # A stand-in browser that records the URL it was asked to open.
        opened = os.path.join(self.tmp, "opened")
        env = self.stand_in_browser("#!/bin/sh\nprintf %%s \"$1\" > %s.tmp && mv %s.tmp %s\n"
                                    % (opened, opened, opened))
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        p = subprocess.Popen([harness.KIV, "auth", "login", "--base-url", self.mock.url,
                              "--console-url", "http://127.0.0.1:9"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=self.tmp)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        url = self.read_when_there(opened)
        query = urllib.parse.parse_qs(urllib.parse.urlparse(url).query)
        port = re.search(r"localhost:(\d+)/callback", query["redirect_uri"][0]).group(1)
        self.assertEqual(self.callback(port, code="c", state=query["state"][0])[0], 200)
        rc, _, err = self.finish(p)
        self.assertEqual(rc, 0, err)
        self.assertIn("paste the code here", err)
        self.assertIn("Code: \r      \r✓ Logged in", err)


    def test_a_callback_before_the_wait_begins_counts(self):
        # The stand-in browser follows the redirect at once, while kiv's note is stuck on an
        # error stream that nobody reads yet.
        answered = os.path.join(self.tmp, "answered")
        env = self.stand_in_browser(
            "#!%s\n"
            "import os, sys, urllib.error, urllib.parse, urllib.request\n"
            "q = urllib.parse.parse_qs(urllib.parse.urlparse(sys.argv[1]).query)\n"
            "url = q['redirect_uri'][0].replace('localhost', '127.0.0.1') + '?' + "
            "urllib.parse.urlencode({'code': 'early', 'state': q['state'][0]})\n"
            "try:\n"
            "    status = urllib.request.urlopen(url, timeout=20).status\n"
            "except urllib.error.HTTPError as e:\n"
            "    status = e.code\n"
            "open(%r, 'w').write(str(status))\n"
            "os.rename(%r, %r)\n"
            % (sys.executable, answered + ".tmp", answered + ".tmp", answered))
        # An existing profile: kiv writes nothing before it opens the browser.
        self.login_profile()
        self.mock.reply("POST", "/v1/oauth/token", body=TOKEN)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        p = subprocess.Popen([harness.KIV, "auth", "login", "--base-url", self.mock.url,
                              "--console-url", "http://127.0.0.1:9", "--timeout", "20s"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=write_end, env=env, cwd=self.tmp)
        os.close(write_end)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        with os.fdopen(read_end, "rb") as stream:
            self.assertEqual(self.read_when_there(answered), "200")
            err = stream.read().decode(errors="replace")
        self.assertEqual(p.wait(timeout=20), 0, err)
        self.assertIn("✓ Logged in", err)
        form = urllib.parse.parse_qs(self.mock.requests[0].body.decode())
        self.assertEqual(form["code"], ["early"])

    def test_an_empty_path_finds_no_browser(self):
        # An empty PATH names no folder: an "xdg-open" in the current folder is not run.
        opened = os.path.join(self.tmp, "opened")
        with open(os.path.join(self.tmp, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\n%s %s\n" % (shutil.which("touch"), opened))
        os.chmod(os.path.join(self.tmp, "xdg-open"), 0o755)
        r = self.kiv("auth", "login", "--base-url", self.mock.url,
                     "--console-url", "http://127.0.0.1:9", "--timeout", "1s",
                     env=dict(self.env, PATH=""))
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn('(couldn\'t launch browser automatically: exec: "xdg-open": '
                      'No such file or directory)', r.stderr)
        self.assertFalse(os.path.exists(opened))


class LogoutTest(AuthTest):
    def test_logout_revokes_refresh_then_access_token_and_deletes(self):
        self.login_profile(extra={"base_url": self.mock.url})
        self.mock.reply("POST", "/v1/oauth/token/revoke", status=204)
        r = self.kiv("auth", "logout")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, '✓ Logged out of profile "default".\n')
        bodies = [q.json() for q in r.requests]
        self.assertEqual(bodies, [
            {"token": "rt-stored", "token_type_hint": "refresh_token", "client_id": "cid"},
            {"token": "at-stored-0123456789", "token_type_hint": "access_token",
             "client_id": "cid"}])
        self.assertFalse(os.path.exists(self.path("credentials/default.json")))
        self.assertTrue(os.path.exists(self.path("configs/default.json")))

    def test_refused_revocation_warns_without_secret_and_still_deletes(self):
        self.login_profile(extra={"base_url": self.mock.url})
        self.mock.reply("POST", "/v1/oauth/token/revoke", status=401)
        r = self.kiv("auth", "logout")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 2)
        self.assertIn("revoke endpoint returned HTTP 401", r.stderr)
        self.assertNotIn("rt-stored", r.stderr)
        self.assertFalse(os.path.exists(self.path("credentials/default.json")))

    def test_logout_deletes_the_credentials_path_the_profile_names(self):
        custom = os.path.join(self.tmp, "mine.json")
        self.login_profile(extra={"base_url": self.mock.url})
        os.rename(self.path("credentials/default.json"), custom)
        config = json.load(open(self.path("configs/default.json")))
        config["authentication"]["credentials_path"] = custom
        self.write("configs/default.json", config)
        self.mock.reply("POST", "/v1/oauth/token/revoke", status=200)
        r = self.kiv("auth", "logout")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 2)
        self.assertFalse(os.path.exists(custom))

    def test_not_logged_in(self):
        r = self.kiv("auth", "logout")
        self.assertEqual((r.status, r.stderr), (0, 'Not logged in (profile "default").\n'))
        self.assertEqual(r.requests, [])

    def test_a_logout_makes_no_configuration_folder(self):
        missing = os.path.join(self.tmp, "never-configured")
        for args, said in [((), 'Not logged in (profile "default").\n'),
                           (("--all",), "✓ Removed all profiles and credentials.\n")]:
            with self.subTest(args=args):
                r = self.kiv("auth", "logout", *args, env={"QUORVELID_CONFIG_DIR": missing})
                self.assertEqual((r.status, r.stderr), (0, said))
                self.assertFalse(os.path.exists(missing))

    def test_logout_all_removes_everything(self):
        self.login_profile("a", extra={"base_url": self.mock.url})
        self.login_profile("b", extra={"base_url": self.mock.url})
        self.write("credentials/notes.txt", "x")
        self.write("active_config", "b\n")
        self.mock.reply("POST", "/v1/oauth/token/revoke", status=200)
        r = self.kiv("auth", "logout", "--all")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "✓ Removed all profiles and credentials.\n")
        self.assertEqual([q.json()["token_type_hint"] for q in r.requests],
                         ["refresh_token", "access_token"] * 2)
        # The lock file stays, so that every writer locks the same file.
        self.assertEqual(os.listdir(self.config_dir), [".lock"])

    def test_logout_all_refuses_without_a_config_dir(self):
        os.makedirs(os.path.join(self.tmp, "configs"))
        r = self.kiv("auth", "logout", "--all", env={"QUORVELID_CONFIG_DIR": ""})
        self.assertEqual(r.status, 1)
        self.assertIn("config dir is empty", r.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.tmp, "configs")))


class StatusTest(AuthTest):
    def setUp(self):
        super().setUp()
        self.env.pop("QUORVELID_BASE_URL", None)

    def test_no_profile(self):
        r = self.kiv("auth", "status")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("Active profile:  default (fallback — no active_config set)\n", r.stdout)
        self.assertIn('(profile "default" not configured', r.stdout)
        for label in ("SDK default", "Derived from credential (server-side)",
                      "Server-side default"):
            self.assertRegex(r.stdout, r"  \(active\) \* %s" % re.escape(label))

    def test_logged_in_profile_shows_no_part_of_the_token(self):
        self.login_profile(extra={"base_url": self.mock.url})
        r = self.kiv("auth", "status")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("  Logged in to Acme as dev@example.com\n", r.stdout)
        self.assertRegex(r.stdout, r"\(active\) \* Profile \(user_oauth\) \[via active_config\] +"
                                   r"\(set, 20 chars\)")
        self.assertNotIn("at-stored", r.stdout)
        self.assertRegex(r.stdout, r"expires: +\S+ \(in (59m\d+s|1h0m0s)\)")

    def test_api_key_overrides_profile_with_warning(self):
        self.login_profile()
        key = "sk-a-very-long-api-key-value"
        r = self.kiv("auth", "status", env={"QUORVELID_API_KEY": key})
        self.assertIn("(active) * QUORVELID_API_KEY", r.stdout)
        self.assertNotIn(key[:16], r.stdout)
        self.assertIn("⚠  QUORVELID_API_KEY is set in your environment", r.stdout)
        r = self.kiv("auth", "status", "--profile", "default", env={"QUORVELID_API_KEY": key})
        self.assertNotIn("QUORVELID_API_KEY", r.stdout)
        self.assertIn("[via --profile/QUORVELID_PROFILE]", r.stdout)

    def test_json_report(self):
        self.login_profile(creds={"expires_at": 1767225600})
        r = self.kiv("auth", "status", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout, object_pairs_hook=list), [
            ("active_profile", "default"), ("config_dir", self.config_dir),
            ("credential", "profile"), ("organization_id", "org-1"),
            ("expires_at", "2026-01-01T00:00:00Z")])
        r = self.kiv("auth", "status", "--format", "json", env={"QUORVELID_API_KEY": "k"})
        self.assertEqual(json.loads(r.stdout),
                         {"active_profile": "default", "config_dir": self.config_dir,
                          "credential": "api_key", "organization_id": None, "expires_at": None})

    def test_workspace_drift(self):
        self.login_profile(extra={"workspace_id": "ws-profile"},
                           creds={"workspace_id": "ws-token", "workspace_name": "Team"})
        r = self.kiv("auth", "status")
        self.assertRegex(r.stdout, r"           \* Profile workspace_id +ws-profile")
        self.assertIn('ws-token ("Team") — drift, re-login to reconcile', r.stdout)


def row(active, label, value):
    """One source row of the status report, exactly as printed."""
    return "%s%-46s %s\n" % ("  (active) * " if active else "           * ", label, value)


def detail(field, value):
    return "               %-15s %s\n" % (field + ":", value)


def section(text, title):
    """The lines of one section of the status report, without its heading."""
    body = text.split("\n%s\n" % title, 1)[1]
    return body.split("\n\n", 1)[0].rstrip("\n") + "\n"


# Secrets whose every 8-character piece is unlike any other text of the report.
BEDROCK_TOKEN = "Zq1bRk" + "x" * 26
FOUNDRY_KEY = "Zq2fKy" + "x" * 23
FOUNDRY_TOKEN = "Zq3fTk" + "x" * 23
AWS_KEY = "Zq4aWs" + "x" * 23
IDENTITY_TOKEN = "Zq5iDt" + "x" * 24


class StatusRoutesTest(AuthTest):
    """Cloud routes and federation: the rows, which one is active, and the base URL it reaches."""

    def setUp(self):
        super().setUp()
        self.env.pop("QUORVELID_BASE_URL", None)

    # (name, args, env, stdin, JSON credential, rows expected in Credentials, in Base URL)
    CASES = [
        ("bedrock bearer token", [], {"QUORVELID_BEDROCK_REGION": "us-west-2",
                                      "AWS_BEARER_TOKEN_BEDROCK": BEDROCK_TOKEN}, None,
         "bedrock",
         [row(True, "Bedrock (API key, AWS_BEARER_TOKEN_BEDROCK)", "(set, 32 chars)"),
          detail("region", "us-west-2")],
         [row(True, "Bedrock (beta:bedrock:* commands)",
              "https://bedrock.us-west-2.amazonaws.com/quorvelid"),
          row(True, "Bedrock (other commands)",
              "https://bedrock-runtime.us-west-2.amazonaws.com")]),
        ("bedrock signing with its own base url",
         ["--bedrock-region", "eu-west-1", "--bedrock-base-url", "https://br.example.test"], {},
         None, "bedrock",
         [row(True, "Bedrock", "AWS credential chain (request signing)")],
         [row(True, "--bedrock-base-url / QUORVELID_BEDROCK_BASE_URL",
              "https://br.example.test")]),
        ("bedrock token without a region selects nothing", [],
         {"AWS_BEARER_TOKEN_BEDROCK": BEDROCK_TOKEN}, None, None,
         ['  (profile "default" not configured'], [row(True, "SDK default",
                                                       "https://api.vorune.dev")]),
        ("aws key piped", ["--aws-api-key-stdin", "--aws-workspace-id", "wrk_1"],
         {"AWS_REGION": "us-east-2"}, AWS_KEY + "\n", "aws",
         [row(True, "AWS (API key, --aws-api-key-stdin)", "(set, 29 chars)"),
          detail("region", "(from AWS_REGION or AWS_DEFAULT_REGION)"),
          detail("workspace_id", "wrk_1")],
         ["  (active) * AWS gateway"]),
        ("aws without a region", [], {"QUORVELID_AWS_API_KEY": AWS_KEY}, None, "aws",
         [row(True, "AWS (API key, QUORVELID_AWS_API_KEY)", "(set, 29 chars)"),
          detail("workspace_id", "(not set)")],
         [row(True, "AWS gateway", "(set --aws-region)")]),
        ("foundry prefers the entra token from the environment", [],
         {"QUORVELID_FOUNDRY_API_KEY": FOUNDRY_KEY, "QUORVELID_FOUNDRY_AUTH_TOKEN": FOUNDRY_TOKEN,
          "QUORVELID_FOUNDRY_RESOURCE": "myres"}, None, "foundry",
         [row(False, "Foundry (API key, QUORVELID_FOUNDRY_API_KEY)", "(set, 29 chars)"),
          row(True, "Foundry (Entra ID token, QUORVELID_FOUNDRY_AUTH_TOKEN)", "(set, 29 chars)"),
          detail("resource", "myres")],
         [row(True, "Foundry resource", "https://myres.services.ai.azure.com/quorvelid")]),
        ("foundry piped key wins over the entra token", ["--foundry-api-key-stdin"],
         {"QUORVELID_FOUNDRY_AUTH_TOKEN": FOUNDRY_TOKEN}, FOUNDRY_KEY, "foundry",
         [row(True, "Foundry (API key, --foundry-api-key-stdin)", "(set, 29 chars)"),
          row(False, "Foundry (Entra ID token, QUORVELID_FOUNDRY_AUTH_TOKEN)", "(set, 29 chars)"),
          detail("resource", "(not set)")],
         [row(True, "Foundry resource", "(set --foundry-resource)")]),
        ("foundry resource flag alone", ["--foundry-resource", "r2"], {}, None, "foundry",
         [row(True, "Foundry", "(no API key or Entra ID token set)")],
         [row(True, "Foundry resource", "https://r2.services.ai.azure.com/quorvelid")]),
        ("google cloud", ["--google-cloud-project", "proj-1"], {}, None, "google_cloud",
         [row(True, "Google Cloud", "Application Default Credentials"),
          detail("project", "proj-1"), detail("location", "global"),
          detail("workspace_id", "(not set)")],
         [row(True, "Google Cloud gateway", "https://quorvelid.googleapis.com")]),
        ("google cloud with its own base url",
         ["--google-cloud-location", "us-east5", "--google-cloud-base-url", "https://g.test"],
         {}, None, "google_cloud",
         [detail("project", "(from GOOGLE_CLOUD_PROJECT or the credentials)"),
          detail("location", "us-east5")],
         [row(True, "--google-cloud-base-url / QUORVELID_GOOGLE_CLOUD_BASE_URL",
              "https://g.test")]),
        ("complete federation outranks the routes",
         ["--federation-rule", "fdrl_1", "--organization-id", "org-9",
          "--google-cloud-project", "p"], {"QUORVELID_IDENTITY_TOKEN": IDENTITY_TOKEN}, None,
         "federation",
         [row(True, "Federation (jwt-bearer)", "see 'Federation inputs' below"),
          row(False, "Google Cloud", "Application Default Credentials")],
         [row(True, "SDK default", "https://api.vorune.dev")]),
        ("api key outranks the routes", [], {"QUORVELID_API_KEY": "sk-k",
                                             "QUORVELID_BEDROCK_REGION": "us-west-2"}, None,
         "api_key",
         [row(True, "QUORVELID_API_KEY", "(set, 4 chars)"),
          row(False, "Bedrock", "AWS credential chain (request signing)")],
         [row(True, "SDK default", "https://api.vorune.dev")]),
    ]

    def test_route_rows(self):
        for name, args, env, stdin, credential, creds, base in self.CASES:
            with self.subTest(name):
                r = self.kiv("auth", "status", *args, env=env, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                for want in creds:
                    self.assertIn(want, section(r.stdout, "Credentials"))
                for want in base:
                    self.assertIn(want, section(r.stdout, "Base URL"))
                for secret in (BEDROCK_TOKEN, FOUNDRY_KEY, FOUNDRY_TOKEN, AWS_KEY, IDENTITY_TOKEN):
                    self.assertNotIn(secret[:6], r.stdout + r.stderr)
                self.assertEqual(r.requests, [])
                r = self.kiv("auth", "status", "--format", "json", *args, env=env, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout)["credential"], credential)

    def test_only_an_explicit_profile_outranks_a_route(self):
        self.login_profile()
        env = {"QUORVELID_BEDROCK_REGION": "us-west-2"}
        r = self.kiv("auth", "status", env=env)
        self.assertIn(row(True, "Bedrock", "AWS credential chain (request signing)"), r.stdout)
        self.assertIn(row(False, "Profile (user_oauth) [via active_config]", "(set, 20 chars)"),
                      r.stdout)
        self.assertNotIn("Logged in", r.stdout)
        r = self.kiv("auth", "status", "--profile", "default", env=env)
        self.assertIn(row(True, "Profile (user_oauth) [via --profile/QUORVELID_PROFILE]",
                          "(set, 20 chars)"), r.stdout)
        self.assertIn(row(False, "Bedrock", "AWS credential chain (request signing)"), r.stdout)
        self.assertIn("  Logged in to Acme as dev@example.com\n", r.stdout)

    def test_aws_route_takes_the_workspace(self):
        r = self.kiv("auth", "status", "--aws-region", "us-east-1", "--workspace-id", "ws-flag",
                     env={"QUORVELID_AWS_WORKSPACE_ID": "wrk_aws"})
        self.assertEqual(section(r.stdout, "Workspace"),
                         row(False, "--workspace-id / QUORVELID_WORKSPACE_ID", "ws-flag") +
                         row(True, "AWS workspace", "wrk_aws"))

    def test_partial_federation(self):
        r = self.kiv("auth", "status", "--federation-rule", "fdrl_1")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn(row(False, "Federation (jwt-bearer)", "partial — missing required inputs") +
                      "\n⚠  Federation is partially configured and will not be used until fully "
                      "set.\n   Missing:\n"
                      "     - --identity-token[-file] / QUORVELID_IDENTITY_TOKEN[_FILE]\n"
                      "     - --organization-id / QUORVELID_ORGANIZATION_ID\n", r.stdout)
        self.assertTrue(r.stdout.endswith(
            "\nFederation inputs\n"
            "  --federation-rule        / QUORVELID_FEDERATION_RULE_ID     fdrl_1\n"))
        self.assertEqual(json.loads(self.kiv("auth", "status", "--format", "json",
                                             "--federation-rule", "fdrl_1").stdout)["credential"],
                         None)

    def test_federation_inputs_show_no_token(self):
        r = self.kiv("auth", "status", "--service-account-id", "svac_1",
                     "--identity-token-file", "/run/token",
                     env={"QUORVELID_IDENTITY_TOKEN": IDENTITY_TOKEN,
                          "QUORVELID_FEDERATION_RULE_ID": "fdrl_2",
                          "QUORVELID_ORGANIZATION_ID": "org-3"})
        self.assertTrue(r.stdout.endswith(
            "\nFederation inputs\n"
            "  --identity-token         / QUORVELID_IDENTITY_TOKEN         (set, 30 chars)\n"
            "  --identity-token-file    / QUORVELID_IDENTITY_TOKEN_FILE    /run/token\n"
            "  --federation-rule        / QUORVELID_FEDERATION_RULE_ID     fdrl_2\n"
            "  --organization-id        / QUORVELID_ORGANIZATION_ID        org-3\n"
            "  --service-account-id     / QUORVELID_SERVICE_ACCOUNT_ID     svac_1\n"), r.stdout)
        self.assertNotIn(IDENTITY_TOKEN[:6], r.stdout)


class StatusPipedCredentialTest(AuthTest):
    def setUp(self):
        super().setUp()
        self.env.pop("QUORVELID_BASE_URL", None)

    def test_piped_key_is_labelled_by_its_flag_and_gives_no_override_warning(self):
        self.login_profile()
        key = "sk-piped-secret-0123456789"
        for args in ([], ["--profile", "default"]):
            with self.subTest(args=args):
                r = self.kiv("auth", "status", "--api-key-stdin", *args, stdin=key + "\n",
                             env={"QUORVELID_API_KEY": "sk-env-other"})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertIn(row(True, "--api-key-stdin", "(set, 26 chars)"), r.stdout)
                self.assertNotIn("QUORVELID_API_KEY", r.stdout)
                self.assertNotIn("overrides the logged-in profile", r.stdout)
                self.assertNotIn("sk-piped", r.stdout)
                self.assertEqual(json.loads(self.kiv(
                    "auth", "status", "--api-key-stdin", "--format", "json", *args,
                    stdin=key).stdout)["credential"], "api_key")

    def test_piped_token_wins_over_a_named_profile(self):
        self.login_profile()
        r = self.kiv("auth", "status", "--profile", "default", "--auth-token-stdin",
                     stdin="tok-piped-secret")
        self.assertIn(row(True, "--auth-token-stdin", "(set, 16 chars)"), r.stdout)
        self.assertIn(row(False, "Profile (user_oauth) [via --profile/QUORVELID_PROFILE]",
                          "(set, 20 chars)"), r.stdout)

    def test_failed_read_ends_after_the_header(self):
        cases = [
            (["--api-key-stdin"], " \n\n", "--api-key-stdin: stdin was empty\n"),
            (["--api-key-stdin", "--auth-token-stdin"], "k",
             "--api-key-stdin and --auth-token-stdin are mutually exclusive: stdin can carry "
             "only one credential\n"),
        ]
        for args, stdin, error in cases:
            with self.subTest(args=args):
                r = self.kiv("auth", "status", *args, stdin=stdin)
                self.assertEqual(r.status, 1)
                self.assertTrue(r.stderr.endswith(error), r.stderr)
                self.assertEqual(len(r.stdout.splitlines()), 4, r.stdout)
                self.assertTrue(r.stdout.startswith("Active profile:  default ("))


class PrintCredentialsTest(AuthTest):
    def test_forms(self):
        self.login_profile(extra={"base_url": "https://api.example.test"})
        r = self.kiv("auth", "print-credentials", "--access-token")
        self.assertEqual((r.status, r.stdout), (0, "at-stored-0123456789\n"))
        r = self.kiv("auth", "print-credentials", "--env")
        self.assertEqual(r.stdout, "QUORVELID_AUTH_TOKEN=at-stored-0123456789\n"
                                   "QUORVELID_BASE_URL=https://api.example.test\n")
        r = self.kiv("auth", "print-credentials")
        self.assertEqual(json.loads(r.stdout)["refresh_token"], "rt-stored")
        self.assertEqual(r.requests, [])
        r = self.kiv("auth", "print-credentials", "--env", "--access-token")
        self.assertEqual(r.status, 1)
        self.assertIn("--access-token and --env are mutually exclusive", r.stderr)

    def test_unknown_credentials_type_is_refused(self):
        self.login_profile(creds={"type": "api_key"})
        r = self.kiv("auth", "print-credentials", "--access-token")
        self.assertEqual((r.status, r.stdout), (1, ""))
        self.assertIn('credentials: unknown type "api_key"', r.stderr)

    def test_near_expiry_refreshes(self):
        self.login_profile(extra={"base_url": self.mock.url},
                           creds={"expires_at": int(time.time()) + 60})
        self.mock.reply("POST", "/v1/oauth/token",
                        body={"access_token": "at-new", "expires_in": 600})
        r = self.kiv("auth", "print-credentials", "--access-token")
        self.assertEqual((r.status, r.stdout), (0, "at-new\n"), r.stderr)
        req = r.requests[0]
        self.assertEqual(req.header("quorvelid-beta"), "oauth-2025-04-20")
        self.assertEqual(req.json(), {"grant_type": "refresh_token", "refresh_token": "rt-stored",
                                      "client_id": "cid"})
        creds = json.load(open(self.path("credentials/default.json")))
        self.assertEqual(creds["refresh_token"], "rt-stored")
        self.assertEqual(creds["organization_uuid"], "org-1")

    def test_failed_refresh_warns_and_prints_stored(self):
        self.login_profile(extra={"base_url": self.mock.url},
                           creds={"expires_at": int(time.time()) - 10})
        self.mock.reply("POST", "/v1/oauth/token", status=500, body="boom")
        r = self.kiv("auth", "print-credentials", "--access-token")
        self.assertEqual((r.status, r.stdout), (0, "at-stored-0123456789\n"))
        self.assertIn('warning: token for profile "default" expired at ', r.stderr)
        self.assertIn("and refresh failed: token endpoint returned 500", r.stderr)


if __name__ == "__main__":
    unittest.main()
