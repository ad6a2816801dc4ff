"""profile activate, list, get and set."""

import json
import os
import unittest

import harness


class ProfileTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        for k in ("QUORVELID_BASE_URL", "QUORVELID_API_KEY"):
            self.env.pop(k, None)

    def path(self, *parts):
        return os.path.join(self.config_dir, *parts)

    def write_config(self, name, obj):
        os.makedirs(self.path("configs"), exist_ok=True)
        with open(self.path("configs", name + ".json"), "w") as f:
            json.dump(obj, f)

    def read_config(self, name):
        with open(self.path("configs", name + ".json")) as f:
            return json.load(f)

    def oauth(self, **extra):
        config = {"version": "1.0", "authentication": {"type": "user_oauth", "client_id": "cid"}}
        config.update(extra)
        return config


class ActivateTest(ProfileTest):
    def test_usage_and_missing_profile(self):
        for args in ((), ("a", "b")):
            r = self.kiv("profile", "activate", *args)
            self.assertEqual(r.status, 1)
            self.assertIn("usage: kiv profile activate <name>", r.stderr)
        r = self.kiv("profile", "activate", "ghost")
        self.assertEqual(r.status, 1)
        self.assertIn("profile \"ghost\" doesn't exist. Run `kiv auth login --profile ghost` "
                      "to create it", r.stderr)
        self.assertFalse(os.path.exists(self.path("active_config")))

    def test_activate(self):
        self.write_config("work", self.oauth())
        r = self.kiv("profile", "activate", "work")
        self.assertEqual((r.status, r.stderr), (0, '✓ Active profile set to "work".\n'))
        with open(self.path("active_config")) as f:
            self.assertEqual(f.read(), "work\n")


class ListTest(ProfileTest):
    def test_lists_json_files_and_marks_the_active_one(self):
        self.write_config("a", self.oauth())
        self.write_config("b", self.oauth())
        open(self.path("configs", "notes.txt"), "w").close()
        os.mkdir(self.path("configs", "c.json"))
        with open(self.path("active_config"), "w") as f:
            f.write("a\n")
        r = self.kiv("profile", "list")
        self.assertEqual((r.status, r.stdout), (0, "* a\n  b\n"))
        r = self.kiv("profile", "list", "--profile", "b")
        self.assertEqual(r.stdout, "  a\n* b\n")
        r = self.kiv("profile", "list", "--format", "jsonl")
        self.assertEqual([json.loads(line) for line in r.stdout.splitlines()],
                         [{"name": "a", "active": True}, {"name": "b", "active": False}])

    def test_no_profiles(self):
        r = self.kiv("profile", "list")
        self.assertEqual((r.status, r.stdout), (0, ""))
        self.assertIn("(no profiles — run `kiv auth login`)", r.stderr)


class GetTest(ProfileTest):
    def test_whole_config_and_fields(self):
        self.write_config("default", self.oauth(workspace_id="ws-1"))
        r = self.kiv("profile", "get")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["workspace_id"], "ws-1")
        cases = [
            (("workspace_id",), {}, "ws-1\n"),
            (("base_url",), {}, "\n"),
            (("base_url",), {"QUORVELID_BASE_URL": "https://x.test"}, "https://x.test\n"),
            (("scope",), {}, "\n"),
        ]
        for args, env, want in cases:
            with self.subTest(args=args, env=env):
                r = self.kiv("profile", "get", *args, env=env)
                self.assertEqual((r.status, r.stdout), (0, want), r.stderr)

    def test_object_field_is_indented_with_sorted_keys(self):
        self.write_config("default", self.oauth())
        r = self.kiv("profile", "get", "authentication")
        self.assertEqual(r.status, 0, r.stderr)
        keys = [line.split('"')[1] for line in r.stdout.splitlines()[1:-1]]
        self.assertEqual(keys, sorted(keys))
        self.assertTrue(r.stdout.startswith('{\n  "'))

    def test_unknown_field(self):
        self.write_config("default", self.oauth())
        r = self.kiv("profile", "get", "version")
        self.assertEqual(r.status, 1)
        self.assertIn('no such field "version" in profile config', r.stderr)


class SetTest(ProfileTest):
    def test_organization_change_clears_workspace(self):
        self.write_config("default", self.oauth(organization_id="org-1", workspace_id="ws-1"))
        r = self.kiv("profile", "set", "organization_id", "org-1")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.read_config("default")["workspace_id"], "ws-1")
        r = self.kiv("profile", "set", "organization_id", "org-2")
        self.assertIn('✓ Set organization_id=org-2 on profile "default".\n', r.stderr)
        self.assertIn("Cleared workspace_id", r.stderr)
        config = self.read_config("default")
        self.assertEqual(config["organization_id"], "org-2")
        self.assertNotIn("workspace_id", config)

    def test_console_url_trailing_slashes(self):
        self.write_config("default", self.oauth())
        r = self.kiv("profile", "set", "console_url", "https://c.test//")
        self.assertIn("console_url=https://c.test//", r.stderr)
        self.assertEqual(self.read_config("default")["authentication"]["console_url"],
                         "https://c.test")
        # The default credentials path stays implicit.
        self.assertNotIn("credentials_path", self.read_config("default")["authentication"])

    def test_refusals(self):
        self.write_config("default", {"version": "1.0", "authentication": {
            "type": "oidc_federation", "federation_rule_id": "fdrl_1"}})
        cases = [
            (("scope", "x"), "scope can only be set on user_oauth profiles"),
            (("colour", "x"), 'unsupported key "colour" (one of: workspace_id, base_url, '
                              'organization_id, scope, client_id, console_url)'),
            (("base_url",), "usage: kiv profile set <key> <value>"),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                r = self.kiv("profile", "set", *args)
                self.assertEqual(r.status, 1)
                self.assertIn(want, r.stderr)

    def test_environment_fills_but_base_url_never_does(self):
        self.write_config("default", self.oauth())
        r = self.kiv("profile", "set", "workspace_id", "ws-9",
                     env={"QUORVELID_ORGANIZATION_ID": "org-env",
                          "QUORVELID_BASE_URL": "https://env.test"})
        self.assertEqual(r.status, 0, r.stderr)
        config = self.read_config("default")
        self.assertEqual(config["organization_id"], "org-env")
        self.assertNotIn("base_url", config)


if __name__ == "__main__":
    unittest.main()
