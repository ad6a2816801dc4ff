#include "kiv/base/pipe_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace kiv::base {

ssize_t WriteWithoutPipeSignal(int fd, const void* data, size_t len) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t n = ::write(fd, data, len);
  const int code = errno;
  // Only a signal this write raised is taken back: one that was blocked already stays.
  if (n < 0 && code == EPIPE && !sigismember(&old, SIGPIPE)) {
    const timespec zero{0, 0};
    (void)::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = code;
  return n;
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
