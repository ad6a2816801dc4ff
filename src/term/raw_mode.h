// The terminal state a full-screen program needs: raw input (no echo, no line editing, keys
// such as ctrl+c arriving as bytes instead of signals) and a hidden cursor. Whatever ends the
// program must give the user's terminal back as it was: the destructor restores it, and while a
// RawMode is active an interrupt, termination or hang-up signal restores it before the process
// dies of that signal.
#ifndef KIV_TERM_RAW_MODE_H_
#define KIV_TERM_RAW_MODE_H_

#include <memory>

#include "base/error.h"

namespace term {

class RawMode {
 public:
  // Puts the terminal behind `input_fd` into raw mode and hides the cursor on `output_fd`. At
  // most one RawMode is active in the process at a time.
  static base::Result<std::unique_ptr<RawMode>> Enter(int input_fd, int output_fd);

  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  RawMode() = default;
};

}  // namespace term

#endif  // KIV_TERM_RAW_MODE_H_
