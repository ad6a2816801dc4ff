#include "kiv/base/abrupt_end.h"

#include <atomic>

namespace kiv::base {
namespace {

// Filled from the front and never emptied, so the ending reads it without a lock.
std::atomic<void (*)()> g_hooks[kMaxAbruptEndHooks];
static_assert(std::atomic<void (*)()>::is_always_lock_free);
std::atomic<bool> g_begun{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

bool RunOnAbruptEnd(void (*hook)()) {
  for (std::atomic<void (*)()>& slot : g_hooks) {
    void (*expected)() = nullptr;
    if (slot.compare_exchange_strong(expected, hook) || expected == hook) return true;
  }
  return false;
}

bool AbruptEndBegun() { return g_begun.load(); }

void RunAbruptEndHooks() {
  g_begun.store(true);
  for (std::atomic<void (*)()>& slot : g_hooks) {
    void (*hook)() = slot.load();
    if (hook == nullptr) return;
    hook();
  }
}

}  // namespace kiv::base
