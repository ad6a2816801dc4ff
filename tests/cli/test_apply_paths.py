"""Black-box tests of `kiv apply` on projects whose folder names hold glob characters."""

import json
import os
import unittest

import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}


class ApplyPathsTest(harness.KivTest):
    def project(self, folder, tag):
        files = {
            "environments/dev.yaml": "name: dev-%s\n" % tag,
            "agents/helper.md": "---\nname: helper-%s\nmodel: m1\ntools:\n  - tools/m*.yaml\n"
                                "  - tools/extra.yaml\n---\nBe brief.\n" % tag,
            "agents/tools/main.yaml": "- {name: main-%s}\n" % tag,
            "agents/tools/extra.yaml": "- {name: extra-%s}\n" % tag,
            "deployments/nightly.yaml": "name: nightly-%s\nagent: ../agents/*.md\n"
                                        "environment_id: ../environments/dev.yaml\n" % tag,
        }
        for rel, text in files.items():
            path = os.path.join(self.tmp, folder, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def test_the_project_folder_is_never_a_pattern(self):
        # Each folder's name, read as a pattern, would match its neighbour too.
        for folder, neighbour in [("q?", "qz"), ("p[1]", "p1"), ("a*", "ab"), ("b\\c", "bc")]:
            with self.subTest(folder=folder):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                for kind, prefix in [("environments", "env"), ("agents", "agent"),
                                     ("deployments", "depl")]:
                    self.mock.reply("POST", "/v1/" + kind,
                                    body={"id": prefix + "_01", "version": 1, "name": "x"})
                self.project(folder, "own")
                self.project(neighbour, "neighbour")
                r = self.kiv("apply", "--yes", "deployments/*.yaml",
                             cwd=os.path.join(self.tmp, folder))
                self.assertEqual(r.status, 0, r.stderr)
                bodies = {q.path: q.json() for q in r.requests if q.method == "POST"}
                self.assertEqual(sorted(bodies), ["/v1/agents", "/v1/deployments",
                                                  "/v1/environments"])
                self.assertEqual(bodies["/v1/agents"]["tools"],
                                 [{"name": "main-own"}, {"name": "extra-own"}])
                self.assertEqual(bodies["/v1/deployments"]["name"], "nightly-own")
                with open(os.path.join(self.tmp, folder, "vorune-lock.json")) as f:
                    keys = sorted(json.load(f)["resources"])
                self.assertEqual(keys, ["./agents/helper.md", "./deployments/nightly.yaml",
                                        "./environments/dev.yaml"])


if __name__ == "__main__":
    unittest.main()
