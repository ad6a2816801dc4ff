"""The files and beta:files commands end to end against the mock."""

import os
import re
import unittest

import harness
from harness import printed_items

F1 = {"id": "file_1", "type": "file", "filename": "a.txt"}
F2 = {"id": "file_2", "type": "file", "filename": "b.txt"}


def parts(req):
    """The multipart form of a request as [(name, filename, content type, bytes)]."""
    m = re.search(r'boundary="?([^";]+)"?', req.header("Content-Type"))
    boundary = m.group(1).encode()
    body = req.body if isinstance(req.body, bytes) else req.body.encode()
    out = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.lstrip(b"\r\n").partition(b"\r\n\r\n")
        head = head.decode()
        name = re.search(r'name="([^"]*)"', head).group(1)
        fn = re.search(r'filename="([^"]*)"', head)
        ct = re.search(r"Content-Type: (.*)", head, re.I)
        out.append((name, fn.group(1) if fn else None, ct.group(1).strip() if ct else None,
                    data[:-2] if data.endswith(b"\r\n") else data))
    return out


class FilesTest(harness.KivTest):
    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_upload_sends_a_multipart_form(self):
        path = self.write("notes.txt", b"hello\n")
        for group in ("files", "beta:files"):
            with self.subTest(group=group):
                self.mock.reply("POST", "/v1/files", body=F1)
                r = self.kiv(group, "upload", "--file", path, "--expires-in-seconds", "3600",
                             "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [F1])
                req = r.requests[0]
                self.assertEqual((req.method, req.target), ("POST", "/v1/files"))
                self.assertTrue(req.header("Content-Type").startswith("multipart/form-data"))
                got = parts(req)
                self.assertEqual([p[0] for p in got], ["expires_in_seconds", "file"])
                self.assertEqual(got[0][3], b"3600")
                self.assertEqual(got[1][1], "notes.txt")
                self.assertEqual(got[1][3], b"hello\n")

    def test_upload_is_not_resent_after_a_server_error(self):
        path = self.write("notes.txt", b"hello\n")
        self.mock.reply("POST", "/v1/files", status=503, body={"type": "error"}, once=True)
        self.mock.reply("POST", "/v1/files", body=F1)
        r = self.kiv("files", "upload", "--file", path)
        self.assertEqual(r.status, 1)
        self.assertEqual(len(r.requests), 1)

    def test_upload_requires_file(self):
        r = self.kiv("files", "upload")
        self.assertNotEqual(r.status, 0)
        self.assertIn("file", r.stderr)
        self.assertEqual(r.requests, [])

    def test_download_writes_the_file(self):
        data = bytes(range(256)) * 4
        for group in ("files", "beta:files"):
            with self.subTest(group=group):
                self.mock.reply("GET", "/v1/files/file_1/content", body=data,
                                headers={"Content-Type": "application/octet-stream"})
                out = os.path.join(self.tmp, group.replace(":", "_") + ".bin")
                r = self.kiv(group, "download", "file_1", "-o", out)
                self.assertEqual(r.status, 0, r.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(r.requests[0].header("Accept"), "application/binary")

    def test_download_to_stdout_with_dash(self):
        self.mock.reply("GET", "/v1/files/file_1/content", body=b"raw bytes",
                        headers={"Content-Type": "application/octet-stream"})
        r = self.kiv("files", "download", "--file-id", "file_1", "--output", "-")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout, "raw bytes")

    def test_single_value_commands(self):
        cases = [
            (("files", "retrieve-metadata", "file_1"), "GET", "/v1/files/file_1"),
            (("files", "delete", "file_1"), "DELETE", "/v1/files/file_1"),
            (("beta:files", "retrieve-metadata", "--file-id", "file_1"), "GET", "/v1/files/file_1"),
            (("beta:files", "delete", "file_1", "--beta", "x"), "DELETE", "/v1/files/file_1"),
        ]
        for args, method, target in cases:
            with self.subTest(args=args):
                self.mock.reply(method, target, body=F1)
                r = self.kiv(*args, "--format", "json")
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(printed_items(r.stdout), [F1])
                self.assertEqual((r.requests[0].method, r.requests[0].target), (method, target))

    def test_empty_identifier(self):
        r = self.kiv("files", "delete", "--file-id", "")
        self.assertNotEqual(r.status, 0)
        self.assertIn("missing required file_id parameter", r.stderr)
        self.assertEqual(r.requests, [])

    def test_list_follows_cursor_pages_and_sends_ids(self):
        self.mock.reply("GET", "/v1/files", body={"data": [F1], "next_page": "page_2"}, once=True)
        self.mock.reply("GET", "/v1/files", body={"data": [F2], "next_page": None})
        r = self.kiv("files", "list", "--id", "file_1", "--id", "file_2", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(printed_items(r.stdout), [F1, F2])
        self.assertEqual(len(r.requests), 2)
        self.assertIn("ids%5B%5D=file_1&ids%5B%5D=file_2", r.requests[0].target)
        self.assertIn("page=page_2", r.requests[1].target)

    def test_scope_id_only_on_beta_list(self):
        self.mock.reply("GET", "/v1/files", body={"data": [], "next_page": None})
        r = self.kiv("beta:files", "list", "--scope-id", "sesn_1", "--format", "json")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("scope_id=sesn_1", r.requests[0].target)
        r = self.kiv("files", "list", "--scope-id", "sesn_1")
        self.assertNotEqual(r.status, 0)


if __name__ == "__main__":
    unittest.main()
