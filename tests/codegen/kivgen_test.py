"""Tests of the API description reader and the C++ generator."""

import ast
import os
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "codegen"))

import apidesc  # noqa: E402
import dump  # noqa: E402
import kivgen  # noqa: E402


class DescriptionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(textwrap.dedent(text).lstrip("\n"))
        return path

    def load(self, text, name="x.api"):
        return apidesc.load([self.write(name, text)])

    def assertFault(self, text, line, message):
        path = self.write("bad.api", text)
        with self.assertRaises(apidesc.DescriptionError) as cm:
            apidesc.load([path])
        self.assertEqual(str(cm.exception), f"{path}:{line}: {message}")

    def test_faults_name_file_and_line(self):
        cases = [
            ("record A\n  id Nope required\n", 2, "unknown type Nope"),
            ("record A\n  id string sometimes\n", 2, "unknown member option 'sometimes'"),
            ("constant x\n  id string\n", 2, "indented line outside a declaration"),
            ("record A\nrecord A\n", 2, "A already declared at {path}:1"),
            ("operation A.B FETCH v1/x\n", 1, "bad verb 'FETCH'"),
            ("operation A.B GET v1/x/{x_id}\n  span s\n  attrs a b\n", 1,
             "attrs gives 2 keys for 1 path parameters"),
            ("operation A.B GET v1/x\n  result page\n", 2, "a page result needs page=<kind>"),
            ("union U\n  type string\n  variant \"a\" R\nrecord R: type string\n", 1,
             "reply union U needs discriminator=<key>"),
            ("record R\n  type =nothing\n", 2, "no constant declared for wire value 'nothing'"),
            ("record R\n  id string optional\n", 2, "only request records have optional members"),
            ("params P\n  r R\nrecord R: id string\n", 2, "R is a record, not usable here"),
            ("command models list: --limit x int\n", 1, "bad destination 'x' of --limit"),
            ("command models list: --limit q int\n  op M.List\n", 1, "unknown operation M.List"),
            ("tree\n  models\noperation M.Get GET v1/models/{model_id}\n  span s\n"
             "command models retrieve: --id p\n  op M.Get\n", 5,
             "path flags ['id'] do not match M.Get's path parameters ['model_id']"),
            ("operation M.List GET v1/models\n  span s\ncommand models list: [M]\n  op M.List\n",
             3, "group models is not listed in the tree"),
            ("tree\n  models\n  models\n", 3, "group models listed twice"),
            ("handwritten models connect cli::kConnect\n", 1, "group models is not listed in the tree"),
            ("handwritten models connect\n", 1,
             "handwritten needs: handwritten <group> <verb> <namespace>::k<Name>"),
            ("tree\n  models\nhandwritten models run cli::kRun\nhandwritten models run cli::kGo\n", 4,
             "command models run declared twice"),
            ("frobnicate X\n", 1, "unknown declaration 'frobnicate'"),
            ("record R\n  raw_json string\n", 2,
             "accessor RawJSON is taken; give the member name=<Other>"),
            ("params P\n  tier int oneof=a,b\n", 2,
             "oneof= takes a comma-separated list and a string member"),
            # An enum is a string member; a request record is not.
            ("params P\n  tier T oneof=a,b\nparams T: id string\n", 2,
             "oneof= takes a comma-separated list and a string member"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR\n  variant \"a\" R AsR\n"
             "record R: type string\n", 4, "variant 'a' listed twice in U"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR\n  variant \"b\" S AsR\n"
             "record R: type string\nrecord S: type string\n", 4, "accessor AsR names R and S"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR deprecated=AsS\n"
             "  variant \"b\" S AsS\nrecord R: type string\nrecord S: type string\n", 3,
             "deprecated name AsS is taken in U"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR deprecated=AsAny\n"
             "record R: type string\n", 3, "deprecated name AsAny is taken in U"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR deprecated=AsOld\n"
             "  variant \"b\" R AsR\nrecord R: type string\n", 4,
             "each line of AsR must give the same deprecated= name"),
            ("union U discriminator=type\n  type string\n  variant \"a\" R deprecated=AsOld\n"
             "record R: type string\n", 3,
             'variant needs: variant "<value>" <Record> [<Accessor> [deprecated=<Old>]]'),
            ("union U discriminator=type\n  type string\n  variant \"a\" R AsR deprecated=\n"
             "record R: type string\n", 3,
             'variant needs: variant "<value>" <Record> [<Accessor> [deprecated=<Old>]]'),
            ("record R param=S: id string\nrecord S: id string\n", 1, "param=S: not a request record"),
            ("params P body=target\n  target T\n  id string\nparams T: id string\n", 1,
             "body=target: not the only body member of P, a request record or union"),
            ("params P body=target: target string\n", 1,
             "body=target: not the only body member of P, a request record or union"),
            ("record R\n  tool T\nrecord T: id string\nparams RParam\n  tool any\n", 5,
             "RParam.tool is raw, but R.tool is T: type it, or mark it verbatim if it is kept as received"),
            ("record R\n  to_param string\n", 2,
             "accessor ToParam is taken; give the member name=<Other>"),
            ("include\n", 1, "include needs: include <file>..."),
            ("include bad\n", 1, "include of 'bad': name another file of the description"),
            ("include nowhere\n", 1, "include of 'nowhere': name another file of the description"),
            ("include bad\ninclude bad\n", 2, "include already declared at {path}:1"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                path = os.path.join(self.dir.name, "bad.api")
                self.assertFault(text, line, message.format(path=path))

    def test_an_include_keeps_a_moved_record_declared_in_its_old_header(self):
        old = self.write("items.api", """
            include things
            record Item: id string
            """)
        new = self.write("things.api", "record Thing: id string\n")
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([old, new], out)
        with open(os.path.join(out, "api", "items.h"), encoding="utf-8") as fh:
            self.assertIn('#include <kiv/api/things.h>', fh.read())

    def test_a_deprecated_accessor_name_stays_beside_the_new_one(self):
        path = self.write("u.api", """
            union U discriminator=type
              type string
              variant "none" R AsNone deprecated=AsNothing
              variant "some" S
            record R: type string
            record S: type string
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "api", "u.h"), encoding="utf-8") as fh:
            header = fh.read()
        with open(os.path.join(out, "api", "u.cc"), encoding="utf-8") as fh:
            source = fh.read()
        # The old kind comes after the others, so that the kinds keep their numbers.
        self.assertIn('    kNoneValue,\n    kSome,\n    kNothing [[deprecated("use kNoneValue")]] = kNoneValue,\n',
                      header)
        self.assertIn('  [[deprecated("use AsNone")]] R AsNothing() const;', header)
        self.assertIn("R U::AsNothing() const { return R(node()); }", source)
        self.assertIn('variant "none" R AsNone deprecated=AsNothing', dump.dump(apidesc.load([path])))

    def test_names_follow_the_wire_values(self):
        cases = {
            "agent.custom_tool_use": "AgentCustomToolUse",
            "application/pdf": "ApplicationPDF",
            "mcp_oauth": "MCPOAuth",
            "github_repository": "GitHubRepository",
            "s3_access_denied_error": "S3AccessDeniedError",
            "web_fetch_20250910": "WebFetch20250910",
            "ttl_seconds": "TTLSeconds",
            "kms_arn": "KMSARN",
            "vault_uri": "VaultURI",
            "rbac_group_ids": "RBACGroupIDs",
            "check_jti": "CheckJTI",
            "jwks_polling_disabled_at": "JWKSPollingDisabledAt",
            "max_jwt_lifetime_seconds": "MaxJWTLifetimeSeconds",
            "ca_cert_pem": "CACertPEM",
        }
        for wire, name in cases.items():
            self.assertEqual(apidesc.camel(wire), name)

    def test_union_variants_and_accessors(self):
        desc = self.load("""
            constant scan_failed BetaScanFailedErrorCode
            union D discriminator=error_code
              error_code string
              variant "scan_failed" BetaScanFailedErrorDetails
              variant "cmek_key_disabled" Other AsSomethingElse
            record BetaScanFailedErrorDetails: error_code =scan_failed; plugin_version_id string required
            record Other: error_code string
            """)
        d = desc.decl("D")
        self.assertEqual([v.accessor for v in d.variants], ["AsScanFailed", "AsSomethingElse"])
        rec = desc.decl("BetaScanFailedErrorDetails")
        self.assertEqual([f.key for f in rec.fields], ["error_code", "plugin_version_id"])
        self.assertTrue(rec.fields[1].required)
        self.assertEqual(desc.constants["BetaScanFailedErrorCode"].wire, "scan_failed")

    def test_operation_rows(self):
        desc = self.load("""
            operation BetaAgentService.New POST /v1/agents/{agent_id}/versions
              beta managed-agents-2026-04-01
              span quorvelid.agents.create
              attrs gen_ai.agent.id
              created gen_ai.agent.id
              retries conservative
              result page page=PageCursor
            """)
        op = desc.files[0][2][0]
        self.assertEqual(op.path, "v1/agents/{agent_id}/versions")
        self.assertEqual(op.route, "/v1/agents/{agent_id}/versions")
        self.assertEqual(op.path_params, ["agent_id"])
        self.assertEqual(op.default_beta, "managed-agents-2026-04-01")
        self.assertTrue(op.conservative)
        self.assertEqual(op.page, "PageCursor")

    def test_compact_command_notation(self):
        desc = self.load("""
            tree
              beta:sessions:resources
            operation BetaSessionResourceService.New POST v1/sessions/{session_id}/resources
              beta managed-agents-2026-04-01
              span quorvelid.sessions.resources.create
              params BetaSessionResourceNewParams
            params BetaSessionResourceNewParams
              type                   string optional
              roles                  list<string> in=query
              quorvelid-beta         list<string> in=header
              quorvelid-workspace-id string optional in=header
            command beta:sessions:resources add: --session-id p, --type b text ="file" const, --role q text-list roles one of "a", "b" [B W M]
              op BetaSessionResourceService.New
              usage "Add a resource."
              help --session-id "The session."
              shape single
            """)
        cmd = desc.files[0][3][0]
        self.assertEqual((cmd.group, cmd.verb), ("beta:sessions:resources", "add"))
        flags = cmd.flags["flags"]
        self.assertEqual(cmd.flags["shared"], ["B", "W", "M"])
        self.assertEqual(flags[0]["name"], "session-id")
        self.assertTrue(flags[0]["required"])
        self.assertEqual((flags[1]["default"], flags[1]["const"]), ("file", True))
        self.assertEqual((flags[2]["key"], flags[2]["one_of"]), ("roles", ["a", "b"]))
        self.assertEqual(cmd.help, {"session-id": "The session."})

    HELP_TREE = """
        tree
          things
          beta:things
          beta:bedrock:things
        operation T.List GET v1/things
          span s
          params TListParams
        operation T.Get GET v1/things/{thing_id}
          span s
          params TGetParams
        params TListParams
          limit          int optional in=query
          order          string optional in=query
          after          string optional in=query
          tag            string optional in=query
          quorvelid-beta list<string> in=header
        params TGetParams: limit int optional in=query
        """

    def test_help_texts_resolve_once_per_flag(self):
        desc = self.load(textwrap.dedent(self.HELP_TREE) + textwrap.dedent("""
            help --limit "Items per page."
            help --limit hundred "Items per page, up to 100."
            help --order "Sort order."
            command things list: --limit q int, --order q text, --after q text [B M]
              op T.List
              help --limit hundred
              help --after "Cursor."
              help --max-items "All of them."
            command things retrieve: --thing-id p, --limit q int
              op T.Get
            command beta:things list: --limit q int, --order q text, --after q text, --tag q text [B M]
              op T.List
              help --order none
            command beta:things retrieve: --thing-id p, --limit q int
              op T.Get
              help --limit hundred
            command beta:bedrock:things list: --limit q int, --order q text [B]
              op T.List
              help --limit default
            """))
        got = {(c.group, c.verb): c.help for c in desc.files[0][3]}
        self.assertEqual(got, {
            # Its own lines: a label, a text, a shared flag's override; --order takes the default.
            ("things", "list"): {"limit": "Items per page, up to 100.", "after": "Cursor.",
                                 "order": "Sort order.", "max-items": "All of them."},
            ("things", "retrieve"): {"limit": "Items per page."},
            # The beta twin takes its standard twin's texts, shared flags aside, unless it says
            # otherwise; a flag its twin lacks takes the default, here none.
            ("beta:things", "list"): {"limit": "Items per page, up to 100.", "after": "Cursor."},
            ("beta:things", "retrieve"): {"limit": "Items per page, up to 100."},
            # A Bedrock command's twin is the beta one.
            ("beta:bedrock:things", "list"): {"limit": "Items per page."},
        })

    def test_help_text_faults(self):
        tree = textwrap.dedent(self.HELP_TREE).lstrip("\n")
        base = tree.count("\n")
        cases = [
            ("help --limit \"A.\"\ncommand things list: --limit q int\n  op T.List\n  help --limit \"A.\"\n",
             base + 4, "help for --limit gives the text, which the command shows anyway"),
            ("command things list: --limit q int\n  op T.List\n  help --limit none\n",
             base + 3, "help for --limit gives no text, which the command shows anyway"),
            ("command things list: --limit q int\n  op T.List\n  help --limit lots\n",
             base + 3, "--limit has no help text named lots"),
            ("help --limit \"A.\"\nhelp --limit \"B.\"\n", base + 2,
             f"default help of --limit already declared at {{path}}:{base + 1}"),
            ("help --limit few \"A.\"\ncommand things list: --limit q int\n  op T.List\n",
             base + 1, "help text few of --limit is shown by no command"),
            ("help --limit none \"A.\"\n", base + 1, "bad help label 'none'"),
            ("command things list: --limit q int\n  op T.List\n  help --limit \"A.\"\n  help --limit \"B.\"\n",
             base + 4, "second help line for --limit"),
        ]
        for text, line, message in cases:
            with self.subTest(message=message):
                path = os.path.join(self.dir.name, "bad.api")
                self.assertFault(tree + text, line, message.format(path=path))

    def test_request_flags_name_members_of_the_request_record(self):
        tree = textwrap.dedent(self.HELP_TREE).lstrip("\n") + "operation T.Delete DELETE v1/things\n  span s\n"
        line = tree.count("\n") + 1
        cases = [
            ("things list: --limit q int, --order-by q text", "--order-by: TListParams has no query key order_by"),
            ("things list: --limit b int", "--limit: TListParams has no body key limit"),
            ("things list: --trace h text trace-id", "--trace: TListParams has no header trace-id"),
            ("things list: --limit q int [U]", "--user-profile-id: TListParams has no header quorvelid-user-profile-id"),
            ("things list: --order q text sort", "--order: TListParams has no query key sort"),
        ]
        hint = "; mark it cli-only if the command line alone sends it"
        for row, message in cases:
            with self.subTest(row=row):
                self.assertFault(tree + f"command {row}\n  op T.List\n", line, message + hint)
        self.assertFault(tree + "command things delete: --force q bool\n  op T.Delete\n", line,
                         "--force: T.Delete takes no request record, so its query key force is sent by no member" + hint)
        self.assertFault(tree + "command things list: --limit q int cli-only\n  op T.List\n", line,
                         "--limit is marked cli-only, but TListParams has the query key limit")
        self.assertFault(tree + "command things list: --body b json root\n  op T.List\n", line,
                         "--body is the whole body, but TListParams does not send its member body as its body")
        self.assertFault(tree + "command things retrieve: --thing-id p cli-only\n  op T.Get\n", line,
                         "--thing-id: a path flag is always a member of its request")
        # A flag that the command line alone sends passes, and the dump shows it.
        desc = self.load(tree + "command things list: --limit q int, --stream b bool cli-only [B]\n  op T.List\n")
        self.assertIn("flag --stream bool body_path=stream cli_only", dump.dump(desc))

    def test_repeated_help_texts_are_listed_with_their_reason(self):
        desc = self.load(textwrap.dedent(self.HELP_TREE) + textwrap.dedent("""
            help --limit "Items per page."
            command things list: --limit q int, --order q text
              op T.List
              help --order "Items per page."  # repeated: a reason
            """))
        ((text, places),) = apidesc.repeated_help(desc)
        self.assertEqual(text, "Items per page.")
        self.assertEqual([(flag, reason) for _, flag, reason in places], [("limit", ""), ("order", "repeated: a reason")])

    def test_shape_follows_from_the_result(self):
        tree = textwrap.dedent(self.HELP_TREE).lstrip("\n")
        desc = self.load(tree.replace("  span s\n", "  span s\n  result page page=Page\n", 1) + textwrap.dedent("""
            command things list: --limit q int
              op T.List
            command things retrieve: --thing-id p
              op T.Get
              shape single
            """))
        self.assertEqual([c.shape for c in desc.files[0][3]], ["list", "single"])
        self.assertFault(tree + "command things list: --limit q int\n  op T.List\n  shape list\n",
                         tree.count("\n") + 3,
                         "shape list: T.List gives a record result, so the command's shape is single")

    def test_quoted_texts_keep_their_characters(self):
        # Escapes are replaced; any other character, UTF-8 above all, is kept as written.
        cases = [
            (r'"Must be ≥1024 — or none."', "Must be ≥1024 — or none."),
            (r'"Eval\u2192revision"', "Eval\u2192revision"),
            (r'"Two\n\nparagraphs, a \"quote\", a tab\t, a \\ and \q."',
             'Two\n\nparagraphs, a "quote", a tab\t, a \\ and \\q.'),
        ]
        for written, text in cases:
            with self.subTest(written=written):
                self.assertEqual(apidesc._tokens("usage " + written, None)[1], ("q", text))

    def test_generation_writes_only_changed_files(self):
        path = self.write("things.api", """
            constant thing
            record Thing redacted
              id     string required
              secret string secret
              type   =thing
            params ThingParams
              name string optional
              tier string oneof=auto,standard_only
            operation ThingService.Get GET v1/things/{thing_id}
              span quorvelid.things.retrieve
              attrs quorvelid.thing.id
              result record Thing
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        header = os.path.join(out, "api", "things.h")
        with open(header, encoding="utf-8") as fh:
            text = fh.read()
        self.assertIn("class Thing : public json::RecordView", text)
        self.assertIn("json::Opt<std::string> name;", text)
        with open(os.path.join(out, "api", "constants.h"), encoding="utf-8") as fh:
            self.assertIn('using Thing = json::Constant<"thing">;', fh.read())
        with open(os.path.join(out, "api", "ops.h"), encoding="utf-8") as fh:
            self.assertIn("extern const OpSpec kOpThingServiceGet;", fh.read())
        with open(os.path.join(out, "api", "ops.cc"), encoding="utf-8") as fh:
            self.assertIn("constexpr OpSpec kOpThingServiceGet{", fh.read())
        with open(os.path.join(out, "api", "things.cc"), encoding="utf-8") as fh:
            source = fh.read()
        self.assertIn('"secret", "Secret", json::ValueKind::kString', source)
        self.assertIn('kThingParamsTierLegal[] = {"auto", "standard_only"}', source)
        before = os.stat(header).st_mtime_ns
        os.utime(header, ns=(before - 10**9, before - 10**9))
        kivgen.generate([path], out)
        self.assertEqual(os.stat(header).st_mtime_ns, before - 10**9)

    def test_command_tree_rows(self):
        path = self.write("things.api", """
            tree
              things
              beta:things:rbac-urls
            operation ThingService.List GET v1/things
              span quorvelid.things.list
              result page page=PageCursor
              params ThingListParams
            operation ThingService.New POST v1/things/{thing_id}
              beta tag-1
              span quorvelid.things.create
              params ThingNewParams
            params ThingListParams: limit int optional in=query
            params ThingNewParams
              name           string optional
              tier           string optional
              quorvelid-beta list<string> in=header
            command beta:things:rbac-urls create: --thing-id p data:id, --name b text r one of "x", "y" [B]
              op ThingService.New
            command things list: --limit q int =20 [M]
              op ThingService.List
              shape list
            command things create: --thing-id p, --tier b text
              op ThingService.New
            handwritten things watch cli::watch::kWatchCommand
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "cli", "gen_commands.h"), encoding="utf-8") as fh:
            header = fh.read()
        self.assertIn(".action = &handlers::RunRow, .row = &kBetaThingsRBACURLsCreateRow}", header)
        self.assertIn("namespace kiv::cli::watch { extern const ::kiv::cli::CommandSpec kWatchCommand; }", header)
        self.assertIn("kThingsVerbs[] = {&kThingsCreate, &kThingsList, &::kiv::cli::watch::kWatchCommand}",
                      header)
        self.assertIn("kResourceGroups[] = {&kThingsGroup, &kBetaThingsRBACURLsGroup}", header)
        self.assertIn('.usage = "Allowed values: \\"x\\", \\"y\\"."', header)
        self.assertIn("This endpoint is in beta: requests must send `tag-1` in this header.", header)
        self.assertIn(".data_aliases = kDataAliasID", header)
        self.assertIn(".body = handlers::BodyKind::kJson, .read_only = false", header)
        self.assertIn('.default_value = "20", .has_default = true', header)
        self.assertIn("kThingsListRow{.title = \"things list\", .op = &api::kOpThingServiceList, "
                      ".shape = handlers::Shape::kList", header)
        with open(os.path.join(out, "sdk", "services", "services.h"), encoding="utf-8") as fh:
            services = fh.read()
        self.assertIn("pagination::AutoPager<pagination::PageCursor<json::RecordView>> ListAutoPaging(",
                      services)

    def test_inner_flags_nullable_and_body_root(self):
        path = self.write("things.api", """
            tree
              things
            operation ThingService.New POST v1/things
              span quorvelid.things.create
              params ThingNewParams
            operation ThingService.Put POST v1/things/schema
              span quorvelid.things.put
              params ThingPutParams
            params ThingNewParams: tools list<ThingToolParams>
            params ThingToolParams: type string optional; input_schema any
            params ThingPutParams body=schema: schema ThingToolParams
            command things put: --schema b json root
              op ThingService.Put
            command things create: --tool b obj-list tools nullable
              op ThingService.New
              inner --tool.type text one of "a", "b"
              inner --tool.input-schema obj
              help --tool.type "Kind of tool."
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "cli", "gen_commands.h"), encoding="utf-8") as fh:
            header = fh.read()
        self.assertIn('{.name = "tool.type", .kind = ValueKind::kText, .inner_field = "type", '
                      '.usage = "Kind of tool.\\n\\nAllowed values: \\"a\\", \\"b\\"."}', header)
        self.assertIn('.inner_field = "input_schema"', header)
        self.assertIn('.nullable = true, .body_path = "tools", .inner_flags = kThingsCreateToolInner}',
                      header)
        self.assertIn('{.name = "schema", .kind = ValueKind::kAny, .body_root = true}', header)
        cases = [
            ("--name b text nullable", "--name: only a list flag can be nullable"),
            ("--name q text root", "--name: only a body flag can be the body root"),
        ]
        for flags, message in cases:
            with self.subTest(flags=flags):
                self.assertFault("command things create: " + flags + "\n", 1, message)
        self.assertFault("tree\n  things\noperation T.New POST v1/things\n  span s\n"
                         "command things create: --name b text\n  op T.New\n"
                         "  inner --model.id text\n", 5,
                         "inner flag --model.id needs an object flag --model")

    def test_a_member_without_a_constant_names_its_value(self):
        # The registered key selects the record whose constant holds it, or the member's value=.
        path = self.write("tools.api", """
            constant bash
            constant grep
            params BashParams: type string; name =bash
            params GrepParams: type =grep
            paramunion ToolUnion discriminator=type
              OfBash BashParams value=bash
              OfGrep GrepParams
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "api", "tools.cc"), encoding="utf-8") as fh:
            text = fh.read()
        self.assertIn('{"bash", &kBashParamsDesc, "OfBash"}', text)
        self.assertIn('{"grep", &kGrepParamsDesc, "OfGrep"}', text)
        self.assertFault("params A: type string\nparamunion U\n  OfA A value\n", 3,
                         "a request union member is: Of<Name> <type> [value=<wire>] [skip-get=<key>,...]")

    def test_twins_copy_rows_and_follow_their_family(self):
        std = self.write("std.api", """
            constant text
            enum Effort low high
            params TextParam promote=text
              text      string required
              citations list<CitationUnion>
              cache     CacheParam
              effort    Effort
              range     RangeParam
              type      =text
            params RangeParam: start int
            paramunion CitationUnion discriminator=type
              OfText TextParam
            params CacheParam: ttl string
            """)
        beta = self.write("beta.api", """
            twin Beta TextParam
              CitationUnion
            params BetaCacheParam: ttl string; scope string optional
            """)
        out = os.path.join(self.dir.name, "gen")
        desc = kivgen.generate([std, beta], out)
        text = desc.decl("BetaTextParam")
        self.assertEqual((text.form, text.promote), ("params", "text"))
        self.assertEqual([(f.key, repr(f.type), f.required) for f in text.fields], [
            ("text", "string", True),
            ("citations", "list<BetaCitationUnion>", False),  # a twin listed beside it
            ("cache", "BetaCacheParam", False),  # a type written out as rows
            ("effort", "Effort", False),  # no beta type: the reference stays
            ("range", "RangeParam", False),
            ("type", "=text", False),
        ])
        union = desc.decl("BetaCitationUnion")
        self.assertEqual((union.form, union.discriminator), ("paramunion", "type"))
        self.assertEqual([repr(f.type) for f in union.fields], ["BetaTextParam"])
        self.assertEqual(repr(desc.decl("TextParam").fields[1].type), "list<CitationUnion>")
        with open(os.path.join(out, "api", "beta.h"), encoding="utf-8") as fh:
            header = fh.read()
        self.assertIn('#include <kiv/api/std.h>', header)  # for the record left standard
        self.assertIn('kTypeName = "quorvelid.BetaTextParam";', header)
        self.assertIn("std::optional<std::vector<BetaCitationUnion>> citations;", header)
        self.assertIn("BetaCacheParam cache;", header)
        with open(os.path.join(out, "api", "beta.cc"), encoding="utf-8") as fh:
            self.assertIn('{"text", &kBetaTextParamDesc, "OfText"}', fh.read())

    def test_reply_twins_follow_their_family(self):
        desc = self.load("""
            record Usage: input int required; cache CacheUsage
            record CacheUsage: read int
            record BetaCacheUsage: read int; write int
            union Block discriminator=type
              type string
              variant "usage" Usage
            twin Beta Usage Block
            """)
        usage = desc.decl("BetaUsage")
        self.assertEqual(usage.form, "record")
        self.assertEqual([(f.key, repr(f.type), f.required) for f in usage.fields],
                         [("input", "int", True), ("cache", "BetaCacheUsage", False)])
        block = desc.decl("BetaBlock")
        self.assertEqual((block.form, block.discriminator), ("union", "type"))
        self.assertEqual([(v.value, v.record, v.accessor) for v in block.variants], [("usage", "BetaUsage", "AsUsage")])

    def test_infix_twins_insert_their_text_after_the_head(self):
        desc = self.load("""
            record AgentsEvent: id string required; content list<AgentsContent>; who AgentsWho
            record AgentsContent: text string
            record AgentsWho: name string
            twin Agents+Bedrock Event Content
            """)
        event = desc.decl("AgentsBedrockEvent")
        self.assertEqual(event.form, "record")
        # A reference follows the family where a twin exists, and stays where none does.
        self.assertEqual([repr(f.type) for f in event.fields],
                         ["string", "list<AgentsBedrockContent>", "AgentsWho"])
        self.assertEqual(desc.decl("AgentsBedrockContent").form, "record")

    def test_aliases_skipped_accessors_and_conversions(self):
        desc = self.load("""
            record Item: n int
            alias Items list<Item>
            params P: n int; examples list<string>
            params Q: examples list<string>
            paramunion U
              OfP P
              OfQ Q skip-get=examples
            record R convert=U: n int
            union V discriminator=type convert=U
              type string
            """)
        self.assertEqual((desc.decl("Items").form, repr(desc.decl("Items").alias_type)), ("alias", "list<Item>"))
        self.assertEqual([f.skip_get for f in desc.decl("U").fields], [[], ["examples"]])
        self.assertEqual((desc.decl("R").convert, desc.decl("V").convert), ("U", "U"))
        cases = [
            ("alias A int\n", 1, "an alias names a list or map type"),
            ("alias A list<Nope>\n", 1, "unknown type Nope"),
            ("params P: n int\nparamunion U\n  OfP P skip-get=m\n", 3, "skip-get=m: OfP's record has no member 'm'"),
            ("record R convert=Nope: n int\n", 1, "convert=Nope: not a request record or union"),
            ("params P: n int\nrecord R param=P convert=P: n int\n", 2, "param= and convert= both give ToParam(); keep one"),
            ("params P: n int\nunion V discriminator=type param=P\n  type string\n", 2,
             "param=P: not a request union"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                self.assertFault(text, line, message)

    def test_accessors_that_answer_empty(self):
        desc = self.load("""
            constant limited
            constant open
            params Limited: hosts list<string>; note string optional get-empty; type =limited
            params Open: type =open
            paramunion Networking discriminator=type empty-lists
              OfOpen    Open
              OfLimited Limited
            twin Beta Networking
              Limited Open
            """)
        self.assertTrue(desc.decl("Networking").empty_lists)
        self.assertTrue(desc.decl("BetaNetworking").empty_lists)  # the twin answers as its source
        self.assertEqual([f.get_empty for f in desc.decl("Limited").fields], [False, True, False])
        text = dump.dump(desc)
        self.assertIn("paramunion Networking discriminator=type empty-lists\n", text)
        self.assertIn("note string name=Note optional get-empty in=body\n", text)
        # A twin written out with a different answer is no copy of it.
        self.load("params P: hosts list<string>\nparamunion U\n  OfP P\n"
                  "params BetaP: hosts list<string>; n int\nparamunion BetaU empty-lists\n  OfP BetaP\n", "rows.api")
        cases = [
            ("params P: note string get-empty\n", 1, "get-empty belongs to an optional member"),
            ("record R: note string get-empty\n", 1, "unknown member option 'get-empty'"),
            ("params P empty-lists\n  hosts list<string>\n", 1, "unknown option 'empty-lists'"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                self.assertFault(text, line, message)

    def test_conversion_rows_choose_the_request_member(self):
        text = """
            constant err
            constant ok
            params ErrP: error_code string; type =err
            params OkP: items list<string>; type =ok
            paramunion ContentP
              OfError ErrP
              OfOk    OkP
            twin Beta ErrP OkP ContentP Content
            union Content convert=ContentP
              error_code string
              becomes ErrP if=error_code keep-type
              becomes OkP
            """
        desc = self.load(text)
        rows = [(repr(r.target), r.when, r.keep_type) for r in desc.decl("BetaContent").rows]
        self.assertEqual(rows, [("BetaErrP", "error_code", True), ("BetaOkP", "", False)])
        self.assertEqual(desc.decl("ContentP").read_received_by, "Content")
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([self.write("x.api", text)], out)
        with open(os.path.join(out, "api", "x.cc"), encoding="utf-8") as fh:
            source = fh.read()
        self.assertIn("  if (ErrorCode().field.Valid()) {\n    auto value = json::ReadReceived<ErrP>(node());\n"
                      "    out.of_error = std::move(value);", source)
        self.assertIn("  if (!value.items) value.items.emplace();  // one per reply item, none too\n"
                      "  value.type = {};  // its own constant, not the reply's\n", source)
        self.assertIn("if (json::KeepsUnreadAsReceived()) { *this = Content(node).ToParam(); return {}; }", source)
        head = "params P: n int\nparamunion U\n  OfP P\n  OfQ P\nunion V convert=U\n  n int\n"
        cases = [
            (head + "  becomes P\n", 7, "becomes P: U has 2 members of that type; it needs one"),
            (head + "  becomes received if=n\n", 7,
             "every conversion row but the last tests a member (if=), and the last holds always"),
            (head + "  becomes nothing if=m\n  becomes received\n", 7, "if=m: V has no such member"),
            (head + "  becomes nothing keep-type\n", 7, "keep-type needs a request record"),
            (head + "  becomes received received\n", 7,
             "a conversion row is: becomes <request type>|received|nothing [if=<member>] [keep-type]"),
            ("params P: n int\nunion V\n  n int\n  becomes nothing\n", 2,
             "conversion rows need a reply union with convert=<request union>"),
        ]
        for bad, line, message in cases:
            with self.subTest(text=bad):
                self.assertFault(bad, line, message)

    def test_inline_members_read_the_whole_value(self):
        path = self.write("merged.api", """
            record Model
              -  string name=OfString
              id string
            record Lists: - list<Model> name=OfModels as=AsModels; - list<string> name=OfNames
            twin Beta Model
            """)
        desc = apidesc.load([path])
        model = desc.decl("Model")
        self.assertEqual([(f.inline, f.name) for f in model.fields], [(True, "OfString"), (False, "ID")])
        self.assertEqual([f.name for f in desc.decl("Lists").fields], ["OfModels", "OfNames"])
        self.assertTrue(desc.decl("BetaModel").fields[0].inline)
        from dump import dump
        self.assertIn("    - string name=OfString\n", dump(desc))
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "api", "merged.cc"), encoding="utf-8") as fh:
            source = fh.read()
        self.assertIn("return GetInline<std::string>(json::ToText);", source)
        self.assertIn("return GetInline<std::vector<::kiv::api::Model>>(json::ToListOf<::kiv::api::Model>("
                      "json::ToRecord<::kiv::api::Model>));", source)
        # No key of its own: the description marks it, with an empty key.
        self.assertIn('{"", "OfString", json::ValueKind::kString, json::ValueKind::kString, nullptr, "", '
                      'false, false, false, false, {}, true}', source)
        self.assertIn('{"id", "ID", json::ValueKind::kString', source)
        # A reader gives the member's value alone.
        self.assertIn("std::vector<::kiv::api::Model> Lists::AsModels() const { return OfModels().value; }", source)
        cases = [
            ("params P\n  - string name=OfString\n", 2, "only reply records and unions have inline members"),
            ("record R\n  - string\n", 2, "an inline member is: - <type> name=<Member> [as=<Accessor>]"),
            ("record R\n  - string name=OfString required\n", 2,
             "an inline member is: - <type> name=<Member> [as=<Accessor>]"),
            ("record R\n  - string name=OfString as=AsA as=AsB\n", 2,
             "an inline member is: - <type> name=<Member> [as=<Accessor>]"),
            ("record R\n  - string name=OfString as=OfNames\n  - list<string> name=OfNames\n", 2,
             "as=OfNames: R has an accessor of that name already"),
            ("record R\n  - string name=OfString as=AsAny\n", 2, "as=AsAny: R has an accessor of that name already"),
            ("record R\n  - string name=OfString\n  - list<string> name=OfString\n", 2,
             "accessor OfString declared twice in R"),
            ("record R\n  - string name=GetInline\n", 2,
             "accessor GetInline is taken; give the member name=<Other>"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                self.assertFault(text, line, message)

    def test_twin_faults(self):
        source = "params P: id string\nrecord R: id string\n"
        cases = [
            ("twin Beta P Nope\n", 1, "twin of unknown type Nope"),
            ("twin Beta\n  P\n  Q\n", 3, "twin of unknown type Q"),
            ("params BetaP: id string\ntwin Beta P\n", 2, "BetaP already declared at {path}:1"),
            ("twin Beta P\nparams BetaP: id string\n", 2, "BetaP already declared at {path}:1"),
            ("twin Beta P P\n", 1, "BetaP already declared at {path}:1"),
            ("record BetaR: id string\n", 1, "BetaR equals the twin of R: declare it by a twin Beta line"),
            ("params BetaP\n  id string\n", 1, "BetaP equals the twin of P: declare it by a twin Beta line"),
            ("twin Beta\n", 1, "twin Beta names no types"),
            ("twin beta P\n", 1, "twin needs a prefix: twin <Prefix> <Type>... or twin <Head>+<Infix> <Rest>..."),
            ("record RBedrockX: id string\nrecord RX: id string\ntwin R+Bedrock Y\n", 3, "twin of unknown type RY"),
            ("record RBedrockX: id string\nrecord RX: id string\ntwin R+Bedrock Z\nrecord RZ: a int\n", 1,
             "RBedrockX equals the twin of RX: declare it by a twin R+Bedrock line"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                path = os.path.join(self.dir.name, "bad.api")
                self.assertFault(text + source, line, message.format(path=path))

    def test_a_request_union_is_built_from_one_of_the_same_members(self):
        path = self.write("blocks.api", """
            params TextParam: text string required
            params ImageParam: url string
            paramunion ResultUnion discriminator=type
              OfText  TextParam
              OfImage ImageParam
            paramunion CustomUnion discriminator=type from=ResultUnion
              OfText  TextParam
              OfImage ImageParam
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "api", "blocks.h"), encoding="utf-8") as fh:
            self.assertIn("  static CustomUnion From(ResultUnion other);", fh.read())
        with open(os.path.join(out, "api", "blocks.cc"), encoding="utf-8") as fh:
            self.assertIn("CustomUnion CustomUnion::From(ResultUnion other) {\n  CustomUnion value;\n"
                          "  value.of_text = std::move(other.of_text);\n"
                          "  value.of_image = std::move(other.of_image);\n"
                          "  value.meta = std::move(other.meta);\n  return value;\n}", fh.read())
        members = "params T: text string\nparams I: url string\nparamunion R\n  OfText T\n  OfImage I\n"
        cases = [
            ("paramunion C from=Nope\n  OfText T\n  OfImage I\n", "from=Nope: not another request union"),
            ("paramunion C from=C\n  OfText T\n  OfImage I\n", "from=C: not another request union"),
            ("paramunion C from=T\n  OfText T\n  OfImage I\n", "from=T: not another request union"),
            ("paramunion C from=R\n  OfText T\n", "from=R: its members differ from C's"),
            ("paramunion C from=R\n  OfImage I\n  OfText T\n", "from=R: its members differ from C's"),
            ("paramunion C from=R\n  OfText I\n  OfImage T\n", "from=R: its members differ from C's"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertFault(members + text, 6, message)
        self.assertFault("params P from=Q\n  id string\n", 1, "unknown option 'from=Q'")

    def test_main_reports_faults_with_status_one(self):
        path = self.write("bad.api", "record A\n  id Nope\n")
        out = os.path.join(self.dir.name, "gen")
        stderr = sys.stderr
        try:
            sys.stderr = open(os.devnull, "w")
            self.assertEqual(kivgen.main(["--out", out, path]), 1)
        finally:
            sys.stderr.close()
            sys.stderr = stderr

    def test_dump_goes_to_a_bare_file_name_in_the_current_folder(self):
        path = self.write("things.api", "record Thing: id string\n")
        cwd = os.getcwd()
        os.chdir(self.dir.name)
        self.addCleanup(os.chdir, cwd)
        self.assertEqual(kivgen.main(["--dump", "out.txt", path]), 0)
        with open(os.path.join(self.dir.name, "out.txt"), encoding="utf-8") as fh:
            self.assertIn("Thing", fh.read())

    def test_the_repository_description_loads(self):
        api = os.path.join(ROOT, "api")
        files = [os.path.join(api, f) for f in os.listdir(api) if f.endswith(".api")]
        desc = apidesc.load(files)
        details = desc.decl("ErrorDetailsUnion")
        self.assertEqual(len(details.variants), 142)
        self.assertEqual(len({v.accessor for v in details.variants}), 142)
        self.assertEqual(len({v.value for v in details.variants}), 142)


    def test_uploads_and_service_trees(self):
        cases = [
            ("params P\n  f file\n", 2, "a file member belongs in the body of a params ... multipart record"),
            ("record R\n  f list<file>\n", 2, "a file member belongs in the body of a params ... multipart record"),
            ("params P multipart\n  f file in=query\n", 2,
             "a file member belongs in the body of a params ... multipart record"),
            ("record R multipart\n", 1, "unknown option 'multipart'"),
            ("service S\n  Things T\n", 2, "T is no service: it has no operations and no members"),
            ("service S\n  A T\nservice T\n  B S\n", 1, "service S holds itself: S -> T -> S"),
            ("operation T.Get GET v1/t\n  span s\nservice S\n  A T\n  A T\n", 5,
             "member A listed twice in S"),
            ("operation T.Get GET v1/t\n  span s\nclient C\n  A T\nservice S\n  Inner C\n", 6,
             "C is a client, which no service holds"),
            ("operation T.Get GET v1/t\n  span s\nclient C\n  A T\nimplementation C x::C x.h\n", 3,
             "client C has an implementation; a client's is sdk::ClientBase"),
            # Each service is in one area with everything below it.
            ("operation T.Get GET v1/t\n  span s\narea a T\narea b Nope\n", 4, "Nope is no service"),
            ("operation T.Get GET v1/t\n  span s\noperation U.Get GET v1/u\n  span s\narea a T\n", 5,
             "U is in no area"),
            ("operation T.Get GET v1/t\n  span s\nservice S\n  A T\narea a S\narea b T\n", 6,
             "T is in area a and in area b"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                self.assertFault(text, line, message.replace("{path}", self.dir.name + "/bad.api"))

        path = self.write("up.api", """
            params UpParams multipart
              files list<file>
              note  string optional
            operation UpService.New POST v1/up
              params UpParams
              span s
              result record
            service RootService
              Up UpService
              Hooks HookService
            client UpClient
              Root RootService
              APIKeys UpService
            implementation HookService sdk::HookService sdk/hook.h
            """)
        out = os.path.join(self.dir.name, "gen")
        kivgen.generate([path], out)
        with open(os.path.join(out, "api", "up.cc"), encoding="utf-8") as fh:
            source = fh.read()
        self.assertIn('if (files) uploads.push_back(UploadMember("files", *files));', source)
        self.assertNotIn('e.OmitZero("files"', source)  # files never reach the JSON
        with open(os.path.join(out, "sdk", "services", "services.h"), encoding="utf-8") as fh:
            services = fh.read()
        with open(os.path.join(out, "sdk", "clients.h"), encoding="utf-8") as fh:
            clients = fh.read()
        with open(os.path.join(out, "sdk", "clients.cc"), encoding="utf-8") as fh:
            clients_source = fh.read()
        # The methods are declared in the header and defined in the sources beside it.
        sources = ""
        for i in range(8):
            with open(os.path.join(out, "sdk", f"services_{i}.cc"), encoding="utf-8") as fh:
                sources += fh.read()
        self.assertIn("MultipartCall(ParamsCall({}, params, call_options, false), params)", sources)
        self.assertNotIn("MultipartCall(", services)
        self.assertLess(services.index("struct UpService {"), services.index("struct RootService {"))
        # Every service below holds the list it was built with; a hand-written member is built
        # in place, as it need not be default-constructible, and its class is not wrapped.
        self.assertIn("return RootService{options, NewUpService(options), NewHookService(options)};",
                      services)
        self.assertIn("  UpService up{};", services)
        self.assertIn("  HookService hooks;", services)
        self.assertNotIn("struct HookService", services)
        self.assertIn('#include <kiv/sdk/hook.h>', services)
        # A client root derives from the client base and reaches each area through an accessor
        # defined beside the areas' headers, so that its own header declares no area.
        self.assertIn("struct UpClient : ClientBase {", clients)
        self.assertIn("  UpService& api_keys();", clients)
        self.assertNotIn("#include <kiv/sdk/services", clients)
        self.assertIn("UpService api_keys;", clients_source)
        self.assertIn("NewUpService(this->options())", clients_source)
        self.assertIn('#include <kiv/sdk/services/services.h>', clients_source)
        self.assertNotIn("NewUpClient", clients + clients_source)

    # A service with the four calls of a resource, its create body and its reply (16 lines).
    THINGS = """\
constant thing
params ThingNewParams: name string required; secret string optional; tags list<string>
record Thing: id string required; name string; tags list<string>
operation ThingService.New POST v1/things
  params ThingNewParams
  span s
  result record Thing
operation ThingService.Get GET v1/things/{thing_id}
  span s
  result record Thing
operation ThingService.Update POST v1/things/{thing_id}
  span s
  result record Thing
operation ThingService.Archive POST v1/things/{thing_id}/archive
  span s
  result record Thing
"""

    def resource_fields(self, desc, key):
        r = next(r for r in desc.resources if r.key == key)
        return [(f.path, f.in_create, f.in_response, f.list, [(x.resource, x.type, x.id_field) for x in f.refs])
                for f in r.fields]

    def test_resource_paths_follow_the_create_body_and_the_reply(self):
        desc = self.load(self.THINGS + """\
params LinkParams: id string required; version int optional; type =thing
paramunion LinkParamsUnion
  OfString string
  OfLink   LinkParams
params ToolParams: name string required; config map<string>
params GadgetNewParams
  links          list<LinkParamsUnion>
  tools          list<ToolParams>
  thing_id       string
  note           string optional
  quorvelid-beta list<string> in=header name=Betas
union StatusUnion discriminator=type
  type string
  variant "ok" OkStatus
  variant "failed" FailedStatus
record OkStatus: type string; at time
record FailedStatus: type string; error string
record ToolsRecord
  - list<ToolRecord> name=OfList
record ToolRecord: name string; config map<string>
record Gadget
  id     string required
  links  list<LinkRecord>
  tools  ToolsRecord
  status StatusUnion
record LinkRecord: id string; type string
operation GadgetService.New POST v1/gadgets
  params GadgetNewParams
  span s
  bedrock
  beta
  result record Gadget
resource x.things thing ThingService
resource x.gadgets gadget GadgetService handwritten
  ref links    x.things thing id
  ref thing_id x.things
""")
        self.assertEqual(self.resource_fields(desc, "x.things"), [
            ("id", False, True, False, []),
            ("name", True, True, False, []),
            ("secret", True, False, False, []),
            ("tags", True, True, True, []),
        ])
        # A request union's members and a union's variants merge at their own path, an inline
        # list makes its record's path a list, a header is no member and a map has nothing below.
        self.assertEqual(self.resource_fields(desc, "x.gadgets"), [
            ("id", False, True, False, []),
            ("links", True, True, True, [("x.things", "thing", "id")]),
            ("links[].id", True, True, False, []),
            ("links[].type", True, True, False, []),
            ("links[].version", True, False, False, []),
            ("note", True, False, False, []),
            ("status", False, True, False, []),
            ("status.at", False, True, False, []),
            ("status.error", False, True, False, []),
            ("status.type", False, True, False, []),
            ("thing_id", True, False, False, [("x.things", "", "")]),
            ("tools", True, True, True, []),
            ("tools[].config", True, True, False, []),
            ("tools[].name", True, True, False, []),
        ])
        gadgets = next(r for r in desc.resources if r.key == "x.gadgets")
        self.assertTrue(gadgets.bedrock)
        self.assertTrue(gadgets.handwritten)

    def test_a_row_change_reaches_the_table(self):
        out = os.path.join(self.dir.name, "gen")
        table = os.path.join(out, "apply", "api_schema_table.cc")

        def generate(reply_members, refs=""):
            text = self.THINGS.replace("record Thing: id string required; name string; tags list<string>",
                                       "record Thing: " + reply_members)
            kivgen.generate([self.write("things.api", text + "resource x.things thing ThingService\n" + refs)], out)
            with open(table, encoding="utf-8") as fh:
                return fh.read()

        before = generate("id string required; name string; tags list<string>")
        self.assertIn('    {"name", true, true, false, {}},', before)
        self.assertIn('    {"x.things", "thing", false, kXThingsFields, {&api::kOpThingServiceGet, '
                      '&api::kOpThingServiceNew, &api::kOpThingServiceUpdate, &api::kOpThingServiceArchive}},',
                      before)
        # The reply no longer carries the name: the path is write-only now.
        after = generate("id string required; tags list<string>", "  ref tags x.things\n")
        self.assertIn('    {"name", true, false, false, {}},', after)
        self.assertIn('constexpr ApiReference kXThingsRefs3[] = {{"x.things", "", ""}};', after)
        self.assertIn('    {"tags", true, true, true, kXThingsRefs3},', after)

    def test_resource_faults(self):
        first = self.dir.name + "/bad.api"
        cases = [
            ("resource x.things Thing ThingService\n", 17,
             "a resource is: resource <key> <kind> <Service> [handwritten]"),
            ("resource x.things thing ThingService own\n", 17,
             "a resource is: resource <key> <kind> <Service> [handwritten]"),
            ("resource x.things thing ThingService\n  ref name\n", 18,
             "a reference is: ref <path> <resource> [<type> <id member>]"),
            ("resource x.things thing NoService\n", 17,
             "resource x.things: no operation NoService.New; the calls of a resource are Get, New, Update, "
             "Archive unless it is handwritten"),
            ("operation OtherService.New POST v1/o\n  span s\n  result record Thing\n"
             "resource x.other thing OtherService\n", 20,
             "resource x.other: no operation OtherService.Get; the calls of a resource are Get, New, Update, "
             "Archive unless it is handwritten"),
            ("operation OtherService.New POST v1/o\n  span s\n  result record Thing\n"
             "resource x.other thing OtherService handwritten\n", 20,
             "resource x.other: OtherService.New needs params and a record result"),
            ("resource x.things thing ThingService\nresource x.things other ThingService\n", 18,
             f"resource x.things already declared at {first}:17"),
            ("resource x.things thing ThingService\nresource x.again thing ThingService\n", 18,
             "resource x.again: kind thing already goes to x.things"),
            ("resource x.things thing ThingService\n  ref name x.nothing\n", 18, "unknown resource x.nothing"),
            ("resource x.things thing ThingService\n  ref label x.things\n", 18, "x.things has no member label"),
            ("resource x.things thing ThingService\n  ref tags x.things thing id\n", 18,
             "x.things.tags has no member id"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                self.assertFault(self.THINGS + text, line, message)


class ImportsTest(unittest.TestCase):
    def test_no_module_imports_itself_back(self):
        # Every import counts, a local one inside a function too: a circle among the generator's
        # modules works only by the order they happen to load in.
        folder = os.path.join(ROOT, "codegen")
        modules = {name[:-3] for name in os.listdir(folder) if name.endswith(".py")}
        graph = {}
        for module in sorted(modules):
            with open(os.path.join(folder, module + ".py"), encoding="utf-8") as fh:
                tree = ast.parse(fh.read())
            names = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.Import):
                    names.update(alias.name for alias in node.names)
                elif isinstance(node, ast.ImportFrom) and node.module:
                    names.add(node.module)
            graph[module] = sorted(names & modules - {module})

        def circle_from(start, path):
            for next_module in graph[path[-1]]:
                if next_module == start:
                    return path + [start]
                if next_module not in path:
                    found = circle_from(start, path + [next_module])
                    if found:
                        return found
            return None

        for module in sorted(graph):
            with self.subTest(module=module):
                self.assertIsNone(circle_from(module, [module]))


if __name__ == "__main__":
    unittest.main()
