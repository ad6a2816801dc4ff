"""Long and hostile use: many tool calls, many tracked resources, process limits, odd files and
huge replies end in the right result or a clear error, never in a crash or lost data. Limits are
set in the child only."""

import glob
import json
import os
import resource
import signal
import subprocess
import tempfile
import threading
import unittest

import environment_service
import harness
import test_worker

MIB = 1 << 20
IDENTITY = {"Quorvelid-Organization-Id": "org1", "Quorvelid-Workspace-Id": "ws1"}
CREATE = ("messages", "create", "--max-tokens", "1", "--model", "m")


def sanitized():
    out = subprocess.run(["readelf", "-d", harness.KIV], capture_output=True, text=True,
                         check=True).stdout
    return any("(NEEDED)" in line and "asan" in line for line in out.splitlines())


# AddressSanitizer reserves terabytes of shadow address space at start, which no address-space
# cap allows: a sanitized kiv runs without that cap, and its results are checked all the same.
SANITIZED = sanitized()


def limits(**caps):
    """A preexec function that sets each RLIMIT_<NAME>=bytes given, soft and hard."""
    def apply():
        for name, value in caps.items():
            if name == "as" and SANITIZED:
                continue
            resource.setrlimit(getattr(resource, "RLIMIT_" + name.upper()), (value, value))
    return apply


class FilledPipe:
    """A pipe for kiv's standard input that holds the start of `data` before kiv starts: kiv
    gives a pipe only a few milliseconds to show data, which a writer started beside it can miss
    on a loaded machine. write_rest(), once kiv has its end, writes the rest and closes it."""

    def __init__(self, data):
        self.reader, self.writer = os.pipe()
        self.data = memoryview(data)
        os.set_blocking(self.writer, False)
        try:
            self.data = self.data[os.write(self.writer, self.data):]
        except BlockingIOError:
            pass
        os.set_blocking(self.writer, True)
        self.thread = threading.Thread(target=self._write)

    def write_rest(self):
        # This process drops its read end, so the writer hears of kiv ending unread.
        os.close(self.reader)
        self.thread.start()

    def _write(self):
        try:
            while self.data:
                self.data = self.data[os.write(self.writer, self.data):]
        except BrokenPipeError:
            pass  # kiv ended before reading it all, as a refusal does
        finally:
            os.close(self.writer)

    def join(self):
        self.thread.join()


