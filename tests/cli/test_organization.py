"""The organization, beta:organization and beta:compliance:review commands against the mock."""

import json
import os
import unittest

import harness
from harness import printed_items
from test_models import page

W1 = {"id": "wrkspc_1", "type": "workspace", "name": "One"}
W2 = {"id": "wrkspc_2", "type": "workspace", "name": "Two"}
W3 = {"id": "wrkspc_3", "type": "workspace", "name": "Three"}


def cursor_page(items, next_page=None):
    return {"data": items, "has_more": next_page is not None, "next_page": next_page}


class OrganizationListTest(harness.KivTest):
    def test_workspaces_list_pages_by_after_id(self):
        self.mock.reply("GET", "/v1/organizations/workspaces", body=page([W1, W2], has_more=True),
                        once=True)
        self.mock.reply("GET", "/v1/organizations/workspaces", body=page([W3]))
        r = self.kiv("organization:workspaces", "list", "--include-archived", "--id", "a",
                     "--id", "b")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [W1, W2, W3])
        self.assertEqual(len(r.requests), 2)
        self.assertEqual(r.requests[0].query, "ids%5B%5D=a&ids%5B%5D=b&include_archived=true")
        self.assertIn("after_id=wrkspc_2", r.requests[1].query)
        # The organization groups carry neither --beta nor the workspace header.
        self.assertIsNone(r.requests[0].header("quorvelid-beta"))
        self.assertIsNone(r.requests[0].header("quorvelid-workspace-id"))

    def test_limit_caps_id_paged_lists_but_not_cursor_lists(self):
        cases = [
            ("organization:workspaces", "/v1/organizations/workspaces", page, 1, 1),
            ("beta:organization:users", "/v1/organizations/users", page, 1, 1),
            ("organization:external-keys", "/v1/organizations/external_keys",
             lambda items, has_more=False: cursor_page(items, "p2" if has_more else None), 3, 2),
        ]
        for group, path, make, items, requests in cases:
            with self.subTest(group=group):
                self.mock.reset()
                self.mock.reply("GET", path, body=make([W1, W2], has_more=True), once=True)
                self.mock.reply("GET", path, body=make([W3]))
                r = self.kiv(group, "list", "--limit", "1", "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(len(printed_items(r.stdout)), items)
                self.assertEqual(len(r.requests), requests)
                self.assertIn("limit=1", r.requests[0].query)
        self.assertIn("page=p2", r.requests[1].query)

    def test_list_filters_of_a_report_go_under_plural_keys(self):
        self.mock.reply("GET", "/v1/organizations/analytics/usage", body=cursor_page([]))
        r = self.kiv("beta:organization:analytics:usage", "list", "--starting-at",
                     "2026-01-01T00:00:00Z", "--agent-id", "a", "--agent-id", "b",
                     "--workspace-id", "w")
        self.assertEqual(r.status, 0, r.stderr)
        query = r.requests[0].query
        self.assertIn("agent_ids%5B%5D=a&agent_ids%5B%5D=b", query)
        self.assertIn("workspace_ids%5B%5D=w", query)
        self.assertIsNone(r.requests[0].header("quorvelid-workspace-id"))
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "analytics-usage-cost-2026-08-24")


