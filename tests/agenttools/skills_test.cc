// Skill archives in every format, members that try to leave the skill folder, the member and
// size limits, and the download of a session's skills from the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <kiv/agenttools/skill_archive.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"
#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// Helpers that every archive script can use: add(kind, name, data, mode, link).
constexpr std::string_view kPythonPrelude = R"PY(
import io, sys, tarfile, zipfile
out, fmt = sys.argv[1], sys.argv[2]
if fmt == "zip":
    z = zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED)
    def add(kind, name, data=b"", mode=0o644, link=""):
        if kind == "dir":
            zi = zipfile.ZipInfo(name.rstrip("/") + "/")
            zi.external_attr = ((0o40000 | mode) << 16) | 0x10
            z.writestr(zi, b"")
        elif kind == "file":
            zi = zipfile.ZipInfo(name)
            zi.external_attr = (0o100000 | mode) << 16
            z.writestr(zi, data)
        elif kind == "symlink":
            zi = zipfile.ZipInfo(name)
            zi.external_attr = (0o120777) << 16
            z.writestr(zi, link)
    def done():
        z.close()
else:
    t = tarfile.open(out, {"tar": "w", "tgz": "w:gz", "tbz": "w:bz2"}[fmt], format=tarfile.GNU_FORMAT)
    def add(kind, name, data=b"", mode=0o644, link=""):
        ti = tarfile.TarInfo(name)
        ti.mode = mode
        if kind == "dir":
            ti.type = tarfile.DIRTYPE
            t.addfile(ti)
        elif kind == "file":
            ti.size = len(data)
            t.addfile(ti, io.BytesIO(data))
        elif kind == "symlink":
            ti.type, ti.linkname = tarfile.SYMTYPE, link
            t.addfile(ti)
        elif kind == "hardlink":
            ti.type, ti.linkname = tarfile.LNKTYPE, link
            t.addfile(ti)
        elif kind == "fifo":
            ti.type = tarfile.FIFOTYPE
            t.addfile(ti)
    def done():
        t.close()
)PY";

// Gives each test two directories: generator scripts and finished archives go in scratch_,
// extraction targets under work_. Listings of work_ therefore show what extraction left behind and
// are not mixed with the inputs.
class SkillArchiveTest : public ::testing::Test {
 protected:
  // Builds an archive of format "zip", "tar", "tgz" or "tbz" from the script's add() calls.
  std::string Build(std::string_view format, std::string_view body) {
    const std::string script = scratch_ / "make.py";
    // The prelude defines add() for the chosen format, the body calls it, and done() closes the
    // archive. The close is needed because a zip's central directory and a tar's end blocks are
    // written only then.
    WriteFile(script, std::string(kPythonPrelude) + std::string(body) + "\ndone()\n");
    // The counter keeps an earlier archive intact when a test builds several, while make.py is
    // simply overwritten. The name carries no extension, so nothing in the path tells the
    // extractor which format it gets.
    const std::string out = scratch_ / ("archive-" + std::to_string(++count_));
    std::string command =
        std::string(KIV_PYTHON) + " " + script + " " + out + " " + std::string(format);
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot be used in a
    // function that returns a string. After a failed script the path is still returned, so callers
    // assert on the extraction as well.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }

  ScratchDir scratch_, work_;
  int count_ = 0;
};

// Every member sits below one folder, which makes it a wrapper to strip. The modes are chosen to
// differ from the expected ones, so a plain copy of the archived modes would fail the test.
constexpr std::string_view kWrapped = R"PY(
add("dir", "skill/")
add("file", "skill/SKILL.md", b"# Skill\n", 0o600)
add("dir", "skill/bin", mode=0o700)
add("file", "skill/bin/run.sh", b"#!/bin/sh\necho hi\n", 0o744)
add("dir", "skill/docs")
)PY";

