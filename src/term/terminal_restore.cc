#include "term/terminal_restore.h"

#include <unistd.h>

#include <ctime>

namespace kiv::term {
namespace {

std::atomic<void (*)()> g_hook{nullptr};
constexpr timespec kPause = {0, 1000 * 1000};

long NowMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void Run(void (*restore)()) {
  if (void (*hook)() = g_hook.load()) hook();
  restore();
}

}  // namespace

void TerminalRestore::Disarm() {
  pid_t armed = kArmed;
  (void)state_.compare_exchange_strong(armed, kIdle);
}

void TerminalRestore::Restore(void (*restore)()) {
  const pid_t self = gettid();
  for (;;) {
    pid_t state = state_.load();
    if (state == kIdle) return;
    if (state == kArmed) {
      if (!state_.compare_exchange_strong(state, self)) continue;
      state = self;
    }
    if (state == self) {
      Run(restore);
      // Only if still ours: a handler on this thread may have finished it already.
      (void)state_.compare_exchange_strong(state, kIdle);
      return;
    }
    long none = 0;
    (void)give_up_at_.compare_exchange_strong(none, NowMilliseconds() + kWaitMilliseconds);
    if (NowMilliseconds() >= give_up_at_.load()) return;
    (void)nanosleep(&kPause, nullptr);
  }
}

void SetRestoreHookForTesting(void (*hook)()) { g_hook.store(hook); }

}  // namespace kiv::term
