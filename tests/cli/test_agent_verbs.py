"""The managed-agent commands verb by verb, end to end against the mock: one table row per kind of
verb (create with inner flags, retrieve, update from piped data, lists across pages, delete,
archive, stream, the work-queue verbs, the token verbs), each checked for the requests it sends
(method, path, query, beta, workspace and worker headers, body) and for what it prints. Then what
is refused before any request (empty and unsafe identifiers), the retry rule of the creating
operations, and the Amazon Bedrock refusal and route."""

import collections
import json
import unittest

import harness

MANAGED = "managed-agents-2026-04-01"
MEMORY = "agent-memory-2026-07-22"
DREAMING = "dreaming-2026-04-21"
TUNNELS = "mcp-tunnels-2026-06-22"

# A scripted reply: the mock plays replies of one route in order.
Reply = collections.namedtuple("Reply", "method path body")

# One command run. `sent` lists (method, path, query) of every request in order; `beta` is the
# list of tags the first request carries; `headers` maps other header names of the first request
# to their value (None: absent); `body` is the first request's JSON body (None: no body at all);
# `printed` is the list of JSON values on standard output.
Verb = collections.namedtuple(
    "Verb", "name args stdin replies sent beta headers body printed",
    defaults=(None, (), (), (MANAGED,), {}, None, ()))

ENV = {"id": "env_1", "type": "environment", "name": "box"}
WORK = {"id": "work_1", "type": "self_hosted_work", "data": {"session_id": "sesn_1"}}
TOKEN = {"id": "tnl_1", "type": "tunnel_token", "tunnel_token": "tt_secret_value"}
V1, V2, V3 = ({"id": "vlt_%d" % i, "type": "vault"} for i in (1, 2, 3))
S1, S2, S3 = ({"id": "sesn_%d" % i, "type": "session"} for i in (1, 2, 3))
AGENT_V1 = {"id": "agent_1", "type": "agent", "version": 1}
AGENT_V2 = {"id": "agent_1", "type": "agent", "version": 2}
E1 = {"id": "sevt_1", "type": "agent.message"}
E2 = {"id": "sevt_2", "type": "session.status_idle"}
PEM = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
SHA = "ab" * 32

