"""One command of every verb kind of the organization, beta:organization and
beta:compliance:review groups against the mock: the request it sends and what it prints."""

import json
import os
import unittest

import harness
from harness import printed_items

ITEM = {"id": "x_1", "type": "thing"}
A = {"id": "a_1"}
B = {"id": "b_1"}
C = {"id": "c_1"}


def id_page(items, has_more=False):
    return {"data": items, "has_more": has_more, "first_id": items[0]["id"],
            "last_id": items[-1]["id"]}


def cursor_page(items, next_page=None):
    return {"data": items, "has_more": next_page is not None, "next_page": next_page}


def report_page(items, next_page, has_more):
    return {"data": items, "next_page": next_page, "has_more": has_more,
            "data_refreshed_at": "2026-02-01T00:00:00Z"}


# Each case: the arguments; the replies in order (path, body); what each request must be
# (method, path, query, the headers that must hold a value or be absent, the JSON body or None);
# and the items printed (a list, one JSON value each), or None for a single record printed as the
# reply. A "{tmp}" in an argument is the test's directory.
CASES = [
    dict(name="create with inner flags",
         args=["beta:organization:telemetry-destinations", "create", "--endpoint-url",
               "https://otel.example.com", "--workspaces.type", "include",
               "--workspaces.workspace-ids", "[wrkspc_1]", "--traces.enabled",
               "--traces.max-content-bytes", "4096"],
         replies=[("/v1/organizations/telemetry_destinations", ITEM)],
         requests=[("POST", "/v1/organizations/telemetry_destinations", "",
                    {"quorvelid-beta": "telemetry-destinations-2026-08-11"},
                    {"endpoint_url": "https://otel.example.com",
                     "workspaces": {"type": "include", "workspace_ids": ["wrkspc_1"]},
                     "traces": {"enabled": True, "max_content_bytes": 4096}})]),
    dict(name="create, generally available",
         args=["organization:invites", "create", "--email", "a@example.com", "--role", "developer",
               "--rbac-group-id", "g1", "--rbac-group-id", "g2"],
         replies=[("/v1/organizations/invites", ITEM)],
         requests=[("POST", "/v1/organizations/invites", "", {"quorvelid-beta": None},
                    {"email": "a@example.com", "role": "developer",
                     "rbac_group_ids": ["g1", "g2"]})]),
    dict(name="retrieve",
         args=["beta:compliance:review:cases", "retrieve", "rvc_1"],
         replies=[("/v1/compliance/review/cases/rvc_1", ITEM)],
         requests=[("GET", "/v1/compliance/review/cases/rvc_1", "", {"quorvelid-beta": None},
                    None)]),
    dict(name="retrieve with the user-profile header and a beta tag",
         args=["beta:compliance:review:items", "retrieve", "msg_1", "--user-profile-id", "uprof_1",
               "--beta", "b1"],
         replies=[("/v1/compliance/review/items/msg_1", ITEM)],
         requests=[("GET", "/v1/compliance/review/items/msg_1", "",
                    {"quorvelid-user-profile-id": "uprof_1", "quorvelid-beta": "b1"}, None)]),
    dict(name="update",
         args=["organization:workspaces", "update", "wrkspc_1", "--name", "Renamed",
               "--tags", "{team: ml}"],
         replies=[("/v1/organizations/workspaces/wrkspc_1", ITEM)],
         requests=[("POST", "/v1/organizations/workspaces/wrkspc_1", "", {},
                    {"name": "Renamed", "tags": {"team": "ml"}})]),
    dict(name="list on id pages stops at the limit",
         args=["organization:invites", "list", "--role", "user", "--role", "developer",
               "--limit", "2"],
         replies=[("/v1/organizations/invites", id_page([A, B], has_more=True)),
                  ("/v1/organizations/invites", id_page([C]))],
         requests=[("GET", "/v1/organizations/invites",
                    "limit=2&roles%5B%5D=user&roles%5B%5D=developer", {}, None)],
         items=[A, B]),
    dict(name="list on id pages follows after_id",
         args=["beta:organization:invites", "list", "--status", "pending"],
         replies=[("/v1/organizations/invites", id_page([A, B], has_more=True)),
                  ("/v1/organizations/invites", id_page([C]))],
         requests=[("GET", "/v1/organizations/invites", "statuses%5B%5D=pending", {},
                    None),
                   ("GET", "/v1/organizations/invites",
                    "after_id=b_1&statuses%5B%5D=pending", {}, None)],
         items=[A, B, C]),
    dict(name="list on cursor pages",
         args=["beta:organization:plugins", "list", "--owner-type", "user",
               "--created-at-gte", "2026-01-01T00:00:00Z"],
         replies=[("/v1/organizations/plugins", cursor_page([A, B], "p2")),
                  ("/v1/organizations/plugins", cursor_page([C]))],
         requests=[("GET", "/v1/organizations/plugins",
                    "created_at%5Bgte%5D=2026-01-01T00%3A00%3A00Z&owner_type=user",
                    {"quorvelid-beta": "ce-plugins-2026-09-01"}, None),
                   ("GET", "/v1/organizations/plugins",
                    "created_at%5Bgte%5D=2026-01-01T00%3A00%3A00Z&owner_type=user&page=p2",
                    {"quorvelid-beta": "ce-plugins-2026-09-01"}, None)],
         items=[A, B, C]),
    dict(name="list on report pages stops when has_more is false",
         args=["beta:organization:analytics:cost-report", "list", "--starting-at",
               "2026-01-01T00:00:00Z", "--group-by", "model"],
         replies=[("/v1/organizations/analytics/cost_report", report_page([A], "r2", True)),
                  ("/v1/organizations/analytics/cost_report", report_page([B], "r3", False))],
         requests=[("GET", "/v1/organizations/analytics/cost_report",
                    "group_by%5B%5D=model&starting_at=2026-01-01T00%3A00%3A00Z",
                    {"quorvelid-beta": None}, None),
                   ("GET", "/v1/organizations/analytics/cost_report",
                    "group_by%5B%5D=model&page=r2"
                    "&starting_at=2026-01-01T00%3A00%3A00Z", {"quorvelid-beta": None}, None)],
         items=[A, B]),
    dict(name="list of an activity report by day",
         args=["organization:analytics:summaries", "list", "--starting-date", "2026-01-01",
               "--filter", "user_id:u1"],
         replies=[("/v1/organizations/analytics/summaries", cursor_page([A]))],
         requests=[("GET", "/v1/organizations/analytics/summaries",
                    "filter%5B%5D=user_id%3Au1&starting_date=2026-01-01", {}, None)],
         items=[A]),
    dict(name="list of compliance notices",
         args=["beta:compliance:review:notices", "list", "--case-id", "rvc_1"],
         replies=[("/v1/compliance/review/notices", cursor_page([A]))],
         requests=[("GET", "/v1/compliance/review/notices", "case_id=rvc_1",
                    {"quorvelid-beta": None}, None)],
         items=[A]),
    dict(name="delete",
         args=["beta:organization:invites", "delete", "inv_1"],
         replies=[("/v1/organizations/invites/inv_1", {"id": "inv_1", "type": "invite_deleted"})],
         requests=[("DELETE", "/v1/organizations/invites/inv_1", "", {}, None)]),
    dict(name="add membership",
         args=["beta:organization:rbac-groups:members", "add", "g1", "--user-id", "u1"],
         replies=[("/v1/organizations/rbac_groups/g1/members", ITEM)],
         requests=[("POST", "/v1/organizations/rbac_groups/g1/members", "", {},
                    {"user_id": "u1"})]),
    dict(name="add membership by path only",
         args=["beta:organization:telemetry-destinations:workspaces", "add", "w1",
               "--destination-id", "tdst_1"],
         replies=[("/v1/organizations/telemetry_destinations/tdst_1/workspaces/w1", ITEM)],
         requests=[("POST", "/v1/organizations/telemetry_destinations/tdst_1/workspaces/w1", "",
                    {"quorvelid-beta": "telemetry-destinations-2026-08-11"}, None)]),
    dict(name="remove membership",
         args=["organization:rbac-groups:members", "remove", "u1", "--rbac-group-id", "g1"],
         replies=[("/v1/organizations/rbac_groups/g1/members/u1", ITEM)],
         requests=[("DELETE", "/v1/organizations/rbac_groups/g1/members/u1", "", {}, None)]),
]


