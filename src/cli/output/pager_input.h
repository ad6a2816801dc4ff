// This process's end of a pager's input, as the feeder writes it and as a signal ends it.
#ifndef KIV_CLI_OUTPUT_PAGER_INPUT_H_
#define KIV_CLI_OUTPUT_PAGER_INPUT_H_

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>

#include "cli/output/writer.h"

namespace kiv::cli::output {

// A write waits for room in the input or for Stop, which fails it as a pager that quit would
// (EPIPE), so a feeder held up by a full input lets go of it. End gives the pager the end of its
// input at once, whatever the feeder is doing (waiting on the network, say), while the
// descriptor's number stays this input's until it is dropped: a signal handler may end it on
// any thread without closing a number that something else has opened since.
class PagerInput : public Writer {
 public:
  // Takes `file` (made non-blocking: this process's end only, the pager's end is apart).
  explicit PagerInput(std::unique_ptr<FileWriter> file);
  ~PagerInput() override;
  PagerInput(const PagerInput&) = delete;
  PagerInput& operator=(const PagerInput&) = delete;

  base::Status Write(std::string_view bytes) override;
  int fd() const override { return file_->fd(); }
  const std::string& name() const { return file_->name(); }

  // The pager reads to the end of its input from now on. Safe in a signal handler; any number
  // of times, on any thread.
  void End();
  // The feeder is done: End, or where no descriptor could be kept to end it with, a close.
  void Close();
  // Fails the writes from now on, then End. Safe in a signal handler.
  void Stop();

 private:
  std::unique_ptr<FileWriter> file_;
  base::Fd stopped_;           // readable (at its end) once Stop has run
  std::atomic<int> stop_{-1};  // its other end, closed by Stop
  base::Fd placeholder_;       // what End puts over the input's number
};

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_PAGER_INPUT_H_
