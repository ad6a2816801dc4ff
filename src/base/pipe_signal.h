// Writes to a stream whose reader may have gone away (the error stream of `kiv ... 2>&1 | head`)
// that fail with EPIPE instead of ending the process by SIGPIPE: a closed log or error stream
// is no reason to stop the work and lose what it was writing.
#ifndef KIV_BASE_PIPE_SIGNAL_H_
#define KIV_BASE_PIPE_SIGNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace kiv::base {

// write(2) with SIGPIPE held back on this thread for the call: a closed pipe fails it with
// EPIPE, and the signal it raised is taken back before it could be delivered.
ssize_t WriteWithoutPipeSignal(int fd, const void* data, size_t len);

// Writes all of `data` to standard error as above; a write that fails is dropped, since an
// error stream that cannot be written has nowhere to report to.
void WriteToStderr(std::string_view data);

}  // namespace kiv::base

#endif  // KIV_BASE_PIPE_SIGNAL_H_
