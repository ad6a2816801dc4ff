// The thread a started call's tool runs on. It is started with the call's task, before anything
// is promised for the call, so that the system refusing it takes the road of a call whose task
// cannot start; the call then hands it the tool's work, or lets it go without any.
#ifndef KIV_AGENTTOOLS_TOOL_THREAD_H_
#define KIV_AGENTTOOLS_TOOL_THREAD_H_

#include <functional>
#include <memory>

#include <kiv/base/error.h>

namespace kiv::agenttools {

class ToolThread {
 public:
  // A thread that waits for its work; the error kThreadStartFailed when the system refuses it.
  // It is never joined: a tool that ignores cancellation is given up, not waited for.
  static base::Result<ToolThread> Start();

  ToolThread(ToolThread&&) = default;
  ToolThread& operator=(ToolThread&&) = delete;
  // Without Run, the thread ends with no work done.
  ~ToolThread();

  // Runs `work` on the thread; at most once.
  void Run(std::function<void()> work);

 private:
  struct Handoff;
  explicit ToolThread(std::shared_ptr<Handoff> handoff) : handoff_(std::move(handoff)) {}
  std::shared_ptr<Handoff> handoff_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOL_THREAD_H_
