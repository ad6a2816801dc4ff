#include "kiv/agenttools/tool_thread.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include <kiv/base/thread_start.h>

namespace kiv::agenttools {

struct ToolThread::Handoff {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> work;
  bool let_go = false;  // no work comes
};

base::Result<ToolThread> ToolThread::Start() {
  auto handoff = std::make_shared<Handoff>();
  auto thread = base::StartThread([handoff] {
    std::function<void()> work;
    {
      std::unique_lock lock(handoff->mu);
      handoff->cv.wait(lock, [&] { return handoff->work || handoff->let_go; });
      work = std::move(handoff->work);
    }
    if (work) work();
  });
  if (!thread) return base::Fail(thread.error());
  thread->detach();
  return ToolThread(std::move(handoff));
}

ToolThread::~ToolThread() {
  if (!handoff_) return;  // moved from
  {
    std::lock_guard lock(handoff_->mu);
    handoff_->let_go = true;
  }
  handoff_->cv.notify_all();
}

void ToolThread::Run(std::function<void()> work) {
  {
    std::lock_guard lock(handoff_->mu);
    if (handoff_->work || handoff_->let_go) return;
    handoff_->work = std::move(work);
  }
  handoff_->cv.notify_all();
}

}  // namespace kiv::agenttools
