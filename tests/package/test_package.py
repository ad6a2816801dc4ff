"""The installed SDK: install into a temporary prefix, build examples/ out of tree against it
(through the CMake package, and once through pkg-config), and run it against the mock, also under
valgrind; check that what installs is the public headers and what they include, each compiling on
its own."""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "mock"))
from mock import MockServer, session_event  # noqa: E402

BUILD = os.environ["KIV_BUILD_DIR"]
# The example is held to the tree's own warnings: among them, an error it drops unread.
WARNINGS = ["-Wall", "-Wextra", "-Werror"]
# The README's programs too, but for the variables its snippets only show.
README_WARNINGS = WARNINGS + ["-Wno-unused-variable", "-Wno-unused-but-set-variable"]
# The public headers, one a line, relative to <prefix>/include/kiv.
PUBLIC_HEADERS = os.path.join(ROOT, "cmake", "public-headers.txt")
# A header named in the README: `<kiv/sdk/messages.h>`, `kiv/sdk/api_error.h` or `sdk/files.h`.
README_HEADER = re.compile(r"`<?(?:kiv/)?(\w+(?:/\w+)*\.h)>?`")

MESSAGE = {"id": "msg_1", "type": "message", "role": "assistant", "model": "vorune-test-1",
           "content": [{"type": "text", "text": "Hi there"}], "stop_reason": "end_turn",
           "usage": {"input_tokens": 5, "output_tokens": 2}}


def text_message(text):
    return dict(MESSAGE, content=[{"type": "text", "text": text}])


def client_env(url):
    """The environment of a program of the SDK's against the mock at url."""
    env = dict(os.environ, QUORVELID_BASE_URL=url, QUORVELID_API_KEY="sk-test")
    for name in ("QUORVELID_AUTH_TOKEN", "QUORVELID_PROFILE", "QUORVELID_CUSTOM_HEADERS"):
        env.pop(name, None)
    return env


def events():
    start = dict(MESSAGE, content=[], usage={"input_tokens": 5, "output_tokens": 1})
    return [
        {"event": "message_start", "data": {"type": "message_start", "message": start}},
        {"event": "content_block_start", "data": {"type": "content_block_start", "index": 0,
                                                  "content_block": {"type": "text", "text": ""}}},
        {"event": "content_block_delta", "data": {"type": "content_block_delta", "index": 0,
                                                  "delta": {"type": "text_delta", "text": "Hi "}}},
        {"event": "content_block_delta", "data": {"type": "content_block_delta", "index": 0,
                                                  "delta": {"type": "text_delta", "text": "again"}}},
        {"event": "content_block_stop", "data": {"type": "content_block_stop", "index": 0}},
        {"event": "message_delta", "data": {"type": "message_delta",
                                            "delta": {"stop_reason": "end_turn"},
                                            "usage": {"output_tokens": 3}}},
        {"event": "message_stop", "data": {"type": "message_stop"}},
    ]


# What a header holds once comments, literals and preprocessor lines are gone: words and
# punctuation.
TOKEN = re.compile(r"""//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'"""
                   r"""|^[ \t]*#(?:\\\n|[^\n])*|([A-Za-z_]\w*)|(::|\S)""", re.S | re.M)
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)", re.M)


def global_scope_names(text):
    """What a header declares at global scope outside `namespace kiv...`, token by token."""
    found = []
    tokens = [m.group(2) or m.group(3) for m in TOKEN.finditer(text) if m.group(2) or m.group(3)]
    depth = 0
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if depth == 0 and t == "namespace" and i + 2 < len(tokens) and tokens[i + 1] == "kiv" and \
                tokens[i + 2] in ("{", "::"):
            while tokens[i] != "{":
                i += 1
            depth = 1
        elif t == "{" and depth:
            depth += 1
        elif t == "}" and depth:
            depth -= 1
        elif depth == 0:
            found.append(t)
        i += 1
    return found


