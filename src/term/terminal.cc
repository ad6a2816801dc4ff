/*
 * Rejects negative descriptors before asking the system, and turns a failed size query into an
 * empty result.
 */
#include "term/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kiv::term {

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

std::optional<WindowSize> Size(int fd) {
  winsize ws{};
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return WindowSize{ws.ws_col, ws.ws_row};
}

}  // namespace kiv::term
