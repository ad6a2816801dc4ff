// A signal watch whose thread cannot start gives back everything it took before the failure
// reaches its caller.
#include "kiv/base/signal_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include <kiv/base/thread_start.h>

#include "child_signals.h"
#include "fail_thread_starts.h"
#include "open_descriptors.h"

namespace kiv::base {
namespace {

constexpr std::array kWatched = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE};

// Passing a null new action makes sigaction report the current disposition and leave it unchanged,
// so two snapshots can be compared entry by entry.
std::array<struct sigaction, kWatched.size()> Actions() {
  std::array<struct sigaction, kWatched.size()> actions{};
  for (size_t i = 0; i < kWatched.size(); ++i) sigaction(kWatched[i], nullptr, &actions[i]);
  return actions;
}

// Tries to start a watch while thread starts are refused and swallows the expected exception, so
// callers can inspect the process state left behind. A watch that does start, or a system_error of
// another kind, is recorded as a test failure.
void Watch(HangUp hang_up) {
  testing::FailThreadStarts refuse;
  try {
    SignalWatch watch([](int) {}, hang_up);
    ADD_FAILURE() << "the watch started without a thread";
  } catch (const std::system_error& e) {
    EXPECT_TRUE(IsThreadStartFailure(e)) << e.what();
  }
}

TEST(SignalWatchTest, AWatchWhoseThreadCannotStartTakesNothing) {
  // Both modes run because hang-up handling is optional; SIGHUP is compared even when it is not
  // watched.
  for (HangUp hang_up : {HangUp::kNotWatched, HangUp::kWatched}) {
    const auto before = Actions();
    const int descriptors = testing::OpenDescriptors();
    Watch(hang_up);
    const auto after = Actions();
    for (size_t i = 0; i < kWatched.size(); ++i) {
      EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << "signal " << kWatched[i];
      EXPECT_EQ(after[i].sa_flags, before[i].sa_flags) << "signal " << kWatched[i];
    }
    EXPECT_EQ(testing::OpenDescriptors(), descriptors);
  }
}

TEST(SignalWatchTest, AnInterruptAfterAFailedWatchActsAsBefore) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child begins with the default SIGINT action, under which a raised SIGINT ends the
    // process. An inherited handler or ignored signal would otherwise blur the result.
    testing::DefaultSignals({SIGINT});
    Watch(HangUp::kWatched);
    ::raise(SIGINT);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // If SIGINT were still caught or blocked, the child would reach _exit(0) and count as a normal
  // exit.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child went on past its interrupt";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace kiv::base
