/*
 * Takes work items from a poller, or builds one from options and environment values, and handles
 * each under its lease. Run and HandleItem both check the options first, then make a WorkItemRun
 * per item and pass its Handle to the lease's HoldDuring. Handle reads the session, downloads its
 * memory stores if it has some, runs the tools and cleans the stores up. These steps share the
 * credential, request options and logger that the WorkItemRun constructor sets up. Once HoldDuring
 * returns, the callers look at the lease as well as the status, since a lost lease changes the
 * outcome.
 */
#include "kiv/worker/worker.h"

#include <unistd.h>

#include <kiv/agenttools/session_runner.h>
#include <kiv/agenttools/toolset.h>
#include <kiv/api/sessions.h>
#include <kiv/base/duration.h>
#include <kiv/base/work_lease.h>
#include <kiv/json/document.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/options.h>
#include <kiv/worker/lease.h>
#include <kiv/worker/memory_stores.h>
#include <kiv/worker/memory_task.h>
#include <kiv/worker/poller.h>
#include <kiv/worker/session_tools.h>

namespace kiv::worker {

using std::chrono::seconds;

namespace {

// The order of the list is the precedence, and an empty string counts as unset: {"", "a", "b"}
// gives "a". When nothing is set the result is empty, which the callers test for.
std::string FirstOf(std::initializer_list<std::string> values) {
  for (const std::string& v : values) {
    if (!v.empty()) return v;
  }
  return "";
}

bool IsNormalRunnerEnd(const base::Error& error) {
  return agenttools::IsSessionTerminated(error) || agenttools::IsSessionIdleAfterTurn(error);
}

base::Status CheckOptions(const EnvironmentWorkerOptions& opts) {
  if (opts.unrestricted_paths) {
    return base::Fail(
        "agenttoolset: UnrestrictedPaths is no longer supported; remove it and list any extra "
        "directories the file tools may reach in AllowedRoots");
  }
  return CheckMemorySyncInterval(opts.memory_sync_interval);
}

}  // namespace

// Both bounds are exclusive: 3 s fails, while 0, 5 s and negative values pass. ServeSession later
// takes a negative interval to mean that memory stores are left alone.
base::Status CheckMemorySyncInterval(Duration interval) {
  if (interval > Duration::zero() && interval < seconds(5)) {
    return base::Fail(
        "memory sync interval must be at least 5s (or zero for the default, negative to "
        "disable): got " +
        base::FormatDuration(interval));
  }
  return {};
}

// One work item handled: its logger, credential, request options and lease.
class WorkItemRun {
 public:
  // Keeps a reference to the worker, which must outlive the run, but owns the item. The order of
  // the body matters: the token decides the credential in the request options, and the lease is
  // built last because it takes those options and the logger.
  WorkItemRun(const EnvironmentWorker& worker, WorkItem item, const std::string& fallback_key,
              std::string last_heartbeat)
      : worker_(worker), work_(std::move(item)) {
    log_ = worker.opts_.logger.With(
        {{"work_id", work_->ID().value}, {"session_id", work_->Data().value.ID().value}});
    const std::string secret = work_->Secret().value;
    sessions_token_ = SessionsTokenFromSecret(secret);
    // An item without a secret uses the fallback key silently; only a secret that yields no token
    // is worth a warning.
    if (!secret.empty() && sessions_token_.empty()) {
      log_.Warn(
          "work item carried a secret payload but no sessions token could be extracted; "
          "falling back to the environment key");
    }
    req_opts_ = HelperReqOpts(worker.opts_.request_options,
                              sessions_token_.empty() ? fallback_key : sessions_token_,
                              "environments-worker");
    lease_.emplace(work_, std::move(last_heartbeat), req_opts_, log_, worker.client_);
  }

  WorkLease& lease() { return *lease_; }
  const Logger& log() const { return log_; }

  // The item's work step, run by the lease with its work context.
  base::Status Handle(const base::Context& ctx) {
    base::Status served = ServeSession(ctx);
    // A failure seen after the context ended is put down to the interruption and reported as
    // success. With the context still live, the same failure is returned to the lease.
    if (!served && ctx.Done()) {
      log_.Info("work item interrupted", {{"error", served.error().message()}});
      return {};
    }
    return served;
  }

