/*
 * Actions gather under a lock and run in reverse order at Close, while a context carries the
 * shared stack to whoever needs to push.
 */
#include "kiv/sdk/exit_stack.h"

#include <utility>

namespace kiv::sdk::exitstack {
namespace {

// Only its address serves as the key; the value is never read.
const char kStackKey = 0;

}  // namespace

void Stack::Push(std::function<void()> action) {
  std::lock_guard lock(mu_);
  funcs_.push_back(std::move(action));
}

void Stack::Close() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mu_);
    // Leaves the list empty, so a second Close repeats nothing.
    taken.swap(funcs_);
  }
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
}

base::Context NewContext(const base::Context& ctx, std::shared_ptr<Stack> stack) {
  return ctx.WithValue(&kStackKey, std::move(stack));
}

std::shared_ptr<Stack> FromContext(const base::Context& ctx) {
  return std::const_pointer_cast<Stack>(
      std::static_pointer_cast<const Stack>(ctx.Value(&kStackKey)));
}

}  // namespace kiv::sdk::exitstack
