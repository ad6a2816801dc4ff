#include "kiv/base/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/signal_watch.h>
#include <kiv/base/staged_file.h>

namespace kiv::base {
namespace {

namespace fs = std::filesystem;

class SignalCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-cleanup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `stage` in a child that has the clean-up installed (after `before`) and sends it the
  // signals once it has staged; between two signals it waits for the child to make `mark`
  // (when given) and checks that the child still runs. Gives how the child ended.
  int RunAndSignal(const std::function<void(int dir)>& stage, const std::vector<int>& signals,
                   const std::function<void()>& before, const std::string& mark) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      before();
      InstallSignalCleanup();
      auto folder = OpenFolder(dir_, /*follow_link=*/false);
      if (!folder) ::_exit(90);
      stage(folder->get());
      (void)WriteAllOrErrno(ready[1], "x");
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    int status = 0;
    for (size_t i = 0; i < signals.size(); ++i) {
      ::kill(pid, signals[i]);
      if (i + 1 == signals.size()) break;
      for (int waited = 0; !mark.empty() && !fs::exists(dir_ + "/" + mark) && waited < 1000;
           ++waited) {
        ::usleep(10 * 1000);
      }
      ::usleep(50 * 1000);
      EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended by signal " << signals[i];
      EXPECT_TRUE(fs::exists(dir_ + "/.part-1"));
    }
    ::waitpid(pid, &status, 0);
    return status;
  }

  std::string dir_;
};

// A staged file, a file put in place and a registered folder tree (with a link out of it,
// which must not be followed).
void StageAll(int dir) {
  static std::optional<StagedFile> open_write;
  auto name = [] { return std::string(".part-1"); };
  open_write.emplace(std::move(*StagedFile::Create(dir, name, 0600, ".")));
  (void)open_write->Write("half");
  auto done = StagedFile::Create(
      dir, [] { return std::string(".part-2"); }, 0600, ".");
  (void)done->Replace("whole", "whole");
  ::mkdirat(dir, ".tree", 0700);
  ::mkdirat(dir, ".tree/a", 0700);
  ::mkdirat(dir, ".tree/a/b", 0700);
  Fd file(::openat(dir, ".tree/a/b/file", O_WRONLY | O_CREAT, 0600));
  ::symlinkat("../../../whole", dir, ".tree/a/link");
  static RemoveOnSignal tree(dir, ".tree", /*tree=*/true);
}

TEST_F(SignalCleanupTest, EachSignalRemovesStagedNamesAndEndsTheProcessByIt) {
  auto none = [] {};
  struct Case {
    const char* name;
    std::vector<int> signals;
    int ends_by;
    std::function<void()> before;
    bool watched = false;  // a command's own watch takes the first interrupt
  } cases[] = {
      {"interrupt", {SIGINT}, SIGINT, none},
      {"terminate", {SIGTERM}, SIGTERM, none},
      {"hang-up", {SIGHUP}, SIGHUP, none},
      // Started with hang-ups ignored (as under nohup): they stay ignored.
      {"ignored hang-up", {SIGHUP, SIGTERM}, SIGTERM, [] { (void)::signal(SIGHUP, SIG_IGN); }},
      // The watch notes the first interrupt and hands the next one to the clean-up.
      {"second interrupt", {SIGINT, SIGINT}, SIGINT, none, true},
      {"terminate after an interrupt", {SIGINT, SIGTERM}, SIGTERM, none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stage = [&c](int dir) {
      StageAll(dir);
      if (!c.watched) return;
      static SignalWatch watch([dir](int) {
        ::mkdirat(dir, "seen", 0700);
        EndBySignalFromNowOn(SIGINT);
        EndBySignalFromNowOn(SIGTERM);
      });
    };
    int status = RunAndSignal(stage, c.signals, c.before, c.watched ? "seen" : "");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.ends_by);
    std::vector<std::string> left = {"whole"};
    if (c.watched) left.insert(left.begin(), "seen");
    EXPECT_EQ(Names(), left);
    for (const std::string& name : left) fs::remove_all(dir_ + "/" + name);
  }
}

}  // namespace
}  // namespace kiv::base