def public_headers():
    with open(PUBLIC_HEADERS, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def read_readme():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def section_span(text, title):
    """Where the `## title` section of a Markdown text starts and ends."""
    start = text.index("\n## %s\n" % title)
    end = text.find("\n## ", start + 1)
    return start, end if end >= 0 else len(text)


def readme_section(title):
    text = read_readme()
    start, end = section_span(text, title)
    return text[start:end]


CPP_BLOCK = re.compile(r"^```c\+\+\n(.*?)^```$", re.S | re.M)
INCLUDE_LINE = re.compile(r"^#include [^\n]*$", re.M)


def readme_program():
    """The C++ snippets of the README's "Using the library" as one program
    (readme_snippets.cc.in): their include lines hoisted (a blank line left in place, so that a
    #line directive keeps every other line's number), the first snippet in main's scope and each
    other one in a scope of its own, compiler messages pointing at README.md's lines."""
    text = read_readme()
    start, end = section_span(text, "Using the library")
    includes, snippets = [], []
    for i, m in enumerate(CPP_BLOCK.finditer(text, start, end)):
        includes += [line for line in INCLUDE_LINE.findall(m.group(1)) if line not in includes]
        body = '#line %d "README.md"\n%s' % (text.count("\n", 0, m.start(1)) + 1,
                                              INCLUDE_LINE.sub("", m.group(1)))
        snippets.append(body if i == 0 else "{\n%s}" % body)
    with open(os.path.join(HERE, "readme_snippets.cc.in"), encoding="utf-8") as f:
        program = f.read()
    return program.replace("@INCLUDES@", "\n".join(includes)).replace("@SNIPPETS@",
                                                                     "\n".join(snippets))


CMAKE_BLOCK = re.compile(r"^```cmake\n(.*?)^```$", re.S | re.M)
# The first snippet's context and client, which the later snippets use.
SETUP_LINE = re.compile(r"^kiv::(?:base::Context ctx|sdk::Client client) = [^\n]*$", re.M)


def readme_runner_project(folder):
    """The README's CMakeLists.txt in `folder`, with its app.cc: the session tool runner's
    snippet in main after the first snippet's context and client, the include lines of both
    first."""
    text = read_readme()
    start, end = section_span(text, "Using the library")
    (cmake,) = CMAKE_BLOCK.findall(text, start, end)
    blocks = list(CPP_BLOCK.finditer(text, start, end))
    (runner,) = [m for m in blocks if "NewToolRunner(" in m.group(1)]
    includes = INCLUDE_LINE.findall(blocks[0].group(1)) + INCLUDE_LINE.findall(runner.group(1))
    body = '#line %d "README.md"\n%s' % (text.count("\n", 0, runner.start(1)) + 1,
                                          INCLUDE_LINE.sub("", runner.group(1)))
    program = "%s\nint main() {\n%s\n%s  return 0;\n}\n" % (
        "\n".join(includes), "\n".join(SETUP_LINE.findall(blocks[0].group(1))), body)
    for name, content in (("CMakeLists.txt", cmake), ("app.cc", program)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(content)


def run(*args, env=None, cwd=None):
    done = subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(args), done.stdout, done.stderr))
    return done.stdout


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        run("cmake", "--install", BUILD, "--prefix", cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def tour(self, *program):
        with MockServer() as mock:
            mock.require("POST", "/v1/messages", "messages")
            mock.reply("GET", "/v1/models", body={"data": [{"id": "m-a", "type": "model"}],
                                                  "has_more": True, "first_id": "m-a",
                                                  "last_id": "m-a"}, once=True)
            mock.reply("GET", "/v1/models", body={"data": [{"id": "m-b", "type": "model"}],
                                                  "has_more": False, "first_id": "m-b",
                                                  "last_id": "m-b"})
            mock.reply("POST", "/v1/messages", body=MESSAGE, once=True)
            mock.reply("POST", "/v1/messages", events=events(), once=True)
            mock.reply("POST", "/v1/messages", body=dict(MESSAGE, id="msg_beta"), once=True)
            mock.reply("GET", "/v1/models/no-such-model", status=404,
                       body={"type": "error", "error": {"type": "not_found_error",
                                                        "message": "model not found"}})
            out = run(*program, env=client_env(mock.url))
            sent = [(r.path, r.query) for r in mock.requests]
        return out, sent

    def check_tour(self, program):
        """Runs the tour, then again under valgrind, which fails on any read of uninitialised
        or freed memory (no suppressions: the library is to be clean)."""
        self.check_tour_output(program)
        if shutil.which("valgrind") is None:
            self.skipTest("valgrind is not installed (scripts/setup installs it)")
        self.check_tour_output("valgrind", "--quiet", "--error-exitcode=9", program)

    def check_tour_output(self, *program):
        out, sent = self.tour(*program)
        self.assertEqual(out.splitlines(), [
            "model m-a",
            "model m-b",
            "created text: Hi there",
            "created usage: 5 in, 2 out",
            "streamed text: Hi again",
            "streamed usage: 5 in, 3 out",
            "beta msg_beta",
            "beta text: Hi there",
            "beta usage: 5 in, 2 out",
            "error 404 not_found_error: model not found",
        ])
        self.assertEqual([path for path, _ in sent],
                         ["/v1/models", "/v1/models", "/v1/messages", "/v1/messages",
                          "/v1/messages", "/v1/models/no-such-model"])
        self.assertIn("after_id=m-a", sent[1][1])

    def test_layout(self):
        include = os.path.join(self.prefix, "include", "kiv")
        for header in ("sdk/client.h", "sdk/client_core.h", "sdk/clients.h", "sdk/messages.h",
                       "sdk/services/messages.h", "api/messages_message.h", "base/error.h",
                       "json/record.h", "http/headers.h"):
            self.assertTrue(os.path.isfile(os.path.join(include, header)), header)
        self.assertFalse(os.path.exists(os.path.join(include, "cli")))
        # Headers that no public header includes stay out, the command line's among them.
        for header in ("http/curl_api.h", "base/files.h", "http/loopback_server.h",
                       "sdk/auth/json_fields.h", "telemetry/otlp_exporter.h",
                       "agenttools/session_run.h", "worker/session_tools.h"):
            self.assertFalse(os.path.exists(os.path.join(include, header)), header)
        command_line = [f for f in os.listdir(os.path.join(include, "api"))
                        if f.startswith("cmd_") or f in ("flag_help.h", "apply.h")]
        self.assertEqual(command_line, [])
        lib = os.path.join(self.prefix, "lib")
        self.assertEqual(sorted(f for f in os.listdir(lib) if f.endswith(".a")),
                         ["libkiv_agenttools.a", "libkiv_api.a", "libkiv_base.a", "libkiv_http.a",
                          "libkiv_json.a", "libkiv_sdk.a", "libkiv_telemetry.a", "libkiv_unpack.a",
                          "libkiv_worker.a"])
        # The CMake package asks for no dependency that no installed file needs.
        cmake_dir = os.path.join(lib, "cmake", "kiv")
        for name in os.listdir(cmake_dir):
            with open(os.path.join(cmake_dir, name), encoding="utf-8") as f:
                text = f.read()
            for needless in ("fmt", "UTF8PROC", "PkgConfig"):
                self.assertNotIn(needless, text, name)

    def installed_headers(self):
        include = os.path.join(self.prefix, "include", "kiv")
        return sorted(os.path.relpath(os.path.join(folder, name), include)
                      for folder, _, files in os.walk(include) for name in files)

    def pkg_config(self, *args):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        return run("pkg-config", *args, env=env).split()

    def test_public_headers_install(self):
        installed = self.installed_headers()
        self.assertEqual([h for h in public_headers() if h not in installed], [])

    def test_readme_lists_the_public_headers(self):
        named = set(README_HEADER.findall(readme_section("Using the library")))
        self.assertEqual(sorted(named), sorted(public_headers()))

    def test_every_installed_header_compiles_on_its_own(self):
        # Included as a program includes it, with nothing before it: the installed set is
        # closed, and each header brings what it needs.
        cflags = self.pkg_config("--cflags", "kiv")

        def compile_alone(header):
            done = subprocess.run(["c++", *cflags, "-fsyntax-only", "-x", "c++", "-"],
                                  input="#include <kiv/%s>\n" % header, capture_output=True,
                                  text=True)
            return None if done.returncode == 0 else "%s:\n%s" % (header, done.stderr[-2000:])

        with ThreadPoolExecutor(4) as pool:
            failed = [f for f in pool.map(compile_alone, self.installed_headers()) if f]
        self.assertEqual(failed, [], "\n".join(failed[:3]))

    # The area headers, each of which a program may include alone.
    SERVICE_HEADERS = ["messages", "files", "models", "agents", "skills", "organization",
                       "user_profiles", "webhooks", "bedrock"]
    ONE_HEADER_PROGRAM = """#include <kiv/sdk/%s.h>

int main() {
  kiv::sdk::Client client = kiv::sdk::NewClient(
      {kiv::sdk::option::WithMaxRetries(0),
       kiv::sdk::option::WithRequestTimeout(std::chrono::seconds(1))});
  (void)client;
  return 0;
}
"""

    def test_one_area_header_is_enough_to_pass_options(self):
        # A program that copies the tour's NewClient call but includes only the header of the
        # area it uses still names the options, and the duration type of the timeout.
        cflags = self.pkg_config("--cflags", "kiv")

        def compile_program(area):
            done = subprocess.run(["c++", *cflags, *WARNINGS, "-fsyntax-only", "-x", "c++", "-"],
                                  input=self.ONE_HEADER_PROGRAM % area, capture_output=True,
                                  text=True)
            return None if done.returncode == 0 else "sdk/%s.h:\n%s" % (area, done.stderr[:1500])

        with ThreadPoolExecutor(4) as pool:
            failed = [f for f in pool.map(compile_program, self.SERVICE_HEADERS) if f]
        self.assertEqual(failed, [], "\n".join(failed))

    def test_beside_a_library_with_a_json_folder(self):
        # jsoncpp's include folder holds json/value.h and json/writer.h; its flags go before
        # the SDK's and after them.
        if subprocess.run(["pkg-config", "--exists", "jsoncpp"]).returncode != 0:
            self.skipTest("jsoncpp is not installed (scripts/setup installs it)")
        jsoncpp = run("pkg-config", "--cflags", "jsoncpp").split()
        kiv = self.pkg_config("--cflags", "kiv")
        source = os.path.join(HERE, "with_jsoncpp.cc")
        for flags in (jsoncpp + kiv, kiv + jsoncpp):
            run("c++", "-fsyntax-only", *flags, source)

    # What the README's snippets send, in order, and the replies they get.
    README_CALLS = [
        ("GET", "/v1/models", dict(body={"data": [{"id": "m-a", "type": "model"}], "has_more": False,
                                         "first_id": "m-a", "last_id": "m-a"})),
        ("POST", "/v1/messages", dict(body=MESSAGE)),
        ("POST", "/v1/messages", dict(events=events())),
        ("POST", "/v1/messages", dict(body=dict(MESSAGE, id="msg_beta"))),
        ("POST", "/v1/messages", dict(body=text_message('{"city":"Oslo","celsius":3}'))),
        ("GET", "/v1/models/no-such-model", None),  # found or not: see test_readme_snippets
        ("POST", "/v1/messages", dict(body=MESSAGE)),  # the thread's three turns
        ("POST", "/v1/messages", dict(body=text_message('{"city":"Oslo","celsius":3}'))),
        ("POST", "/v1/messages", dict(events=events())),
        ("POST", "/v1/messages", dict(body=MESSAGE)),  # the tool loop, which ends at once
        ("POST", "/v1/messages", dict(body=text_message('{"n":7}'))),
        ("POST", "/v1/files", dict(body={"id": "file_1", "type": "file", "filename": "report.pdf"})),
        ("GET", "/v1/files/file_1/content", dict(body=b"%PDF-1.4")),
        ("POST", "/v1/sessions", dict(body={"id": "sesn_1", "type": "session"})),
        ("GET", "/v1/sessions/sesn_1/events/stream", dict(events=[
            {"event": "message", "data": {"type": "agent.message", "id": "evt_1",
                                          "content": [{"type": "text", "text": "Hi"}]}}])),
        ("POST", "/v1/sessions/sesn_1/events", dict(body={"data": []})),
        # The session tool runner: it follows the stream, then reads the session and its history.
        ("GET", "/v1/sessions/sesn_123/events/stream", dict(events=[
            session_event({"type": "session.status_terminated", "id": "evt_end"})])),
        ("GET", "/v1/sessions/sesn_123", dict(body={"id": "sesn_123", "type": "session",
                                                    "status": "running", "resources": []})),
        ("GET", "/v1/sessions/sesn_123/events", dict(body={"data": [], "next_page": None})),
    ]

    def test_readme_snippets(self):
        # The README's C++ compiles as it stands, without warnings, and runs against the mock,
        # with assertions on: reading the error of a result that holds a value, or the value of
        # one that holds an error, stops the run. The model lookup fails once (the snippet prints
        # the API error) and succeeds once (it prints nothing).
        source = os.path.join(self.tmp.name, "readme_snippets.cc")
        with open(source, "w", encoding="utf-8") as f:
            f.write(readme_program())
        program = os.path.join(self.tmp.name, "readme_snippets")
        run("c++", "-O0", "-D_GLIBCXX_ASSERTIONS", *README_WARNINGS, source, "-o", program,
            *self.pkg_config("--cflags", "--libs", "kiv"))
        work = os.path.join(self.tmp.name, "readme_work")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "report.pdf"), "wb") as f:
            f.write(b"%PDF-1.4")
        missing = dict(status=404, body={"type": "error", "error": {
            "type": "not_found_error", "message": "model not found"}})
        found = dict(body={"id": "no-such-model", "type": "model"})
        for lookup, printed in ((missing, ["m-a", "404 model not found"]), (found, ["m-a"])):
            with self.subTest(status=lookup.get("status", 200)), MockServer() as mock:
                mock.require("POST", "/v1/messages", "messages")
                for method, path, reply in self.README_CALLS:
                    mock.reply(method, path, once=True, **(reply or lookup))
                out = run(program, env=client_env(mock.url), cwd=work)
                self.assertEqual(out.splitlines(), printed)
                self.assertEqual([(r.method, r.path) for r in mock.requests],
                                 [(method, path) for method, path, _ in self.README_CALLS])

    def test_readme_session_runner_through_the_cmake_package(self):
        # Built as the README says a program of the session tool runner is: its CMakeLists.txt,
        # the target it names. The session ends at once, so the run does not wait out max_idle.
        source = os.path.join(self.tmp.name, "readme-runner")
        build = os.path.join(self.tmp.name, "readme-runner-build")
        os.makedirs(source, exist_ok=True)
        readme_runner_project(source)
        run("cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
            "-DCMAKE_PREFIX_PATH=" + self.prefix,
            "-DCMAKE_CXX_FLAGS=" + " ".join(["-D_GLIBCXX_ASSERTIONS", *README_WARNINGS]))
        run("cmake", "--build", build)
        calls = [c for c in self.README_CALLS if c[1].startswith("/v1/sessions/sesn_123")]
        with MockServer() as mock:
            for method, path, reply in calls:
                mock.reply(method, path, once=True, **reply)
            out = run(os.path.join(build, "app"), env=client_env(mock.url))
            sent = [(r.method, r.path) for r in mock.requests]
        self.assertEqual(out, "")
        self.assertEqual(sent, [(method, path) for method, path, _ in calls])

    def test_headers_keep_to_their_namespace(self):
        include = os.path.join(self.prefix, "include", "kiv")
        for folder, _, files in os.walk(include):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                rel = os.path.relpath(path, include)
                self.assertEqual(global_scope_names(text), [], rel)
                guard = [m for m in DEFINE.findall(text) if not m.startswith("KIV_")]
                self.assertEqual(guard, [], rel)

    def test_global_names_of_a_program_of_ones_own(self):
        # The program also declares namespace json {} (or using json = int), namespace base and
        # others the library uses inside kiv, before it includes the whole client.
        flags = ["-std=c++2b", "-fsyntax-only", "-I" + os.path.join(self.prefix, "include"),
                 os.path.join(HERE, "global_names.cc")]
        with ThreadPoolExecutor(2) as pool:
            done = list(pool.map(lambda extra: subprocess.run(["c++", *flags, *extra],
                                                              capture_output=True, text=True),
                                 [[], ["-DGLOBAL_JSON_ALIAS"]]))
        for d in done:
            self.assertEqual(d.returncode, 0, d.stderr[-4000:])

    def test_command_line_runs_installed(self):
        kiv = os.path.join(self.prefix, "bin", "kiv")
        self.assertRegex(run(kiv, "--version"), r"^kiv version \d+\.\d+\.\d+\n$")

    def test_manual_pages(self):
        man1 = os.path.join(self.prefix, "share", "man", "man1")
        pages = sorted(os.listdir(man1))
        self.assertIn("kiv.1.gz", pages)
        env = dict(os.environ, MANPAGER="cat", MANWIDTH="80")
        for page in pages:
            text = run("man", "-l", os.path.join(man1, page), env=env)
            self.assertRegex(text, r"(?m)^NAME\n\s+kiv\b", page)

    def completion_env(self):
        return dict(os.environ, PATH=os.path.join(self.prefix, "bin") + os.pathsep + os.environ["PATH"])

    def test_bash_completion(self):
        # Loaded as bash-completion would load it, then asked for the words after "kiv mess".
        script = os.path.join(self.prefix, "share", "bash-completion", "completions", "kiv")
        out = run("bash", "--norc", "--noprofile", "-c",
                  'source "$1" && complete -p kiv && COMP_WORDS=(kiv mess) && COMP_CWORD=1 && '
                  '__kiv_bash_autocomplete && printf "%s\\n" "${COMPREPLY[@]}"', "bash", script,
                  env=self.completion_env())
        self.assertIn("complete -F __kiv_bash_autocomplete kiv", out)
        self.assertIn("messages", out.splitlines())

    def test_zsh_completion(self):
        # compinit finds _kiv in the installed site-functions folder and binds it to kiv.
        functions = os.path.join(self.prefix, "share", "zsh", "site-functions")
        dump = os.path.join(self.tmp.name, "zcompdump")
        out = run("zsh", "-f", "-c",
                  'fpath=("$1" $fpath); autoload -Uz compinit && compinit -u -d "$2" && '
                  'print -r -- $_comps[kiv] && autoload -Uz +X _kiv && print -r -- loaded',
                  "zsh", functions, dump, env=self.completion_env())
        self.assertEqual(out.splitlines(), ["_kiv", "loaded"])

    def test_fish_completion(self):
        script = os.path.join(self.prefix, "share", "fish", "vendor_completions.d", "kiv.fish")
        out = run("fish", "--no-config", "-c", 'source $argv[1]; and complete -C "kiv mess"', script,
                  env=self.completion_env())
        self.assertIn("messages", [line.split("\t")[0] for line in out.splitlines()])

    def test_debian_package(self):
        out_dir = os.path.join(self.tmp.name, "deb")
        run("cpack", "-G", "DEB", "-B", out_dir, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out_dir))
        deb = os.path.join(out_dir, debs[0])
        files = {line.split()[-1] for line in run("dpkg-deb", "-c", deb).splitlines()}
        for path in ("./usr/bin/kiv", "./usr/share/man/man1/kiv.1.gz",
                     "./usr/share/bash-completion/completions/kiv",
                     "./usr/share/zsh/site-functions/_kiv",
                     "./usr/share/fish/vendor_completions.d/kiv.fish",
                     "./usr/include/kiv/sdk/client.h", "./usr/lib/libkiv_sdk.a",
                     "./usr/lib/pkgconfig/kiv.pc"):
            self.assertIn(path, files)
        depends = run("dpkg-deb", "-f", deb, "Depends")
        self.assertIn("libcurl4", depends)

    def test_example_through_the_cmake_package(self):
        build = os.path.join(self.tmp.name, "example-cmake")
        run("cmake", "-S", os.path.join(ROOT, "examples"), "-B", build, "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + self.prefix,
            "-DCMAKE_CXX_FLAGS=" + " ".join(WARNINGS))
        run("cmake", "--build", build, "-j2")
        self.check_tour(os.path.join(build, "sdk_tour"))

    def test_example_through_pkg_config(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        # Only what the installed headers need: no macro of a dependency's build.
        cflags = run("pkg-config", "--cflags", "kiv", env=env).split()
        self.assertEqual([f for f in cflags if f.startswith("-D")], [])
        flags = run("pkg-config", "--cflags", "--libs", "kiv", env=env).split()
        program = os.path.join(self.tmp.name, "sdk_tour_pc")
        self.assertNotIn("-no-pie", flags)
        # g++'s default here: a position-independent program.
        run("c++", "-O1", "-pie", *WARNINGS, os.path.join(ROOT, "examples", "sdk_tour.cc"), "-o",
            program, *flags)
        self.assertRegex(run("readelf", "-h", program), r"Type:\s+DYN")
        self.check_tour(program)

    def build_program(self, name):
        """tests/package/<name>.cc built with the installed headers and pkg-config alone."""
        program = os.path.join(self.tmp.name, name)
        run("c++", "-O1", *WARNINGS, os.path.join(HERE, name + ".cc"), "-o", program,
            *self.pkg_config("--cflags", "--libs", "kiv"))
        return program

    def working_folder(self, notes):
        """A new folder for the built-in tools, holding notes.txt with `notes`: both paths."""
        work = tempfile.mkdtemp(dir=self.tmp.name)
        path = os.path.join(work, "notes.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(notes)
        return work, path

    def test_session_tool_call_answered_by_the_built_in_read_tool(self):
        program = self.build_program("session_tools")
        work, notes = self.working_folder("alpha\nbeta\n")
        with MockServer() as mock:
            script_session(mock, [tool_use("tu_1", "read", file_path=notes)], posts=1)
            out = run(program, work, "sesn_1", env=client_env(mock.url))
            results = posted_results(mock.requests)
        self.assertEqual(out.splitlines(), ["call read tu_1 posted=1 error=0",
                                            "ended: session terminated"])
        self.assertEqual([(r["type"], r["tool_use_id"], r["is_error"]) for r in results],
                         [("user.tool_result", "tu_1", False)])
        self.assertIn("alpha", result_text(results[0]))
        self.assertIn("beta", result_text(results[0]))

    def test_worker_takes_one_work_item(self):
        program = self.build_program("worker_item")
        work, notes = self.working_folder("from-the-worker\n")
        token = "sessions-token-1"
        secret = base64.urlsafe_b64encode(json.dumps({"sessions_token": token}).encode())
        item = {"id": "work_1", "type": "work", "environment_id": "env_1", "state": "queued",
                "data": {"id": "sesn_1", "type": "session"}, "secret": secret.decode().rstrip("=")}
        queue = "/v1/environments/env_1/work"
        with MockServer() as mock:
            mock.reply("GET", queue + "/poll", body=item, once=True)
            mock.reply("GET", queue + "/poll", body="null",
                       headers=[["Content-Type", "application/json"]])
            mock.reply("POST", queue + "/work_1/ack", body=item)
            mock.reply("POST", queue + "/work_1/heartbeat", body={
                "type": "work_heartbeat", "last_heartbeat": "hb-1", "lease_extended": True,
                "state": "active", "ttl_seconds": 300})
            mock.reply("POST", queue + "/work_1/stop", body={})
            script_session(mock, [tool_use("tu_1", "read", file_path=notes)], posts=1)
            out = run(program, work, "envkey-1", env=client_env(mock.url))
            requests = list(mock.requests)
        self.assertEqual(out.splitlines(), ["item work_1: done"])
        results = posted_results(requests)
        self.assertEqual([r["tool_use_id"] for r in results], ["tu_1"])
        self.assertIn("from-the-worker", result_text(results[0]))
        # The queue is polled with the environment's key, the session reached with the item's
        # token.
        for r in requests:
            if r.path.endswith("/poll"):
                self.assertEqual(r.header("Authorization"), "Bearer envkey-1")
            if r.path.startswith("/v1/sessions/"):
                self.assertEqual(r.header("Authorization"), "Bearer " + token, r.path)
        paths = [(r.method, r.path) for r in requests]
        self.assertEqual(paths[:2], [("GET", queue + "/poll"), ("POST", queue + "/work_1/ack")])
        self.assertIn(("POST", queue + "/work_1/stop"), paths)
        self.assertEqual(paths[-1], ("GET", queue + "/poll"))

    def test_two_workers_in_one_process_each_answer_their_bash_calls(self):
        program = self.build_program("two_workers")
        sessions = ["sesn_%s%d" % (w, i) for w in "ab" for i in (1, 2, 3)]
        for trial in range(3):
            with self.subTest(trial=trial), MockServer() as mock:
                for session in sessions:
                    work = "/v1/environments/env_1/work/work_" + session[5:]
                    mock.reply("POST", work + "/heartbeat", body={
                        "type": "work_heartbeat", "last_heartbeat": "hb-1",
                        "lease_extended": True, "state": "active", "ttl_seconds": 300})
                    mock.reply("POST", work + "/stop", body={})
                    script_session(mock, [tool_use("tu_1", "bash", command="echo " + session)],
                                   posts=1, session=session)
                work_a, _ = self.working_folder("")
                work_b, _ = self.working_folder("")
                done = subprocess.run([program, work_a, work_b, "envkey-1"], capture_output=True,
                                      text=True, env=client_env(mock.url), timeout=120)
                requests = list(mock.requests)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(sorted(done.stdout.splitlines()),
                             ["item work_%s: done" % s[5:] for s in sessions])
            for session in sessions:
                results = posted_results(requests, session)
                self.assertEqual([(r["tool_use_id"], r["is_error"]) for r in results],
                                 [("tu_1", False)], session)
                self.assertEqual(result_text(results[0]).strip(), session)

    def test_federated_request_with_a_token_function(self):
        program = self.build_program("federation")
        with MockServer() as mock:
            mock.reply("POST", "/v1/oauth/token", body={
                "access_token": "federated-1", "token_type": "Bearer", "expires_in": 3600})
            mock.reply("GET", "/v1/models/m-a", body={"id": "m-a", "type": "model"})
            env = client_env(mock.url)
            env.pop("QUORVELID_API_KEY")
            out = run(program, "m-a", env=env)
            requests = list(mock.requests)
        self.assertEqual(out.splitlines(), ["model m-a", "model m-a", "identity tokens asked: 1"])
        self.assertEqual([(r.method, r.path) for r in requests],
                         [("POST", "/v1/oauth/token"), ("GET", "/v1/models/m-a"),
                          ("GET", "/v1/models/m-a")])
        exchange = requests[0].json()
        self.assertEqual((exchange["assertion"], exchange["federation_rule_id"],
                          exchange["organization_id"]), ("jwt-of-the-workload", "fdrl_1", "org_1"))
        for r in requests[1:]:
            self.assertEqual(r.header("Authorization"), "Bearer federated-1")
            self.assertIsNone(r.header("X-Api-Key"))

    def test_profile_saved_and_loaded(self):
        program = self.build_program("profile")
        config = tempfile.mkdtemp(dir=self.tmp.name)
        with MockServer() as mock:
            mock.reply("GET", "/v1/models/m-a", body={"id": "m-a", "type": "model"})
            env = client_env(mock.url)
            env.pop("QUORVELID_API_KEY")
            out = run(program, config, mock.url, env=env)
            requests = list(mock.requests)
        self.assertEqual(out.splitlines(), ["profile work", "base url " + mock.url,
                                            "type user_oauth", "credentials in place: 1",
                                            "model m-a"])
        self.assertEqual([r.header("Authorization") for r in requests],
                         ["Bearer token-of-the-profile"])
        with open(os.path.join(config, "active_config"), encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), "work")
        # The settings are no secret; the tokens are the owner's alone.
        for sub, mode in (("configs/work.json", 0o644), ("credentials/work.json", 0o600)):
            self.assertEqual(os.stat(os.path.join(config, sub)).st_mode & 0o777, mode, sub)

    def test_credential_errors_by_type(self):
        program = self.build_program("credential_errors")
        config = tempfile.mkdtemp(dir=self.tmp.name)
        with MockServer() as mock:
            mock.reply("POST", "/v1/oauth/token", status=401, body={
                "error": "invalid_grant", "error_description": "rule does not match"})
            out = run(program, mock.url, config, env=client_env(mock.url))
            sent = [(r.method, r.path) for r in mock.requests]
        self.assertEqual(out.splitlines(), [
            "none: no-credentials(4 sources) is-no-credentials",
            "refused exchange: oauth-token(401)",
            "unknown profile kind: resolution",
            "sentinel: no-credentials(0 sources) is-no-credentials no Quorvelid credentials found",
        ])
        # Only the refused exchange reached the service (tried again as any failed attempt is);
        # no case sent its own request.
        self.assertEqual(set(sent), {("POST", "/v1/oauth/token")})


# A session's scripted stream: its events, then, once `posts` results have been posted, its end.
def script_session(mock, events, posts, session="sesn_1"):
    path = "/v1/sessions/%s/events" % session
    mock.reply("GET", "/v1/sessions/" + session, body={"id": session, "type": "session",
                                                       "status": "running", "resources": []})
    mock.reply("GET", path + "/stream", events=events,
               hold={"method": "POST", "path": path, "count": posts},
               then_events=[session_event({"type": "session.status_terminated", "id": "end"})])
    mock.reply("GET", path, body={"data": [], "next_page": None})
    mock.reply("POST", path, body={})


def tool_use(event_id, name, **tool_input):
    return session_event({"type": "agent.tool_use", "id": event_id, "name": name,
                          "input": tool_input, "evaluated_permission": "allow"})


def posted_results(requests, session="sesn_1"):
    return [e for r in requests
            if r.method == "POST" and r.path == "/v1/sessions/%s/events" % session
            for e in r.json()["events"]]


def result_text(result):
    return "".join(block.get("text", "") for block in result.get("content", []))


if __name__ == "__main__":
    unittest.main()
