#include "kiv/worker/memory_task.h"

namespace kiv::worker {

MemoryTask::MemoryTask(const base::Context& ctx, SessionMemoryStores& stores)
    : stores_(stores), ctx_(ctx.WithCancel()), thread_([this] { Loop(); }) {}

MemoryTask::~MemoryTask() {
  ctx_.cancel();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void MemoryTask::Tick() {
  {
    std::lock_guard lock(mu_);
    tick_ = true;
  }
  cv_.notify_all();
}

void MemoryTask::Idle() {
  {
    std::lock_guard lock(mu_);
    idle_ = true;
  }
  cv_.notify_all();
}

void MemoryTask::Loop() {
  for (;;) {
    bool tick, idle;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || tick_ || idle_; });
      if (stop_ || ctx_.context.Done()) return;
      tick = std::exchange(tick_, false);
      idle = std::exchange(idle_, false);
    }
    if (idle) {
      auto limited = ctx_.context.WithTimeout(std::chrono::seconds(30));
      stores_.FlushWrites(limited.context);
      limited.cancel();
    }
    if (tick) stores_.SyncIfDue(ctx_.context);
  }
}

}  // namespace kiv::worker
