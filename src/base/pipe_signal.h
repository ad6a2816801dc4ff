// Writes to a stream whose reader may have gone away (the error stream of `kiv ... 2>&1 | head`)
// that fail with EPIPE instead of ending the process by SIGPIPE: a closed log or error stream
// is no reason to stop the work and lose what it was writing.
#ifndef KIV_BASE_PIPE_SIGNAL_H_
#define KIV_BASE_PIPE_SIGNAL_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace kiv::base {

// Holds SIGPIPE back on this thread while it lives: a write to a closed pipe meanwhile, through
// write(2) or stdio alike, fails with EPIPE, and the signal it raised is taken back before it
// could be delivered. Only a failure of the held code counts: errno is cleared as the hold
// begins, so an EPIPE left by an earlier call cannot take back a signal sent from outside. One
// that was blocked already when the hold began stays. errno after the hold is what the held
// code left, or, when it left none, what it was before.
class PipeSignalHold {
 public:
  PipeSignalHold();
  ~PipeSignalHold();
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

 private:
  sigset_t before_;
  int errno_before_;
};

// write(2) under a PipeSignalHold.
ssize_t WriteWithoutPipeSignal(int fd, const void* data, size_t len);

// Writes all of `data` to standard error as above; a write that fails is dropped, since an
// error stream that cannot be written has nowhere to report to.
void WriteToStderr(std::string_view data);

}  // namespace kiv::base

#endif  // KIV_BASE_PIPE_SIGNAL_H_
