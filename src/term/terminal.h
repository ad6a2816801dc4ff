// What the operating system says about a terminal: whether a descriptor is one, and its size.
#ifndef KIV_TERM_TERMINAL_H_
#define KIV_TERM_TERMINAL_H_

#include <optional>

namespace kiv::term {

// True when `fd` is an open descriptor of a terminal.
bool IsTerminal(int fd);

struct WindowSize {
  int columns = 0;
  int rows = 0;
};

// The size of the terminal behind `fd`; empty when `fd` is no terminal or the size is unknown.
std::optional<WindowSize> Size(int fd);

}  // namespace kiv::term

#endif  // KIV_TERM_TERMINAL_H_