class BoundedTest(harness.KivTest):
    def run_limited(self, *args, caps, env=None, timeout=60, stdin=subprocess.DEVNULL,
                    input=None, program=False):
        """kiv with `args` under `caps`; with `program`, the first argument is the program that
        runs it. `input` (bytes) comes through a pipe, which tells kiv nothing of its size."""
        full = dict(self.env)
        full.update(env or {})
        seen = len(self.mock.requests)
        pipe = FilledPipe(input) if input is not None else None
        with subprocess.Popen(list(args) if program else [harness.KIV, *args], env=full,
                              cwd=self.tmp, stdin=pipe.reader if pipe else stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              preexec_fn=limits(**caps)) as p:
            if pipe:
                pipe.write_rest()
            try:
                out, err = p.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                raise
            finally:
                if pipe:
                    pipe.join()
        return harness.Run(p.returncode, out.decode(errors="replace"),
                           err.decode(errors="replace"), self.mock.requests[seen:])

    def write(self, rel, text):
        path = os.path.join(self.tmp, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def write_lock(self, resources):
        doc = {"version": 1, "origin": {"base_url": self.mock.url, "organization_id": "org1",
                                        "workspace_id": "ws1"}, "resources": resources}
        self.write("vorune-lock.json", json.dumps(doc) + "\n")

    def run_measured(self, *args, caps, stdin):
        """A run under `caps`, and kiv's own peak resident bytes. /usr/bin/time reads the peak: a
        child of this process would count the pages of this process that it shares until it
        runs kiv."""
        report = os.path.join(self.tmp, "peak.txt")
        r = self.run_limited("/usr/bin/time", "-f", "%M", "-o", report, harness.KIV, *args,
                             caps=caps, stdin=stdin, program=True, timeout=120)
        with open(report) as f:
            return r, int(f.read().split()[-1]) * 1024


class ThreadsTest(BoundedTest):
    """Threads that grow with the work."""

    def test_a_session_of_many_tool_calls_keeps_its_address_space(self):
        # Each call's finished thread kept its stack mapped, about 8 MiB a call: 200 calls
        # need far more than this cap then, and far less once threads are joined as they end.
        path = self.write("notes.txt", "hello\n")
        calls = 200
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/heartbeat",
                        body=test_worker.heartbeat("hb-1"))
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/stop", body={})
        test_worker.script_session(
            self.mock, [test_worker.tool_use("tu_%d" % i, "read", file_path=path)
                        for i in range(calls)], calls, hold_timeout=50)
        r = self.run_limited("beta:worker", "run", "--work-id", "work_1", "--environment-id",
                             "env_1", "--session-id", "sess_1", "--environment-key",
                             test_worker.ENV_KEY, caps={"as": 1000 * MIB},
                             env={"QUORVELID_WORK_SECRET": test_worker.SECRET})
        self.assertEqual(r.status, 0, r.stderr[-2000:])
        results = test_worker.posted_results(r.requests)
        self.assertEqual(len(results), calls)
        self.assertFalse(any(e["is_error"] for e in results))

    def test_many_tracked_resources_are_read_by_a_few_threads(self):
        # One thread per entry (each with its stack) passed this cap at about a hundred.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        entries = {}
        count = 200
        for i in range(count):
            self.write("environments/e%d.yaml" % i, "name: e%d\n" % i)
            entries["./environments/e%d.yaml" % i] = {"kind": "environment", "id": "env_%d" % i,
                                              "hash": "x"}
            self.mock.reply("GET", "/v1/environments/env_%d" % i,
                            body={"id": "env_%d" % i, "name": "e%d" % i})
        self.write_lock(entries)
        r = self.run_limited("apply", "--dry-run", caps={"as": 1000 * MIB})
        # Every remote differs from the recorded hash, so the plan may refuse; it must not abort.
        self.assertIn(r.status, (0, 1), r.stderr[-2000:])
        self.assertNotIn("terminate called", r.stderr)
        reads = {q.path for q in r.requests if q.path.startswith("/v1/environments/")}
        self.assertEqual(len(reads), count)


class FileSizeLimitTest(BoundedTest):
    """Writes past the file-size limit."""

    def test_a_write_past_the_file_size_limit_fails_as_an_error(self):
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "dev"})
        self.write("environments/dev.yaml", "name: dev\n")
        r = self.run_limited("apply", "--yes", "./environments", caps={"fsize": 64})
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("file too large", r.stderr)
        self.assertEqual(glob.glob(os.path.join(self.tmp, "*.tmp*")) +
                         glob.glob(os.path.join(self.tmp, ".*.tmp*")), [])

    def test_children_get_the_file_size_signal_back(self):
        # kiv ignores SIGXFSZ for its own writes; the shells of the bash tool must not inherit
        # that, so their own limits end them as usual.
        out = self.write("sigign", "")
        test_worker.script_session(self.mock, [test_worker.tool_use(
            "tu_1", "bash", command="grep SigIgn /proc/self/status > %s" % out)], 1)
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/heartbeat",
                        body=test_worker.heartbeat("hb-1"))
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/stop", body={})
        r = self.kiv("beta:worker", "run", "--work-id", "work_1", "--environment-id", "env_1",
                     "--session-id", "sess_1", "--environment-key", test_worker.ENV_KEY,
                     env={"QUORVELID_WORK_SECRET": test_worker.SECRET})
        self.assertEqual(r.status, 0, r.stderr)
        with open(out) as f:
            mask = int(f.read().split()[1], 16)
        for sig in (signal.SIGXFSZ, signal.SIGPIPE):
            self.assertEqual(mask & (1 << (sig - 1)), 0, sig)


