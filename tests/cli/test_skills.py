"""The skills and skills:versions commands and their beta twins end to end against the mock."""

import json
import os
import unittest

import harness
from harness import printed_items
from test_files import parts

S1 = {"id": "skill_1", "type": "skill", "display_title": "One"}
V1 = {"id": "skillver_1", "type": "skill_version", "version": "1759178010641129"}


class SkillsTest(harness.KivTest):
    def skill_files(self):
        folder = os.path.join(self.tmp, "my-skill")
        os.mkdir(folder)
        paths = []
        for name, data in (("SKILL.md", b"---\nname: mine\n---\n"), ("run.py", b"print(1)\n")):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        return paths

    def test_create_uploads_every_file(self):
        skill_md, run_py = self.skill_files()
        cases = [
            (("skills", "create", "--display-name", "Mine"), "/v1/skills", S1),
            (("beta:skills", "create"), "/v1/skills", S1),
            (("skills:versions", "create", "skill_1"), "/v1/skills/skill_1/versions", V1),
            (("beta:skills:versions", "create", "--skill-id", "skill_1"), "/v1/skills/skill_1/versions", V1),
        ]
        for args, target, reply in cases:
            with self.subTest(args=args):
                self.mock.reply("POST", target, body=reply)
                r = self.kiv(*args, "--file", skill_md, "--file", run_py, "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [reply])
                req = r.requests[0]
                self.assertEqual((req.method, req.target), ("POST", target))
                got = parts(req)
                files = [(p[1], p[3]) for p in got if p[0] == "files[]"]
                self.assertEqual(files, [("SKILL.md", b"---\nname: mine\n---\n"),
                                         ("run.py", b"print(1)\n")])
                if "--display-name" in args:
                    # Fields go out in key order, so the name comes before the files.
                    self.assertEqual(got[0], ("display_name", None, None, b"Mine"))

    def test_create_requires_files(self):
        r = self.kiv("skills", "create", "--display-name", "x")
        self.assertNotEqual(r.status, 0)
        self.assertIn("file", r.stderr)
        self.assertEqual(r.requests, [])

    def test_path_identifiers(self):
        cases = [
            (("skills", "retrieve", "skill_1"), "GET", "/v1/skills/skill_1"),
            (("skills", "delete", "skill_1"), "DELETE", "/v1/skills/skill_1"),
            (("skills:versions", "retrieve", "--skill-id", "skill_1", "7"), "GET", "/v1/skills/skill_1/versions/7"),
            (("beta:skills:versions", "delete", "--skill-id", "skill_1", "--version", "7"), "DELETE",
             "/v1/skills/skill_1/versions/7"),
        ]
        for args, method, target in cases:
            with self.subTest(args=args):
                self.mock.reply(method, target, body=V1)
                r = self.kiv(*args, "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual((r.requests[0].method, r.requests[0].target), (method, target))

    def test_piped_version_names_the_skill_but_not_the_version(self):
        # A printed version carries skill_id and id: the first fills --skill-id, the second
        # fills nothing, so the version must still be given.
        piped = json.dumps({"id": "skillver_1", "skill_id": "skill_1", "type": "skill_version"})
        self.mock.reply("GET", "/v1/skills/skill_1/versions/latest", body=V1)
        r = self.kiv("skills:versions", "retrieve", "latest", "--format", "json", stdin=piped)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.requests[0].target, "/v1/skills/skill_1/versions/latest")
        r = self.kiv("skills:versions", "retrieve", "--format", "json", stdin=piped)
        self.assertNotEqual(r.status, 0)
        self.assertIn("version", r.stderr)
        self.assertEqual(r.requests, [])

    def test_missing_parent_identifier(self):
        r = self.kiv("skills:versions", "retrieve", "7")
        self.assertNotEqual(r.status, 0)
        self.assertIn("skill-id", r.stderr)
        self.assertEqual(r.requests, [])

    def test_list_with_source(self):
        self.mock.reply("GET", "/v1/skills", body={"data": [S1], "next_page": None})
        r = self.kiv("skills", "list", "--source", "custom", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [S1])
        self.assertIn("source=custom", r.requests[0].target)

    def test_beta_version_download(self):
        self.mock.reply("GET", "/v1/skills/skill_1/versions/7/content", body=b"PK\x03\x04zip",
                        headers={"Content-Type": "application/zip"})
        out = os.path.join(self.tmp, "skill.zip")
        r = self.kiv("beta:skills:versions", "download", "--skill-id", "skill_1", "7", "-o", out)
        self.assertEqual(r.status, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"PK\x03\x04zip")
        r = self.kiv("skills:versions", "download", "--skill-id", "skill_1", "7")
        self.assertNotEqual(r.status, 0)


if __name__ == "__main__":
    unittest.main()
