/*
 * Collects a line byte by byte while waiting on two descriptors at once, the input and a pipe that
 * the end of the context writes to. Each turn polls both, looks at the pipe first, and then reads
 * a single byte.
 */
#include "kiv/base/prompt_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>

namespace kiv::base {

Result<std::optional<std::string>> ReadPromptLine(const Context& ctx, int fd,
                                                  std::string_view shown, size_t max_bytes) {
  // The end of `ctx` makes the wake-up readable; a context that cannot end needs none.
  Fd wake_read;
  // Declared before on_done and so destroyed after it: the callback uses this descriptor by its
  // bare number.
  Fd wake_write;
  std::shared_ptr<void> on_done;
  if (ctx.StopToken().stop_possible()) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(PathError("pipe", shown, errno));
    wake_read = Fd(wake[0]);
    wake_write = Fd(wake[1]);
    on_done = ctx.OnDone([w = wake_write.get()] { (void)!::write(w, "", 1); });
  }
  std::string line;
  // A negative descriptor is left out by poll.
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("poll", shown, errno));
    }
    // Comes before the input, so an ended context wins even when a byte is waiting.
    if (fds[1].revents != 0) return std::unexpected(*ctx.Err());
    if (fds[0].revents == 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return Fail(PathError("read", shown, errno));
    if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return std::optional<std::string>(line);
    line += c;
    // With a limit of 3, "abc" returns before its line feed is read, so the next call gives an
    // empty line.
    if (line.size() >= max_bytes) return std::optional<std::string>(line);
  }
}

}  // namespace kiv::base
