// Path rooting: canonical results, links out of the working folder refused, the link-hop limit,
// the permitted and read-only folders, and the short texts of file-system failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <kiv/agenttools/paths.h>
#include <kiv/base/files.h>

#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// The tests build real folders and links on disk, adjust env_ and compare what Resolve returns.
// work_ is the session's working folder; other_ stands for a place outside it, which stays refused
// until a test lists it in allowed_roots.
class PathsTest : public ::testing::Test {
 protected:
  PathsTest() { env_.workdir = work_.path(); }
  // Folds both outcomes into one string, so a single comparison checks success or failure and the
  // exact wording. A resolved path starts with "/", so it can't be confused with an "ERR " text.
  std::string Resolve(std::string_view p) {
    auto r = ResolvePath(env_, p);
    return r ? *r : "ERR " + r.error().message();
  }
  ScratchDir work_, other_;
  AgentToolContext env_;
};

TEST_F(PathsTest, InsideTheWorkdirResolvesToTheCanonicalPath) {
  std::filesystem::create_directories(work_ / "a/b");
  EXPECT_EQ(Resolve("a/b"), work_ / "a/b");
  EXPECT_EQ(Resolve(work_ / "a/./b/../b"), work_ / "a/b");
  // Missing components, also a chain of missing folders, are kept after the canonical folder.
  EXPECT_EQ(Resolve("a/new/deeper/file.txt"), work_ / "a/new/deeper/file.txt");
}

TEST_F(PathsTest, OutsideTheWorkdirIsRefusedWithTheTextThatFitsTheRoots) {
  EXPECT_EQ(Resolve("../../etc/passwd"),
            "ERR path \"../../etc/passwd\" is outside the session's working directory");
  // The empty entry must not permit anything: the same path is still refused, and only the wording
  // changes now that another folder is listed.
  env_.allowed_roots = {"", other_.path()};
  EXPECT_EQ(Resolve("../../etc/passwd"),
            "ERR path \"../../etc/passwd\" is outside the session's working directory and its "
            "other permitted directories");
  EXPECT_EQ(Resolve(other_ / "x"), other_ / "x");
}

TEST_F(PathsTest, LinkPointingOutsideIsRefused) {
  // The link itself lies in the working folder, so comparing the text of "escape/secret" with the
  // root would accept it. The refusal depends on following the link first.
  ASSERT_EQ(::symlink(other_.path().c_str(), (work_ / "escape").c_str()), 0);
  EXPECT_EQ(Resolve("escape/secret"),
            "ERR path \"escape/secret\" is outside the session's working directory");
  // A dangling link is followed to its missing target too.
  ASSERT_EQ(::symlink((other_ / "missing").c_str(), (work_ / "dangling").c_str()), 0);
  EXPECT_EQ(Resolve("dangling"),
            "ERR path \"dangling\" is outside the session's working directory");
}

TEST_F(PathsTest, LinkLoopsAndLongChainsHitTheHopLimit) {
  ASSERT_EQ(::symlink("loop2", (work_ / "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (work_ / "loop2").c_str()), 0);
  EXPECT_EQ(Resolve("loop1"), "ERR path \"loop1\": too many levels of symbolic links");

  // 41 dangling links in a row are too many; a chain of 40 ends at its missing target.
  for (int i = 0; i < 41; ++i) {
    std::string from = work_ / ("c" + std::to_string(i));
    std::string to = "c" + std::to_string(i + 1);
    ASSERT_EQ(::symlink(to.c_str(), from.c_str()), 0);
  }
  EXPECT_EQ(Resolve("c0"), "ERR path \"c0\": too many levels of symbolic links");
  // The last link made is c40 to c41, and c41 is never created. Starting at c0 follows 41 links
  // and starting at c1 follows 40, so the two checks sit on either side of the limit.
  EXPECT_EQ(Resolve("c1"), work_ / "c41");
}

TEST_F(PathsTest, RootWorkdirAcceptsEveryAbsolutePath) {
  // This root already ends in a slash. A prefix check that appended another would look for "//"
  // and refuse "/usr".
  env_.workdir = "/";
  EXPECT_EQ(Resolve("/usr"), "/usr");
}

TEST_F(PathsTest, WritesInsideReadOnlyFoldersAreRefused) {
  std::filesystem::create_directories(work_ / "ro");
  env_.read_only_roots = {work_ / "ro"};
  auto r = ResolveWritablePath(env_, "ro/f");
  ASSERT_FALSE(r);
  // The message quotes the path as the caller gave it, but the folder as configured.
  EXPECT_EQ(r.error().message(), "ro/f is inside read-only directory " + (work_ / "ro"));
  EXPECT_TRUE(ResolveWritablePath(env_, "rw/f"));
}

TEST_F(PathsTest, RetiredSwitchRefusesEveryPath) {
  env_.unrestricted_paths = true;
  auto r = ResolvePath(env_, "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "agenttoolset: UnrestrictedPaths is no longer supported; remove it and list any extra "
            "directories the file tools may reach in AllowedRoots");
}

TEST(FsErrorMessageTest, ShortTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {{ENOENT, "no such file or directory"},
               {EACCES, "permission denied"},
               {ENOTDIR, "not a directory"},
               {EISDIR, "is a directory"},
               {ELOOP, "too many levels of symbolic links"},
               {EEXIST, "file exists"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FsErrorMessage(base::PathError("open", "/x", c.code)), c.text) << c.code;
  }
  // An error that carries no system code gets the general text, and its own message is not passed
  // on.
  EXPECT_EQ(FsErrorMessage(base::Error("plain")), "i/o error");
}

}  // namespace
}  // namespace kiv::agenttools