class OrganizationSingleTest(harness.KivTest):
    def test_positional_identifier_fills_the_last_path_flag(self):
        cases = [
            (("organization:external-keys", "retrieve", "ek 1"),
             "GET", "/v1/organizations/external_keys/ek%201"),
            (("organization:external-keys", "retrieve", "--external-key-id", "ek1"),
             "GET", "/v1/organizations/external_keys/ek1"),
            (("organization:workspaces:members", "remove", "u1", "--workspace-id", "w1"),
             "DELETE", "/v1/organizations/workspaces/w1/members/u1"),
            (("beta:organization:api-keys", "retrieve", "k1"),
             "GET", "/v1/organizations/api_keys/k1"),
            (("beta:organization:plugins:versions", "retrieve", "v2", "--plugin-id", "p1"),
             "GET", "/v1/organizations/plugins/p1/versions/v2"),
            (("beta:compliance:review:cases", "retrieve", "rvc_1"),
             "GET", "/v1/compliance/review/cases/rvc_1"),
        ]
        for args, method, path in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("*", "*", body={"id": "x"})
                r = self.kiv(*args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout), {"id": "x"})
                self.assertEqual((r.requests[0].method, r.requests[0].path), (method, path))

    def test_parent_flag_never_takes_an_argument(self):
        r = self.kiv("organization:workspaces:members", "remove", "u1")
        self.assertEqual(r.status, 1)
        self.assertIn('Required flag "workspace-id" not set', r.stderr)
        self.assertEqual(r.requests, [])

    def test_body_flags_send_a_json_object(self):
        self.mock.reply("POST", "*", body={"type": "workspace_member"})
        r = self.kiv("organization:workspaces:members", "add", "w1", "--user-id", "u1",
                     "--workspace-role", "workspace_user")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.path, "/v1/organizations/workspaces/w1/members")
        self.assertEqual(req.json(), {"user_id": "u1", "workspace_role": "workspace_user"})
        r = self.kiv("beta:organization:api-keys", "update", "k1", "--status", "archived")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"status": "archived"})

    def test_sign_out_sends_its_beta_tag_unless_beta_is_given(self):
        cases = [((), ["admin-user-sign-out-2026-10-08"]), (("--beta", "x", "--beta", "y"), ["x,y"])]
        for args, header in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("POST", "/v1/organizations/users/u1/sign_out", body={"id": "u1"})
                r = self.kiv("beta:organization:users", "sign-out", "u1", *args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].headers_named("quorvelid-beta"), header)

    def test_groups_without_beta_flag_refuse_it(self):
        for args in (("beta:organization", "retrieve"), ("beta:organization:api-keys", "list"),
                     ("beta:organization:users", "retrieve", "u1"),
                     ("beta:organization:rbac-groups", "list"),
                     ("beta:organization:workspaces:members", "list", "w1")):
            with self.subTest(args=args):
                r = self.kiv(*args, "--beta", "x")
                self.assertEqual(r.status, 1)
                self.assertIn("flag provided but not defined: -beta", r.stderr)
                self.assertEqual(r.requests, [])

    def test_review_item_sends_the_user_profile_header_from_flag_or_piped_data(self):
        cases = [(("--user-profile-id", "uprof_1"), None),
                 ((), '{"id": "msg_1", "user_profile_id": "uprof_1"}')]
        for args, stdin in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("GET", "/v1/compliance/review/items/msg_1", body={"id": "msg_1"})
                argv = ("beta:compliance:review:items", "retrieve") + (("msg_1",) if args else ())
                r = self.kiv(*argv, *args, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].header("quorvelid-user-profile-id"), "uprof_1")
                self.assertIsNone(r.requests[0].header("quorvelid-beta"))


