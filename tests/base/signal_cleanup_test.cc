#include "kiv/base/signal_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/scratch_folder.h>
#include <kiv/base/signal_watch.h>
#include <kiv/base/staged_file.h>

#include "child_signals.h"

namespace kiv::base {
namespace {

namespace fs = std::filesystem;

// Waits for `pid` to end, for at most 30 s; gives how it ended, or kills it and fails.
int WaitForEnd(pid_t pid) {
  int status = 0;
  for (int waited = 0; waited < 3000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(10 * 1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the process never ended";
  return status;
}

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
      for (int signo : signals) testing::DefaultSignals({signo});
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
    return WaitForEnd(pid);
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
      // Without the core file a quit asks for, which would land in the test's folder.
      {"quit",
       {SIGQUIT},
       SIGQUIT,
       [] {
         const rlimit no_core{0, 0};
         (void)::setrlimit(RLIMIT_CORE, &no_core);
       }},
      {"broken pipe", {SIGPIPE}, SIGPIPE, none},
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

// Threads that stage and drop files and folders without a pause while a signal ends the
// process: whatever each one was doing at that instant, nothing staged is left.
TEST_F(SignalCleanupTest, ThreadsStagingWhenASignalComesLeaveNothing) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto stage = [this, round](int dir) {
      std::atomic<int> started{0};
      for (int t = 0; t < 8; ++t) {
        std::thread([dir, t, &started, this] {
          started.fetch_add(1);
          for (int n = 0;; ++n) {
            if (t % 2 == 0) {
              auto staged = StagedFile::Create(
                  dir, [t, n] { return ".part-" + std::to_string(t) + "-" + std::to_string(n); },
                  0600, ".");
              if (staged) (void)staged->Write("part");
            } else {
              auto scratch = ScratchFolder::Create(dir_, ".scratch-", /*follow_link=*/false);
            }
          }
        }).detach();
      }
      while (started.load() < 8) ::usleep(1000);
      // The signal comes at a different moment of the threads' work each round.
      ::usleep(static_cast<useconds_t>(1000 + round * 500));
    };
    int status = RunAndSignal(
        stage, {SIGTERM}, [] {}, "");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(Names(), std::vector<std::string>{});
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

// What the threads of the placing test saw, in memory shared with the test's parent.
struct PlacingRecord {
  std::atomic<int> ending_began{0};
  // Per thread: 1 + the number of the file it went to place once the ending had begun.
  std::atomic<int> late[8] = {};
};
PlacingRecord* g_placing = nullptr;

// The ending's hook: it marks its start and lets the threads run on for a while before it
// removes anything, as a slow moment of a loaded machine would.
void MarkAndWidenTheEnding() {
  g_placing->ending_began.store(1);
  const timespec pause = {0, 50 * 1000 * 1000};
  (void)::nanosleep(&pause, nullptr);
}

// Threads that stage files and give them their final names (by replacing or claiming a new
// name) while a signal ends the process: a file that a thread went to place after the ending
// began is never placed, and no staged name is left.
TEST_F(SignalCleanupTest, NoFileIsPlacedOnceTheEndingBegan) {
  void* shared = ::mmap(nullptr, sizeof(PlacingRecord), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  int late_ones = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    g_placing = new (shared) PlacingRecord;
    auto stage = [round](int dir) {
      SetEndingHookForTesting(&MarkAndWidenTheEnding);
      std::atomic<int> started{0};
      for (int t = 0; t < 8; ++t) {
        std::thread([dir, t, &started] {
          const std::string body(64 * 1024, 'x');
          started.fetch_add(1);
          for (int n = 0;; ++n) {
            const std::string final_name = "f-" + std::to_string(t) + "-" + std::to_string(n);
            auto staged = StagedFile::Create(
                dir, [t, n] { return ".s-" + std::to_string(t) + "-" + std::to_string(n); }, 0600,
                ".");
            if (!staged) continue;
            (void)staged->Write(body);
            if (g_placing->ending_began.load() != 0) g_placing->late[t].store(n + 1);
            if (t % 2 == 0) {
              (void)staged->Replace(final_name, final_name);
            } else {
              (void)staged->ClaimNew(final_name, final_name);
            }
            // Only the file a thread went to place last is looked at: the earlier ones go, so
            // that a child the signal never ends cannot fill the disk before it is killed.
            if (n > 0) {
              (void)::unlinkat(dir,
                               ("f-" + std::to_string(t) + "-" + std::to_string(n - 1)).c_str(), 0);
            }
          }
        }).detach();
      }
      while (started.load() < 8) ::usleep(1000);
      ::usleep(static_cast<useconds_t>(1000 + round * 700));
    };
    int status = RunAndSignal(
        stage, {SIGTERM}, [] {}, "");
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    for (int t = 0; t < 8; ++t) {
      const int late = g_placing->late[t].load();
      if (late == 0) continue;
      ++late_ones;
      const std::string name = "f-" + std::to_string(t) + "-" + std::to_string(late - 1);
      EXPECT_FALSE(fs::exists(dir_ + "/" + name)) << name << " was placed after the ending began";
    }
    for (const std::string& name : Names()) EXPECT_NE(name.rfind(".s-", 0), 0u) << name;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
  ::munmap(shared, sizeof(PlacingRecord));
  // Some thread was between staging and placing when the ending began, or nothing was tried.
  EXPECT_GT(late_ones, 0);
}

// Fills a registered folder tree with `count` files.
void FillTree(int dir, const char* name, int count) {
  ::mkdirat(dir, name, 0700);
  Fd tree(::openat(dir, name, O_RDONLY | O_DIRECTORY));
  for (int i = 0; i < count; ++i) {
    Fd file(::openat(tree.get(), std::to_string(i).c_str(), O_WRONLY | O_CREAT, 0600));
  }
}

// The clean-up run off a signal handler (the trace export's flush, apply's prompt) while a
// clean-up signal comes to the same process: the removal is finished once, every name goes,
// and the process ends as the first caller means to end it.
TEST_F(SignalCleanupTest, ACleanupOffAHandlerFinishesWhenASignalComesMeanwhile) {
  struct Case {
    const char* name;
    bool end_by_signal;  // EndBySignal(SIGINT), else RemoveStagedNames and exit status 130
    bool to_same_thread;
  } cases[] = {
      {"ending, signal on its own thread", true, true},
      {"ending, signal on another thread", true, false},
      {"removing, signal on its own thread", false, true},
      {"removing, signal on another thread", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = ::fork();
    if (pid == 0) {
      testing::DefaultSignals({SIGTERM, SIGINT});
      InstallSignalCleanup();
      auto folder = OpenFolder(dir_, /*follow_link=*/false);
      if (!folder) ::_exit(90);
      const int dir = folder->get();
      // The small tree goes first: once it is gone, the big one is being removed.
      FillTree(dir, ".first", 1);
      static std::optional<RemoveOnSignal> first;
      first.emplace(dir, ".first", /*tree=*/true);
      FillTree(dir, ".big", 20000);
      static std::optional<RemoveOnSignal> big;
      big.emplace(dir, ".big", /*tree=*/true);
      const pthread_t main_thread = ::pthread_self();
      std::atomic<bool> cleaning{false};
      std::thread ender([&] {
        const pthread_t self = ::pthread_self();
        std::thread([&, self] {
          while (!cleaning.load()) ::usleep(100);
          while (::faccessat(dir, ".first", F_OK, AT_SYMLINK_NOFOLLOW) == 0) ::usleep(10);
          ::pthread_kill(c.to_same_thread ? self : main_thread, SIGTERM);
        }).detach();
        cleaning.store(true);
        if (c.end_by_signal) EndBySignal(SIGINT);
        RemoveStagedNames();
        ::_exit(130);
      });
      for (;;) ::pause();
    }
    int status = WaitForEnd(pid);
    if (c.end_by_signal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGINT);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 130);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{});
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

}  // namespace
}  // namespace kiv::base