TEST_F(SkillArchiveTest, EveryFormatGivesTheSameTreeWithoutTheWrappingFolder) {
  for (std::string_view format : {"zip", "tar", "tgz", "tbz"}) {
    const std::string skill = work_ / ("skills/" + std::string(format));
    ASSERT_TRUE(ExtractAndReplace(Build(format, kWrapped), skill)) << format;
    EXPECT_EQ(ReadAll(skill + "/SKILL.md"), "# Skill\n") << format;
    // The skill folder itself is private to its owner, while the folders inside it come out as
    // 0755.
    EXPECT_EQ(ModeOf(skill), 0700u) << format;
    // Modes are normalised, not copied: SKILL.md is archived as 0600 and comes out as 0644, while
    // run.sh goes from 0744 to 0755 and stays executable.
    EXPECT_EQ(ModeOf(skill + "/SKILL.md"), 0644u) << format;
    EXPECT_EQ(ModeOf(skill + "/bin"), 0755u) << format;
    EXPECT_EQ(ModeOf(skill + "/bin/run.sh"), 0755u) << format;
    // docs is added with the helper's default mode 0644, which has no search bit. It must still
    // become a folder that can be entered.
    EXPECT_EQ(ModeOf(skill + "/docs"), 0755u) << format;
    // Were the wrapper kept, the files would be one level deeper, at skill/skill/SKILL.md.
    EXPECT_FALSE(std::filesystem::exists(skill + "/skill")) << format;
  }
  // Nothing of the staging is left beside the skills.
  for (auto& e : std::filesystem::directory_iterator(work_ / "skills")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".skill-")) << e.path();
  }
}

// Stripping needs exactly one top-level folder that holds everything. With a/ and b/ neither can
// be dropped, and a lone file at the root is content, not a wrapper.
TEST_F(SkillArchiveTest, TwoTopLevelFoldersOrOnlyFilesAreKeptAsTheyAre) {
  const std::string two = work_ / "two";
  ASSERT_TRUE(ExtractSkillArchive(Build("zip", R"(add("file", "a/x", b"1")
add("file", "b/y", b"2"))"),
                                  two));
  EXPECT_TRUE(std::filesystem::exists(two + "/a/x"));
  EXPECT_TRUE(std::filesystem::exists(two + "/b/y"));
  const std::string flat = work_ / "flat";
  ASSERT_TRUE(ExtractSkillArchive(Build("tar", R"(add("file", "only", b"1"))"), flat));
  EXPECT_TRUE(std::filesystem::exists(flat + "/only"));
}

// Zip members compressed with zstd (method 93) and lzma (method 14), whose libraries are opened
// only then. The zstd member is one frame holding a single uncompressed block, written by hand
// as Python cannot.
constexpr std::string_view kZstdZip = R"PY(
import struct, sys, zlib
data, name = b"# Skill\n", b"SKILL.md"
frame = (b"\x28\xb5\x2f\xfd" + bytes([0x20, len(data)])
         + (1 | len(data) << 3).to_bytes(3, "little") + data)
crc, when = zlib.crc32(data), 0x21
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, when, crc, len(frame), len(data),
                    len(name), 0) + name + frame
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 63, 63, 0, 93, 0, when, crc,
                      len(frame), len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
open(sys.argv[1], "wb").write(local + central + end)
)PY";

// Written without the shared prelude, whose zip branch always uses deflate. Like the zstd script
// it takes just the output path, which is why the test below runs both itself instead of calling
// Build().
constexpr std::string_view kLzmaZip = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_LZMA) as z:
    z.writestr("SKILL.md", b"# Skill\n")
)PY";

TEST_F(SkillArchiveTest, ZipMembersCompressedByLibrariesOpenedOnDemandAreRead) {
  for (auto [method, maker] : {std::pair{"zstd", kZstdZip}, std::pair{"lzma", kLzmaZip}}) {
    const std::string script = scratch_ / (std::string(method) + "_zip.py");
    WriteFile(script, std::string(maker));
    const std::string archive = scratch_ / (std::string(method) + ".zip");
    const std::string command = std::string(KIV_PYTHON) + " " + script + " " + archive;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string skill = work_ / method;
    ASSERT_TRUE(ExtractSkillArchive(archive, skill)) << method;
    EXPECT_EQ(ReadAll(skill + "/SKILL.md"), "# Skill\n") << method;
  }
}