class OrganizationInnerFlagsTest(harness.KivTest):
    def test_inner_flags_build_the_body(self):
        cases = [
            (("beta:organization:vorune-tag:bundles:targets", "create", "bnd_1",
              "--target.type", "slack_workspace", "--target.slack-workspace-id", "sw1"),
             "/v1/organizations/vorune_tag/bundles/bnd_1/targets",
             {"type": "slack_workspace", "slack_workspace_id": "sw1"}),
            (("beta:organization:vorune-code:managed-settings:configuration", "update",
              "--mode.type", "organization"),
             "/v1/organizations/vorune_code/managed_settings/configuration",
             {"mode": {"type": "organization"}}),
            (("beta:organization:vorune-tag:slack-channels", "update", "ch1",
              "--settings.model", "m", "--settings.enabled", "true"),
             "/v1/organizations/vorune_tag/slack_channels/ch1",
             {"settings": {"model": "m", "enabled": True}}),
        ]
        for args, path, body in cases:
            with self.subTest(args=args[:2]):
                self.mock.reset()
                self.mock.reply("POST", path, body={"id": "x"})
                r = self.kiv(*args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, path)
                self.assertEqual(r.requests[0].json(), body)

    def test_twin_forms_differ_in_their_beta_only_flags(self):
        cases = [
            (("organization:external-keys", "create", "--provider-config.role-arn", "r"), 1),
            (("beta:organization:external-keys", "create", "--provider-config.type", "aws",
              "--provider-config.role-arn", "r"), 0),
            (("organization:federation:rules", "create", "--attributes", "{}"), 1),
            (("organization:workspaces", "create", "--name", "n", "--beta", "x"), 1),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                self.mock.reset()
                self.mock.reply("POST", "*", body={"id": "x"})
                r = self.kiv(*args)
                self.assertEqual(r.status, status, r.stderr)
                if status:
                    self.assertIn("flag provided but not defined", r.stderr)
                    self.assertEqual(r.requests, [])
                else:
                    self.assertEqual(r.requests[0].json(),
                                     {"provider_config": {"type": "aws", "role_arn": "r"}})

    def test_piped_data_supplies_path_flags_by_alias(self):
        cases = [
            (("organization:workspaces:rate-limits", "update", "--limit.type", "tokens_per_day",
              "--limit.value", "5"), '{"workspace_id": "w1", "id": "rl1"}',
             "/v1/organizations/workspaces/w1/rate_limits/rl1",
             {"limits": [{"type": "tokens_per_day", "value": 5}]}),
            (("beta:organization:telemetry-destinations", "update", "--display-name", "d"),
             '{"id": "tdst_1"}', "/v1/organizations/telemetry_destinations/tdst_1",
             {"display_name": "d"}),
        ]
        for args, stdin, path, body in cases:
            with self.subTest(args=args[:2]):
                self.mock.reset()
                self.mock.reply("POST", path, body={"id": "x"})
                r = self.kiv(*args, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(r.requests[0].path, path)
                self.assertEqual(r.requests[0].json(), body)

    def test_respond_repeated_item_starts_a_new_verdict(self):
        self.mock.reply("POST", "/v1/compliance/review/cases/rvc_1/respond", body={"id": "rvc_1"})
        r = self.kiv("beta:compliance:review:cases", "respond", "rvc_1", "--determination",
                     "violation", "--verdict.item-id", "m1", "--verdict.determination", "violation",
                     "--verdict.item-id", "m2", "--verdict.determination", "no_violation")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {
            "determination": "violation",
            "verdicts": [{"item_id": "m1", "determination": "violation"},
                         {"item_id": "m2", "determination": "no_violation"}]})
        r = self.kiv("beta:compliance:review:cases", "respond", "rvc_1")
        self.assertEqual(r.status, 1)
        self.assertIn('Required flag "determination" not set', r.stderr)



class OrganizationFilesTest(harness.KivTest):
    def test_plugin_version_download_writes_the_file(self):
        data = b"PK\x03\x04 plugin archive"
        self.mock.reply("GET", "/v1/organizations/plugins/p1/versions/v1/content", body=data,
                        headers={"Content-Type": "application/zip"})
        out = os.path.join(self.tmp, "plugin.zip")
        r = self.kiv("beta:organization:plugins:versions", "download", "v1", "--plugin-id", "p1",
                     "-o", out)
        self.assertEqual(r.status, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIn(out, r.stdout)
        req = r.requests[0]
        self.assertEqual(req.header("quorvelid-beta"), "ce-plugins-2026-09-01")
        self.assertEqual(req.query, "")

    def test_plugin_create_uploads_its_files_as_a_form(self):
        path = os.path.join(self.tmp, "skill.md")
        with open(path, "w") as f:
            f.write("# plugin file")
        self.mock.reply("POST", "/v1/organizations/plugins", body={"id": "plg_1"})
        r = self.kiv("beta:organization:plugins", "create", "--file", path, "--release-notes", "n")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertTrue(req.header("Content-Type", "").startswith("multipart/form-data"))
        body = req.body.decode(errors="replace")
        self.assertIn("# plugin file", body)
        self.assertIn('filename="skill.md"', body)
        self.assertIn('name="release_notes"', body)


if __name__ == "__main__":
    unittest.main()