VERBS = [
    Verb("create with inner flags and a workspace",
         ("beta:environments", "create", "--name", "box", "--config.type", "cloud",
          "--config.networking", "{type: limited, allowed_hosts: [a.example.com]}",
          "--workspace-id", "wrkspc_1"),
         replies=[Reply("POST", "/v1/environments", ENV)],
         sent=[("POST", "/v1/environments", "")],
         headers={"quorvelid-workspace-id": "wrkspc_1", "Content-Type": "application/json"},
         body={"name": "box", "config": {"type": "cloud", "networking": {
             "type": "limited", "allowed_hosts": ["a.example.com"]}}},
         printed=[ENV]),
    Verb("create under a positional parent",
         ("beta:tunnels:certificates", "create", "tnl_1", "--ca-certificate-pem", PEM),
         replies=[Reply("POST", "/v1/tunnels/tnl_1/certificates", {"id": "tcert_1"})],
         sent=[("POST", "/v1/tunnels/tnl_1/certificates", "")],
         beta=(TUNNELS,), headers={"quorvelid-workspace-id": None},
         body={"ca_certificate_pem": PEM}, printed=[{"id": "tcert_1"}]),
    Verb("create with a constant body field",
         ("beta:sessions:resources", "add", "sesn_1", "--file-id", "file_1"),
         replies=[Reply("POST", "/v1/sessions/sesn_1/resources", {"id": "sesrsc_1"})],
         sent=[("POST", "/v1/sessions/sesn_1/resources", "")],
         body={"file_id": "file_1", "type": "file"}, printed=[{"id": "sesrsc_1"}]),
    Verb("retrieve by positional id with a query flag",
         ("beta:agents", "retrieve", "agent_1", "--version", "2"),
         replies=[Reply("GET", "/v1/agents/agent_1", AGENT_V2)],
         sent=[("GET", "/v1/agents/agent_1", "version=2")], printed=[AGENT_V2]),
    Verb("retrieve with the parent from its flag",
         ("beta:environments:work", "retrieve", "work_1", "--environment-id", "env_1",
          "--workspace-id", "wrkspc_2"),
         replies=[Reply("GET", "/v1/environments/env_1/work/work_1", WORK)],
         sent=[("GET", "/v1/environments/env_1/work/work_1", "")],
         headers={"quorvelid-workspace-id": "wrkspc_2"}, printed=[WORK]),
    Verb("retrieve with the given beta tag in place of the default",
         ("beta:memory-stores", "retrieve", "memstore_1", "--beta", "other-2026-01-01"),
         replies=[Reply("GET", "/v1/memory_stores/memstore_1", {"id": "memstore_1"})],
         sent=[("GET", "/v1/memory_stores/memstore_1", "")],
         beta=("other-2026-01-01",), printed=[{"id": "memstore_1"}]),
    Verb("retrieve with two beta tags",
         ("beta:dreams", "retrieve", "drm_1", "--beta", "x-1", "--beta", "y-2"),
         replies=[Reply("GET", "/v1/dreams/drm_1", {"id": "drm_1"})],
         sent=[("GET", "/v1/dreams/drm_1", "")], beta=("x-1", "y-2"), printed=[{"id": "drm_1"}]),
    Verb("update from piped JSON naming the resource by id",
         ("beta:vaults", "update"),
         stdin='{"id": "vlt_1", "display_name": "renamed", "metadata": {"team": "a"}}',
         replies=[Reply("POST", "/v1/vaults/vlt_1", V1)],
         sent=[("POST", "/v1/vaults/vlt_1", "")],
         body={"display_name": "renamed", "metadata": {"team": "a"}}, printed=[V1]),
    Verb("update from piped JSON under a parent",
         ("beta:memory-stores:memories", "update", "mem_1", "--memory-store-id", "memstore_1"),
         stdin='{"content": "new text"}',
         replies=[Reply("POST", "/v1/memory_stores/memstore_1/memories/mem_1", {"id": "mem_1"})],
         sent=[("POST", "/v1/memory_stores/memstore_1/memories/mem_1", "")],
         beta=(MEMORY,), body={"content": "new text"}, printed=[{"id": "mem_1"}]),
    Verb("list following the cursor across pages",
         ("beta:vaults", "list", "--limit", "2", "--include-archived"),
         replies=[Reply("GET", "/v1/vaults", {"data": [V1, V2], "next_page": "p2"}),
                  Reply("GET", "/v1/vaults", {"data": [V3], "next_page": None})],
         sent=[("GET", "/v1/vaults", "include_archived=true&limit=2"),
               ("GET", "/v1/vaults", "include_archived=true&limit=2&page=p2")],
         printed=[V1, V2, V3]),
    Verb("list under a positional id, skipping an empty page",
         ("beta:agents:versions", "list", "agent_1"),
         replies=[Reply("GET", "/v1/agents/agent_1/versions",
                        {"data": [AGENT_V1], "next_page": "p2"}),
                  Reply("GET", "/v1/agents/agent_1/versions", {"data": [], "next_page": "p3"}),
                  Reply("GET", "/v1/agents/agent_1/versions",
                        {"data": [AGENT_V2], "next_page": None})],
         sent=[("GET", "/v1/agents/agent_1/versions", ""),
               ("GET", "/v1/agents/agent_1/versions", "page=p2"),
               ("GET", "/v1/agents/agent_1/versions", "page=p3")],
         printed=[AGENT_V1, AGENT_V2]),
    Verb("two-way list stopping at max-items",
         ("beta:sessions", "list", "--max-items", "2", "--status", "idle"),
         replies=[Reply("GET", "/v1/sessions",
                        {"data": [S1, S2, S3], "next_page": "n2", "prev_page": "p0"})],
         sent=[("GET", "/v1/sessions", "statuses%5B%5D=idle")], printed=[S1, S2]),
    Verb("list printing one raw page",
         ("beta:dreams", "list", "--format", "raw", "--status", "completed", "--status", "failed"),
         replies=[Reply("GET", "/v1/dreams", {"data": [{"id": "drm_1"}], "next_page": "p2"})],
         sent=[("GET", "/v1/dreams", "statuses%5B%5D=completed&statuses%5B%5D=failed")],
         beta=(DREAMING,), printed=[{"data": [{"id": "drm_1"}], "next_page": "p2"}]),
    Verb("delete with a precondition in the query",
         ("beta:memory-stores:memories", "delete", "mem_1", "--memory-store-id", "memstore_1",
          "--expected-content-sha256", SHA),
         replies=[Reply("DELETE", "/v1/memory_stores/memstore_1/memories/mem_1",
                        {"id": "mem_1", "type": "memory_deleted"})],
         sent=[("DELETE", "/v1/memory_stores/memstore_1/memories/mem_1",
                "expected_content_sha256=" + SHA)],
         beta=(MEMORY,), printed=[{"id": "mem_1", "type": "memory_deleted"}]),
    Verb("delete of a top-level resource",
         ("beta:environments", "delete", "env_1"),
         replies=[Reply("DELETE", "/v1/environments/env_1",
                        {"id": "env_1", "type": "environment_deleted"})],
         sent=[("DELETE", "/v1/environments/env_1", "")],
         printed=[{"id": "env_1", "type": "environment_deleted"}]),
    Verb("archive",
         ("beta:agents", "archive", "agent_1"),
         replies=[Reply("POST", "/v1/agents/agent_1/archive", AGENT_V1)],
         sent=[("POST", "/v1/agents/agent_1/archive", "")], printed=[AGENT_V1]),
    Verb("archive under a parent",
         ("beta:tunnels:certificates", "archive", "tcert_1", "--tunnel-id", "tnl_1"),
         replies=[Reply("POST", "/v1/tunnels/tnl_1/certificates/tcert_1/archive", {"id": "tcert_1"})],
         sent=[("POST", "/v1/tunnels/tnl_1/certificates/tcert_1/archive", "")],
         beta=(TUNNELS,), printed=[{"id": "tcert_1"}]),
    Verb("resource verbs without a body",
         ("beta:deployments", "run", "dep_1"),
         replies=[Reply("POST", "/v1/deployments/dep_1/run", {"id": "drun_1"})],
         sent=[("POST", "/v1/deployments/dep_1/run", "")], printed=[{"id": "drun_1"}]),
    Verb("cancel naming the dream by piped id",
         ("beta:dreams", "cancel"), stdin="id: drm_1\n",
         replies=[Reply("POST", "/v1/dreams/drm_1/cancel", {"id": "drm_1", "status": "canceled"})],
         sent=[("POST", "/v1/dreams/drm_1/cancel", "")], beta=(DREAMING,),
         printed=[{"id": "drm_1", "status": "canceled"}]),
    Verb("redact",
         ("beta:memory-stores:memory-versions", "redact", "memver_1",
          "--memory-store-id", "memstore_1"),
         replies=[Reply("POST", "/v1/memory_stores/memstore_1/memory_versions/memver_1/redact",
                        {"id": "memver_1"})],
         sent=[("POST", "/v1/memory_stores/memstore_1/memory_versions/memver_1/redact", "")],
         beta=(MEMORY,), printed=[{"id": "memver_1"}]),
    Verb("validate a credential",
         ("beta:vaults:credentials", "mcp-oauth-validate", "cred_1", "--vault-id", "vlt_1"),
         replies=[Reply("POST", "/v1/vaults/vlt_1/credentials/cred_1/mcp_oauth_validate",
                        {"valid": True})],
         sent=[("POST", "/v1/vaults/vlt_1/credentials/cred_1/mcp_oauth_validate", "")],
         printed=[{"valid": True}]),
    Verb("thread event stream with deltas, skipping pings",
         ("beta:sessions:threads:events", "stream", "thr_1", "--session-id", "sesn_1",
          "--event-delta", "agent.message"),
         replies=[Reply("GET", "/v1/sessions/sesn_1/threads/thr_1/stream", [
             {"event": "message", "data": E1}, {"event": "ping", "data": "{}"},
             {"event": "message", "data": E2}])],
         sent=[("GET", "/v1/sessions/sesn_1/threads/thr_1/stream",
                "event_deltas%5B%5D=agent.message")],
         printed=[E1, E2]),
    Verb("work poll with a worker identity",
         ("beta:environments:work", "poll", "env_1", "--block-ms", "5000",
          "--reclaim-older-than-ms", "60000", "--quorvelid-worker-id", "worker-7"),
         replies=[Reply("GET", "/v1/environments/env_1/work/poll", WORK)],
         sent=[("GET", "/v1/environments/env_1/work/poll",
                "block_ms=5000&reclaim_older_than_ms=60000")],
         headers={"Quorvelid-Worker-ID": "worker-7", "quorvelid-workspace-id": None},
         printed=[WORK]),
    Verb("work ack",
         ("beta:environments:work", "ack", "work_1", "--environment-id", "env_1"),
         replies=[Reply("POST", "/v1/environments/env_1/work/work_1/ack", WORK)],
         sent=[("POST", "/v1/environments/env_1/work/work_1/ack", "")],
         headers={"Quorvelid-Worker-ID": None}, printed=[WORK]),
    Verb("work heartbeat with its lease in the query",
         ("beta:environments:work", "heartbeat", "work_1", "--environment-id", "env_1",
          "--desired-ttl-seconds", "60", "--expected-last-heartbeat", "2026-12-27T10:00:00Z"),
         replies=[Reply("POST", "/v1/environments/env_1/work/work_1/heartbeat",
                        {"lease_extended": True})],
         sent=[("POST", "/v1/environments/env_1/work/work_1/heartbeat",
                "desired_ttl_seconds=60&expected_last_heartbeat=2026-12-27T10%3A00%3A00Z")],
         printed=[{"lease_extended": True}]),
    Verb("work stats",
         ("beta:environments:work", "stats", "env_1"),
         replies=[Reply("GET", "/v1/environments/env_1/work/stats", {"queued": 2})],
         sent=[("GET", "/v1/environments/env_1/work/stats", "")], printed=[{"queued": 2}]),
    Verb("work stop with a body",
         ("beta:environments:work", "stop", "work_1", "--environment-id", "env_1", "--force"),
         replies=[Reply("POST", "/v1/environments/env_1/work/work_1/stop", WORK)],
         sent=[("POST", "/v1/environments/env_1/work/work_1/stop", "")],
         body={"force": True}, printed=[WORK]),
    Verb("work update of its metadata",
         ("beta:environments:work", "update", "work_1", "--environment-id", "env_1",
          "--metadata", "{owner: ci}"),
         replies=[Reply("POST", "/v1/environments/env_1/work/work_1", WORK)],
         sent=[("POST", "/v1/environments/env_1/work/work_1", "")],
         body={"metadata": {"owner": "ci"}}, printed=[WORK]),
    Verb("reveal-token prints the token as the service sent it",
         ("beta:tunnels", "reveal-token", "tnl_1"),
         replies=[Reply("POST", "/v1/tunnels/tnl_1/reveal_token", TOKEN)],
         sent=[("POST", "/v1/tunnels/tnl_1/reveal_token", "")], beta=(TUNNELS,),
         printed=[TOKEN]),
    Verb("rotate-token without a reason sends an empty object",
         ("beta:tunnels", "rotate-token", "tnl_1"),
         replies=[Reply("POST", "/v1/tunnels/tnl_1/rotate_token", TOKEN)],
         sent=[("POST", "/v1/tunnels/tnl_1/rotate_token", "")], beta=(TUNNELS,),
         body={}, printed=[TOKEN]),
]


