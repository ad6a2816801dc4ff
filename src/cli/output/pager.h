// Long output through a pager. On a terminal the text goes through the program named by PAGER
// ("less" by default), fed by a background thread while the caller waits for the pager; through
// a socket pair with tiny buffers, the feeding (and the fetching of list pages behind it)
// advances only as far as the reader scrolls. Into a pipe or file, or where no pager starts,
// the text goes straight out. A reader that stops early (a pager that quits, `| head`) is no
// error.
//
// While the pager shows, the run does not end before it: the pager shares the terminal's
// foreground with this process, and were this process to end first, the shell would take the
// terminal back with the pager still reading it. A signal that would end the run (SIGTERM,
// SIGHUP, SIGQUIT) ends the pager's input at once, whatever the feeder is doing; once the
// pager has ended (the reader quit it, or it read to the end), the signal takes its course
// (the signal clean-up ends the process by it). A second such signal meanwhile ends the pager
// (SIGTERM, then SIGKILL a second later) and then the run. A hang-up of the terminal itself,
// which reaches the pager too, ends the run at once. A signal ignored when the run starts
// stays ignored. Where no pager starts, the signals act as they would without one.
#ifndef KIV_CLI_OUTPUT_PAGER_H_
#define KIV_CLI_OUTPUT_PAGER_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

#include "cli/exit_status.h"
#include "cli/output/pager_child.h"
#include "cli/output/pager_input.h"
#include "cli/output/writer.h"

namespace kiv::cli::output {

// Writes everything to be shown into the writer it is given; returns the first error. When it
// runs behind a pager it may outlive the call of StreamOutput (the pager ended first), so it
// must own, or share ownership of, everything it uses.
using WriterCallback = std::function<base::Status(Writer&)>;

// Runs `callback` once: behind a pager when `out` is a terminal, else on `out` itself. The
// pager is the one `env` (the run's environment) names, found as FindPager finds it and
// started with that environment. An interrupt typed while the pager ran ends the process as
// interrupted once the pager is gone.
base::Status StreamOutput(std::string_view title, Writer* out, const base::Environment& env,
                          WriterCallback callback);

// A pager that has started, with this process's end of its input.
struct StartedPager {
  std::shared_ptr<PagerInput> input;
  PagerChild child;
  // The run's result for the pager's wait status: success for exit status 0.
  std::function<base::Status(int wait_status)> judge;
};
using PagerStart = base::Result<StartedPager> (*)(std::string_view title,
                                                  const base::Environment& env);

// The pager on a socket pair, whose tiny buffers hold the feeder back to the reader.
base::Result<StartedPager> StartPagerOnSocketPair(std::string_view title,
                                                  const base::Environment& env);
// The pager on a pipe.
base::Result<StartedPager> StartPagerOnPipe(std::string_view title, const base::Environment& env);

// Runs `callback` behind the first pager that `starts` starts, taking the signals as the top of
// this file says, else on standard output. The result: a signal that would have ended the
// run, then an interrupt, then the callback's own error (unless it is only a failed write into
// the pager's input), then the pager's result.
base::Status StreamThroughPager(std::string_view title, const base::Environment& env,
                                WriterCallback callback, std::initializer_list<PagerStart> starts);
// StreamThroughPager with the socket pair first, then a pipe.
base::Status StreamOutputOSSpecific(std::string_view title, const base::Environment& env,
                                    WriterCallback callback);

// Re-raises `signo` on the process, for the handler it has (the signal clean-up's); should the
// process survive a second, an ExitStatusError that ends the command line with status
// 128 + `signo`.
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
