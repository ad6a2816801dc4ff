#include "cli/parser/process_stdout.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <kiv/base/pipe_signal.h>

namespace kiv::cli {
namespace {

std::atomic<int> first_failure{0};

void Remember(int reason) {
  int none = 0;
  // A failure the library marked without a reason of its own still fails the output.
  first_failure.compare_exchange_strong(none, reason != 0 ? reason : EIO);
}

}  // namespace

void WriteProcessStdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) < text.size()) Remember(errno);
}

void FlushProcessStdout() {
  if (std::fflush(stdout) != 0) Remember(errno);
}

int FinishProcessStdout() {
  {
    base::PipeSignalHold hold;
    FlushProcessStdout();
  }
  // The error state, not errno, says whether anything was lost.
  if (std::ferror(stdout)) Remember(0);
  const int reason = first_failure.load();
  return reason == EPIPE ? 0 : reason;
}

}  // namespace kiv::cli
