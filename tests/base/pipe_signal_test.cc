// The broken-pipe hold takes back only the signal that its own held code raised: a signal sent
// from outside while it lives is delivered when it ends, whatever errno read before it began.
#include "kiv/base/pipe_signal.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kiv::base {
namespace {

volatile sig_atomic_t delivered = 0;

void CountPipeSignal(int) { delivered = delivered + 1; }

// Counts the SIGPIPEs delivered to the test while it lives, instead of ending the test program.
class PipeSignalCounter {
 public:
  PipeSignalCounter() {
    delivered = 0;
    struct sigaction counting {};
    counting.sa_handler = CountPipeSignal;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGPIPE, &counting, &before_);
  }
  ~PipeSignalCounter() { sigaction(SIGPIPE, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

enum class Held { kNothing, kWriteThatSucceeds, kWriteToAGoneReader, kWriteToAClosedDescriptor };

// Runs `held` under a hold that begins with errno set to `errno_before`; with `sent_from_outside`
// a SIGPIPE is sent to the thread while the hold lives. Gives errno as the hold left it.
int RunHeld(int errno_before, Held held, bool sent_from_outside) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  if (held == Held::kWriteToAGoneReader) ::close(ends[0]);
  int after;
  {
    errno = errno_before;
    PipeSignalHold hold;
    if (sent_from_outside) ::pthread_kill(::pthread_self(), SIGPIPE);
    switch (held) {
      case Held::kNothing:
        break;
      case Held::kWriteThatSucceeds:
      case Held::kWriteToAGoneReader:
        (void)::write(ends[1], "x", 1);
        break;
      case Held::kWriteToAClosedDescriptor:
        (void)::write(-1, "x", 1);
        break;
    }
  }
  after = errno;
  if (held != Held::kWriteToAGoneReader) ::close(ends[0]);
  ::close(ends[1]);
  return after;
}

TEST(PipeSignalHoldTest, TakesBackOnlyTheSignalItsHeldWriteRaised) {
  struct Case {
    const char* name;
    int errno_before;
    Held held;
    bool sent_from_outside;
    int delivered;
    int errno_after;
  };
  const Case cases[] = {
      {"a stale EPIPE, nothing held, a signal from outside", EPIPE, Held::kNothing, true, 1, EPIPE},
      {"a stale EPIPE, a write that succeeds, a signal from outside", EPIPE,
       Held::kWriteThatSucceeds, true, 1, EPIPE},
      {"a stale EPIPE, a write that fails otherwise, a signal from outside", EPIPE,
       Held::kWriteToAClosedDescriptor, true, 1, EBADF},
      {"a held write to a gone reader", 0, Held::kWriteToAGoneReader, false, 0, EPIPE},
      {"a held write to a gone reader after a stale ENOENT", ENOENT, Held::kWriteToAGoneReader,
       false, 0, EPIPE},
      {"nothing held keeps the errno before", ENOENT, Held::kNothing, false, 0, ENOENT},
  };
  for (const Case& c : cases) {
    PipeSignalCounter counter;
    const int errno_after = RunHeld(c.errno_before, c.held, c.sent_from_outside);
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(errno_after, c.errno_after) << c.name;
  }
}

// A signal blocked before the hold began is the caller's to handle: it stays pending.
TEST(PipeSignalHoldTest, ASignalBlockedBeforeTheHoldStaysPending) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_only, &before), 0);
  EXPECT_EQ(RunHeld(0, Held::kWriteToAGoneReader, false), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGPIPE));
  const timespec zero{0, 0};
  (void)::sigtimedwait(&pipe_only, nullptr, &zero);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace kiv::base
