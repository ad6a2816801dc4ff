#include "kiv/base/staged_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/scratch_folder.h>

#include "fail_allocations.h"

namespace kiv::base {
namespace {

namespace fs = std::filesystem;

class StagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-staged-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto folder = OpenFolder(dir_, /*follow_link=*/false);
    ASSERT_TRUE(folder) << folder.error().message();
    folder_ = std::move(*folder);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Names "tmp-0", "tmp-1", ... in turn.
  StagedFile::NameMaker Counting() {
    return [this] { return "tmp-" + std::to_string(next_++); };
  }
  StagedFile Staged(std::string_view contents) {
    auto staged = StagedFile::Create(folder_.get(), Counting(), 0600, dir_);
    EXPECT_TRUE(staged) << staged.error().message();
    EXPECT_TRUE(staged->Write(contents));
    return std::move(*staged);
  }

  std::string dir_;
  Fd folder_;
  int next_ = 0;
};

TEST_F(StagedFileTest, WorksInsideItsFolderAndLeavesNoTemporaryName) {
  {
    StagedFile staged = Staged("new");
    EXPECT_EQ(staged.shown(), Path("tmp-0"));
    EXPECT_EQ(Names(), std::vector<std::string>{"tmp-0"});
    ASSERT_TRUE(staged.Close());
    ASSERT_TRUE(staged.Replace("target", Path("target")));
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(Path("target")).value(), "new");
  {
    StagedFile dropped = Staged("half");  // dropped without a name: nothing stays
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
  EXPECT_EQ(ReadFile(Path("target")).value(), "new");
}

TEST_F(StagedFileTest, NoLinkIsFollowed) {
  fs::create_directory(Path("elsewhere"));
  // A link where a temporary name would go is passed over, not written through.
  fs::create_symlink(Path("elsewhere/planted"), Path("tmp-0"));
  StagedFile staged = Staged("data");
  EXPECT_EQ(staged.shown(), Path("tmp-1"));
  EXPECT_FALSE(fs::exists(Path("elsewhere/planted")));
  // A link at the final name is replaced itself; what it points to stays as it was.
  ASSERT_TRUE(WriteFileAtomic(Path("elsewhere/kept"), "kept", 0600));
  fs::create_symlink(Path("elsewhere/kept"), Path("link"));
  ASSERT_TRUE(staged.Replace("link", Path("link")));
  EXPECT_FALSE(fs::is_symlink(Path("link")));
  EXPECT_EQ(ReadFile(Path("link")).value(), "data");
  EXPECT_EQ(ReadFile(Path("elsewhere/kept")).value(), "kept");
  // A folder that is a link is not opened without following it, nor below another folder.
  fs::create_directory_symlink(Path("elsewhere"), Path("folder-link"));
  EXPECT_FALSE(OpenFolder(Path("folder-link"), /*follow_link=*/false));
  EXPECT_TRUE(OpenFolder(Path("folder-link"), /*follow_link=*/true));
  EXPECT_FALSE(OpenFolderAt(folder_.get(), "folder-link", "folder-link"));
}

TEST_F(StagedFileTest, ClaimNewNeverReplacesAFile) {
  ASSERT_TRUE(WriteFileAtomic(Path("taken"), "theirs", 0644));
  StagedFile staged = Staged("mine");
  auto claimed = staged.ClaimNew("taken", "taken");
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_FALSE(*claimed);
  EXPECT_EQ(ReadFile(Path("taken")).value(), "theirs");
  // Still staged, so another name can be tried.
  claimed = staged.ClaimNew("free", "free");
  ASSERT_TRUE(claimed) << claimed.error().message();
  EXPECT_TRUE(*claimed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"free", "taken"}));
  EXPECT_EQ(ReadFile(Path("free")).value(), "mine");
}