class OddFilesTest(BoundedTest):
    """Files apply reads: special, oversized, deeply nested or chained."""

    def test_apply_refuses_special_and_oversized_files(self):
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        os.symlink("/dev/zero", os.path.join(self.tmp, "zero.yaml"))
        walked = os.path.join(self.tmp, "environments")
        os.mkdir(walked)
        os.mkfifo(os.path.join(walked, "dev.yaml"))
        os.symlink("/dev/urandom", os.path.join(walked, "random.yaml"))
        self.write("environments/real.yaml", "name: real\n")
        with open(os.path.join(self.tmp, "big.yaml"), "wb") as f:
            f.truncate(3 << 30)  # sparse
        cases = [
            # (arguments, text in the error)
            (("./zero.yaml",), "zero.yaml is not a regular file"),
            (("./big.yaml",), "big.yaml is 3072 MiB, more than the limit of 64 MiB"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.run_limited("apply", "--dry-run", *args, caps={"as": 2000 * MIB},
                                     timeout=20)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn(text, r.stderr)
        # Met while walking, the FIFO and the device are no declarations.
        r = self.run_limited("apply", "--dry-run", "./environments", caps={"as": 2000 * MIB},
                             timeout=20)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertIn("./environments/real.yaml", r.stdout)
        self.assertNotIn("dev.yaml", r.stdout)

        os.remove(os.path.join(self.tmp, "big.yaml"))
        with open(os.path.join(self.tmp, "vorune-lock.json"), "wb") as f:
            f.truncate(3 << 30)
        r = self.run_limited("apply", "--dry-run", "./environments", caps={"as": 2000 * MIB},
                             timeout=20)
        self.assertEqual(r.status, 1, r.stderr)
        self.assertIn("vorune-lock.json is 3072 MiB, more than the limit of 64 MiB", r.stderr)

    def test_deep_flow_nesting_is_refused_in_the_memory_of_the_text(self):
        # The parser held hundreds of bytes for each "[" before its first event: 20 MiB of them
        # piped in took gigabytes before the depth refusal. Refused at level 513 now, in the
        # text's own memory and a little more.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        depth = "yaml: line 1, column %d: the document nests deeper than 512 levels\n"
        cases = [
            ("piped", "[", 20 * MIB, "Failed to parse piped data as YAML/JSON:\n" + depth % 513),
            ("deep.yaml", "[", 64 * MIB, "parsing ./deep.yaml: " + depth % 513),
            ("deep.yaml", "{a: ", 64 * MIB, "parsing ./deep.yaml: " + depth % 2049),
        ]
        for name, unit, size, error in cases:
            with self.subTest(name, unit=unit):
                path = self.write(name, unit * (size // len(unit)))
                caps = {"as": size + 100 * MIB}
                if name == "piped":
                    with open(path, "rb") as stdin:
                        r = self.run_limited(*CREATE, caps=caps, stdin=stdin)
                else:
                    r = self.run_limited("apply", "--yes", name, caps=caps)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn(error, r.stderr)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    def test_a_long_reference_chain_loads_without_deep_recursion(self):
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        n = 2500
        for i in range(n):
            self.write("chain/a%d.md" % i,
                       "---\nname: a%d\nmodel: m1\nmultiagent: {type: coordinator, agents: "
                       "[./a%d.md]}\n---\n" % (i, i + 1) if i + 1 < n else
                       "---\nname: a%d\nmodel: m1\n---\n" % i)
        # A small stack shows a native recursion at a fraction of the length.
        r = self.run_limited("apply", "--dry-run", "./chain/a0.md", caps={"stack": 1 * MIB})
        self.assertEqual(r.status, 0, r.stderr[-2000:])
        self.assertIn("%d to create" % n, r.stdout)


class OutOfMemoryTest(BoundedTest):
    """Memory running out as a text is read, sent or answered."""

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_a_text_that_memory_cannot_hold_is_refused_by_its_name_and_size(self):
        # Each text needs more than its size again as values: under a cap a little above its
        # size the read runs out of memory, which is said as such, and nothing is sent.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        count = 3 << 20
        texts = {
            "minified JSON": '{"items":[' + '{"k":0},' * count + '{"k":0}]}',
            "block YAML": "items:\n" + "- k: 0\n" * count,
            "flow YAML": "{items: [" + "{k: 0}, " * count + "]}\n",
        }
        for name, text in texts.items():
            size = "%d MiB" % (len(text) >> 20)
            caps = {"as": len(text) + 40 * MIB}
            path = self.write("piped", text)
            for road in ("file", "pipe"):
                with self.subTest(name, road="piped from a " + road):
                    if road == "pipe":
                        r = self.run_limited(*CREATE, caps=caps, input=text.encode())
                    else:
                        with open(path, "rb") as stdin:
                            r = self.run_limited(*CREATE, caps=caps, stdin=stdin)
                    self.assertEqual(r.status, 1, r.stderr)
                    self.assertEqual(r.stderr, "the piped data (%s) could not be read: out of "
                                     "memory\n" % size)
                    self.assertEqual([q for q in r.requests if q.method != "GET"], [])
            with self.subTest(name, road="declaration"):
                ext = ".json" if "JSON" in name else ".yaml"
                path = self.write("environments/big" + ext, text)
                r = self.run_limited("apply", "--yes", "./environments", caps=caps)
                os.remove(path)
                self.assertEqual(r.status, 1, r.stderr)
                self.assertIn("./environments/big%s (%s) could not be read: out of memory\n"
                              % (ext, size), r.stderr)
                self.assertEqual([q for q in r.requests if q.method != "GET"], [])

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_memory_running_out_at_any_step_ends_in_a_refusal(self):
        # From caps below the text's size to caps it fits in, memory runs out reading it,
        # reading it as values or writing the body: each ends with status 1 and says so (an
        # abort before), sending nothing, and a run that fits sends the body whole.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/sessions/s1", body={"id": "s1", "type": "session"})
        count = 1 << 20
        text = '{"items":[' + '{"k":0},' * count + '{"k":1}]}'
        path = self.write("piped", text)
        args = ("beta:sessions", "update", "--session-id", "s1", "--format", "raw")
        for road in ("file", "pipe"):
            for cap in range(len(text) + 16 * MIB, 3 * len(text) + 64 * MIB, 4 * MIB):
                with self.subTest(road=road, cap=cap >> 20):
                    if road == "pipe":
                        r = self.run_limited(*args, caps={"as": cap}, input=text.encode())
                    else:
                        with open(path, "rb") as stdin:
                            r = self.run_limited(*args, caps={"as": cap}, stdin=stdin)
                    self.assertNotIn("terminate called", r.stderr)
                    sent = [q for q in r.requests if q.method == "POST"]
                    if r.status == 0:
                        self.assertEqual(len(json.loads(sent[0].body)["items"]), count + 1)
                        continue
                    self.assertEqual(r.status, 1, r.stderr)
                    # Loading the transport's library can fail for memory too; it names why.
                    if "cannot load" not in r.stderr:
                        self.assertIn("out of memory", r.stderr)
                    self.assertEqual(sent, [])

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_what_the_service_made_is_recorded_however_memory_runs_out(self):
        # A create whose answer memory could not take in ended the run by an abort, with no
        # lockfile written: the next run made the environment a second time.
        count = 9 * MIB // 8
        big = json.dumps({"name": "big", "items": [{"k": 0}] * count}, separators=(",", ":"))
        self.write("environments/big.json", big)
        self.write("environments/small.yaml", "name: small\n")
        lock = os.path.join(self.tmp, "vorune-lock.json")
        for cap in (128, 192, 256, 448):
            with self.subTest(cap=cap):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                service = environment_service.EnvironmentService(self.mock)
                if os.path.exists(lock):
                    os.remove(lock)
                r = self.run_limited("apply", "--yes", "./environments", caps={"as": cap * MIB})
                self.assertNotIn("terminate called", r.stderr)
                self.assertIn(r.status, (0, 1), r.stderr)
                if r.status == 1:
                    self.assertIn("out of memory", r.stderr)
                if "may have" in r.stderr:
                    self.assertIn("./environments/big.json", r.stderr)
                    continue
                self.assertEqual(glob.glob(os.path.join(self.tmp, ".*.tmp*")), [])
                r = self.run_limited("apply", "--yes", "./environments", caps={})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(service.names(), ["big", "small"])
                with open(lock) as f:
                    recorded = {k: e["id"] for k, e in json.load(f)["resources"].items()}
                self.assertEqual({k: service.held[v]["name"] for k, v in recorded.items()},
                                 {"./environments/big.json": "big",
                                  "./environments/small.yaml": "small"})


class TextPeakTest(BoundedTest):
    """The peak memory of reading and sending a large text."""

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    def test_a_large_text_is_read_and_sent_in_a_few_times_its_size(self):
        # A tree of values would take some twenty times the text's size for items this small.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/sessions/s1", body={"id": "s1", "type": "session"})
        self.mock.reply("POST", "/v1/environments", body={"id": "env_01", "name": "big"})
        count = 3 << 20
        texts = {
            "minified JSON": '{"items":[' + '{"k":0},' * count + '{"k":1}]}',
            "block YAML": "items:\n" + "- k: 0\n" * count + "- k: 1\n",
            "flow YAML": "{items: [" + "{k: 0}, " * count + "{k: 1}]}\n",
        }
        want = [{"k": 0}] * count + [{"k": 1}]
        for name, text in texts.items():
            caps = {"as": 6 * len(text) + 150 * MIB}
            with self.subTest(name, road="piped"):
                path = self.write("piped", text)
                with open(path, "rb") as stdin:
                    r = self.run_limited("beta:sessions", "update", "--session-id", "s1",
                                         caps=caps, stdin=stdin)
                self.assertEqual(r.status, 0, r.stderr)
                sent = [q for q in r.requests if q.method == "POST"]
                self.assertEqual(len(sent), 1)
                self.assertEqual(json.loads(sent[0].body)["items"], want)
            with self.subTest(name, road="declaration"):
                ext = ".json" if "JSON" in name else ".yaml"
                path = self.write("environments/big" + ext, text)
                r = self.run_limited("apply", "--yes", "./environments", caps=caps)
                os.remove(path)
                if os.path.exists(os.path.join(self.tmp, "vorune-lock.json")):
                    os.remove(os.path.join(self.tmp, "vorune-lock.json"))
                self.assertEqual(r.status, 0, r.stderr)
                sent = [q for q in r.requests if q.method == "POST"]
                self.assertEqual(len(sent), 1)
                self.assertEqual(json.loads(sent[0].body)["items"], want)

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "needs /usr/bin/time for the peak")
    def test_a_file_reference_in_a_large_body_keeps_its_bound(self):
        # One reference turned the whole body around it into a tree, several times the bound of
        # 4 N + 48 MB for a JSON text of N bytes.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/messages", body={"id": "msg_1", "type": "message"})
        self.write("x.txt", "from the file")
        count = 1000000
        message = '{"role":"user","content":"hi"},'
        referenced = ('{"model":"m","max_tokens":1,"messages":[' + message * (count // 2) +
                      '{"role":"user","content":"@x.txt"},' + message * (count // 2 - 1) +
                      message[:-1] + "]}")
        path = self.write("messages.json", referenced)
        del referenced
        size = os.path.getsize(path)
        with open(path, "rb") as stdin:
            r, peak = self.run_measured("messages", "create", caps={"as": 4 * size + 200 * MIB},
                                        stdin=stdin)
        self.assertEqual(r.status, 0, r.stderr[-2000:])
        sent = [q.body for q in r.requests if q.method == "POST"]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0].count(b'{"content":"hi","role":"user"}'), count)
        self.assertEqual(sent[0].count(b'{"content":"from the file","role":"user"}'), 1)
        self.assertLessEqual(peak, 4 * size + 48 * 10**6)

    @unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "needs /usr/bin/time for the peak")
    def test_a_wide_object_keeps_its_bound(self):
        # The check for keys given twice kept a copy of every key of an object: past the bound
        # of 4 N + 48 MB for an object of 1.29 million members.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
        self.mock.reply("POST", "/v1/sessions/s1", body={"id": "s1", "type": "session"})
        members = 1290000
        path = self.write("environments/wide.json", "")
        with open(path, "w") as f:
            f.write('{"name":"big","metadata":{')
            for start in range(0, members, 10000):
                f.write(",".join('"k%07d":"v"' % i for i in range(start, start + 10000)))
                f.write("," if start + 10000 < members else "}}")
        size = os.path.getsize(path)
        caps = {"as": 4 * size + 200 * MIB}
        for road in ("piped", "declaration"):
            with self.subTest(road):
                if road == "piped":
                    with open(path, "rb") as stdin:
                        r, peak = self.run_measured("beta:sessions", "update", "--session-id",
                                                    "s1", caps=caps, stdin=stdin)
                else:
                    r, peak = self.run_measured("apply", "--dry-run", "./environments",
                                                caps=caps, stdin=subprocess.DEVNULL)
                self.assertEqual(r.status, 0, r.stderr[-2000:])
                self.assertLessEqual(peak, 4 * size + 48 * 10**6)
                if road == "piped":
                    sent = [q.body for q in r.requests if q.method == "POST"]
                    self.assertEqual(len(sent), 1)
                    self.assertEqual(sent[0].count(b':"v"'), members)
                else:
                    self.assertIn("./environments/wide.json", r.stdout)

    @unittest.skipIf(SANITIZED, "a sanitized kiv holds far more memory than it uses")
    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "needs /usr/bin/time for the peak")
    def test_a_one_word_change_of_a_long_text_is_planned_within_its_size(self):
        # The word diff split both texts into a string for every token before it found the
        # pair too long to compare word by word: some 35 times the text's size at 9 MiB.
        half = "the quick brown fox jumps over a lazy dog; " * (9 * MIB // 88)

        def text(word):
            return half + word + " " + half + "end."

        kinds = [
            # (file, its text, path, the resource as the service holds it, member changed)
            ("agents/helper.md", lambda t: "---\nname: helper\nmodel: m1\n---\n" + t + "\n",
             "/v1/agents/agent_01", {"id": "agent_01", "type": "agent", "name": "helper",
                                     "version": 1, "model": {"id": "m1"}}, "system", "1"),
            ("environments/big.json", lambda t: json.dumps({"name": "big", "description": t}),
             "/v1/environments/env_01", {"id": "env_01", "type": "environment", "name": "big",
                                         "updated_at": "t0"}, "description", "t0"),
        ]
        for name, declare, path, resource, member, stamp in kinds:
            declared = declare(text("omega"))
            self.write(name, declared)
            held = json.dumps(dict(resource, **{member: text("alpha")}))
            kind = resource["type"]
            self.write_lock({"./" + name: {"kind": kind, "id": resource["id"], "version": stamp,
                                           "hash": "old", "stamp": stamp}})
            for flag in ("--dry-run", "--yes"):
                with self.subTest(kind, run=flag):
                    self.mock.reset()
                    self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                    self.mock.reply("GET", path, body=held,
                                    headers={"Content-Type": "application/json"})
                    self.mock.reply("POST", path, body=held,
                                    headers={"Content-Type": "application/json"})
                    r, peak = self.run_measured("apply", flag, "./" + name,
                                                caps={"as": 8 * len(declared) + 150 * MIB},
                                                stdin=subprocess.DEVNULL)
                    self.assertEqual(r.status, 0, r.stderr[-2000:])
                    self.assertIn("%s: (%d → %d characters of text)" % (
                        member, len(text("alpha")), len(text("omega"))), r.stdout)
                    sent = [q for q in r.requests if q.method == "POST"]
                    self.assertEqual(len(sent), 1 if flag == "--yes" else 0)
                    if sent:
                        self.assertEqual(json.loads(sent[0].body)[member], text("omega"))
                    self.assertLessEqual(peak, 8 * len(declared) + 48 * 10**6,
                                         "%d MB for %d MB of text"
                                         % (peak // 10**6, len(declared) // 10**6))
            os.remove(os.path.join(self.tmp, name))


class ServiceCopyPeakTest(BoundedTest):
    """The peak memory of apply beside the service's copies, as it reads them and as it hashes
    them: a class each, which run side by side."""

    def apply_runs_within_bound(self, name, make, runs, per_byte, check):
        """Each of `runs` (run, description declared, scripted replies, method and path
        written) as a whole `apply --yes` of environments/<name>, from no lockfile, each peaking
        within `per_byte` times the declaration plus 48 MB; `check(the run's result, the
        description, its lockfile entry)` adds what the caller looks for."""
        lock = os.path.join(self.tmp, "vorune-lock.json")
        if os.path.exists(lock):
            os.remove(lock)
        for run, description, replies, written in runs:
            with self.subTest(name, run=run):
                self.mock.reset()
                self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)
                for method, path, body in replies:
                    self.mock.reply(method, path, body=body,
                                    headers={"Content-Type": "application/json"})
                text = make(description)
                self.write("environments/" + name, text)
                r, peak = self.run_measured("apply", "--yes", "./environments",
                                            caps={"as": 6 * len(text) + 150 * MIB},
                                            stdin=subprocess.DEVNULL)
                self.assertEqual(r.status, 0, r.stderr[-2000:])
                self.assertEqual([(q.method, q.path) for q in r.requests
                                  if q.method != "GET"], written)
                with open(lock) as f:
                    entry = json.load(f)["resources"]["./environments/" + name]
                self.assertEqual(entry["id"], "env_01")
                check(r, description, entry)
                bound = per_byte * len(text) + 48 * 10**6
                self.assertLessEqual(peak, bound, "%d MB for %d MB of text"
                                     % (peak // 10**6, len(text) // 10**6))
        os.remove(os.path.join(self.tmp, "environments", name))


class ServiceCopyReadPeakTest(ServiceCopyPeakTest):
    """Replies to a create, an update and a read, held whole."""

    @unittest.skipIf(SANITIZED, "a sanitized kiv holds far more memory than it uses")
    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "needs /usr/bin/time for the peak")
    def test_apply_holds_the_service_copies_in_a_few_times_their_size(self):
        # The service answers a create and an update with the whole resource, and a read with
        # the copy it holds: read as trees, these replies took some forty times their size.
        self.mock.reply("GET", "/v1/models", body={"data": []}, headers=IDENTITY)

        # An update changes the last item too: the diff walks the long list to find it.
        def items(count, description):
            return "[%s{\"k\":%d}]" % ('{"k":0},' * (count - 1), len(description))

        def as_json(count):
            return lambda d: '{"name":"big","description":"%s","items":%s}' % (d, items(count, d))

        def as_yaml(count):
            return lambda d: ("name: big\ndescription: %s\nitems:\n%s- k: %d\n"
                              % (d, "- k: 0\n" * (count - 1), len(d)))

        forms = [
            # (file, items, text of a declaration with a description, bytes a byte may cost)
            ("big.json", 1350000, as_json, 4),
            ("big.yaml", 1350000, as_yaml, 8),
            # Past some 24 MiB, the store of a reply grew by copies of itself, and each attempt
            # held a copy of the request body beside the reply as it was read.
            ("large.json", 4200000, as_json, 4),
        ]

        def whole(count, description, stamp):
            return ('{"id":"env_01","type":"environment","name":"big","description":"%s",'
                    '"items":%s,"metadata":{},"archived_at":null,"created_at":"t0",'
                    '"updated_at":"%s","scope":"organization"}' % (description,
                                                                   items(count, description),
                                                                   stamp))

        def sends_the_last_item(r, description, entry):
            for q in r.requests:
                if q.method == "POST":
                    self.assertEqual(json.loads(q.body)["items"][-1], {"k": len(description)})

        for name, count, form, per_byte in forms:
            make = form(count)
            created, first = whole(count, "one", "t0"), whole(count, "one", "t0")
            second = whole(count, "three", "t1")
            runs = [
                # (run, description declared, scripted replies, method and path written)
                ("create", "one", [("POST", "/v1/environments", created)],
                 [("POST", "/v1/environments")]),
                ("no change", "one", [("GET", "/v1/environments/env_01", first)], []),
                ("update", "three", [("GET", "/v1/environments/env_01", first),
                                     ("POST", "/v1/environments/env_01", second)],
                 [("POST", "/v1/environments/env_01")]),
            ]
            self.apply_runs_within_bound(name, make, runs, per_byte, check=sends_the_last_item)


class ServiceCopyHashPeakTest(ServiceCopyPeakTest):
    """A copy hashed to tell it unchanged."""

    @unittest.skipIf(SANITIZED, "a sanitized kiv holds far more memory than it uses")
    @unittest.skipUnless(os.path.exists("/usr/bin/time"), "needs /usr/bin/time for the peak")
    def test_a_copy_whose_every_item_holds_empty_members_is_hashed_in_its_bound(self):
        # Cleaning a copy of its nulls and empty members before hashing it made the whole packed
        # reply a tree: some fourteen times the declaration for one of these items.
        count = 500000

        def as_json(description):
            item = '{"k":%d,"n":null,"e":{}}'
            return '{"name":"big","description":"%s","items":[%s]}' % (
                description, ",".join([item % 0] * (count - 1) + [item % len(description)]))

        def as_yaml(description):
            item = "- k: %d\n  n: null\n  e: {}\n"
            return "name: big\ndescription: %s\nitems:\n%s%s" % (
                description, item % 0 * (count - 1), item % len(description))

        def whole(description, stamp):
            # The service's copy: what was sent, nulls and empty objects kept, and its own members.
            return ('{"id":"env_01","type":"environment","archived_at":null,"metadata":{},'
                    '"created_at":"t0","updated_at":"%s",%s' % (stamp, as_json(description)[1:]))

        runs = [
            # (run, description declared, scripted replies, method and path written). A read's
            # stamp moved since the last run, so the copy is hashed to tell it unchanged.
            ("create", "one", [("POST", "/v1/environments", whole("one", "t0"))],
             [("POST", "/v1/environments")]),
            ("no change", "one", [("GET", "/v1/environments/env_01", whole("one", "t1"))], []),
            ("update", "three", [("GET", "/v1/environments/env_01", whole("one", "t2")),
                                 ("POST", "/v1/environments/env_01", whole("three", "t3"))],
             [("POST", "/v1/environments/env_01")]),
        ]
        for name, form, per_byte in (("big.json", as_json, 4), ("big.yaml", as_yaml, 8)):
            self.apply_runs_within_bound(name, form, runs, per_byte,
                                         check=lambda r, d, entry: self.assertTrue(
                                             entry["remote_hash"]))


class ServerRepliesTest(BoundedTest):
    """Replies of any size, and memory paths from the server."""

    def test_a_huge_reply_is_refused_or_streamed(self):
        model = {"id": "m1", "type": "model", "display_name": "x" * (2 * MIB)}
        text = json.dumps(model)
        # Stated larger than any reply held whole; the mock sends the short body.
        self.mock.reply("GET", "/v1/models/m1", body=text,
                        headers={"Content-Type": "application/json",
                                 "Content-Length": str(2 << 30)})
        r = self.kiv("models", "retrieve", "m1", "--format", "json")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stderr, "error reading response body: the reply is 2048 MiB, more "
                                   "than the limit of 1024 MiB on a reply read whole\n")
        # A refusal for size would come again on every attempt: the request is sent once.
        self.assertEqual(len(r.requests), 1)

        self.mock.reset()
        self.mock.reply("GET", "/v1/models/m1", chunks=[[0, "  "], [0, text[:1000]],
                                                       [0, text[1000:]]],
                        headers={"Content-Type": "application/json"})
        r = self.kiv("models", "retrieve", "m1", "--format", "raw")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout, text + "\n")

    def test_a_nul_in_a_memory_path_is_refused(self):
        def listed(mid, path, content):
            return {"type": "memory", "id": mid, "path": path, "content": content,
                    "content_sha256": test_worker.sha(content)}
        folder = os.path.join(self.tmp, "memory", "team")
        seen = os.path.join(self.tmp, "seen")
        memories = [listed("mem_ok", "/ok.md", "GOOD"), listed("mem_x", "/ok.md\u0000x", "EVIL"),
                    listed("mem_n", "/nul\u0000evil.md", "NUL")]
        memories_path = "/v1/memory_stores/ms_1/memories"
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/heartbeat",
                        body=test_worker.heartbeat("hb-1"))
        self.mock.reply("POST", test_worker.WORK_PATH + "/work_1/stop", body={})
        self.mock.reply("GET", memories_path, body={"data": memories, "next_page": None})
        test_worker.script_session(self.mock, [test_worker.tool_use(
            "tu_1", "bash", command="cat %s/ok.md > %s; ls %s >> %s" % (folder, seen, folder,
                                                                       seen))], 1,
            resources=[{"type": "memory_store", "memory_store_id": "ms_1", "name": "team"}])
        r = self.kiv("beta:worker", "run", "--work-id", "work_1", "--environment-id", "env_1",
                     "--session-id", "sess_1", "--environment-key", test_worker.ENV_KEY,
                     env={"QUORVELID_WORK_SECRET": test_worker.SECRET})
        self.assertEqual(r.status, 0, r.stderr)
        with open(seen) as f:
            self.assertEqual(f.read(), "GOODok.md\n")
        writes = [q for q in r.requests
                  if q.method == "POST" and q.path.startswith(memories_path)]
        self.assertEqual(writes, [])
        self.assertIn("holds a NUL byte", r.stderr)

if __name__ == "__main__":
    unittest.main()