TEST_F(SkillArchiveTest, MembersStayInsideAndLinksAreSkipped) {
  ScratchDir outside;
  // The real path of the outside folder is spliced in as the link target. If the link were
  // created, the later member ln/pwn.txt would be written through it into that folder, so the
  // order of these two members matters.
  const std::string body = R"PY(
add("file", "x.txt", b"x")
add("file", "../evil.txt", b"e")
add("file", "/abs.txt", b"a")
add("file", "a/../../up.txt", b"u")
add("symlink", "ln", link=")PY" +
                           outside.path() + R"PY(")
add("file", "ln/pwn.txt", b"p")
)PY";
  for (std::string_view format : {"zip", "tar"}) {
    // Only the tar branch of add() knows hard links and fifos. The zip branch would ignore these
    // kinds without an error, so they are added for tar alone.
    std::string extra = format == "tar" ? "add(\"hardlink\", \"hard\", link=\"x.txt\")\n"
                                          "add(\"fifo\", \"pipe\")\n"
                                        : "";
    const std::string target = work_ / ("t-" + std::string(format));
    ASSERT_TRUE(ExtractSkillArchive(Build(format, body + extra), target)) << format;
    // Escaping names are confined, not rejected. In a/../../up.txt the first ".." cancels a and
    // the second has nothing left to climb, which leaves up.txt directly in the target.
    EXPECT_EQ(ReadAll(target + "/evil.txt"), "e") << format;
    EXPECT_EQ(ReadAll(target + "/abs.txt"), "a") << format;
    EXPECT_EQ(ReadAll(target + "/up.txt"), "u") << format;
    struct stat st;
    // lstat does not follow links. With stat, a link to the outside folder would also report a
    // directory and the check would prove nothing.
    ASSERT_EQ(::lstat((target + "/ln").c_str(), &st), 0) << format;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << format;  // a real folder, not the link
    EXPECT_FALSE(std::filesystem::exists(target + "/hard")) << format;
    EXPECT_FALSE(std::filesystem::exists(target + "/pipe")) << format;
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << format;
  }
  // This is where ../evil.txt would have landed, one level above the target t-zip or t-tar.
  EXPECT_FALSE(std::filesystem::exists(work_ / "evil.txt"));
}

TEST_F(SkillArchiveTest, OverTheLimitsFailsAndTheOldFolderStays) {
  const std::string skill = work_ / "skills/s";
  // Stands for a previously installed skill. It has to survive all three failing replacements
  // below: the zip, the tar and the oversized tar.
  WriteFile(skill + "/old.txt", "old");
  // One member over the limit of 10000. The files are empty, so the byte limit cannot be what
  // stops the extraction.
  const std::string many = "for i in range(10001): add(\"file\", \"f%d\" % i, b\"\")\n";
  for (std::string_view format : {"zip", "tar"}) {
    auto r = ExtractAndReplace(Build(format, many), skill);
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().message(), "skill archive exceeds 10000 members") << format;
  }
  // A tar whose declared sizes pass 1 GiB fails in its first pass, before any data is read.
  const std::string big = scratch_ / "big.tar";
  const std::string script = scratch_ / "big.py";
  // Only the header claims 1073741825 bytes, one more than the limit; 4096 bytes of data follow
  // it. The file stays tiny, and the expected message shows that the declared size is what gets
  // refused, not the missing data.
  WriteFile(script,
            "import sys, tarfile\nti = tarfile.TarInfo('big')\nti.size = (1 << 30) + 1\n"
            "open(sys.argv[1], 'wb').write(ti.tobuf(format=tarfile.GNU_FORMAT) + b'x' * 4096)\n");
  ASSERT_EQ(std::system((std::string(KIV_PYTHON) + " " + script + " " + big).c_str()), 0);
  auto r = ExtractAndReplace(big, skill);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "skill archive exceeds 1073741824 bytes decompressed");
  EXPECT_EQ(ReadAll(skill + "/old.txt"), "old");
  // Only the old skill may remain here, so a failed attempt must also remove its own staging
  // folder.
  for (auto& e : std::filesystem::directory_iterator(work_ / "skills")) {
    EXPECT_EQ(e.path().filename(), "s");
  }
}

