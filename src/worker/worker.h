// The environment worker: Run polls one environment's queue and handles each claimed item in
// turn; HandleItem handles one item whose identity it is given. Handling an item means holding
// its lease, reading its session, downloading its skills and running the session tool runner
// with the built-in tools until the session no longer needs this machine.
#ifndef KIV_WORKER_WORKER_H_
#define KIV_WORKER_WORKER_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <kiv/agenttools/tool.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/worker/log.h>
#include <kiv/worker/memory_stores.h>
#include <kiv/worker/requests.h>

namespace kiv::worker {

// What the worker hands the session tool runner for one item.
struct SessionRunRequest {
  std::string session_id;
  const sdk::Client* client = nullptr;
  // The item's request options: its credential and helper name.
  sdk::RequestOptions request_options;
  agenttools::ToolList tools;
  std::optional<Duration> max_idle;
  int max_concurrent_calls = 0;
  Logger logger;
  // To be called each time the runner hands over a tool call.
  std::function<void()> on_call;
  // To be called when the session went idle with no call running.
  std::function<void()> on_idle;
};

// Runs the session's tool calls until the session ends or stays idle after its turn. The
// context carries the item's lease record (base/work_lease.h). An error whose text is "session
// terminated" or "session idle after its turn ended" counts as a normal end.
using SessionRunner =
    std::function<base::Status(const base::Context& ctx, const SessionRunRequest& request)>;

struct EnvironmentWorkerOptions {
  std::string environment_id;
  std::string environment_key;
  std::string worker_id;
  std::string workdir;  // empty: the current folder, "." when it cannot be read
  bool unrestricted_paths = false;
  int64_t max_file_bytes = 0;
  std::optional<agenttools::ToolList> tools;
  std::function<agenttools::ToolList(const agenttools::AgentToolContext*)> tools_func;
  std::optional<Duration> max_idle;
  int max_concurrent_calls = 0;
  Duration memory_sync_interval = Duration::zero();
  MemoryDeleteMode memory_sync_deletions = MemoryDeleteMode::kPropagate;
  sdk::RequestOptions request_options;
  Logger logger;
  SessionRunner session_runner;  // empty: the agent tools' session tool runner
  // The run's environment: HandleItem's QUORVELID_WORK_* fallbacks, and what the built-in
  // tools read and start their programs with.
  base::Environment run_env;
};

struct HandleItemOptions {
  std::string work_id, environment_id, session_id, environment_key, work_secret, last_heartbeat;
};

// The worker holds a copy of the client (whose copies share its token caches). One item at a
// time: Run and HandleItem must not overlap on one worker. Each item's built-in tools, memory
// folders, skills and tools (the built-in ones, or those `tools_func` made) are the worker's,
// released before the call returns; a list given as `tools` stays the caller's, to close.
class EnvironmentWorker {
 public:
  // Fills an empty `workdir` with the current folder; never fails.
  EnvironmentWorker(sdk::Client client, EnvironmentWorkerOptions options);

  // Until `ctx` ends (no error) or polling fails for good.
  base::Status Run(const base::Context& ctx);
  // The outcome of one item; a lost lease is a failure, a shutdown asked by the service is not.
  base::Status HandleItem(const base::Context& ctx, HandleItemOptions options);

 private:
  friend class WorkItemRun;
  sdk::Client client_;
  EnvironmentWorkerOptions opts_;
};

// The same as the constructor.
EnvironmentWorker NewEnvironmentWorker(sdk::Client client, EnvironmentWorkerOptions options);

// "memory sync interval must be at least 5s (or zero for the default, negative to disable):
// got <d>" for an interval above 0 and below 5 s.
base::Status CheckMemorySyncInterval(Duration interval);

}  // namespace kiv::worker

#endif  // KIV_WORKER_WORKER_H_
