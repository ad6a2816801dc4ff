"""Black-box tests of `kiv apply` with a skill fetched from a code host.

A small local server plays the code host's REST API (the commit of a ref, the tarball of a
commit); kiv reaches it through QUORVELID_GITHUB_API_URL.
"""

import http.server
import io
import json
import os
import tarfile
import threading
import unittest

import harness

IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
SHA = "0123456789abcdef0123456789abcdef01234567"
URL = "https://github.com/o/r/tree/main/skills/pdf"


def tarball(files, top="o-r-0123456"):
    """A gzip-compressed tar of {name: text}; names are below one top folder unless absolute
    or climbing."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, text in files.items():
            data = text.encode()
            info = tarfile.TarInfo(name if name.startswith(("/", "..")) else top + "/" + name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


class CodeHost:
    """Serves routes {path: (status, headers, body)}; records (path, headers) of each request."""

    def __init__(self, test, host="127.0.0.1"):
        self.routes = {}
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append((self.path, dict(self.headers)))
                status, headers, body = outer.routes.get(self.path, (404, {}, b'{"message":"Not Found"}'))
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.url = "http://%s:%d" % (host, self.server.server_address[1])
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        test.addCleanup(self.server.server_close)
        test.addCleanup(self.server.shutdown)

    def serve_commit(self, archive):
        self.routes["/repos/o/r/commits/main"] = (200, {}, json.dumps({"sha": SHA}).encode())
        self.routes["/repos/o/r/tarball/" + SHA] = (200, {}, archive)


class ApplyRemoteTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.host = CodeHost(self)
        self.env["QUORVELID_GITHUB_API_URL"] = self.host.url
        self.env["GITHUB_TOKEN"] = "gh-secret-token"
        self.env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
        path = os.path.join(self.tmp, "agents", "a.md")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("---\nname: a\nmodel: m1\nskills: [%s]\n---\n" % URL)

    def lockfile(self):
        with open(os.path.join(self.tmp, "vorune-lock.json")) as f:
            return json.load(f)

    def test_fetched_pinned_cached_and_applied(self):
        self.host.serve_commit(tarball({"skills/pdf/SKILL.md": "---\nname: pdf\n---\nUse it.\n",
                                        "skills/pdf/tool.py": "print(1)\n",
                                        "README.md": "elsewhere\n"}))
        self.mock.reply("POST", "/v1/skills", body={"id": "skill_01", "latest_version": "v1"})
        self.mock.reply("POST", "/v1/agents", body={"id": "agent_01", "version": 1})
        self.mock.reply("GET", "/v1/skills/skill_01/versions/v1",
                        body={"id": "v1", "version": "v1", "name": "pdf"})
        r = self.kiv("apply", "--yes", "agents/a.md")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([p for p, _ in self.host.requests],
                         ["/repos/o/r/commits/main", "/repos/o/r/tarball/" + SHA])
        for _, headers in self.host.requests:
            self.assertEqual(headers.get("Authorization"), "Bearer gh-secret-token")
            self.assertNotIn("sk-test-key", json.dumps(headers))
        posts = [q for q in r.requests if q.method == "POST"]
        self.assertEqual([q.path for q in posts], ["/v1/skills", "/v1/agents"])
        upload = posts[0].body.decode(errors="replace")
        self.assertIn("Use it.", upload)
        self.assertIn("print(1)", upload)
        self.assertNotIn("elsewhere", upload)
        self.assertIn('"skill_id":"skill_01"', posts[1].body.decode())
        entry = self.lockfile()["resources"][URL]
        self.assertEqual((entry["kind"], entry["id"], entry["revision"], entry["subpath"]),
                         ("skill", "skill_01", SHA, "skills/pdf"))
        unpacked = os.path.join(self.tmp, "cache", "quorvelid", "apply-remote")
        self.assertTrue(any("tool.py" in names for _, _, names in os.walk(unpacked)))

        # The pin holds and the cache serves it: the code host is not asked again.
        self.host.requests.clear()
        self.mock.reply("GET", "/v1/skills/skill_01", body={"id": "skill_01", "latest_version": "v1"})
        self.mock.reply("GET", "/v1/agents/agent_01",
                        body={"id": "agent_01", "version": 1, "name": "a", "model": {"id": "m1"}})
        r = self.kiv("apply", "--dry-run")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(self.host.requests, [])

    def test_refusals_send_nothing(self):
        commit = (200, {}, json.dumps({"sha": SHA}).encode())
        tarball_path = "/repos/o/r/tarball/" + SHA
        cases = [
            ("an entry that climbs out", (200, {}, tarball({"../evil": "x"})),
             'archive entry "../evil" escapes the extraction directory'),
            ("a redirect to plain http elsewhere", (302, {"Location": "http://10.1.2.3/t"}, b""),
             'redirect to "http://10.1.2.3/t" refused: plain http is allowed only for a '
             'loopback host'),
            ("no such folder at the commit", (200, {}, tarball({"other/SKILL.md": "x"})),
             'no directory "skills/pdf" at commit 0123456789ab'),
        ]
        for name, reply, want in cases:
            with self.subTest(name):
                self.host.routes = {"/repos/o/r/commits/main": commit, tarball_path: reply}
                r = self.kiv("apply", "--yes", "agents/a.md")
                self.assertEqual(r.status, 1)
                self.assertIn(URL, r.stderr)
                self.assertIn(want, r.stderr)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "vorune-lock.json")))

    def test_the_token_stays_with_the_api_host_across_a_redirect(self):
        other = CodeHost(self, host="localhost")
        other.routes["/t"] = (200, {}, tarball({"skills/pdf/SKILL.md": "---\nname: pdf\n---\n"}))
        self.host.routes = {
            "/repos/o/r/commits/main": (200, {}, json.dumps({"sha": SHA}).encode()),
            "/repos/o/r/tarball/" + SHA: (302, {"Location": other.url + "/t"}, b""),
        }
        r = self.kiv("apply", "--dry-run", "agents/a.md")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual([p for p, _ in other.requests], ["/t"])
        self.assertNotIn("Authorization", other.requests[0][1])

    def test_a_pinned_subpath_that_escapes_is_refused(self):
        with open(os.path.join(self.tmp, "vorune-lock.json"), "w") as f:
            json.dump({"version": 1, "resources": {URL: {
                "kind": "skill", "id": "skill_01", "hash": "x", "revision": SHA,
                "subpath": "../../etc"}}}, f)
        r = self.kiv("apply", "--yes", "agents/a.md")
        self.assertEqual(r.status, 1)
        self.assertIn('subpath "../../etc" escapes the repository', r.stderr)
        self.assertEqual(self.host.requests, [])
        self.assertEqual([q for q in r.requests if q.method != "GET"], [])


if __name__ == "__main__":
    unittest.main()