TEST_F(SkillArchiveTest, EncryptedMembersAreRefusedAndTheOldFolderStays) {
  const std::string skill = work_ / "skills/s";
  WriteFile(skill + "/old.txt", "old");
  // A plain zip whose second member then has the encryption flag set in both its headers: the
  // flag alone marks it, and no decryption library is ever reached.
  const std::string script = scratch_ / "encrypted.py";
  // Searching from the end finds the headers of secret.txt, the last member. The flags are at
  // offset 6 in the local header and 8 in the central one, and bit 0 means encrypted. a.txt stays
  // readable, so the archive is refused for one member among good ones.
  WriteFile(script, R"PY(
import io, struct, sys, zipfile
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w") as z:
    z.writestr("a.txt", b"1")
    z.writestr("secret.txt", b"x")
data = bytearray(buf.getvalue())
for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
    at = data.rfind(signature)
    data[at + flags_at] |= 1
open(sys.argv[1], "wb").write(bytes(data))
)PY");
  const std::string archive = scratch_ / "encrypted.zip";
  ASSERT_EQ(std::system((std::string(KIV_PYTHON) + " " + script + " " + archive).c_str()), 0);
  auto r = ExtractAndReplace(archive, skill);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "skill archive member \"secret.txt\" is encrypted");
  EXPECT_EQ(ReadAll(skill + "/old.txt"), "old");
}

TEST_F(SkillArchiveTest, SkillsFolderThatIsALinkIsRefusedAndNotDeletedThrough) {
  ScratchDir elsewhere;
  WriteFile(elsewhere / "victim/keep.txt", "keep");
  // The skills folder itself is the link, so skills/victim resolves to an existing folder
  // elsewhere. Replacing it in the usual way would delete keep.txt there.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (work_ / "skills").c_str()), 0);
  // The archive is a valid one that other tests extract, so the refusal comes from the link and
  // not from the content.
  auto r = ExtractAndReplace(Build("zip", kWrapped), work_ / "skills/victim");
  ASSERT_FALSE(r);
  EXPECT_EQ(ReadAll(elsewhere / "victim/keep.txt"), "keep");
}

TEST(SkillNamesTest, WrappingFolderAndConfinedJoin) {
  // "./w/" counts as the folder w itself, so it does not break the agreement of the other names on
  // w.
  EXPECT_EQ(ArchiveTopDir({"w/a", "w/b/c", "./w/"}), "w");
  EXPECT_EQ(ArchiveTopDir({"w/a", "v/b"}), std::nullopt);
  EXPECT_EQ(ArchiveTopDir({"a", "b"}), std::nullopt);
  // A single bare name has nothing below it and is treated as a file, so there is no wrapper to
  // strip.
  EXPECT_EQ(ArchiveTopDir({"w"}), std::nullopt);
  EXPECT_EQ(StripTopDir("w/a/b", std::string("w")), "a/b");
  // The entry of the wrapper itself strips to an empty name, which stands for the target folder.
  EXPECT_EQ(StripTopDir("w/", std::string("w")), "");
  EXPECT_EQ(*SafeJoin("/t", "../../x"), "/t/x");
  EXPECT_EQ(*SafeJoin("/t", "/abs/y"), "/t/abs/y");
}

// The download of a session's skills against the mock service.
class SkillDownloadTest : public SkillArchiveTest {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a service
  // that is not there.
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }
  // Archives are binary and the scripted replies are JSON, so the bytes travel as base64 in
  // body_b64.
  std::string B64(const std::string& path) { return json::Base64Encode(ReadAll(path)); }
  mock::MockProcess mock_;
};