class OrganizationVerbsTest(harness.KivTest):
    def test_every_verb_kind(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.mock.reset()
                for path, body in case["replies"]:
                    self.mock.reply("*", path, body=body, once=True)
                r = self.kiv(*case["args"])
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(len(r.requests), len(case["requests"]))
                for req, (method, path, query, headers, body) in zip(r.requests,
                                                                     case["requests"]):
                    self.assertEqual((req.method, req.path, req.query), (method, path, query))
                    for name, value in headers.items():
                        self.assertEqual(req.header(name), value, name)
                    if body is None:
                        self.assertEqual(req.body, b"")
                    else:
                        self.assertEqual(req.json(), body)
                if "items" in case:
                    self.assertEqual(printed_items(r.stdout), case["items"])
                else:
                    self.assertEqual(json.loads(r.stdout), case["replies"][0][1])

    def test_required_report_dates_are_asked_for_before_any_request(self):
        cases = [
            ("organization:analytics:artifacts", "date"),
            ("beta:organization:analytics:summaries", "starting-date"),
            ("beta:organization:analytics:usage", "starting-at"),
            ("beta:organization:analytics:user-cost-report", "starting-at"),
        ]
        for group, flag in cases:
            with self.subTest(group):
                r = self.kiv(group, "list")
                self.assertEqual(r.status, 1)
                self.assertIn('Required flag "%s" not set' % flag, r.stderr)
                self.assertEqual(r.requests, [])

    def test_uploads_send_a_form_with_named_file_parts(self):
        manifest = os.path.join(self.tmp, "plugin.json")
        with open(manifest, "w") as f:
            f.write('{"name": "review"}')
        archive = os.path.join(self.tmp, "market.zip")
        with open(archive, "wb") as f:
            f.write(b"PK\x03\x04 market")
        cases = [
            (["beta:organization:plugins:versions", "create", "plugin_1", "--file", manifest,
              "--release-notes", "second"],
             "/v1/organizations/plugins/plugin_1/versions",
             ['name="files[]"; filename="plugin.json"', '{"name": "review"}',
              'name="release_notes"\r\n\r\nsecond\r\n']),
            (["beta:organization:plugin-marketplaces", "validate-archive", "--archive", archive],
             "/v1/organizations/plugin_marketplaces/validate_archive",
             ['name="archive"; filename="market.zip"', "PK\x03\x04 market"]),
        ]
        for args, path, parts in cases:
            with self.subTest(args[:2]):
                self.mock.reset()
                self.mock.reply("POST", path, body={"id": "pluginver_1"})
                r = self.kiv(*args)
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout), {"id": "pluginver_1"})
                req = r.requests[0]
                self.assertEqual(req.path, path)
                self.assertEqual(req.header("quorvelid-beta"), "ce-plugins-2026-09-01")
                self.assertTrue(req.header("Content-Type").startswith(
                    "multipart/form-data; boundary="))
                body = req.body.decode("latin-1")
                positions = [body.find(p) for p in parts]
                self.assertNotIn(-1, positions, body)
                self.assertEqual(positions, sorted(positions))

    def test_download_streams_the_archive_to_the_named_file(self):
        data = bytes(range(256)) * 64
        self.mock.reply("GET", "/v1/organizations/plugins/p1/versions/v1/content", body=data,
                        headers={"Content-Type": "application/zip"})
        out = os.path.join(self.tmp, "v1.zip")
        r = self.kiv("beta:organization:plugins:versions", "download", "v1", "--plugin-id", "p1",
                     "--organization-id", "org_1", "--output", out)
        self.assertEqual(r.status, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data)
        self.assertIn(out, r.stdout)
        req = r.requests[0]
        self.assertEqual((req.method, req.query), ("GET", "organization_id=org_1"))
        self.assertEqual(req.header("Accept"), "application/binary")


if __name__ == "__main__":
    unittest.main()
