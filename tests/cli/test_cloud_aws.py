"""The AWS default credential chain seen from outside: each source answered by a loopback
stand-in named through the platform's own variables, the API request signed with what it gave,
the order between sources, and failures that stop the run before the API is called."""

import fcntl
import hashlib
import json
import os
import pty
import re
import resource
import select
import shlex
import signal
import stat
import subprocess
import sys
import termios
import time
import unittest
import urllib.parse

import aws_sigv4
import harness
from mock import MockServer

EMPTY = {"data": [], "has_more": False}
EXPIRES = "2099-01-01T00:00:00Z"
JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")
# A library caller resolving the credentials of several profiles at once, built beside kiv.
CHAINS = os.path.join(os.path.dirname(os.path.abspath(harness.KIV)), "tests", "sdk",
                      "kiv_credential_chains")


def credential_helper(prelude, key="$key", secret="typed-secret"):
    """A credential_process script that runs the shell text `prelude`, then prints credentials
    with the key id `key` (shell text: by default the one it read into $key)."""
    return ("#!/bin/sh\n%sprintf '{\"Version\": 1, \"AccessKeyId\": \"%%s\", "
            "\"SecretAccessKey\": \"%s\"}' \"%s\"\n" % (prelude, secret, key))


def sts_reply(action, key_id, secret, token):
    return ("<{a}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><{a}Result>"
            "<Credentials><AccessKeyId>{k}</AccessKeyId><SecretAccessKey>{s}</SecretAccessKey>"
            "<SessionToken>{t}</SessionToken><Expiration>{e}</Expiration></Credentials>"
            "</{a}Result></{a}Response>").format(a=action, k=key_id, s=secret, t=token, e=EXPIRES)


def form(request):
    return dict(urllib.parse.parse_qsl(request.body.decode()))