 private:
  base::Status ServeSession(const base::Context& ctx) {
    const std::string type = work_->Data().value.Type().value;
    // An item of another type counts as handled, so the caller sees no failure for it.
    if (type != "session") {
      log_.Info("skipping a work item that is not for a session", {{"type", type}});
      return {};
    }
    const std::string session_id = work_->Data().value.ID().value;
    auto session = ReadSession(ctx, session_id);
    if (!session) {
      return base::Fail(base::Error::Wrap("retrieve session " + session_id, session.error()));
    }
    json::Document doc = json::Document::Parse(std::string(session->RawJSON()));
    // The status is read from the raw JSON, and the same parsed document later supplies the memory
    // stores and skills.
    if (doc.root().Get("status").String() == "terminated") {
      log_.Info("skipping the work item of a terminated session");
      return {};
    }
    // Zero passes this test and goes on to SessionMemoryStores as it is; only a negative interval
    // skips the stores.
    if (worker_.opts_.memory_sync_interval >= Duration::zero() && HasMemoryStore(doc.root())) {
      // The environment key is no substitute here: a session with memory stores fails without a
      // sessions token, even though the read above may have succeeded with that key.
      if (sessions_token_.empty()) {
        return base::Fail("session " + session_id +
                          ": the work item carried no sessions token, so the session's memory "
                          "stores cannot be mounted");
      }
      memory_.emplace(worker_.client_, worker_.opts_.workdir, worker_.opts_.memory_sync_interval,
                      worker_.opts_.memory_sync_deletions, req_opts_, log_);
      if (auto s = memory_->Download(ctx, doc.root()); !s) {
        // A failed download may have left something behind, so it is cleaned up without the last
        // sync before the error is returned.
        memory_->Cleanup(ctx, false);
        memory_.reset();
        return s;
      }
    }
    base::Status ran = RunTools(ctx, session_id, doc.root());
    if (memory_) {
      // The last sync sends pending server deletes, so it runs only after a clean end.
      memory_->Cleanup(ctx, ran.has_value() && !ctx.Done());
      // Reset only after RunTools has returned, because the lease record and the memory task made
      // there hold raw pointers to the stores.
      memory_.reset();
    }
    return ran;
  }

  static bool HasMemoryStore(json::View session) {
    const auto resources = api::BetaManagedAgentsSession(session).Resources();
    for (const auto& resource : resources.value) {
      if (resource.AsAny().Get<api::BetaManagedAgentsMemoryStoreResource>()) return true;
    }
    return false;
  }

  base::Result<sdk::Record<api::BetaManagedAgentsSession>> ReadSession(
      const base::Context& ctx, const std::string& session_id) {
    // A copy, so that the 30 s limit applies to this read and not to the item's other requests.
    sdk::RequestOptions opts = req_opts_;
    opts.push_back(sdk::option::WithRequestTimeout(seconds(30)));
    // There is no limit on attempts: the loop ends on success, on a permanent failure, or when
    // Sleep reports that the wait was cut short, which returns the last error.
    for (int attempt = 0;; ++attempt) {
      auto got = worker_.client_.beta().sessions().Get(ctx, session_id, {}, opts);
      if (got) return got;
      if (IsPermanentFailure(got.error())) return got;
      // Jitter is given the range from half the backoff to all of it, so a backoff of 8 s waits
      // between 4 and 8 s.
      Duration d = Backoff(attempt, seconds(8));
      if (!Sleep(ctx, Jitter(d / 2, d))) return got;
    }
  }

