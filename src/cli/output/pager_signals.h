// The signals one pager's run takes, from before its pager starts until the run has waited for
// it: the interrupt, which the reader may type at the pager, and SIGTERM, SIGHUP and SIGQUIT,
// which would end the run. One run at a time; the handler reaches it through one pointer.
#ifndef KIV_CLI_OUTPUT_PAGER_SIGNALS_H_
#define KIV_CLI_OUTPUT_PAGER_SIGNALS_H_

#include <signal.h>

#include <atomic>
#include <iterator>
#include <memory>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>

#include "cli/output/pager_input.h"

namespace kiv::cli::output {

class PagerSignals {
 public:
  // The signals, one slot each.
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  // Takes each of kSignals that is not ignored (the interrupt of a background job, a hang-up
  // under nohup stay so). A hang-up that the terminal itself sends goes on at once to the
  // handler from before: the whole foreground got it, the pager too.
  PagerSignals();
  // Restore.
  ~PagerSignals();
  PagerSignals(const PagerSignals&) = delete;
  PagerSignals& operator=(const PagerSignals&) = delete;

  // From now on the first signal that would end the run also stops `input` (at once, when one
  // came already). `input` lives at least as long as this run.
  void StopOnEnding(std::shared_ptr<PagerInput> input);

  // Readable once any of the signals came; DrainWake empties it.
  int wake_fd() const { return wake_.get(); }
  void DrainWake();
  // The first signal that would end the run, or 0 while none came.
  int first_ending() const { return first_ending_.load(); }
  // How many signals that would end the run came.
  int ending_count() const { return ending_count_.load(); }
  bool interrupted() const { return interrupted_.load(); }

  // Gives the handlers from before back; a handler still running on another thread has
  // returned when this does. Later calls do nothing.
  void Restore();
  // Restore, then the end of the run by the signal that came meanwhile, the one that would end
  // the run before the interrupt (see DieOfSignal); success when none came.
  base::Status RestoreAndRaiseWhatCame();

 private:
  static constexpr int kCount = static_cast<int>(std::size(kSignals));
  static void OnSignal(int signo, siginfo_t* info, void*);
  void Note(int signo, const siginfo_t* info);

  base::Fd wake_;
  std::atomic<int> wake_writer_{-1};
  std::atomic<int> first_ending_{0};
  std::atomic<int> ending_count_{0};
  std::atomic<bool> interrupted_{false};
  std::shared_ptr<PagerInput> input_owner_;
  std::atomic<PagerInput*> input_{nullptr};
  bool taken_[kCount] = {};
  struct sigaction before_[kCount] = {};
  bool restored_ = false;
};

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_PAGER_SIGNALS_H_