TEST_F(SkillDownloadTest, SessionSkillsAreDownloadedOnceAndCleanedUp) {
  const std::string zip = Build("zip", kWrapped);
  const std::string tgz = Build("tgz", R"(add("file", "README", b"b"))");
  // Each download takes two requests: the version lookup returns an id, and the content is fetched
  // by that id, so "latest" leads to skv_b. The names are awkward on purpose: "tools/Alpha " must
  // become the folder Alpha, and ".." is unusable, so skill_id is taken instead.
  const std::string replies = R"([
    {"method":"GET","path":"/v1/skills/skill_a/versions/3",
     "body":{"id":"skv_a","name":"tools/Alpha ","skill_id":"skill_a","type":"skill_version"}},
    {"method":"GET","path":"/v1/skills/skill_a/versions/skv_a/content","body_b64":")" +
                              B64(zip) + R"("},
    {"method":"GET","path":"/v1/skills/skill_b/versions/latest",
     "body":{"id":"skv_b","name":"..","skill_id":"skill_b","type":"skill_version"}},
    {"method":"GET","path":"/v1/skills/skill_b/versions/skv_b/content","body_b64":")" +
                              B64(tgz) + R"("},
    {"method":"GET","path":"/v1/skills/skill_c/versions/1","status":404,
     "body":{"type":"error","error":{"type":"not_found_error","message":"no such skill"}}}
  ])";
  ASSERT_TRUE(mock_.Script(replies));
  // The sub-agent lists skill_a again with version 9, for which no reply is scripted. The
  // top-level reference to version 3 has to win.
  json::Document session = json::Document::Parse(R"({"id":"sess_1","agent":{
    "skills":[{"skill_id":"skill_a","version":"3"},{"skill_id":"skill_b","version":"latest"},
              {"skill_id":"skill_c","version":"1"}],
    "multiagent":{"type":"coordinator","agents":[
      {"type":"agent","skills":[{"skill_id":"skill_a","version":"9"}]}]}}})");

  AgentToolContext env;
  env.workdir = work_.path();
  std::vector<std::string> logs;
  env.logger = [&](LogLevel level, std::string_view message,
                   const std::vector<SkillLogAttr>& attrs) {
    std::string line = (level == LogLevel::kWarn ? "WARN " : "INFO ") + std::string(message);
    for (const auto& a : attrs) line += " " + a.key + "=" + a.value;
    logs.push_back(line);
  };
  // Environment defaults are switched off so that the settings of the machine running the test
  // cannot change the result. Without retries the scripted 404 is final at once.
  sdk::Client client =
      sdk::NewClient({sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL(mock_.url()),
                      sdk::option::WithAPIKey("sk-test"), sdk::option::WithMaxRetries(0)});
  // Succeeds although skill_c is not found: one failed skill is logged as a warning and does not
  // stop the others.
  ASSERT_TRUE(env.SetupSkillsFromSession(base::Context::Background(), client, session.root()));

  const std::string alpha = work_ / "skills/Alpha", b = work_ / "skills/skill_b";
  // The folders are listed in the order of the session's skills, and the failed one is absent.
  EXPECT_EQ(env.DownloadedSkillDirs(), (std::vector<std::string>{alpha, b}));
  EXPECT_EQ(ReadAll(alpha + "/SKILL.md"), "# Skill\n");
  EXPECT_EQ(ReadAll(b + "/README"), "b");
  ASSERT_EQ(logs.size(), 3u);
  // The log gives the resolved id skv_a, not the "3" that the session asked for.
  EXPECT_EQ(logs[0],
            "INFO downloaded skill component=tool-env session_id=sess_1 skill_id=skill_a "
            "version=skv_a dest=" +
                alpha);
  EXPECT_TRUE(
      logs[2].starts_with("WARN failed to download skill component=tool-env "
                          "session_id=sess_1 skill_id=skill_c error=retrieve skill "
                          "version: "))
      << logs[2];
  // The agent's own reference wins over the sub-agent's; nothing leaks the key.
  for (const mock::SeenRequest& r : mock_.SeenRequests()) {
    EXPECT_NE(r.path, "/v1/skills/skill_a/versions/9");
  }
  for (const std::string& line : logs) EXPECT_EQ(line.find("sk-test"), std::string::npos);

  EXPECT_TRUE(env.Cleanup());
  EXPECT_FALSE(std::filesystem::exists(alpha));
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_TRUE(env.DownloadedSkillDirs().empty());
  // A second cleanup finds an empty list and still reports success, so calling it again does no
  // harm.
  EXPECT_TRUE(env.Cleanup());
}

}  // namespace
}  // namespace kiv::agenttools