  // Builds the tool environment, the tools and the lease record, then blocks in the session
  // runner. Cleanup hangs on local destructors, which run in reverse order of declaration on every
  // return: the memory task goes first, then the tools are closed, then the skills are cleaned up.
  // Keep that order, since the tools may have been built on env.
  base::Status RunTools(const base::Context& ctx, const std::string& session_id,
                        json::View session) {
    const EnvironmentWorkerOptions& opts = worker_.opts_;
    agenttools::AgentToolContext env;
    env.workdir = opts.workdir;
    env.run_env = opts.run_env;
    env.max_file_bytes = opts.max_file_bytes;
    if (memory_) {
      for (const std::string& root : memory_->Roots()) env.allowed_roots.push_back(root);
      for (const std::string& root : memory_->ReadOnlyRoots()) env.read_only_roots.push_back(root);
    }
    // Declared before the setup, so a setup that fails halfway is cleaned up too. A cleanup
    // failure is only logged and does not change the item's outcome.
    struct SkillCleanup {
      agenttools::AgentToolContext& env;
      const Logger& log;
      ~SkillCleanup() {
        if (auto s = env.Cleanup(); !s)
          log.Warn("skill cleanup failed", {{"error", s.error().message()}});
      }
    } skill_cleanup{env, log_};
    KIV_RETURN_IF_ERROR(env.SetupSkillsFromSession(ctx, worker_.client_, session, req_opts_));
    // An ended context is no failure here; ServeSession tests the context again and so leaves out
    // the last memory sync.
    if (ctx.Done()) return {};

    agenttools::ToolList tools;
    // tools_func wins over a given list, and the built-in toolset is used when neither is set.
    // Only the given list stays open afterwards, since it belongs to the caller and may serve
    // further items.
    bool close_tools = true;
    if (opts.tools_func) {
      tools = opts.tools_func(&env);
    } else if (opts.tools) {
      tools = *opts.tools;
      close_tools = false;
    } else {
      tools = agenttools::BetaAgentToolset20260401(&env);
    }
    struct ToolCloser {
      const agenttools::ToolList& tools;
      bool close;
      ~ToolCloser() {
        if (close) agenttools::CloseAll(tools);
      }
    } tool_closer{tools, close_tools};

    base::worklease::Lease record;
    WorkLease* lease = lease_ ? &*lease_ : nullptr;
    record.ttl = [lease] { return lease->TTL(); };
    record.until_lost = lease->UntilLost();
    SessionMemoryStores* memory = memory_ ? &*memory_ : nullptr;
    // The three hooks are set only when the session has memory stores; otherwise they stay unset
    // in the record.
    if (memory != nullptr) {
      record.write_memory_file = [memory](const base::Context& c, const std::string& path,
                                          std::string_view content,
                                          std::optional<std::string_view> expected) {
        return memory->WriteFile(c, path, content, expected);
      };
      record.save_memory_files = [memory](const base::Context& c) {
        return memory->SaveChangedFiles(c);
      };
      record.tool_stopped = [memory] { memory->KeepMissing(); };
    }
    // Only the runner gets the context with the lease record; the memory task below starts on the
    // plain one.
    base::Context run_ctx = base::worklease::NewContext(ctx, record);

    SessionRunRequest request;
    request.session_id = session_id;
    request.client = &worker_.client_;
    request.request_options = req_opts_;
    request.tools = tools;
    request.max_idle = opts.max_idle;
    request.max_concurrent_calls = opts.max_concurrent_calls;
    request.logger = log_;
    std::unique_ptr<MemoryTask> memory_task;
    if (memory != nullptr) {
      KIV_ASSIGN_OR_RETURN(memory_task, MemoryTask::Start(ctx, *memory));
    }
    MemoryTask* task = memory_task.get();
    // Both callbacks are set even without memory stores, and then do nothing. They capture a raw
    // pointer to a local task, so a runner must not call them after it has returned.
    request.on_call = [task] {
      if (task != nullptr) task->Tick();
    };
    request.on_idle = [task] {
      if (task != nullptr) task->Idle();
    };
    const SessionRunner runner = opts.session_runner ? opts.session_runner : SessionToolsRunner();
    base::Status ran = runner(run_ctx, request);
    // A terminated or idle session becomes success here, which is also what lets ServeSession ask
    // for the last sync.
    if (!ran && IsNormalRunnerEnd(ran.error())) ran = {};
    if (memory_task) {
      // The task is stopped whatever the runner returned, but its error counts only when the
      // runner succeeded, so the first failure is not hidden.
      if (base::Status synced = memory_task->Stop(); !synced && ran) ran = synced;
    }
    return ran;
  }