def beta_tags(request):
    """The tags of every quorvelid-beta line of a request, in order."""
    return [t for line in request.headers_named("quorvelid-beta") for t in line.split(",")]


class VerbTableTest(harness.KivTest):
    def test_each_verb_sends_and_prints_what_it_should(self):
        for verb in VERBS:
            with self.subTest(verb.name):
                self.mock.reset()
                for reply in verb.replies:
                    if isinstance(reply.body, list):
                        self.mock.reply(reply.method, reply.path, events=reply.body)
                    else:
                        self.mock.reply(reply.method, reply.path, body=reply.body, once=True)
                r = self.kiv(*verb.args, stdin=verb.stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                self.assertEqual([(q.method, q.path, q.query) for q in r.requests],
                                 list(verb.sent))
                first = r.requests[0]
                self.assertEqual(beta_tags(first), list(verb.beta))
                for name, value in verb.headers.items():
                    self.assertEqual(first.header(name), value, name)
                if verb.body is None:
                    self.assertEqual(first.body, b"")
                else:
                    self.assertEqual(first.json(), verb.body)
                self.assertEqual(harness.printed_items(r.stdout), list(verb.printed))

    def test_token_is_printed_byte_for_byte(self):
        raw = '{"id":"tnl_1","tunnel_token":"tt_secret_value","type":"tunnel_token"}'
        self.mock.reply("POST", "/v1/tunnels/tnl_1/reveal_token", body=raw,
                        headers={"Content-Type": "application/json"})
        r = self.kiv("beta:tunnels", "reveal-token", "tnl_1", "--format", "raw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), raw)


WORKER_NOTE = (
    "Note: these endpoints are called automatically by the pre-built environment\n"
    "worker provided in the SDKs and CLI, for orchestrating sessions with self-hosted\n"
    "sandbox environments. They are included here as a reference; you do not need to\n"
    "invoke them directly.")
TUNNELS_NOTE = (
    "The Tunnels API is in research preview. It requires the\n"
    "`quorvelid-beta: mcp-tunnels-2026-06-22` header and may change without a\n"
    "deprecation period. It supersedes the Admin API endpoints at\n"
    "`/v1/organizations/tunnels`, which remain available during a migration window.")


class HelpTextTest(harness.KivTest):
    def usage(self, *command):
        """The usage text of a command's help, its lines joined as they were written."""
        r = self.kiv(*command, "--help")
        self.assertEqual(r.status, 0, r.stderr)
        lines = r.stdout.split("\n\n")[0].splitlines()[1:]
        lines[0] = lines[0].split(" - ", 1)[1]
        return "\n".join(line.strip() for line in lines)

    def test_usage_texts(self):
        cases = [
            (("beta:environments:work", "ack"), WORKER_NOTE),
            (("beta:environments:work", "heartbeat"), WORKER_NOTE),
            (("beta:environments:work", "poll"), WORKER_NOTE),
            (("beta:tunnels", "reveal-token"), TUNNELS_NOTE),
            (("beta:tunnels:certificates", "create"), TUNNELS_NOTE),
            (("beta:dreams", "create"),
             "Start an asynchronous job that uses past sessions to produce a reorganized\n"
             "version of a memory store and get back the dream to poll for the result."),
            (("beta:environments", "update"), "Update an existing environment's configuration."),
            (("beta:sessions:threads:events", "stream"), "Stream Session Thread Events"),
            (("beta:bedrock:memory-stores:memory-versions", "redact"), "Redact a Memory Version"),
            (("beta:vaults:credentials", "mcp-oauth-validate"), "Validate an MCP OAuth Credential"),
        ]
        for command, text in cases:
            with self.subTest(command=command):
                self.assertEqual(self.usage(*command), text)

    def test_flag_help_texts(self):
        cases = [
            (("beta:agents", "retrieve"), "--version",
             "Agent version. Omit for the most recent version. Must be at least 1 if specified."),
            (("beta:bedrock:agents", "retrieve"), "--version",
             "Agent version. Omit for the most recent version. Must be at least 1 if specified."),
            (("beta:deployments", "create"), "--initial-event.description",
             "What the agent should produce. This is the task specification."),
            (("beta:sessions:events", "send"), "--event.description",
             "What the agent should produce. This is the task specification."),
            (("beta:environments:work", "poll"), "--quorvelid-worker-id",
             "Unique identifier for the specific worker polling, used to track aggregated"
             " environment-level work metrics in Console"),
            (("beta:vaults", "list"), "--max-items",
             "The maximum number of items to return (use -1 for unlimited)."),
        ]
        for command, flag, text in cases:
            with self.subTest(command=command, flag=flag):
                r = self.kiv(*command, "--help")
                line = next(l for l in r.stdout.splitlines() if l.strip().startswith(flag + " "))
                self.assertTrue(line.endswith("  " + text), line)


class RefusedBeforeAnyRequestTest(harness.KivTest):
    def assert_refused(self, args, text):
        r = self.kiv(*args)
        self.assertNotEqual(r.status, 0)
        self.assertIn(text, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.requests, [])

    def test_empty_identifiers_name_the_first_empty_one(self):
        cases = [
            (("beta:agents", "retrieve", "--agent-id", ""), "agent_id"),
            (("beta:environments:work", "retrieve", "--environment-id", "", "--work-id", ""),
             "environment_id"),
            (("beta:environments:work", "heartbeat", "--environment-id", "env_1",
              "--work-id", ""), "work_id"),
            (("beta:tunnels:certificates", "archive", "--tunnel-id", "", "--certificate-id", ""),
             "tunnel_id"),
            (("beta:memory-stores:memory-versions", "redact", "--memory-store-id", "memstore_1",
              "--memory-version-id", ""), "memory_version_id"),
            (("beta:vaults:credentials", "list", "--vault-id", ""), "vault_id"),
            (("beta:vaults:credentials", "list", "--vault-id", "", "--format", "raw"), "vault_id"),
            (("beta:sessions:events", "stream", "--session-id", ""), "session_id"),
            (("beta:deployment-runs", "retrieve", "--deployment-run-id", ""), "deployment_run_id"),
            (("beta:dreams", "cancel", "--dream-id", ""), "dream_id"),
            (("beta:tunnels", "reveal-token", "--tunnel-id", ""), "tunnel_id"),
            (("--base-url", None, "beta:bedrock:agents", "retrieve", "--agent-id", ""),
             "agent_id"),
        ]
        for args, name in cases:
            args = tuple(self.mock.url if a is None else a for a in args)
            with self.subTest(args=args):
                self.assert_refused(args, "missing required %s parameter" % name)

    def test_a_positional_argument_fills_only_the_last_identifier(self):
        cases = [
            (("beta:environments:work", "retrieve", "work_1"),
             'Required flag "environment-id" not set'),
            (("beta:tunnels:certificates", "retrieve", "tcert_1"),
             'Required flag "tunnel-id" not set'),
            (("beta:sessions:threads:events", "stream", "thr_1"),
             'Required flag "session-id" not set'),
            (("beta:memory-stores:memory-versions", "redact", "memver_1"),
             'Required flag "memory-store-id" not set'),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assert_refused(args, text)

    def test_dot_and_semicolon_segments_are_refused(self):
        dot = 'constructed path "%s" contains dot segment "%s" which is not allowed'
        semi = 'constructed path "%s" contains segment "%s" which starts with ";" and is not allowed'
        cases = [
            (("beta:agents", "retrieve", ".."), dot % ("v1/agents/..", "..")),
            (("beta:sessions", "archive", "."), dot % ("v1/sessions/./archive", ".")),
            (("beta:vaults:credentials", "retrieve", "..", "--vault-id", "vlt_1"),
             dot % ("v1/vaults/vlt_1/credentials/..", "..")),
            (("beta:memory-stores:memories", "retrieve", "mem_1", "--memory-store-id", ";x"),
             semi % ("v1/memory_stores/;x/memories/mem_1", ";x")),
            (("beta:tunnels", "reveal-token", ";rm"), semi % ("v1/tunnels/;rm/reveal_token", ";rm")),
            (("beta:sessions:events", "list", ".."), dot % ("v1/sessions/../events", "..")),
            (("beta:sessions:events", "stream", ".."), dot % ("v1/sessions/../events/stream", "..")),
            (("beta:environments:work", "poll", ".."), dot % ("v1/environments/../work/poll", "..")),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assert_refused(args, text)

    def test_dots_and_semicolons_inside_an_identifier_travel_in_one_segment(self):
        for ident, path in [("a..b;c", "/v1/agents/a..b;c"), ("a/../b", "/v1/agents/a%2F..%2Fb")]:
            with self.subTest(ident=ident):
                self.mock.reset()
                self.mock.reply("GET", path, body=AGENT_V1)
                r = self.kiv("beta:agents", "retrieve", ident)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual([q.path for q in r.requests], [path])


class CreateRetryTest(harness.KivTest):
    # (command, path): the creates that are retried only after a 429 or a failed connection,
    # the work-queue heartbeat (a conditional request), and ordinary calls for contrast.
    CONSERVATIVE = [
        (("beta:agents", "create", "--model", "m", "--name", "n"), "/v1/agents"),
        (("beta:vaults", "create", "--display-name", "v"), "/v1/vaults"),
        (("beta:environments", "create", "--name", "box"), "/v1/environments"),
        (("beta:memory-stores", "create", "--name", "notes"), "/v1/memory_stores"),
        (("beta:memory-stores:memories", "create", "memstore_1", "--path", "/a.md",
          "--content", "x"), "/v1/memory_stores/memstore_1/memories"),
        (("beta:vaults:credentials", "create", "vlt_1", "--auth.type", "static_bearer",
          "--auth.token", "t"), "/v1/vaults/vlt_1/credentials"),
        (("beta:deployments", "create", "--agent", "agent_1", "--environment-id", "env_1",
          "--name", "n", "--initial-event.type", "user.message"), "/v1/deployments"),
        (("--base-url", None, "beta:bedrock:agents", "create", "--name", "n", "--model", "m",
          "--execution-identity", "{type: aws_role, role_arn: arn:r}"), "/v1/agents"),
        (("--base-url", None, "beta:bedrock:memory-stores", "create", "--name", "n"),
         "/v1/memory_stores"),
        (("beta:environments:work", "heartbeat", "work_1", "--environment-id", "env_1",
          "--expected-last-heartbeat", "2026-12-27T10:00:00Z"),
         "/v1/environments/env_1/work/work_1/heartbeat"),
    ]
    ORDINARY = [
        (("beta:sessions", "create", "--agent", "agent_1", "--environment-id", "env_1"),
         "/v1/sessions"),
        (("beta:tunnels", "create"), "/v1/tunnels"),
        (("beta:agents", "update", "agent_1", "--name", "n"), "/v1/agents/agent_1"),
    ]

    def run_after(self, status, args, path):
        self.mock.reset()
        error = {"type": "error", "error": {"type": "api_error", "message": "status %d" % status}}
        self.mock.reply("POST", path, status=status, body=error, once=True,
                        headers={"Retry-After-Ms": "0"})
        self.mock.reply("POST", path, body={"id": "new_1"})
        args = tuple(self.mock.url if a is None else a for a in args)
        return self.kiv(*args)

    def test_resent_after_a_server_error_only_when_ordinary(self):
        for args, path in self.CONSERVATIVE + self.ORDINARY:
            with self.subTest(args=args):
                r = self.run_after(500, args, path)
                if (args, path) in self.CONSERVATIVE:
                    self.assertNotEqual(r.status, 0)
                    self.assertIn("status 500", r.stderr)
                    self.assertEqual(len(r.requests), 1)
                else:
                    self.assertEqual(r.status, 0, r.stderr)
                    self.assertEqual(len(r.requests), 2)

    def test_resent_after_too_many_requests(self):
        for args, path in self.CONSERVATIVE:
            with self.subTest(args=args):
                r = self.run_after(429, args, path)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout), {"id": "new_1"})
                self.assertEqual(len(r.requests), 2)
                first, again = r.requests
                self.assertEqual((again.target, again.body), (first.target, first.body))
                self.assertEqual(again.headers_named("quorvelid-beta"),
                                 first.headers_named("quorvelid-beta"))
                self.assertEqual(again.header("X-Brakkenly-Retry-Count"), "1")


class BedrockRefusalAndRouteTest(harness.KivTest):
    NO_KEY = {"QUORVELID_API_KEY": None, "QUORVELID_BASE_URL": None}
    REFUSAL = (
        "kiv %s runs only on Amazon Bedrock, and %s.\n"
        "  Region: --bedrock-region / QUORVELID_BEDROCK_REGION\n"
        "  An API key, an auth token, a profile named with --profile, federation, Google Cloud,"
        " AWS and Foundry settings\n"
        "  take precedence over the region, so unset them. `kiv auth status` shows which is in"
        " use.\n")

    def test_refused_without_amazon_bedrock(self):
        # A refused run with extra arguments reports the refusal, not the extra arguments.
        cases = [
            (("beta:bedrock:agents", "list"), self.NO_KEY,
             "beta:bedrock:agents list", "no credentials are configured"),
            (("beta:bedrock:agents", "retrieve", "a", "b"), self.NO_KEY,
             "beta:bedrock:agents retrieve", "no credentials are configured"),
            (("beta:bedrock:memory-stores:memory-versions", "list", "memstore_1"), {},
             "beta:bedrock:memory-stores:memory-versions list",
             "this run signs in with QUORVELID_API_KEY"),
            (("--bedrock-region", "us-east-1", "beta:bedrock:sessions:threads:events", "stream",
              "thr_1", "--session-id", "sesn_1"), {"QUORVELID_BASE_URL": None},
             "beta:bedrock:sessions:threads:events stream",
             "this run signs in with QUORVELID_API_KEY"),
        ]
        for args, env, name, source in cases:
            with self.subTest(args=args):
                r = self.kiv(*args, env=env)
                self.assertEqual(r.status, 1)
                self.assertTrue(r.stderr.endswith(self.REFUSAL % (name, source)), r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.requests, [])

    def test_first_party_twin_is_not_refused(self):
        self.mock.reply("GET", "/v1/agents", body={"data": [], "next_page": None})
        r = self.kiv("--bedrock-region", "us-east-1", "beta:agents", "list")
        self.assertNotIn("runs only on Amazon Bedrock", r.stderr)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("Authorization"), "Bearer sk-test-key")

    def test_route_with_a_bearer_token_or_aws_signing(self):
        cases = [
            ({"AWS_BEARER_TOKEN_BEDROCK": "br-token"}, "Bearer br-token"),
            ({"AWS_ACCESS_KEY_ID": "AKIDTEST", "AWS_SECRET_ACCESS_KEY": "secret"},
             "AWS4-HMAC-SHA256 Credential=AKIDTEST/"),
        ]
        for extra, authorization in cases:
            with self.subTest(env=extra):
                self.mock.reset()
                self.mock.reply("GET", "/v1/memory_stores/memstore_1", body={"id": "memstore_1"})
                # A workspace of the whole run still travels, though no twin has the flag.
                env = dict(extra, QUORVELID_API_KEY=None, QUORVELID_WORKSPACE_ID="wrkspc_9")
                r = self.kiv("--bedrock-region", "us-east-1", "--bedrock-base-url", self.mock.url,
                             "beta:bedrock:memory-stores", "retrieve", "memstore_1", env=env)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout), {"id": "memstore_1"})
                # The base URL of the environment is not where Bedrock requests go.
                self.assertEqual(
                    r.stderr,
                    "Note: --base-url / QUORVELID_BASE_URL is not used with Bedrock credentials;"
                    " requests go to %s. To send them elsewhere: --bedrock-base-url /"
                    " QUORVELID_BEDROCK_BASE_URL.\n" % self.mock.url)
                req = r.requests[0]
                self.assertEqual((req.method, req.path), ("GET", "/v1/memory_stores/memstore_1"))
                self.assertTrue(req.header("Authorization").startswith(authorization),
                                req.header("Authorization"))
                self.assertEqual(beta_tags(req), [MANAGED])
                self.assertIsNone(req.header("x-api-key"))
                self.assertEqual(req.header("quorvelid-workspace-id"), "wrkspc_9")
                if "AWS_ACCESS_KEY_ID" in extra:
                    self.assertIn("/us-east-1/bedrock/aws4_request", req.header("Authorization"))


if __name__ == "__main__":
    unittest.main()
