// Long output through a pager. On a terminal the text goes through the program named by PAGER
// ("less" by default), fed by a background thread while the caller waits for the pager; through
// a socket pair with tiny buffers, the feeding (and the fetching of list pages behind it)
// advances only as far as the reader scrolls. Into a pipe or file the text goes straight out.
// A reader that stops early (a pager that quits, `| head`) is no error.
//
// While the pager shows, the run does not end before it: the pager shares the terminal's
// foreground with this process, and were this process to end first, the shell would take the
// terminal back with the pager still reading it. A signal that would end the run (SIGTERM,
// SIGHUP, SIGQUIT) stops the feeding and ends the pager's input; once the reader has quit the
// pager, the signal takes its course (the signal clean-up ends the process by it). A second
// such signal meanwhile ends the pager (SIGTERM, then SIGKILL a second later) and then the run.
// A hang-up of the terminal itself, which reaches the pager too, ends the run at once. A signal
// ignored when the pager starts stays ignored.
#ifndef KIV_CLI_OUTPUT_PAGER_H_
#define KIV_CLI_OUTPUT_PAGER_H_

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/base/fd.h>

#include "cli/output/writer.h"

namespace kiv::cli::output {

// An error that asks the command line to end with `status`, printing nothing when its message
// is empty.
struct ExitStatusError : base::ErrorPayload {
  explicit ExitStatusError(int s) : status(s) {}
  int status;
};

// Writes everything to be shown into the writer it is given; returns the first error. When it
// runs behind a pager it may outlive the call of StreamOutput (the pager ended first), so it
// must own, or share ownership of, everything it uses.
using WriterCallback = std::function<base::Status(Writer&)>;
// How the pager ended, given its status as waitpid gives it: success for exit status 0.
using JudgeFunction = std::function<base::Status(int wait_status)>;

// Runs `callback` once: behind a pager when `out` is a terminal, else on `out` itself. The
// pager is the one `env` (the run's environment) names, found on its PATH and started with it.
// An interrupt typed while the pager ran ends the process as interrupted once the pager is gone.
base::Status StreamOutput(std::string_view title, Writer* out, const base::Environment& env,
                          WriterCallback callback);

// The pager paths: the socket pair first, then a pipe, then plain standard output.
base::Status StreamOutputOSSpecific(std::string_view title, const base::Environment& env,
                                    WriterCallback callback);

struct PagerProcess {
  std::unique_ptr<FileWriter> input;  // this process's end, named "parent-socket"
  pid_t pid = -1;
};
base::Result<PagerProcess> OpenSocketPairPager(std::string_view title,
                                               const base::Environment& env);
base::Status StreamToPagerWithPipe(std::string_view title, const base::Environment& env,
                                   WriterCallback callback);

// The signals a pager's run takes, as the top of this file says, from before the pager starts
// until FeedPager has waited for it. One that came while no pager could be started after all
// takes its course as this ends.
class PagerSignals {
 public:
  PagerSignals();
  ~PagerSignals();
  PagerSignals(const PagerSignals&) = delete;
  PagerSignals& operator=(const PagerSignals&) = delete;

  // Readable once the first signal that would end the run has come: the feeder stops.
  base::Fd TakeStop() { return std::move(stop_); }
  // A byte for each signal that came.
  int wake() const { return wake_; }
  // The handlers from before; false the first time.
  bool GiveBack();

 private:
  static constexpr int kCount = 4;
  base::Fd stop_;
  int wake_ = -1;
  bool taken_[kCount] = {};
  struct sigaction before_[kCount] = {};
  bool given_back_ = false;
};

base::Status StreamToPagerWithPipe(PagerSignals& signals, std::string_view title,
                                   const base::Environment& env, WriterCallback callback);

// Runs `callback` on `input` in a background thread that closes `input` when done (on this
// thread, before the wait, when no thread can start), waits for the process `pager` to end,
// taking the signals as the top of this file says, and decides the result: a signal that would
// have ended the run, then an interrupt, then the callback's own error (unless it is only a
// failed write into `input`), then the pager's result as `judge` gives it.
base::Status FeedPager(PagerSignals& signals, std::unique_ptr<FileWriter> input,
                       WriterCallback callback, pid_t pager, JudgeFunction judge);

// Re-raises `signo` on the process, for the handler it had before the pager; should the process
// survive a second, an error that ends the command line with status 128 + `signo`.
base::Error DieOfSignal(int signo);
// DieOfSignal of the interrupt: status 130.
base::Error DieOfInterrupt();

// The option that makes less show `title` as its prompt.
std::string PromptOption(std::string_view title);

// Ignores SIGPIPE from now on and runs `callback` on `out`; a write that failed because its
// reader went away (EPIPE) counts as success.
base::Status StreamToStdout(Writer& out, const WriterCallback& callback);

// The program that PAGER of `env` names ("less" when unset or empty), never split into words.
std::string PagerProgram(const base::Environment& env);

// The pager's environment: `env` (the run's) with `entries` appended. With `replace`, earlier
// entries of the same names are dropped so the appended ones win.
std::vector<std::string> PagerEnvironment(const base::Environment& env,
                                          const std::vector<std::string>& entries, bool replace);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_PAGER_H_
