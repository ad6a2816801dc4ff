#ifndef KIV_BASE_SIGNAL_WATCH_H_
#define KIV_BASE_SIGNAL_WATCH_H_

#include <functional>
#include <memory>

#include <kiv/base/context.h>

namespace kiv::base {

// Whether a watch takes SIGHUP (a closed terminal, a dropped ssh session) as well, for a command
// that winds down in order however it is asked to stop. Such a watch takes SIGPIPE too (a reader
// of the output that went away, as `| head` does), unless it is ignored; the write that raised
// it fails with EPIPE for its caller.
enum class HangUp { kNotWatched, kWatched };

// While it lives, SIGINT, SIGTERM and SIGQUIT (and SIGHUP when asked) no longer take their
// default action: each one runs `on_signal` on a watcher thread (not in the handler, so it may
// lock, allocate and write), given the signal's number. The previous handlers come back when it
// ends. A signal ignored when the watch begins (the interrupt of a background job, a hang-up
// under nohup, a termination a supervisor ignores) stays ignored. Watches nest: the newest one gets
// the signals until it ends, then the one before it again; under them all is the signal clean-up
// (base/signal_cleanup.h), which takes SIGHUP wherever no watch does.
//
// When its thread cannot start, the constructor throws std::system_error (for which
// base::IsThreadStartFailure holds), having taken no signal and leaving no descriptor open: the
// signals act as they did before.
class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> on_signal, HangUp hang_up = HangUp::kNotWatched);
  explicit SignalWatch(std::function<void(int signo)> on_signal,
                       HangUp hang_up = HangUp::kNotWatched);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A child of `ctx` that the first SIGINT, SIGTERM or SIGQUIT (or SIGHUP when asked) cancels,
// for as long as it lives; ending it cancels the child too. Throws as SignalWatch does.
class CancelOnSignal {
 public:
  explicit CancelOnSignal(const Context& ctx, HangUp hang_up = HangUp::kNotWatched);
  ~CancelOnSignal();
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;
  const Context& context() const { return ctx_.context; }

 private:
  Context::WithCancelResult ctx_;
  SignalWatch watch_;
};

}  // namespace kiv::base

#endif  // KIV_BASE_SIGNAL_WATCH_H_