TEST_F(StagedFileTest, BesideAUserNamedFile) {
  // A link is kept: the file it points to is replaced, with its permissions.
  ASSERT_TRUE(WriteFileAtomic(Path("real"), "old", 0640));
  fs::create_symlink("real", Path("named"));
  auto staged = StageBeside(Path("named"), Counting(), 0644);
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->name, "real");
  ASSERT_TRUE(staged->file.Write("new"));
  ASSERT_TRUE(staged->file.Replace(staged->name, Path("named")));
  EXPECT_TRUE(fs::is_symlink(Path("named")));
  EXPECT_EQ(ReadFile(Path("real")).value(), "new");
  struct stat st;
  ASSERT_EQ(::stat(Path("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing to stage for what is no regular file or a dangling link: it is written in place.
  EXPECT_FALSE(StageBeside("/dev/null", Counting(), 0644));
  fs::create_symlink(Path("missing"), Path("dangling"));
  EXPECT_FALSE(StageBeside(Path("dangling"), Counting(), 0644));
}

// Runs `write` in a child whose files may not grow past `limit` bytes (SIGXFSZ ignored, so the
// write fails with EFBIG the way a full disk fails it); gives the child's error text.
std::string UnderFileSizeLimit(rlim_t limit, const std::function<Status()>& write) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    (void)::signal(SIGXFSZ, SIG_IGN);
    rlimit lower{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lower);
    Status written = write();
    std::string text = written ? "ok" : written.error().message();
    (void)WriteAllOrErrno(pipe_fds[1], text);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST_F(StagedFileTest, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
  ASSERT_TRUE(WriteFileAtomic(Path("state"), "old", 0600));
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::function<Status()> write;
  } cases[] = {
      {"atomic write", [&] { return WriteFileAtomic(Path("state"), big, 0600); }},
      {"staged file",
       [&]() -> Status {
         KIV_ASSIGN_OR_RETURN(StagedFile staged,
                              StagedFile::Create(folder_.get(), Counting(), 0600, dir_));
         KIV_RETURN_IF_ERROR(staged.Write(big));
         return staged.Replace("state", Path("state"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = UnderFileSizeLimit(1024, c.write);
    EXPECT_NE(error.find(": file too large"), std::string::npos) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{"state"});
    EXPECT_EQ(ReadFile(Path("state")).value(), "old");
  }
}

TEST_F(StagedFileTest, AtomicWriteKeepsTheCallersTemporaryName) {
  auto fixed = [](std::string_view base_name) { return std::string(base_name) + ".42.tmp"; };
  // The caller's name is the one tried: while something has it, the write cannot stage.
  fs::create_directory(Path("profile.json.42.tmp"));
  auto blocked = WriteFileAtomic(Path("profile.json"), "{}", 0644, 0700, fixed);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "open " + Path("profile.json.42.tmp") + ": file exists");
  fs::remove(Path("profile.json.42.tmp"));
  ASSERT_TRUE(WriteFileAtomic(Path("profile.json"), "{}", 0644, 0700, fixed));
  EXPECT_EQ(Names(), std::vector<std::string>{"profile.json"});

  std::string name = DotTmpName("lock.json");
  ASSERT_TRUE(name.starts_with(".lock.json.tmp-")) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789", 15), std::string::npos) << name;
}

TEST_F(StagedFileTest, ScratchFolderGoesWithEverythingInIt) {
  std::string made;
  {
    auto scratch = ScratchFolder::Create(dir_, ".skill-", /*follow_link=*/false);
    ASSERT_TRUE(scratch) << scratch.error().message();
    made = scratch->path();
    EXPECT_TRUE(made.starts_with(Path(".skill-"))) << made;
    EXPECT_EQ(made.size(), Path(".skill-").size() + 6);
    fs::create_directories(made + "/stage/a");
    fs::create_symlink(dir_, made + "/stage/out");  // removed, not followed
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(dir_));
  fs::create_directory_symlink(dir_, Path("link"));
  auto refused = ScratchFolder::Create(Path("link"), "x-", /*follow_link=*/false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "mkdir " + Path("link/x-XXXXXX") + ": not a directory");
}

// Whichever allocation of making a temporary file or folder fails, no name is left behind.
TEST_F(StagedFileTest, NoNameIsLeftWhicheverAllocationFails) {
  // Each case arms the failure just before the call and disarms it once the call is back,
  // before anything it made is dropped; true when the call made no more allocations than
  // allowed.
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir, int dir_fd, long allowed)> make;
  } cases[] = {
      {"staged file",
       [](const std::string& dir, int dir_fd, long allowed) {
         const std::string shown = dir + "/a/folder/named/at/length/so/its/text/is/on/the/heap";
         StagedFile::NameMaker name = [] {
           return std::string(".kiv-staged-name-long-enough-for-the-heap");
         };
         kiv::testing::FailAllocationAfter(allowed);
         auto staged = StagedFile::Create(dir_fd, name, 0600, shown);
         const bool completed = kiv::testing::StopFailingAllocations();
         EXPECT_TRUE(staged) << staged.error().message();
         return completed;
       }},
      {"scratch folder",
       [](const std::string& dir, int, long allowed) {
         kiv::testing::FailAllocationAfter(allowed);
         auto scratch = ScratchFolder::Create(dir, ".kiv-scratch-prefix-long-enough-for-the-heap-",
                                              /*follow_link=*/false);
         const bool completed = kiv::testing::StopFailingAllocations();
         EXPECT_TRUE(scratch) << scratch.error().message();
         return completed;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Nth allocation fails, for each N until a call needs no more than N.
    bool completed = false;
    for (long n = 0; !completed && n < 1000; ++n) {
      SCOPED_TRACE(n);
      try {
        completed = c.make(dir_, folder_.get(), n);
      } catch (const std::bad_alloc&) {
        (void)kiv::testing::StopFailingAllocations();
      }
      ASSERT_EQ(Names(), std::vector<std::string>{});
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace kiv::base
