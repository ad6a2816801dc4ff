// Terminal state that must be put back before the process ends, whichever thread ends it and
// however (a destructor, the terminate handler, a fatal signal's handler, the signal clean-up).
// Two endings can come at once: the one that takes the restore runs it, and every other one
// waits until it has finished, so that no message is written over the view and the process does
// not end with the terminal half given back.
#ifndef KIV_TERM_TERMINAL_RESTORE_H_
#define KIV_TERM_TERMINAL_RESTORE_H_

#include <sys/types.h>

#include <atomic>

namespace kiv::term {

class TerminalRestore {
 public:
  // How long an ending waits for another thread's restore: one that waits on a terminal that
  // never reads must not hold the end for longer.
  static constexpr int kWaitMilliseconds = 1000;

  constexpr TerminalRestore() = default;

  // From now on there is something to put back. Only while nothing is.
  void Arm() {
    give_up_at_ = 0;
    state_.store(kArmed);
  }
  // Nothing to put back any more, without running the restore (entering failed half-way).
  void Disarm();
  bool armed() const { return state_.load() != kIdle; }

  // Runs `restore` if armed, once. A caller on another thread while it runs waits for it, until
  // kWaitMilliseconds after the first such caller began to wait. A caller on the restoring thread
  // itself (a signal handler that interrupted the restore) runs `restore` again from the start: the
  // interrupted one may never resume. Async-signal-safe, as `restore` must be.
  void Restore(void (*restore)());

 private:
  // Idle, armed, or the thread id of the thread restoring.
  static constexpr pid_t kIdle = 0;
  static constexpr pid_t kArmed = -1;
  std::atomic<pid_t> state_{kIdle};
  // When waiting callers stop waiting, on the monotonic clock in milliseconds; 0 until one
  // waits. Shared, so that an ending that waits again (its hooks run twice) waits no longer.
  std::atomic<long> give_up_at_{0};
  static_assert(std::atomic<pid_t>::is_always_lock_free);
  static_assert(std::atomic<long>::is_always_lock_free);
};

// For tests: `hook` runs as a restore begins, on the restoring thread, before anything is put
// back (async-signal-safe calls only), to hold the restore while another ending comes.
void SetRestoreHookForTesting(void (*hook)());

}  // namespace kiv::term

#endif  // KIV_TERM_TERMINAL_RESTORE_H_