class JobOnATerminal:
    """kiv run as a job by the stand-in shell (job_shell.py) on a fresh pseudo-terminal: the
    test types at the terminal, reads what it shows, and tells the shell what to do."""

    def __init__(self, test, args, env, foreground, program=harness.KIV):
        self.controller, terminal = pty.openpty()
        commands, self.commands = os.pipe()
        self.events, events = os.pipe()
        self.shell = subprocess.Popen(
            [sys.executable, JOB_SHELL, str(commands), str(events),
             "fg" if foreground else "bg", program, *args],
            env=env, cwd=test.tmp, stdin=terminal, stdout=subprocess.PIPE, stderr=terminal,
            pass_fds=(commands, events))
        for fd in (terminal, commands, events):
            os.close(fd)
        self.shown = b""
        self.unread = b""
        self.groups = []
        test.addCleanup(self.close)
        started = self.event()
        test.assertRegex(started or "", "^started ")
        self.groups.append(int(started.split()[1]))

    def event(self, timeout=60):
        """The shell's next event, or None when none came within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.unread:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.events], [], [], left)[0]:
                return None
            chunk = os.read(self.events, 256)
            if not chunk:
                return None
            self.unread += chunk
        line, self.unread = self.unread.split(b"\n", 1)
        return line.decode()

    def tell(self, command):
        os.write(self.commands, command.encode() + b"\n")

    def type(self, text):
        os.write(self.controller, text)

    def wait_shown(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.shown and time.monotonic() < deadline:
            if select.select([self.controller], [], [], 0.5)[0]:
                try:
                    self.shown += os.read(self.controller, 4096)
                except OSError:
                    break
        return text in self.shown

    def wait_foreground(self, pgid, timeout=60):
        deadline = time.monotonic() + timeout
        while os.tcgetpgrp(self.controller) != pgid and time.monotonic() < deadline:
            time.sleep(0.02)
        return os.tcgetpgrp(self.controller) == pgid

    def finish(self):
        """Ends the shell, once the job and the helper have ended (their groups are not
        ended again: their numbers may be reused); gives what kiv wrote to its output."""
        self.groups = []
        os.close(self.commands)
        self.commands = None
        out, _ = self.shell.communicate(timeout=60)
        return out

    def close(self):
        for pgid in self.groups:
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass
        if self.commands is not None:
            os.close(self.commands)
        try:
            self.shell.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.shell.kill()
            self.shell.communicate()
        os.close(self.events)
        os.close(self.controller)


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
        # has the terminal back while its request waits for the reply. kiv's group is orphaned
        # there, where the system stops nothing on Ctrl-Z: one typed at the prompt leaves
        # nothing stopped for good.
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", body=EMPTY, delay=2)
        helper = os.path.join(self.tmp, "credential-helper")
        self.write(helper, credential_helper("printf 'key id? ' >&2\nread key\n"), mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        full = dict(self.env)
        full.update(self.base_env)
        full["AWS_PROFILE"] = "proc"
        full = {k: v for k, v in full.items() if v is not None}

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        for typed in (b"", b"\x1a"):
            with self.subTest(typed=typed):
                controller, terminal = pty.openpty()
                seen = len(self.mock.requests)
                p = subprocess.Popen([harness.KIV, *self.aws_args()], env=full, cwd=self.tmp,
                                     stdin=terminal, stdout=subprocess.PIPE, stderr=terminal,
                                     preexec_fn=own_terminal)
                self.addCleanup(lambda p=p: p.poll() is None and p.kill())
                os.close(terminal)
                shown = b""
                deadline = time.monotonic() + 60
                while b"key id? " not in shown and time.monotonic() < deadline:
                    if select.select([controller], [], [], 1)[0]:
                        shown += os.read(controller, 4096)
                self.assertIn(b"key id? ", shown)
                while os.tcgetpgrp(controller) == p.pid and time.monotonic() < deadline:
                    time.sleep(0.02)
                os.write(controller, typed + b"AKIATYPED\n")
                deadline = time.monotonic() + 60
                while len(self.mock.requests) == seen and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(os.tcgetpgrp(controller), p.pid)
                out, _ = p.communicate(timeout=60)
                os.close(controller)
                self.assertEqual(p.returncode, 0, shown)
                self.assert_signed_by(harness.Run(p.returncode, out.decode(), "",
                                                  self.mock.requests[seen:]),
                                      "AKIATYPED", "typed-secret")

    def test_credential_process_prompting_keeps_job_control(self):
        # A stand-in shell runs kiv as a job on a pseudo-terminal while the helper asks for the
        # key id there. The job stops as a whole, whichever way its helper is stopped, and
        # resumes with the helper holding the terminal again; an interrupt ends it as one;
        # kiv never takes the terminal from the shell; and nothing of the helper is left.
        helper = os.path.join(self.tmp, "credential-helper")
        pid_file = os.path.join(self.tmp, "helper.pid")
        answered = os.path.join(self.tmp, "answered")
        hold = os.path.join(self.tmp, "go-on")
        self.write(helper, credential_helper(
            "echo $$ > '%s'\nprintf 'key id? ' >&2\nread key\n"
            ": > '%s'\nuntil [ -e '%s' ]; do sleep 0.05; done\n" % (pid_file, answered, hold)),
            mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        env = self.terminal_env("proc")
        holds = ("helper holds the terminal", None)
        answer = ("type", b"AKIATYPED\n")
        cases = [
            # Ctrl-Z at the prompt, then fg.
            ("stopped at the prompt", True,
             [holds, ("type", b"\x1a"), ("stopped", signal.SIGTSTP), ("tell", "fg"), holds,
              answer, ("go on", None)], "exited 0 job"),
            # Started in the background: the helper's read stops the job; after bg it stops
            # again on that read; fg resumes it.
            ("started in the background", False,
             [("stopped", signal.SIGTTIN), ("tell", "bg"), ("stopped", signal.SIGTTIN),
              ("tell", "fg"), holds, answer, ("go on", None)], "exited 0 job"),
            # Stopped once answered, then bg: the helper ends in the background and the shell
            # keeps the terminal.
            ("sent to the background", True,
             [holds, answer, ("answered", None), ("type", b"\x1a"), ("stopped", signal.SIGTSTP),
              ("tell", "bg"), ("go on", None)], "exited 0 shell"),
            # Ctrl-C at the prompt ends kiv by the interrupt.
            ("interrupted at the prompt", True, [holds, ("type", b"\x03")], "killed 2 job"),
        ]
        for name, foreground, steps, end in cases:
            with self.subTest(name):
                for path in (pid_file, answered, hold):
                    if os.path.exists(path):
                        os.unlink(path)
                seen = len(self.mock.requests)
                job = JobOnATerminal(self, self.aws_args(), env, foreground)
                self.assertTrue(job.wait_shown(b"key id? "), job.shown)
                with open(pid_file) as f:
                    group = os.getpgid(int(f.read()))
                job.groups.append(group)
                for step, arg in steps:
                    if step == "type":
                        job.type(arg)
                    elif step == "stopped":
                        self.assertEqual(job.event(timeout=20), "stopped %d" % arg, step)
                    elif step == "tell":
                        job.tell(arg)
                    elif step == "helper holds the terminal":
                        self.assertTrue(job.wait_foreground(group), step)
                    elif step == "answered":
                        deadline = time.monotonic() + 60
                        while not os.path.exists(answered) and time.monotonic() < deadline:
                            time.sleep(0.02)
                        self.assertTrue(os.path.exists(answered), step)
                    elif step == "go on":
                        self.write(hold, "")
                self.assertEqual(job.event(), end, job.shown)
                deadline = time.monotonic() + 20
                while harness.group_members(group) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(harness.group_members(group), [], "the helper was left running")
                out = job.finish()
                if end.startswith("exited"):
                    self.assert_signed_by(harness.Run(0, out.decode(), "",
                                                      self.mock.requests[seen:]),
                                          "AKIATYPED", "typed-secret")
                else:
                    self.assertEqual(self.mock.requests[seen:], [])

    def terminal_env(self, profile):
        """The whole environment of a run on a terminal of the job shell, with `profile`."""
        env = dict(self.env)
        env.update(self.base_env)
        env["AWS_PROFILE"] = profile
        return {k: v for k, v in env.items() if v is not None}

    def helper_group(self, pid_file, timeout=60):
        """The process group of the helper that wrote its number to `pid_file`."""
        # The shell's "echo $$ >" makes the file before it writes the line: wait for the line.
        deadline = time.monotonic() + timeout
        while True:
            text = ""
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    text = f.read()
            if text.endswith("\n"):
                return os.getpgid(int(text))
            if time.monotonic() > deadline:
                self.fail("the helper never wrote its number")
            time.sleep(0.01)

    def assert_group_gone(self, group):
        deadline = time.monotonic() + 20
        while harness.group_members(group) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(harness.group_members(group), [], "the helper was left running")

    def test_credential_process_leaves_the_terminal_to_a_pager(self):
        # kiv piped into a pager in one job: a helper that never touches the terminal takes
        # nothing from the pager, which changes the terminal's modes, early or late, while the
        # helper runs or after it.
        self.mock.reset()
        self.mock.reply("GET", "/v1/models", body={
            "data": [{"id": "m1", "type": "model", "display_name": "Model One"}],
            "has_more": False})
        helper = os.path.join(self.tmp, "credential-helper")
        pid_file = os.path.join(self.tmp, "helper.pid")
        self.write(helper, credential_helper("echo $$ > '%s'\nsleep 1\n" % pid_file,
                                             "AKIAPROC", "proc-secret"), mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        pager = os.path.join(self.tmp, "pager")
        paged = os.path.join(self.tmp, "paged")
        status = os.path.join(self.tmp, "status")
        self.write(pager, "#!%s\nimport sys, termios, time\ntime.sleep(float(sys.argv[1]))\n"
                          "with open('/dev/tty', 'rb+', buffering=0) as tty:\n"
                          "    modes = termios.tcgetattr(tty)\n"
                          "    quiet = list(modes)\n"
                          "    quiet[3] &= ~(termios.ECHO | termios.ICANON)\n"
                          "    termios.tcsetattr(tty, termios.TCSANOW, quiet)\n"
                          "    text = sys.stdin.buffer.read()\n"
                          "    termios.tcsetattr(tty, termios.TCSANOW, modes)\n"
                          "with open(sys.argv[2], 'wb') as f:\n    f.write(text)\n"
                          % sys.executable, mode=0o700)
        kiv = " ".join(shlex.quote(a) for a in (harness.KIV, *self.aws_args()))
        pipeline = "{ %s; echo $? > %s; } | %s \"$0\" %s" % (
            kiv, shlex.quote(status), shlex.quote(pager), shlex.quote(paged))
        for delay in ("0.05", "0.2", "0.6", "1.5"):
            with self.subTest(delay=delay):
                for path in (pid_file, paged, status):
                    if os.path.exists(path):
                        os.unlink(path)
                job = JobOnATerminal(self, ["-c", pipeline, delay], self.terminal_env("proc"),
                                     True, program="/bin/sh")
                group = self.helper_group(pid_file)
                job.groups.append(group)
                self.assertEqual(job.event(), "exited 0 job", job.shown)
                self.assert_group_gone(group)
                job.finish()
                with open(status) as f:
                    self.assertEqual(f.read().strip(), "0", job.shown)
                with open(paged) as f:
                    self.assertIn("m1", f.read())

    def test_credential_process_ends_with_kiv(self):
        # A helper that never touches the terminal is in the background of kiv's job, where an
        # interrupt typed there does not reach it: ended with kiv all the same, as is one that
        # ignores the interrupt, or one running when kiv is told to end.
        helper = os.path.join(self.tmp, "credential-helper")
        pid_file = os.path.join(self.tmp, "helper.pid")
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        cases = [
            ("an interrupt typed", "", lambda job, kiv: job.type(b"\x03"), "killed 2 job"),
            ("an interrupt typed, ignored by the helper", "trap '' INT\n",
             lambda job, kiv: job.type(b"\x03"), "killed 2 job"),
            ("kiv told to end", "", lambda job, kiv: os.kill(kiv, signal.SIGTERM),
             "killed 15 job"),
        ]
        for name, trap, end_it, end in cases:
            with self.subTest(name):
                if os.path.exists(pid_file):
                    os.unlink(pid_file)
                self.write(helper, credential_helper(
                    "echo $$ > '%s'\n%ssleep 5\n" % (pid_file, trap), "AKIAPROC", "proc-secret"),
                    mode=0o700)
                seen = len(self.mock.requests)
                job = JobOnATerminal(self, self.aws_args(), self.terminal_env("proc"), True)
                group = self.helper_group(pid_file)
                job.groups.append(group)
                end_it(job, job.groups[0])
                self.assertEqual(job.event(timeout=4), end, job.shown)
                self.assert_group_gone(group)
                job.finish()
                self.assertEqual(self.mock.requests[seen:], [])

    def test_credential_process_that_cannot_have_the_terminal_ends_named(self):
        # kiv left in the background by a shell that has gone, its group orphaned: the stop
        # that would wait for fg does not come, so the helper's read can never be served.
        helper = os.path.join(self.tmp, "credential-helper")
        pid_file = os.path.join(self.tmp, "helper.pid")
        go = os.path.join(self.tmp, "go-on")
        self.write(helper, credential_helper(
            "echo $$ > '%s'\nuntil [ -e '%s' ]; do sleep 0.05; done\n"
            "printf 'key id? ' >&2\nread key < /dev/tty\n" % (pid_file, go)), mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        errors = os.path.join(self.tmp, "errors")
        status = os.path.join(self.tmp, "status")
        kiv = " ".join(shlex.quote(a) for a in (harness.KIV, *self.aws_args()))
        # The status goes in whole, under its name, once written.
        job = JobOnATerminal(self, ["-c", "(%s 2> %s; echo $? > %s.new; mv %s.new %s) &" % (
            kiv, shlex.quote(errors), *[shlex.quote(status)] * 3)], self.terminal_env("proc"),
            False, program="/bin/sh")
        group = self.helper_group(pid_file)
        job.groups.append(group)
        self.assertEqual(job.event(), "exited 0 shell")
        self.write(go, "")
        deadline = time.monotonic() + 15
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(status), "kiv did not end")
        with open(status) as f:
            self.assertEqual(f.read().strip(), "1")
        with open(errors) as f:
            self.assertIn("credential_process: it wants the terminal, which this run cannot have",
                          f.read())
        self.assert_group_gone(group)
        self.assertEqual(self.mock.requests, [])
        job.finish()

    def test_credential_process_of_a_wrapped_background_job_stops_with_it(self):
        # kiv started by a script that was started in the background: kiv's parent is in
        # kiv's own group, which the shell still has as a job, so the helper's read stops the
        # job until fg, as a read of kiv's own would.
        helper = os.path.join(self.tmp, "credential-helper")
        self.write(helper, credential_helper("printf 'key id? ' >&2\nread key\n"), mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = %s\n" % helper)
        wrapper = os.path.join(self.tmp, "wrap.sh")
        self.write(wrapper, "#!/bin/sh\n%s\n" % " ".join(
            shlex.quote(a) for a in (harness.KIV, *self.aws_args())), mode=0o700)
        seen = len(self.mock.requests)
        job = JobOnATerminal(self, [], self.terminal_env("proc"), False, program=wrapper)
        self.assertEqual(job.event(timeout=20), "stopped %d" % signal.SIGTTIN, job.shown)
        job.tell("fg")
        self.assertTrue(job.wait_shown(b"key id? "), job.shown)
        job.type(b"AKIATYPED\n")
        self.assertEqual(job.event(), "exited 0 job", job.shown)
        out = job.finish()
        self.assert_signed_by(harness.Run(0, out.decode(), "", self.mock.requests[seen:]),
                              "AKIATYPED", "typed-secret")

    @unittest.skipUnless(os.path.exists(CHAINS), "the test program kiv_credential_chains is "
                                                 "not built")
    def test_credential_processes_of_one_caller_prompt_in_turn(self):
        # Two chains of one library caller at once, each helper asking for its key id on the
        # terminal: one has it at a time, the other waits for its turn, and the job goes on.
        lines = []
        for name in ("one", "two"):
            helper = os.path.join(self.tmp, "helper-" + name)
            self.write(helper, credential_helper(
                "printf 'key %s? ' >&2\nread key\n: > '%s.answered'\n" % (name, helper)),
                mode=0o700)
            lines.append("[profile %s]\ncredential_process = %s\n" % (name, helper))
        self.write(self.config, "".join(lines))
        answered = [os.path.join(self.tmp, "helper-%s.answered" % n) for n in ("one", "two")]
        job = JobOnATerminal(self, ["one", "two"], self.terminal_env("one"), True,
                             program=CHAINS)
        self.assertTrue(job.wait_shown(b"key one? ") and job.wait_shown(b"key two? "),
                        job.shown)
        for typed, count in ((b"AKIAFIRST\n", 1), (b"AKIASECOND\n", 2)):
            time.sleep(0.5)  # answered as a person would: after more than a look of kiv's
            job.type(typed)
            deadline = time.monotonic() + 20
            while (sum(os.path.exists(a) for a in answered) < count
                   and time.monotonic() < deadline):
                time.sleep(0.02)
        self.assertEqual(job.event(), "exited 0 job", job.shown)
        keys = dict(line.split(" ", 1) for line in job.finish().decode().splitlines())
        self.assertEqual(sorted(keys), ["one", "two"])
        self.assertEqual(sorted(keys.values()), ["AKIAFIRST", "AKIASECOND"])

    def never_ending_helper(self, prompt):
        """Writes the config of profile "proc", whose credential_process never ends: it asks
        for a key id on the terminal and is never answered (`prompt`), or it sleeps. Each start
        adds its process group to a list; the list's reader is returned."""
        helper = os.path.join(self.tmp, "never-ending-helper")
        starts = os.path.join(self.tmp, "helper-starts")
        if os.path.exists(starts):
            os.unlink(starts)
        asks = "printf 'key id? ' >&2\nread key\n" if prompt else ""
        # Run by exec: the helper leads its group, with the sleep in it.
        self.write(helper, "#!/bin/sh\necho $$ >> '%s'\n%ssleep 600\n" % (starts, asks),
                   mode=0o700)
        self.write(self.config, "[profile proc]\ncredential_process = exec %s\n" % helper)

        def groups():
            if not os.path.exists(starts):
                return []
            with open(starts) as f:
                return [int(line) for line in f.read().split()]

        def end_what_is_left():
            for group in groups():
                try:
                    os.killpg(group, signal.SIGKILL)
                except OSError:
                    pass
        self.addCleanup(end_what_is_left)
        return groups

    def run_chains(self, callers, on_a_terminal=False):
        """The lines kiv_credential_chains prints for `callers`, run on a terminal of the job
        shell, or without any terminal."""
        env = self.terminal_env("proc")
        if on_a_terminal:
            job = JobOnATerminal(self, callers, env, True, program=CHAINS)
            self.assertEqual(job.event(timeout=30), "exited 1 job", job.shown)
            return job.finish().decode().splitlines()
        # The helpers write to its standard error too: a helper left running would hold a pipe.
        p = subprocess.Popen([CHAINS, *callers], env=env, cwd=self.tmp, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            out, _ = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("the callers did not return")
        self.assertEqual(p.returncode, 1)
        return out.decode().splitlines()

    def assert_ended_by_context(self, line, error, within):
        """`line` is the caller's error `error`, returned within `within` seconds."""
        m = re.fullmatch(r"proc error: (.*) \(after ([0-9.]+) s\)", line)
        self.assertIsNotNone(m, line)
        self.assertTrue(m.group(1).endswith(error), line)
        self.assertLess(float(m.group(2)), within, line)

    @unittest.skipUnless(os.path.exists(CHAINS), "the test program kiv_credential_chains is "
                                                 "not built")
    def test_credential_process_ends_with_the_callers_context(self):
        # A helper that never ends is ended when its caller's deadline passes or its caller
        # cancels, on a terminal (where it holds the terminal, which comes back) or without
        # one; the call returns its context's error, and nothing of the helper is left.
        cases = [
            ("deadline", "proc:deadline=1", "context deadline exceeded"),
            ("cancel", "proc:cancel=1", "context canceled"),
        ]
        for on_a_terminal in (False, True):
            for name, caller, error in cases:
                with self.subTest(name, on_a_terminal=on_a_terminal):
                    groups = self.never_ending_helper(prompt=on_a_terminal)
                    lines = self.run_chains([caller], on_a_terminal)
                    self.assertEqual(len(lines), 1, lines)
                    self.assert_ended_by_context(lines[0], error, within=15)
                    self.assertEqual(len(groups()), 1)
                    self.assert_group_gone(groups()[0])

    @unittest.skipUnless(os.path.exists(CHAINS), "the test program kiv_credential_chains is "
                                                 "not built")
    def test_callers_of_one_chain_each_wait_by_their_own_deadline(self):
        # Two callers of one chain, whose helper never ends: the one that comes second waits
        # for the first one's renewal. The shorter deadline bounds its caller whichever runs
        # the helper; when the shorter one's renewal ends, the longer one starts the helper
        # again under its own deadline.
        cases = [
            ("the longer one runs the helper", ["proc:deadline=8", "proc:deadline=2:after=1"],
             1),
            ("the shorter one runs the helper", ["proc:deadline=2", "proc:deadline=8:after=1"],
             2),
        ]
        for name, callers, starts in cases:
            with self.subTest(name):
                groups = self.never_ending_helper(prompt=False)
                lines = self.run_chains(callers)
                self.assertEqual(len(lines), 2, lines)
                shorter, longer = (1, 0) if "deadline=8" in callers[0] else (0, 1)
                # Well before the longer deadline.
                self.assert_ended_by_context(lines[shorter], "context deadline exceeded",
                                             within=6)
                self.assert_ended_by_context(lines[longer], "context deadline exceeded",
                                             within=20)
                self.assertEqual(len(groups()), starts)
                for group in groups():
                    self.assert_group_gone(group)

    def test_credential_process_ended_by_a_signal_is_said_to_be(self):
        # Run without a terminal, so no interrupt was typed at kiv's job, whatever the signal.
        # The command execs the helper: a shell that waits for it turns its signal into a
        # status of its own.
        helper = os.path.join(self.tmp, "credential-helper")
        self.write(self.config, "[profile proc]\ncredential_process = exec %s\n" % helper)
        for name, number in (("TERM", 15), ("INT", 2)):
            with self.subTest(name):
                self.write(helper, "#!/bin/sh\nkill -%s $$\nsleep 600\n" % name, mode=0o700)
                r = self.run_aws_limited({"AWS_PROFILE": "proc"}, os.setsid)
                self.assert_stopped(
                    r, "credential_process: command was ended by signal %d\n" % number)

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