  const EnvironmentWorker& worker_;
  WorkItem work_;
  Logger log_;
  std::string sessions_token_;
  sdk::RequestOptions req_opts_;
  std::optional<WorkLease> lease_;
  std::optional<SessionMemoryStores> memory_;
};

EnvironmentWorker::EnvironmentWorker(sdk::Client client, EnvironmentWorkerOptions options)
    : client_(std::move(client)), opts_(std::move(options)) {
  // getcwd returns null when the path does not fit the buffer or cannot be read, and "." takes its
  // place.
  if (opts_.workdir.empty()) {
    char buf[4096];
    opts_.workdir = getcwd(buf, sizeof buf) != nullptr ? buf : ".";
  }
}

EnvironmentWorker NewEnvironmentWorker(sdk::Client client, EnvironmentWorkerOptions options) {
  return EnvironmentWorker(std::move(client), std::move(options));
}

base::Status EnvironmentWorker::Run(const base::Context& ctx) {
  if (auto s = CheckOptions(opts_); !s) {
    return base::Fail(base::Error::Wrap("EnvironmentWorker.Run", s.error()));
  }
  if (opts_.environment_id.empty() || opts_.environment_key.empty()) {
    return base::Fail(
        "EnvironmentWorker.Run: EnvironmentID and EnvironmentKey are required to poll for work");
  }
  WorkPollerOptions popts;
  popts.environment_id = opts_.environment_id;
  popts.environment_key = opts_.environment_key;
  popts.worker_id = opts_.worker_id;
  popts.request_options = opts_.request_options;
  popts.logger = opts_.logger;
  popts.auto_stop = false;
  WorkPoller poller(ctx, client_, std::move(popts));
  // Items are handled strictly one after another. A failed item is logged and handed to
  // FinishWork, and the loop goes on to the next.
  while (poller.Next()) {
    const WorkItem& item = poller.Current();
    WorkItemRun run(*this, item, opts_.environment_key, std::string(kNoHeartbeat));
    // The poller's work context carries the item's span, so every request of the item is
    // its descendant.
    base::Status handled = run.lease().HoldDuring(
        poller.WorkContext(), [&run](const base::Context& w) { return run.Handle(w); });
    if (!handled) run.log().Error("work item failed", {{"error", handled.error().message()}});
    // An item whose lease was lost was cut short, not failed; one whose final stop alone was
    // refused had ended already.
    if (run.lease().Lost() && !run.lease().LostAtStop()) {
      // Local to this branch, as FinishWork gets a pointer to it; the cancellation replaces
      // whatever status the work returned.
      const base::Error canceled("context canceled", std::make_shared<base::CanceledError>());
      poller.FinishWork(&canceled);
    } else {
      poller.FinishWork(handled ? nullptr : &handled.error());
    }
  }
  // The poller is closed before its error is read, so both ways out of Run leave it closed.
  poller.Close();
  if (poller.Err()) return base::Fail(*poller.Err());
  return {};
}

// For each setting the call's options come before the environment variables, and for the key the
// worker's own option stands between the two. All checks run before the lease is built, so a
// missing value fails without a request.
base::Status EnvironmentWorker::HandleItem(const base::Context& ctx, HandleItemOptions o) {
  if (auto s = CheckOptions(opts_); !s) {
    return base::Fail(base::Error::Wrap("EnvironmentWorker.HandleItem", s.error()));
  }
  const base::Environment& env = opts_.run_env;
  const std::string work_id = FirstOf({o.work_id, env.Value("QUORVELID_WORK_ID")});
  const std::string environment_id =
      FirstOf({o.environment_id, env.Value("QUORVELID_ENVIRONMENT_ID")});
  const std::string session_id = FirstOf({o.session_id, env.Value("QUORVELID_SESSION_ID")});
  const std::string key =
      FirstOf({o.environment_key, opts_.environment_key, env.Value("QUORVELID_ENVIRONMENT_KEY")});
  const std::string secret = FirstOf({o.work_secret, env.Value("QUORVELID_WORK_SECRET")});
  const std::string last_heartbeat = FirstOf(
      {o.last_heartbeat, env.Value("QUORVELID_WORK_LAST_HEARTBEAT"), std::string(kNoHeartbeat)});
  // Each entry pairs a value with its option and variable names, so the message can name both. The
  // first empty one in this order is reported.
  const std::pair<const std::string*, std::pair<const char*, const char*>> required[] = {
      {&work_id, {"work_id", "QUORVELID_WORK_ID"}},
      {&environment_id, {"environment_id", "QUORVELID_ENVIRONMENT_ID"}},
      {&session_id, {"session_id", "QUORVELID_SESSION_ID"}},
  };
  for (const auto& [value, names] : required) {
    if (value->empty()) {
      return base::Fail(std::string("EnvironmentWorker.HandleItem: ") + names.first +
                        " is required — pass it in HandleItemOptions or set " + names.second);
    }
  }
  // An empty key is accepted only if the secret yields a sessions token. WorkItemRun then uses
  // that token and never falls back to the empty key.
  if (key.empty()) {
    if (secret.empty()) {
      return base::Fail(
          "EnvironmentWorker.HandleItem: environment_key is required when there is no work "
          "secret — pass it in HandleItemOptions, construct the worker with it, or set "
          "QUORVELID_ENVIRONMENT_KEY");
    }
    if (SessionsTokenFromSecret(secret).empty()) {
      return base::Fail(
          "EnvironmentWorker.HandleItem: the work secret carries no sessions token and no "
          "environment key is set — provide a work secret whose payload carries a sessions "
          "token, or provide the environment key");
    }
  }
  // Builds the item in the JSON form that WorkItem takes, so the same WorkItemRun serves both
  // entry points. The type is fixed to "session", which ServeSession requires.
  std::string json = "{\"id\":";
  json::AppendString(json, work_id);
  json += ",\"data\":{\"id\":";
  json::AppendString(json, session_id);
  json += ",\"type\":\"session\"},\"environment_id\":";
  json::AppendString(json, environment_id);
  json += ",\"secret\":";
  json::AppendString(json, secret);
  json += "}";
  WorkItemRun run(*this, WorkItem(std::move(json)), key, last_heartbeat);
  // A failure that the lease passes on returns here, so the check below matters when HoldDuring
  // reported success.
  KIV_RETURN_IF_ERROR(
      run.lease().HoldDuring(ctx, [&run](const base::Context& w) { return run.Handle(w); }));
  // The lease drops the work's failure once the lease is gone, but the item was not done: say
  // so, so that a container's exit status shows it. A refused final stop came after the work
  // and is only logged.
  if (run.lease().Lost() && !run.lease().LostAtStop()) {
    return base::Fail("work item " + work_id + ": the lease was lost and its work was cancelled");
  }
  return {};
}

}  // namespace kiv::worker
