/*
 * Keeps one background thread asleep on a condition variable until a sync, a flush or a stop is
 * asked for. Tick and Idle only raise a flag under the mutex; Serve takes the flags and makes the
 * slow store calls with the mutex free. Stop cancels the context, raises its own flag and joins
 * the thread.
 */
#include "kiv/worker/memory_task.h"

#include <new>

#include <kiv/base/thread_start.h>

namespace kiv::worker {

MemoryTask::MemoryTask(const base::Context& ctx, SessionMemoryStores& stores)
    : stores_(stores),
      ctx_(ctx.WithCancel()),
      out_of_memory_(base::Error::Wrap("memory sync task", base::Error("out of memory"))) {}

base::Result<std::unique_ptr<MemoryTask>> MemoryTask::Start(const base::Context& ctx,
                                                            SessionMemoryStores& stores) {
  std::unique_ptr<MemoryTask> task(new MemoryTask(ctx, stores));
  // The thread holds a raw pointer, which stays good because the task lives on the heap and its
  // destructor joins the thread.
  auto thread = base::StartThread([t = task.get()] { t->Loop(); });
  if (!thread) return base::Fail(base::Error::Wrap("memory sync task", thread.error()));
  task->thread_ = std::move(*thread);
  return task;
}

base::Status MemoryTask::Stop() {
  ctx_.cancel();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read without the mutex: the join above orders the thread's write before it.
  if (ran_out_of_memory_) return base::Fail(out_of_memory_);
  return {};
}

MemoryTask::~MemoryTask() { (void)Stop(); }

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
  try {
    Serve();
  } catch (const std::bad_alloc&) {
    ran_out_of_memory_ = true;
  }
}

void MemoryTask::Serve() {
  for (;;) {
    bool tick, idle;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || tick_ || idle_; });
      if (stop_ || ctx_.context.Done()) return;
      // Cleared before the work starts, so signals during a flush or sync bring another round:
      // three ticks in that time give one more SyncIfDue call.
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
