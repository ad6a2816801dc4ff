#include "kiv/base/pipe_signal.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kiv::base {
namespace {

sigset_t PipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

PipeSignalHold::PipeSignalHold() : errno_before_(errno) {
  errno = 0;
  const sigset_t pipe_only = PipeOnly();
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before_);
}

PipeSignalHold::~PipeSignalHold() {
  // The caller reads errno of the write it held the signal for; zero: the held code set none.
  const int code = errno;
  const sigset_t pipe_only = PipeOnly();
  // Only a signal that a held write raised is taken back (it failed with EPIPE then); one that
  // was blocked already, or sent from outside, stays.
  if (code == EPIPE && !sigismember(&before_, SIGPIPE)) {
    const timespec zero{0, 0};
    (void)::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  errno = code != 0 ? code : errno_before_;
}

ssize_t WriteWithoutPipeSignal(int fd, const void* data, size_t len) {
  PipeSignalHold hold;
  return ::write(fd, data, len);
}

void WriteToStderr(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = WriteWithoutPipeSignal(STDERR_FILENO, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kiv::base
