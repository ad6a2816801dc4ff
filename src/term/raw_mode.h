// The terminal state a full-screen program needs: raw input (no echo, no line editing, keys
// such as ctrl+c arriving as bytes instead of signals), a hidden cursor and whatever modes the
// program switches on (the alternate screen, mouse reporting). Whatever ends the
// program must give the user's terminal back as it was: the destructor restores it, and while a
// RawMode is active an interrupt, termination, hang-up or quit signal restores it before the
// process dies of that signal (one the process was started with ignored stays ignored), and so
// does an ending that unwinds nothing (kiv/base/abrupt_end.h). Endings that come at once on
// several threads restore it once: the others wait for that restore to finish. A signal's
// restore waits about a second at most for a terminal that takes no output
// (term/terminal_restore.h).
#ifndef KIV_TERM_RAW_MODE_H_
#define KIV_TERM_RAW_MODE_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::term {

class RawMode {
 public:
  // Puts the terminal behind `input_fd` into raw mode, hides the cursor on `output_fd` and
  // writes `enter` there; restoring writes `leave` before the cursor is shown again. `leave` is
  // at most kMaxLeaveBytes long. At most one RawMode is active in the process at a time.
  static base::Result<std::unique_ptr<RawMode>> Enter(int input_fd, int output_fd,
                                                      std::string_view enter = {},
                                                      std::string_view leave = {});
  static constexpr size_t kMaxLeaveBytes = 64;

  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  RawMode() = default;
};

// For tests: the terminal is not opened a second time, as on a terminal that belongs to another
// user.
void FailTerminalReopenForTesting();

}  // namespace kiv::term

#endif  // KIV_TERM_RAW_MODE_H_
