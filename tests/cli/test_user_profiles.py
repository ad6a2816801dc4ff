"""The user-profile groups and their beta twins end to end against the mock."""

import json
import os
import re
import unittest

import harness
from harness import printed_items

P1 = {"id": "uprof_1", "type": "user_profile", "name": "Acme"}


class UserProfilesTest(harness.KivTest):
    def test_piped_profile_fills_the_identifier_and_leaves_the_body(self):
        self.mock.reply("POST", "/v1/user_profiles/uprof_1", body=P1)
        r = self.kiv("user-profiles", "update", "--format", "json",
                     stdin=json.dumps({"id": "uprof_1", "name": "Old", "metadata": {"k": "v"}}))
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual((req.method, req.target), ("POST", "/v1/user_profiles/uprof_1"))
        self.assertEqual(req.json(), {"name": "Old", "metadata": {"k": "v"}})
        self.mock.reply("POST", "/v1/user_profiles/uprof_1", body=P1)
        r = self.kiv("user-profiles", "update", "--name", "New", "--format", "json",
                     stdin=json.dumps({"id": "uprof_1", "name": "Old"}))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"name": "New"})

    def test_piped_profile_into_delete(self):
        self.mock.reply("DELETE", "/v1/user_profiles/uprof_1", body={"id": "uprof_1", "type": "user_profile_deleted"})
        r = self.kiv("user-profiles", "delete", "--format", "json", stdin=json.dumps(P1))
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].target, "/v1/user_profiles/uprof_1")

    def test_create_with_inner_flags(self):
        self.mock.reply("POST", "/v1/user_profiles", body=P1)
        r = self.kiv("user-profiles", "create", "--name", "Acme", "--external-user-details.country", "US",
                     "--external-user-details.entity-type", "business", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"external_user_details": {"country": "US", "entity_type": "business"},
                                                "name": "Acme"})

    def test_action_url_needs_action(self):
        self.mock.reply("POST", "/v1/user_profiles/uprof_1/action_urls", body={"url": "https://x"})
        r = self.kiv("user-profiles:action-urls", "create", "uprof_1", "--action.type", "enroll_end_user",
                     "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].json(), {"action": {"type": "enroll_end_user"}})
        r = self.kiv("user-profiles:action-urls", "create", "uprof_1")
        self.assertNotEqual(r.status, 0)
        self.assertIn('"action"', r.stderr)
        self.assertEqual(r.requests, [])

    def test_action_url_usage_names_where_the_link_leads(self):
        # Both forms of the command show one usage, both in their own help and in their
        # group's list; the beta-only enrollment link keeps its own words.
        want = "Create a link that sends the profile's end customer to the Vedederuvave Veruzi."
        for group in ("user-profiles:action-urls", "beta:user-profiles:action-urls"):
            with self.subTest(group=group):
                r = self.kiv(group, "create", "--help")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertIn(f"kiv {group} create - {want}\n", r.stdout)
                r = self.kiv(group, "--help")
                self.assertRegex(r.stdout, r"\n   create +" + re.escape(want) + "\n")
        r = self.kiv("beta:user-profiles", "create-enrollment-url", "--help")
        self.assertIn("verification pages of the Vorune Platform on AWS.", r.stdout)
        self.assertEqual(self.mock.requests, [])

    def test_list_query(self):
        self.mock.reply("GET", "/v1/user_profiles", body={"data": [P1], "next_page": None})
        r = self.kiv("user-profiles", "list", "--enforcement-status", "pending",
                     "--enforcement-status", "banned", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [P1])
        target = r.requests[0].target
        self.assertIn("enforcement_status%5B%5D=pending&enforcement_status%5B%5D=banned", target)
        self.assertNotIn("limit", target)

    def test_standard_commands_refuse_beta_only_flags(self):
        for args in (("user-profiles", "create", "--beta", "x"),
                     ("user-profiles", "create", "--policy-attestations", "{a: b}")):
            with self.subTest(args=args):
                r = self.kiv(*args)
                self.assertNotEqual(r.status, 0)
                self.assertEqual(r.requests, [])

    def test_enrollment_url_sends_no_body(self):
        self.mock.reply("POST", "/v1/user_profiles/uprof_1/enrollment_url", body={"url": "https://x"})
        r = self.kiv("beta:user-profiles", "create-enrollment-url", "uprof_1")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [{"url": "https://x"}])
        self.assertIn(r.requests[0].body, (b"", ""))


class EligibilityListsTest(harness.KivTest):
    def test_list_requires_policy_and_sends_the_default_tag(self):
        r = self.kiv("beta:user-profiles:eligibility-lists", "list")
        self.assertNotEqual(r.status, 0)
        self.assertIn("policy", r.stderr)
        self.assertEqual(r.requests, [])
        self.mock.reply("GET", "/v1/user_profiles/eligibility_lists", body={"data": [], "next_page": None})
        r = self.kiv("beta:user-profiles:eligibility-lists", "list", "--policy", "efs", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("policy=efs", r.requests[0].target)
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "platform-efs-attestation-2026-11-05")
        # A given --beta is the whole header: it replaces the default tag, which it must then carry.
        self.mock.reply("GET", "/v1/user_profiles/eligibility_lists", body={"data": [], "next_page": None})
        r = self.kiv("beta:user-profiles:eligibility-lists", "list", "--policy", "efs", "--beta", "x",
                     "--beta", "y", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].header("quorvelid-beta"), "x,y")

    def test_download_writes_the_file(self):
        self.mock.reply("GET", "/v1/user_profiles/eligibility_lists/elst_1/content", body=b"a,b\n",
                        headers={"Content-Type": "text/csv"})
        out = os.path.join(self.tmp, "list.csv")
        r = self.kiv("beta:user-profiles:eligibility-lists", "download", "elst_1", "-o", out)
        self.assertEqual(r.status, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"a,b\n")
        self.assertEqual(r.requests[0].header("Accept"), "application/binary")


class DataControlsTest(harness.KivTest):
    G = "beta:user-profiles:providers:google:data-controls"

    def test_update_body_from_inner_flags(self):
        self.mock.reply("POST", "/v1/user_profiles/uprof_1/providers/google/data_controls", body={})
        r = self.kiv(self.G, "update", "uprof_1", "--cmek.type", "enabled",
                     "--cmek.external-key-ids", "{us: ekey_1}", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        req = r.requests[0]
        self.assertEqual(req.json(), {"cmek": {"type": "enabled", "external_key_ids": {"us": "ekey_1"}}})
        self.assertEqual(req.header("quorvelid-beta"),
                         "user-profiles-2026-09-04,google-managed-data-controls-2026-09-01")

    def test_piped_id_does_not_fill_the_profile(self):
        r = self.kiv(self.G, "retrieve", stdin=json.dumps(P1))
        self.assertNotEqual(r.status, 0)
        self.assertIn("user-profile-id", r.stderr)
        self.assertEqual(r.requests, [])


if __name__ == "__main__":
    unittest.main()
