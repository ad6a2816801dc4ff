// The memory task of one work item: it syncs the memory stores when a sync is due, tested each
// time the tool runner hands over a call, and flushes pending writes when the session goes
// idle, so that neither waits in the runner's own loop. Signals that arrive while one of the
// same kind is pending are merged. Memory running out in a sync ends the task, which says so
// when it is stopped.
#ifndef KIV_WORKER_MEMORY_TASK_H_
#define KIV_WORKER_MEMORY_TASK_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/worker/memory_stores.h>

namespace kiv::worker {

class MemoryTask {
 public:
  // Starts the task on a child of `ctx`; fails when its thread cannot start.
  static base::Result<std::unique_ptr<MemoryTask>> Start(const base::Context& ctx,
                                                         SessionMemoryStores& stores);
  // Cancels the task's context and waits until the task has ended; the error that ended it
  // early, if any. A second call returns at once.
  base::Status Stop();
  // Stops the task.
  ~MemoryTask();
  MemoryTask(const MemoryTask&) = delete;
  MemoryTask& operator=(const MemoryTask&) = delete;

  void Tick();
  void Idle();

 private:
  MemoryTask(const base::Context& ctx, SessionMemoryStores& stores);
  void Loop();
  void Serve();

  SessionMemoryStores& stores_;
  base::Context::WithCancelResult ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool tick_ = false, idle_ = false, stop_ = false;
  // Made while there is memory, the task's outcome once memory ran out, which its handler only
  // marks: a copy could need memory.
  const base::Error out_of_memory_;
  bool ran_out_of_memory_ = false;
  std::thread thread_;
};

}  // namespace kiv::worker

#endif  // KIV_WORKER_MEMORY_TASK_H_
