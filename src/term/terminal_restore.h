// Terminal state that must be put back before the process ends, whichever thread ends it and
// however (a destructor, the terminate handler, a fatal signal's handler, the signal clean-up).
// Two endings can come at once: the one that takes the restore runs it, and every other one
// waits until it has finished, so that no message is written over the view and the process does
// not end with the terminal half given back.
//
// A terminal that never reads again (a stalled connection, a paused pane) must not keep the
// process alive: a restore begun by a fatal signal, or begun again on the thread that was
// restoring, waits for it about a second in all, and an ending that waits for another thread's
// restore gives up once that restore has gone a second without a step (see Restore).
#ifndef KIV_TERM_TERMINAL_RESTORE_H_
#define KIV_TERM_TERMINAL_RESTORE_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace kiv::term {

class TerminalRestore {
 public:
  // How long a bounded restore waits for the terminal in all, and how long an ending waits for
  // another thread's restore that has made no step.
  static constexpr int kWaitMilliseconds = 1000;

  // A restore: puts the terminal back, waiting for it until `give_up_at` (milliseconds on the
  // monotonic clock, as MonotonicMilliseconds gives them), or for as long as it takes when 0.
  // Async-signal-safe.
  using Function = void (*)(long give_up_at);

  constexpr TerminalRestore() = default;

  // From now on there is something to put back, once the terminal has been changed: called
  // before the change (only while nothing is armed), and Changed() once it is made. Meanwhile a
  // restore on another thread waits for the change, which it would otherwise undo before the
  // change lands; one on this thread (a signal's) runs at once. Once an abrupt end has begun
  // (kiv/base/abrupt_end.h) it does not return: the change would outlive the process.
  void Arm();
  void Changed();
  // Nothing to put back any more, without running the restore (the change failed half-way).
  void Disarm();
  bool armed() const { return state_.load() != kIdle; }

  // Runs `restore` if armed, once, with no limit; `bounded`, as a fatal signal's handler asks,
  // with a limit of kWaitMilliseconds from the first bounded try. A caller on the restoring thread
  // itself (a signal handler that interrupted the restore) runs `restore` again from the start,
  // bounded: the interrupted one may never resume. A caller on another thread while it runs
  // waits for it, until it has gone kWaitMilliseconds without a step (see Step): neither running
  // nor waiting to run, and no byte taken by the terminal. A restore that gave up is not tried
  // again. Async-signal-safe.
  void Restore(Function restore, bool bounded = false);

  // Writes all of `bytes` to the terminal through `fd`, counting each write that the terminal
  // takes as a step of the restore under way. `fd` should be non-blocking, so that the wait for
  // room is a poll that `give_up_at` (0 for none) can end; a blocking one is written as it is.
  // Returns false once `give_up_at` has passed with bytes unwritten, or the terminal is gone.
  bool WriteBeforeDeadline(int fd, std::string_view bytes, long give_up_at);

  static long MonotonicMilliseconds();

 private:
  // Idle, armed, or the thread id of the thread restoring.
  static constexpr pid_t kIdle = 0;
  static constexpr pid_t kArmed = -1;
  std::atomic<pid_t> state_{kIdle};
  // Steps of the restore under way, and when the waiting callers last saw one (0 until one
  // waits). Shared, so that an ending that waits again (its hooks run twice) waits no longer.
  std::atomic<unsigned> steps_{0};
  std::atomic<long> waiting_since_{0};
  // The limit of the bounded tries, 0 until one begins.
  std::atomic<long> give_up_at_{0};
  static_assert(std::atomic<pid_t>::is_always_lock_free);
  static_assert(std::atomic<long>::is_always_lock_free);
  static_assert(std::atomic<unsigned>::is_always_lock_free);
};

// For tests: `hook` runs as a restore begins, on the restoring thread, before anything is put
// back (async-signal-safe calls only), to hold the restore while another ending comes;
// `on_wait` runs each time an ending begins to wait for another thread's restore; `on_arm`
// runs once a restore is armed, before the terminal is changed.
void SetRestoreHookForTesting(void (*hook)());
void SetWaitHookForTesting(void (*on_wait)());
void SetArmHookForTesting(void (*on_arm)());

}  // namespace kiv::term

#endif  // KIV_TERM_TERMINAL_RESTORE_H_
