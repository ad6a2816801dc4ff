// A job with no program in it (not started yet, or reaped) signals nothing when ended: its
// group's number would otherwise be that of a process, or of every process.
#include "kiv/base/child_job.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>

extern char** environ;

namespace {

std::atomic<bool> g_recording{false};
std::atomic<int> g_kills{0};

}  // namespace

// The test program's own kill comes before the C library's for every caller: while recording
// it counts the calls and sends nothing, so that a stray one cannot reach another process.
extern "C" int kill(pid_t pid, int signo) {
  if (g_recording.load()) {
    g_kills.fetch_add(1);
    return 0;
  }
  using Kill = int (*)(pid_t, int);
  static const auto real = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
  return real(pid, signo);
}

namespace kiv::base {
namespace {

int KillsOf(ChildJob& job) {
  g_kills.store(0);
  g_recording.store(true);
  job.Kill();
  g_recording.store(false);
  return g_kills.load();
}

TEST(ChildJobTest, KillWithNoProgramSignalsNothing) {
  ChildJob job;
  EXPECT_EQ(KillsOf(job), 0) << "before the program started";

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ChildJob::NewGroupInChild(&attr);
  char* argv[] = {const_cast<char*>("true"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/bin/true", nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  job.Started(pid);
  EXPECT_EQ(KillsOf(job), 1) << "while it runs";
  const ChildJob::End end = job.Reap();
  EXPECT_EQ(end.exit_status, 0);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(KillsOf(job), 0) << "once reaped";
}

}  // namespace
}  // namespace kiv::base
