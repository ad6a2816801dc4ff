"""The AWS default credential chain seen from outside: each source answered by a loopback
stand-in named through the platform's own variables, the API request signed with what it gave,
the order between sources, and failures that stop the run before the API is called."""

import fcntl
import hashlib
import json
import os
import pty
import resource
import select
import signal
import stat
import subprocess
import termios
import time
import unittest
import urllib.parse

import aws_sigv4
import harness
from mock import MockServer

EMPTY = {"data": [], "has_more": False}
EXPIRES = "2099-01-01T00:00:00Z"


def sts_reply(action, key_id, secret, token):
    return ("<{a}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><{a}Result>"
            "<Credentials><AccessKeyId>{k}</AccessKeyId><SecretAccessKey>{s}</SecretAccessKey>"
            "<SessionToken>{t}</SessionToken><Expiration>{e}</Expiration></Credentials>"
            "</{a}Result></{a}Response>").format(a=action, k=key_id, s=secret, t=token, e=EXPIRES)


def form(request):
    return dict(urllib.parse.parse_qsl(request.body.decode()))


class AwsChainTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body=EMPTY)
        self.stand_ins = {}
        for name in ("sts", "container", "imds", "sso", "oidc"):
            server = MockServer()
            self.addCleanup(server.close)
            self.stand_ins[name] = server
        self.sts = self.stand_ins["sts"]
        self.config = os.path.join(self.tmp, "aws-config")
        self.credentials = os.path.join(self.tmp, "aws-credentials")
        self.base_env = {
            "QUORVELID_API_KEY": None, "QUORVELID_BASE_URL": None,
            "AWS_CONFIG_FILE": self.config, "AWS_SHARED_CREDENTIALS_FILE": self.credentials,
            "AWS_ENDPOINT_URL_STS": self.sts.url,
            "AWS_ENDPOINT_URL_SSO": self.stand_ins["sso"].url,
            "AWS_ENDPOINT_URL_SSO_OIDC": self.stand_ins["oidc"].url,
            # The metadata calls' one second is short for a stand-in on a busy machine.
            "AWS_METADATA_SERVICE_TIMEOUT": "20",
        }
        self.write(self.config, "")
        self.write(self.credentials, "")

    def write(self, path, text, mode=0o600):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)

    def run_aws(self, env=None, args=()):
        full = dict(self.base_env)
        full.update(env or {})
        return self.kiv(*self.aws_args(args), env=full)

    def aws_args(self, args=()):
        return ("--aws-region", "eu-west-1", "--aws-workspace-id", "wrkspc_1", "--aws-base-url",
                self.mock.url, *args, "models", "list")

    def run_aws_limited(self, env, limit):
        """As run_aws, with `limit` set in the child before kiv starts."""
        full = dict(self.env)
        full.update(self.base_env)
        full.update(env)
        full = {k: v for k, v in full.items() if v is not None}
        seen = len(self.mock.requests)
        p = subprocess.run([harness.KIV, *self.aws_args()], env=full, cwd=self.tmp,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                           preexec_fn=limit)
        return harness.Run(p.returncode, p.stdout.decode(errors="replace"),
                           p.stderr.decode(errors="replace"), self.mock.requests[seen:])

    def run_aws_on_a_small_stack(self, env):
        """A stack of 1 MiB: a native recursion per profile of a chain shows at a fraction of
        the chains' length."""
        return self.run_aws_limited(env, lambda: resource.setrlimit(resource.RLIMIT_STACK,
                                                                    (1 << 20, 1 << 20)))

    def run_aws_on_a_full_disk(self, env):
        """Files may not grow past 64 bytes, and a write past that fails with EFBIG, as on a
        full disk, instead of killing kiv."""
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))
        return self.run_aws_limited(env, limit)

    def assert_signed_by(self, run, key_id, secret, token=None):
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(len(run.requests), 1)
        api = run.requests[0]
        self.assertEqual(aws_sigv4.check(api, secret),
                         (key_id, "eu-west-1", "aws-external-quorvelid"))
        self.assertEqual(api.header("X-Amz-Security-Token"), token)

    def assert_stopped(self, run, message):
        self.assertEqual(run.status, 1)
        self.assertIn(message, run.stderr)
        self.assertEqual(run.requests, [])

    def container_env(self, **extra):
        env = {"AWS_CONTAINER_CREDENTIALS_FULL_URI": self.stand_ins["container"].url + "/creds"}
        env.update(extra)
        return env

    def reply_container(self, key_id="ASIACONTAINER"):
        self.stand_ins["container"].reply(
            "GET", "/creds", body={"AccessKeyId": key_id, "SecretAccessKey": "container-secret",
                                   "Token": "container-session", "Expiration": EXPIRES})

    def reply_imds(self, key_id="ASIAIMDS"):
        imds = self.stand_ins["imds"]
        imds.reply("PUT", "/latest/api/token", body="imds-session-token")
        imds.reply("GET", "/latest/meta-data/iam/security-credentials/", body="app-role\n")
        imds.reply("GET", "/latest/meta-data/iam/security-credentials/app-role",
                   body={"Code": "Success", "Type": "AWS-HMAC", "AccessKeyId": key_id,
                         "SecretAccessKey": "imds-secret", "Token": "imds-session",
                         "Expiration": EXPIRES})

    def imds_env(self):
        return {"AWS_EC2_METADATA_DISABLED": None,
                "AWS_EC2_METADATA_SERVICE_ENDPOINT": self.stand_ins["imds"].url}

    # --- container endpoint

    def test_container_full_uri_with_a_token_file(self):
        self.reply_container()
        token_file = os.path.join(self.tmp, "container-token")
        self.write(token_file, "file-token\n")
        r = self.run_aws(self.container_env(AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE=token_file,
                                            AWS_CONTAINER_AUTHORIZATION_TOKEN="env-token"))
        self.assert_signed_by(r, "ASIACONTAINER", "container-secret", "container-session")
        seen = self.stand_ins["container"].requests
        # Fetched once for the whole run: the check at start-up and the request share it.
        self.assertEqual([(q.method, q.path) for q in seen], [("GET", "/creds")])
        self.assertEqual(seen[0].header("Authorization"), "file-token")

    def test_container_plain_http_only_to_loopback_or_the_agents(self):
        r = self.run_aws({"AWS_CONTAINER_CREDENTIALS_FULL_URI": "http://192.0.2.7/creds"})
        self.assert_stopped(r, "AWS_CONTAINER_CREDENTIALS_FULL_URI over http must name a "
                               "loopback address, 169.254.170.2, 169.254.170.23 or "
                               "fd00:ec2::23, not \"192.0.2.7\"")

    # --- instance metadata

    def test_instance_metadata_v2(self):
        self.reply_imds()
        r = self.run_aws(self.imds_env())
        self.assert_signed_by(r, "ASIAIMDS", "imds-secret", "imds-session")
        seen = self.stand_ins["imds"].requests
        self.assertEqual([(q.method, q.path) for q in seen],
                         [("PUT", "/latest/api/token"),
                          ("GET", "/latest/meta-data/iam/security-credentials/"),
                          ("GET", "/latest/meta-data/iam/security-credentials/app-role")])
        self.assertEqual(seen[0].header("X-aws-ec2-metadata-token-ttl-seconds"), "21600")
        self.assertEqual([q.header("X-aws-ec2-metadata-token") for q in seen[1:]],
                         ["imds-session-token"] * 2)

    def test_instance_metadata_without_session_tokens(self):
        imds = self.stand_ins["imds"]
        for _ in range(2):  # one refusal for each run
            imds.reply("PUT", "/latest/api/token", status=403, body="")
        self.reply_imds()
        r = self.run_aws(dict(self.imds_env(), AWS_EC2_METADATA_V1_DISABLED="true"))
        self.assert_stopped(r, "instance metadata: the session token request was refused (403) "
                               "and IMDSv1 is turned off")
        self.assertEqual(len(imds.requests), 1)
        r = self.run_aws(self.imds_env())
        self.assert_signed_by(r, "ASIAIMDS", "imds-secret", "imds-session")
        self.assertEqual([q.header("X-aws-ec2-metadata-token") for q in imds.requests[2:]],
                         [None, None])

    def test_no_metadata_service_fails_fast(self):
        port = MockServer()
        port.close()  # a port on which nothing listens now
        r = self.run_aws({"AWS_EC2_METADATA_DISABLED": None,
                          "AWS_EC2_METADATA_SERVICE_ENDPOINT": port.url})
        self.assert_stopped(r, "failed to resolve AWS credentials: no AWS credentials found in "
                               "the environment, in profile \"default\" of the shared config "
                               "files, from a container endpoint or from instance metadata: "
                               "instance metadata: no metadata service answered at " + port.url)

    def test_metadata_turned_off(self):
        r = self.run_aws()
        self.assert_stopped(r, "(instance metadata is turned off by AWS_EC2_METADATA_DISABLED)")

    # --- web identity

    def test_web_identity_from_the_environment(self):
        self.sts.reply("POST", "/", body=sts_reply("AssumeRoleWithWebIdentity", "ASIAWEB",
                                                   "web-secret", "web-session"))
        token_file = os.path.join(self.tmp, "web-token")
        self.write(token_file, "eyJ.web.token\n")
        r = self.run_aws({"AWS_WEB_IDENTITY_TOKEN_FILE": token_file,
                          "AWS_ROLE_ARN": "arn:aws:iam::111122223333:role/web",
                          "AWS_ROLE_SESSION_NAME": "pod-7"})
        self.assert_signed_by(r, "ASIAWEB", "web-secret", "web-session")
        call = self.sts.requests[0]
        self.assertEqual((call.method, call.path), ("POST", "/"))
        self.assertIsNone(call.header("Authorization"))
        self.assertEqual(form(call), {"Action": "AssumeRoleWithWebIdentity",
                                      "Version": "2011-06-15",
                                      "RoleArn": "arn:aws:iam::111122223333:role/web",
                                      "RoleSessionName": "pod-7",
                                      "WebIdentityToken": "eyJ.web.token"})

    def test_malformed_web_identity_token_file(self):
        token_file = os.path.join(self.tmp, "web-token")
        self.write(token_file, "\n")
        r = self.run_aws({"AWS_WEB_IDENTITY_TOKEN_FILE": token_file,
                          "AWS_ROLE_ARN": "arn:aws:iam::1:role/web"})
        self.assert_stopped(r, "web identity: the token file %s does not hold one token"
                            % token_file)
        self.assertEqual(self.sts.requests, [])

    # --- assume role

    def test_role_chain_signs_each_call_with_the_previous_credentials(self):
        self.write(self.credentials, "[base]\naws_access_key_id = AKIABASE\n"
                                     "aws_secret_access_key = base-secret\n")
        self.write(self.config, "[profile first]\nrole_arn = arn:aws:iam::1:role/first\n"
                                "source_profile = base\nexternal_id = ext-1\n"
                                "duration_seconds = 900\nrole_session_name = s-first\n"
                                "[profile second]\nrole_arn = arn:aws:iam::1:role/second\n"
                                "source_profile = first\n")
        self.sts.reply("POST", "/", body=sts_reply("AssumeRole", "ASIAFIRST", "first-secret",
                                                   "first-session"), once=True)
        self.sts.reply("POST", "/", body=sts_reply("AssumeRole", "ASIASECOND", "second-secret",
                                                   "second-session"))
        r = self.run_aws({"AWS_PROFILE": "second"})
        self.assert_signed_by(r, "ASIASECOND", "second-secret", "second-session")
        first, second = self.sts.requests
        self.assertEqual(aws_sigv4.check(first, "base-secret"), ("AKIABASE", "eu-west-1", "sts"))
        self.assertEqual(first.header("Content-Type"),
                         "application/x-www-form-urlencoded; charset=utf-8")
        self.assertEqual(form(first), {"Action": "AssumeRole", "Version": "2011-06-15",
                                       "RoleArn": "arn:aws:iam::1:role/first",
                                       "RoleSessionName": "s-first", "ExternalId": "ext-1",
                                       "DurationSeconds": "900"})
        self.assertEqual(aws_sigv4.check(second, "first-secret"),
                         ("ASIAFIRST", "eu-west-1", "sts"))
        self.assertEqual(second.header("X-Amz-Security-Token"), "first-session")
        self.assertEqual(form(second)["RoleArn"], "arn:aws:iam::1:role/second")
        self.assertTrue(form(second)["RoleSessionName"].startswith("kiv-"))

    def test_credential_source_and_the_services_section(self):
        self.write(self.config, "[profile env-role]\nrole_arn = arn:aws:iam::1:role/r\n"
                                "credential_source = Environment\nservices = local\n"
                                "[services local]\nsts =\n  endpoint_url = %s\n" % self.sts.url)
        self.sts.reply("POST", "/", body=sts_reply("AssumeRole", "ASIAROLE", "role-secret", "rs"))
        r = self.run_aws({"AWS_PROFILE": "env-role", "AWS_ENDPOINT_URL_STS": None,
                          "AWS_ACCESS_KEY_ID": None})
        # Environment keys alone would win the chain; here they are only the role's source.
        self.assert_stopped(r, "credential_source Environment, but AWS_ACCESS_KEY_ID and "
                               "AWS_SECRET_ACCESS_KEY are not both set")
        self.write(self.config, "[profile env-role]\nrole_arn = arn:aws:iam::1:role/r\n"
                                "credential_source = EcsContainer\nservices = local\n"
                                "[services local]\nsts =\n  endpoint_url = %s\n" % self.sts.url)
        self.reply_container()
        r = self.run_aws(dict(self.container_env(), AWS_PROFILE="env-role",
                              AWS_ENDPOINT_URL_STS=None))
        self.assert_signed_by(r, "ASIAROLE", "role-secret", "rs")
        self.assertEqual(aws_sigv4.check(self.sts.requests[0], "container-secret")[0],
                         "ASIACONTAINER")

    def test_role_profiles_refused_before_any_call(self):
        cases = [
            ("[profile a]\nrole_arn = arn:r\nsource_profile = b\n"
             "[profile b]\nrole_arn = arn:r\nsource_profile = a\n",
             "source_profile cycle: a -> b -> a"),
            ("[profile a]\nrole_arn = arn:r\nsource_profile = a\nmfa_serial = arn:mfa\n",
             "profile \"a\" needs an MFA code (mfa_serial), and kiv cannot ask for one"),
            ("[profile a]\nrole_arn = arn:r\nsource_profile = b\ncredential_source = Environment\n",
             "profile \"a\" sets both source_profile and credential_source; keep one"),
            ("[profile a]\nrole_arn = arn:r\nsource_profile = ghost\n",
             "profile \"a\": source_profile \"ghost\" does not exist"),
            ("[profile a]\nrole_arn = arn:r\ncredential_source = Laptop\n",
             "credential_source \"Laptop\" is none of Environment, Ec2InstanceMetadata, "
             "EcsContainer"),
        ]
        for config, message in cases:
            with self.subTest(message):
                self.write(self.config, config)
                self.assert_stopped(self.run_aws({"AWS_PROFILE": "a"}), message)
        self.assertEqual(self.sts.requests, [])

    def chain_config(self, n, last_source):
        return "".join("[profile p%d]\nrole_arn = arn:aws:iam::1:role/r%d\nsource_profile = %s\n"
                       % (i, i, "p%d" % (i + 1) if i + 1 < n else last_source)
                       for i in range(n))

    def test_a_long_role_chain_is_assumed_link_by_link(self):
        self.write(self.credentials, "[base]\naws_access_key_id = AKIABASE\n"
                                     "aws_secret_access_key = base-secret\n")
        self.write(self.config, self.chain_config(2000, "base"))
        self.sts.reply("POST", "/", body=sts_reply("AssumeRole", "ASIALINK", "link-secret", "ls"))
        r = self.run_aws_on_a_small_stack({"AWS_PROFILE": "p0"})
        self.assert_signed_by(r, "ASIALINK", "link-secret", "ls")
        calls = self.sts.requests
        self.assertEqual(len(calls), 2000)
        # From the bottom up: the last profile's role first, with the base keys.
        self.assertEqual(aws_sigv4.check(calls[0], "base-secret")[0], "AKIABASE")
        self.assertEqual([form(calls[i])["RoleArn"] for i in (0, 1, -1)],
                         ["arn:aws:iam::1:role/r1999", "arn:aws:iam::1:role/r1998",
                          "arn:aws:iam::1:role/r0"])

    def test_a_very_long_role_chain_fails_at_its_broken_link_before_any_call(self):
        n = 60000
        cases = [
            ("p%d" % (n + 5), "profile \"p%d\": source_profile \"p%d\" does not exist"
             % (n - 1, n + 5)),
            ("p0", "source_profile cycle: p0 -> p1 -> p2 -> "),
        ]
        for last_source, message in cases:
            with self.subTest(last_source):
                self.write(self.config, self.chain_config(n, last_source))
                r = self.run_aws_on_a_small_stack({"AWS_PROFILE": "p0"})
                self.assert_stopped(r, message)
        self.assertIn(" -> p%d -> p0\n" % (n - 1), r.stderr)
        self.assertEqual(self.sts.requests, [])

    def test_sts_refusal_is_reported_and_nothing_reaches_the_api(self):
        self.write(self.config, "[profile r]\nrole_arn = arn:aws:iam::1:role/r\n"
                                "source_profile = r\naws_access_key_id = AKIAR\n"
                                "aws_secret_access_key = r-secret\n")
        self.sts.reply("POST", "/", status=403, body=(
            "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"
            "<Message>not authorized to perform sts:AssumeRole</Message></Error>"
            "</ErrorResponse>"))
        r = self.run_aws({"AWS_PROFILE": "r"})
        self.assert_stopped(r, "sts AssumeRole for role arn:aws:iam::1:role/r: status 403: "
                               "AccessDenied not authorized to perform sts:AssumeRole")
        self.assertNotIn("r-secret", r.stderr)

    # --- SSO

    def sso_config(self):
        self.write(self.config, "[profile dev]\nsso_session = corp\nsso_account_id = 111122223333\n"
                                "sso_role_name = ReadOnly\n[sso-session corp]\n"
                                "sso_start_url = https://corp.example/start\n"
                                "sso_region = eu-west-1\n")
        return os.path.join(self.tmp, ".aws", "sso", "cache",
                            hashlib.sha1(b"corp").hexdigest() + ".json")

    def reply_portal(self):
        self.stand_ins["sso"].reply("GET", "/federation/credentials", body={"roleCredentials": {
            "accessKeyId": "ASIASSO", "secretAccessKey": "sso-secret",
            "sessionToken": "sso-session", "expiration": 4070908800000}})

    def test_sso_with_a_valid_cached_token(self):
        cache = self.sso_config()
        self.write(cache, '{"startUrl": "https://corp.example/start", "region": "eu-west-1", '
                          '"accessToken": "sso-access", "expiresAt": "%s"}' % EXPIRES)
        self.reply_portal()
        r = self.run_aws({"AWS_PROFILE": "dev"})
        self.assert_signed_by(r, "ASIASSO", "sso-secret", "sso-session")
        call = self.stand_ins["sso"].requests[0]
        self.assertEqual((call.method, call.path), ("GET", "/federation/credentials"))
        self.assertEqual(dict(urllib.parse.parse_qsl(call.query)),
                         {"account_id": "111122223333", "role_name": "ReadOnly"})
        self.assertEqual(call.header("x-amz-sso_bearer_token"), "sso-access")
        self.assertEqual(self.stand_ins["oidc"].requests, [])

    def test_sso_refreshes_an_expired_token_and_writes_it_back(self):
        cache = self.sso_config()
        self.write(cache, '{"startUrl": "https://corp.example/start", "region": "eu-west-1", '
                          '"accessToken": "old", "expiresAt": "2020-01-01T00:00:00Z", '
                          '"refreshToken": "refresh-1", "clientId": "cid", '
                          '"clientSecret": "csecret", "registrationExpiresAt": "%s", '
                          '"extra": [1, 2]}' % EXPIRES, mode=0o644)
        self.stand_ins["oidc"].reply("POST", "/token", body={
            "accessToken": "fresh", "tokenType": "Bearer", "expiresIn": 28800,
            "refreshToken": "refresh-2"})
        self.reply_portal()
        r = self.run_aws({"AWS_PROFILE": "dev"})
        self.assert_signed_by(r, "ASIASSO", "sso-secret", "sso-session")
        refresh = self.stand_ins["oidc"].requests[0]
        self.assertEqual(refresh.header("Content-Type"), "application/json")
        self.assertEqual(refresh.json(), {"clientId": "cid", "clientSecret": "csecret",
                                          "grantType": "refresh_token",
                                          "refreshToken": "refresh-1"})
        self.assertEqual(self.stand_ins["sso"].requests[0].header("x-amz-sso_bearer_token"),
                         "fresh")
        import json
        with open(cache) as f:
            written = json.load(f)
        self.assertEqual((written["accessToken"], written["refreshToken"], written["extra"],
                          written["clientSecret"]), ("fresh", "refresh-2", [1, 2], "csecret"))
        self.assertRegex(written["expiresAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(stat.S_IMODE(os.stat(cache).st_mode), 0o600)

    def test_sso_refresh_that_cannot_be_written_back_warns_and_serves_the_run(self):
        cache = self.sso_config()
        stale = ('{"startUrl": "https://corp.example/start", "region": "eu-west-1", '
                 '"accessToken": "old", "expiresAt": "2020-01-01T00:00:00Z", '
                 '"refreshToken": "refresh-1", "clientId": "cid", "clientSecret": "csecret"}')
        self.write(cache, stale)
        self.stand_ins["oidc"].reply("POST", "/token", body={
            "accessToken": "fresh", "expiresIn": 28800, "refreshToken": "refresh-2"})
        # Role credentials this close to their end are fetched again for every request.
        soon_ms = (int(time.time()) + 60) * 1000
        self.stand_ins["sso"].reply("GET", "/federation/credentials", body={"roleCredentials": {
            "accessKeyId": "ASIASSO", "secretAccessKey": "sso-secret",
            "sessionToken": "sso-session", "expiration": soon_ms}})
        self.mock.reset()
        for i in (1, 2):
            self.mock.reply("GET", "/v1/models", once=True, body={
                "data": [{"id": "m%d" % i}], "has_more": True, "last_id": "m%d" % i})
        self.mock.reply("GET", "/v1/models", body=EMPTY)
        r = self.run_aws_on_a_full_disk({"AWS_PROFILE": "dev"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(len(r.requests), 3)
        warning = ("sso: failed to write the refreshed SSO token to %s: " % cache)
        self.assertEqual(r.stderr.count(warning), 1, r.stderr)
        self.assertIn("file too large; the new token is used for this run only; run `aws sso "
                      "login --profile dev`\n", r.stderr)
        # Refreshed once: later requests take the token held for the run, not the stale file.
        self.assertEqual(len(self.stand_ins["oidc"].requests), 1)
        portal = self.stand_ins["sso"].requests
        self.assertGreater(len(portal), 1)
        self.assertEqual({q.header("x-amz-sso_bearer_token") for q in portal}, {"fresh"})
        with open(cache) as f:
            self.assertEqual(f.read(), stale)
        self.assertEqual(os.listdir(os.path.dirname(cache)), [os.path.basename(cache)])

    def test_sso_lifetime_past_any_calendar_is_stored_readable(self):
        cache = self.sso_config()
        self.write(cache, '{"accessToken": "old", "expiresAt": "2020-01-01T00:00:00Z", '
                          '"refreshToken": "refresh-1", "clientId": "cid", '
                          '"clientSecret": "csecret"}')
        self.stand_ins["oidc"].reply("POST", "/token", body={
            "accessToken": "fresh", "expiresIn": 2**63 - 1, "refreshToken": "refresh-2"})
        self.reply_portal()
        for _ in range(2):
            self.assert_signed_by(self.run_aws({"AWS_PROFILE": "dev"}), "ASIASSO", "sso-secret",
                                  "sso-session")
        with open(cache) as f:
            self.assertEqual(json.load(f)["expiresAt"], "9999-12-31T23:59:59Z")
        # The second run took the stored token as it stands.
        self.assertEqual(len(self.stand_ins["oidc"].requests), 1)
        self.assertEqual([q.header("x-amz-sso_bearer_token")
                          for q in self.stand_ins["sso"].requests], ["fresh", "fresh"])

    def test_expired_sso_token_without_refresh_asks_for_a_login(self):
        self.write(self.config, "[profile old]\nsso_start_url = https://corp.example/start\n"
                                "sso_region = eu-west-1\nsso_account_id = 1\nsso_role_name = R\n")
        cache = os.path.join(self.tmp, ".aws", "sso", "cache",
                             hashlib.sha1(b"https://corp.example/start").hexdigest() + ".json")
        self.write(cache, '{"accessToken": "old", "expiresAt": "2020-01-01T00:00:00UTC"}')
        r = self.run_aws({"AWS_PROFILE": "old"})
        self.assert_stopped(r, "sso: the sign-in of profile \"old\" has expired")
        self.assertIn("run `aws sso login --profile old`", r.stderr)
        self.assertEqual(self.stand_ins["sso"].requests, [])

    # --- replies past the cap

    def test_replies_longer_than_the_cap_are_refused_never_cut(self):
        # Each reply is whole within its first MiB, so a read cut there would succeed.
        pad = " " * (1 << 20)
        self.write(self.credentials, "[base]\naws_access_key_id = AKIABASE\n"
                                     "aws_secret_access_key = base-secret\n")
        self.sts.reply("POST", "/", body=sts_reply("AssumeRole", "ASIAR", "r-secret", "rs") + pad)
        self.stand_ins["container"].reply("GET", "/creds", body=json.dumps({
            "AccessKeyId": "ASIAC", "SecretAccessKey": "c-secret", "Token": "c",
            "Expiration": EXPIRES}) + pad)
        self.stand_ins["sso"].reply("GET", "/federation/credentials", body=json.dumps({
            "roleCredentials": {"accessKeyId": "ASIASSO", "secretAccessKey": "sso-secret",
                                "sessionToken": "s", "expiration": 4070908800000}}) + pad)
        role = ("[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = base\n")
        cases = [
            ("sts", role, {"AWS_PROFILE": "role"}, "sts AssumeRole"),
            ("container", "", self.container_env(), "container credentials"),
            ("sso", None, {"AWS_PROFILE": "dev"}, "sso: the SSO portal"),
        ]
        for name, config, env, what in cases:
            with self.subTest(name):
                if config is None:
                    self.write(self.sso_config(), '{"accessToken": "sso-access", '
                                                  '"expiresAt": "%s"}' % EXPIRES)
                else:
                    self.write(self.config, config)
                r = self.run_aws(env)
                self.assert_stopped(r, what + ": the reply is more than the limit of 1 MiB")
                self.assertEqual(len(self.stand_ins[name].requests), 1)
                self.stand_ins[name].requests.clear()

    def test_credential_process_output_past_the_cap_is_refused_and_the_command_ended(self):
        # Whole JSON within its first MiB, then padding; the command keeps its output open
        # afterwards, so only ending it lets the run finish. However the command starts the
        # helper, the helper and what it started end too.
        helper = os.path.join(self.tmp, "credential-helper")
        pid_file = os.path.join(self.tmp, "helper.pid")
        reply = json.dumps({"Version": 1, "AccessKeyId": "AKIAPROC",
                            "SecretAccessKey": "proc-secret"})
        self.write(helper, "#!/bin/sh\necho $$ > '%s'\ntrap '' PIPE\nprintf '%%s' '%s'\n"
                           "head -c 2000000 /dev/zero | tr '\\0' ' '\nexec sleep 600\n"
                           % (pid_file, reply), mode=0o700)
        for command in ("exec %s", "%s", "%s; true", "%s | cat"):
            with self.subTest(command):
                self.write(self.config, "[profile proc]\ncredential_process = %s\n"
                           % (command % helper))
                r = self.run_aws({"AWS_PROFILE": "proc"})
                self.assert_stopped(
                    r, "credential_process: the output is more than the limit of 1 MiB")
                with open(pid_file) as f:
                    pid = int(f.read())
                os.unlink(pid_file)
                # A child of the ended shell is reaped by the system, not at once.
                deadline = time.monotonic() + 20
                while harness.process_alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.02)
                if harness.process_alive(pid):
                    os.kill(pid, signal.SIGKILL)
                    self.fail("the helper was left running")

    def test_credential_process_prompts_on_the_terminal(self):
        # kiv leads a session on a fresh pseudo-terminal: the helper, in a process group of its
        # own, reads its answer there rather than being stopped as a background job, and kiv
        # has the terminal back while its request waits for the reply.
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", body=EMPTY, delay=2)
        helper = os.path.join(self.tmp, "credential-helper")
        self.write(helper, "#!/bin/sh\nprintf 'key id? ' >&2\nread key\n"
                           "printf '{\"Version\": 1, \"AccessKeyId\": \"%s\", "
                           "\"SecretAccessKey\": \"typed-secret\"}' \"$key\"\n", mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        full = dict(self.env)
        full.update(self.base_env)
        full["AWS_PROFILE"] = "proc"
        full = {k: v for k, v in full.items() if v is not None}
        controller, terminal = pty.openpty()

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        seen = len(self.mock.requests)
        p = subprocess.Popen([harness.KIV, *self.aws_args()], env=full, cwd=self.tmp,
                             stdin=terminal, stdout=subprocess.PIPE, stderr=terminal,
                             preexec_fn=own_terminal)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        os.close(terminal)
        shown = b""
        deadline = time.monotonic() + 60
        while b"key id? " not in shown and time.monotonic() < deadline:
            if select.select([controller], [], [], 1)[0]:
                shown += os.read(controller, 4096)
        self.assertIn(b"key id? ", shown)
        os.write(controller, b"AKIATYPED\n")
        deadline = time.monotonic() + 60
        while len(self.mock.requests) == seen and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(os.tcgetpgrp(controller), p.pid)
        out, _ = p.communicate(timeout=60)
        os.close(controller)
        self.assertEqual(p.returncode, 0, shown)
        self.assert_signed_by(harness.Run(p.returncode, out.decode(), "",
                                          self.mock.requests[seen:]), "AKIATYPED", "typed-secret")

    # --- order

    def test_precedence_between_sources(self):
        token_file = os.path.join(self.tmp, "web-token")
        self.write(token_file, "web-token")
        self.write(self.credentials, "[default]\naws_access_key_id = AKIAFILE\n"
                                     "aws_secret_access_key = file-secret\n")
        self.sts.reply("POST", "/", body=sts_reply("X", "ASIASTS", "sts-secret", "sts-session"))
        self.reply_container()
        self.reply_imds()
        env_keys = {"AWS_ACCESS_KEY_ID": "AKIAENV", "AWS_SECRET_ACCESS_KEY": "env-secret"}
        web = {"AWS_WEB_IDENTITY_TOKEN_FILE": token_file, "AWS_ROLE_ARN": "arn:aws:iam::1:role/w"}
        role_config = ("[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = keys\n"
                       "[profile keys]\naws_access_key_id = AKIAKEYS\n"
                       "aws_secret_access_key = keys-secret\n")
        no_file = {"AWS_SHARED_CREDENTIALS_FILE": os.path.join(self.tmp, "none")}
        cases = [
            ("environment keys beat a role profile", dict(env_keys, AWS_PROFILE="role"),
             ("AKIAENV", "env-secret"), None),
            ("a role profile beats web identity", dict(web, AWS_PROFILE="role"),
             ("ASIASTS", "sts-secret"), "AssumeRole"),
            ("web identity beats the credentials file", web,
             ("ASIASTS", "sts-secret"), "AssumeRoleWithWebIdentity"),
            ("the credentials file beats the container", self.container_env(),
             ("AKIAFILE", "file-secret"), None),
            ("the container beats instance metadata",
             dict(self.container_env(), **self.imds_env(), **no_file),
             ("ASIACONTAINER", "container-secret"), None),
            ("instance metadata last", dict(self.imds_env(), **no_file),
             ("ASIAIMDS", "imds-secret"), None),
        ]
        self.write(self.config, role_config)
        for name, env, (key_id, secret), action in cases:
            with self.subTest(name):
                before = len(self.sts.requests)
                r = self.run_aws(env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(aws_sigv4.check(r.requests[0], secret)[0], key_id)
                calls = self.sts.requests[before:]
                self.assertEqual([form(q)["Action"] for q in calls], [action] if action else [])

    def test_sts_endpoint_overrides_in_order(self):
        servers = {}
        for name in ("service_env", "global_env", "services", "profile"):
            servers[name] = MockServer()
            self.addCleanup(servers[name].close)
            servers[name].reply("POST", "/", body=sts_reply("AssumeRoleWithWebIdentity",
                                                            "ASIAWEB", "web-secret", "ws"))
        token_file = os.path.join(self.tmp, "web-token")
        self.write(token_file, "web-token")
        web = {"AWS_WEB_IDENTITY_TOKEN_FILE": token_file, "AWS_ROLE_ARN": "arn:aws:iam::1:role/w",
               "AWS_ENDPOINT_URL_STS": None}
        services = "services = local\n[services local]\nsts =\n  endpoint_url = %s\n" % (
            servers["services"].url)
        profile = "endpoint_url = %s\n" % servers["profile"].url
        cases = [
            ("the service's variable beats the global one",
             {"AWS_ENDPOINT_URL_STS": servers["service_env"].url,
              "AWS_ENDPOINT_URL": servers["global_env"].url}, profile + services, "service_env"),
            ("the global variable beats the services section",
             {"AWS_ENDPOINT_URL": servers["global_env"].url}, profile + services, "global_env"),
            ("the services section beats the profile's endpoint_url", {}, profile + services,
             "services"),
            ("the profile's endpoint_url", {}, profile, "profile"),
        ]
        for name, env, config, expected in cases:
            with self.subTest(name):
                self.write(self.config, "[default]\n" + config)
                counts = {k: len(v.requests) for k, v in servers.items()}
                r = self.run_aws(dict(web, **env))
                self.assertEqual(r.status, 0, r.stderr)
                grew = [k for k, v in servers.items() if len(v.requests) > counts[k]]
                self.assertEqual(grew, [expected])

    def test_debug_output_holds_no_secret_of_a_source(self):
        self.reply_container()
        r = self.run_aws(self.container_env(AWS_CONTAINER_AUTHORIZATION_TOKEN="container-tok"),
                         args=("--debug",))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.stand_ins["container"].requests[0].header("Authorization"),
                         "container-tok")
        for secret in ("container-tok", "container-secret", "container-session"):
            self.assertNotIn(secret, r.stderr)
        self.assertIn("X-Amz-Security-Token: <REDACTED>", r.stderr)


if __name__ == "__main__":
    unittest.main()
