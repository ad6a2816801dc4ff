// A named list of clean-up actions run last-registered-first when the stack is closed. The
// session tool runner keeps one per session thread and hands it to the tools in the context, so
// whatever a thread opened is released when the thread is done.
#ifndef KIV_SDK_EXIT_STACK_H_
#define KIV_SDK_EXIT_STACK_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <kiv/base/context.h>

namespace kiv::sdk::exitstack {

class Stack {
 public:
  Stack() = default;
  explicit Stack(std::string name) : name(std::move(name)) {}

  std::string name;  // read by the tools as the key of their per-thread resources

  void Push(std::function<void()> action);
  // Runs the actions registered so far, last first, outside the lock: an action may push onto
  // this stack, and what it pushes runs at the next Close.
  void Close();

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> funcs_;
};

base::Context NewContext(const base::Context& ctx, std::shared_ptr<Stack> stack);
// The stack the context carries, or none.
std::shared_ptr<Stack> FromContext(const base::Context& ctx);

}  // namespace kiv::sdk::exitstack

#endif  // KIV_SDK_EXIT_STACK_H_
