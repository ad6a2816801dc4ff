/*
 * Carries out the two worker commands, polling for work and handling one given item, along the
 * same path: check the base URL variable and the flags, build the logger and the client, hook up
 * signals, then hand over to a worker or, when polling with a script, to a poller and an on-work
 * handler. The base URL check comes first because it may change the run's environment, which the
 * client, the worker and the script receive afterwards. Errors from either path are reduced to
 * their text on the way out.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/signal_watch.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_option.h>
#include <kiv/telemetry/provider.h>
#include <kiv/worker/poller.h>
#include <kiv/worker/worker.h>

#include "cli/clientopts/base_url.h"
#include "cli/worker/commands.h"

namespace kiv::cli::worker {
namespace {

using ::kiv::worker::Logger;

// An invalid QUORVELID_BASE_URL stops the command, unless `flag` names another URL, in which
// case the variable is dropped from the run's environment so that nothing the run builds or
// starts sees it.
base::Status CheckBaseURLEnv(CommandRun& run, const std::string& flag) {
  std::string value = run.env().Value(clientopts::kBaseURLVariable);
  auto valid = clientopts::ValidateBaseURL(value, clientopts::kBaseURLVariable);
  if (valid) return {};
  // A flag that repeats the invalid value does not help: with both set to `foo` the validation
  // error is returned, while `foo` in the variable and a different flag value drops the variable
  // and goes on. The flag's own value is not validated here.
  if (!flag.empty() && flag != value) {
    run.env().Unset(clientopts::kBaseURLVariable);
    return {};
  }
  return valid;
}

constexpr std::string_view kUnrestrictedPaths =
    "--unrestricted-paths is no longer supported: the file tools always stay inside --workdir "
    "and the session's attached memory stores; remove the flag";

// The client from the run's environment, the base URL and the workspace id alone: every worker
// request sets its own credential.
sdk::Client NewWorkerClient(const CommandRun& run) {
  // The variable is reached only when the flag is empty, and in that case CheckBaseURLEnv has
  // already stopped the command over an invalid value.
  std::string base_url = run.String("base-url");
  if (base_url.empty()) base_url = run.env().Value(clientopts::kBaseURLVariable);
  std::string workspace;
  // Read only where the root command defines the flag; otherwise the workspace stays empty and no
  // header is added.
  if (run.RootFlag("workspace-id") != nullptr) workspace = run.String("workspace-id");
  sdk::RequestOptions options = sdk::DefaultClientOptions(false, run.env());
  options.insert(options.begin(), sdk::WithoutEnvironmentDefaults());
  if (!workspace.empty())
    options.push_back(sdk::option::WithHeader("quorvelid-workspace-id", workspace));
  if (!base_url.empty()) options.push_back(sdk::option::WithBaseURL(base_url));
  return sdk::NewClient(std::move(options), run.env());
}

struct CommonFlags {
  std::string workdir;
  std::optional<::kiv::worker::Duration> max_idle;
  int max_concurrent_calls = 0;
};

// On success max_idle always holds a value, although its type is optional to match the worker's
// options.
base::Result<CommonFlags> ReadCommonFlags(const CommandRun& run) {
  CommonFlags out;
  out.workdir = run.String("workdir");
  auto idle = base::ParseDuration(run.String("max-idle"));
  if (!idle) {
    return base::Fail("invalid value " + base::Quote(run.String("max-idle")) +
                      " for flag -max-idle: parse error");
  }
  out.max_idle = *idle;
  out.max_concurrent_calls = static_cast<int>(run.Int("max-concurrent-calls"));
  return out;
}

// WorkerRunCredentials returns this with at least one of the two set; both may be.
struct RunCredentials {
  std::string key, secret;
};

// A secret file that is named must be usable even when an environment key is given: if it cannot
// be read, is open to every user or is blank, the command fails rather than going on with the key
// alone.
base::Result<RunCredentials> WorkerRunCredentials(const CommandRun& run) {
  RunCredentials out;
  out.key = run.String("environment-key");
  const std::string path = run.String("work-secret-file");
  if (!path.empty()) {
    KIV_RETURN_IF_ERROR(RefuseWorldAccessibleSecretFile(path));
    auto content = base::ReadFile(path);
    if (!content) return base::Fail(base::Error::Wrap("read work secret file", content.error()));
    // Trimming drops the newline editors leave at the end, so `abc` plus a newline gives `abc`,
    // and a file holding only blanks counts as empty.
    out.secret = base::TrimSpace(*content);
    if (out.secret.empty()) return base::Fail("work secret file " + path + " is empty");
  }
  // The file's secret comes first; the variable is the worker's own fallback.
  if (out.secret.empty()) out.secret = run.env().Value("QUORVELID_WORK_SECRET");
  if (!out.key.empty() || !out.secret.empty()) return out;
  return base::Fail(
      "provide an environment key (--environment-key or QUORVELID_ENVIRONMENT_KEY) or a work "
      "secret (--work-secret-file, QUORVELID_WORK_SECRET_FILE, or QUORVELID_WORK_SECRET)");
}

}  // namespace

Logger NewWorkerLogger(const std::string& format, std::function<void(std::string_view)> err) {
  return Logger(
      format == "json" ? ::kiv::worker::LogFormat::kJSON : ::kiv::worker::LogFormat::kText,
      ::kiv::worker::Level::kInfo, std::move(err));
}

base::Status RefuseWorldAccessibleSecretFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Fail(
        base::Error::Wrap("stat work secret file", base::PathError("stat", path, errno)));
  }
  // 0006 picks the read and write bits for others; group bits are not looked at. Mode 0640 leaves
  // 0 and passes, while 0644 leaves 4 and is refused with "0644" in the message. stat follows
  // symbolic links, so the mode is that of the file linked to.
  if ((st.st_mode & 0006) != 0) {
    char mode[8];
    (void)snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    return base::Fail("work secret file " + path + " (mode " + mode +
                      ") is readable or writable by every user on this machine — run chmod o-rw "
                      "on it");
  }
  return {};
}

// The worker's failures are reported by their own text ("heartbeat: ...", "poller: ..."), not as
// the API error some of them wrap, whose report would drop what the worker was doing.
base::Status AsPlainError(base::Status status) {
  if (status) return status;
  // Only the text survives: payloads such as FatalWorkerError are gone after this, so whatever
  // depends on them must be decided before the status gets here, as the polling loop does.
  return base::Fail(status.error().message());
}

// A hang-up (a closed terminal, a dropped ssh session) winds the work down as a terminate
// does: the item is stopped and its memory stores are put away, so the next run can start.
constexpr base::HangUp kStopOnHangUp = base::HangUp::kWatched;

base::Status PollItems(CommandRun& run);
base::Status RunItem(CommandRun& run);

base::Status HandleWorkerPoll(CommandRun& run) { return AsPlainError(PollItems(run)); }
base::Status HandleWorkerRun(CommandRun& run) { return AsPlainError(RunItem(run)); }

base::Status PollItems(CommandRun& run) {
  const std::string on_work = run.String("on-work");
  const bool in_process = on_work.empty() || on_work == "in-process";
  // With an on-work script the flag is passed as empty, so an invalid variable stops the command
  // whatever --base-url says.
  KIV_RETURN_IF_ERROR(CheckBaseURLEnv(run, in_process ? run.String("base-url") : ""));
  if (run.Bool("unrestricted-paths")) return base::Fail(std::string(kUnrestrictedPaths));
  KIV_ASSIGN_OR_RETURN(auto common, ReadCommonFlags(run));
  Logger log = NewWorkerLogger(run.String("log-format"), run.io().err);
  sdk::Client client = NewWorkerClient(run);
  // Each work item's span starts a trace of its own: a long-lived poller is no part of the
  // trace that started it.
  base::CancelOnSignal signals(telemetry::WithoutRunParent(run.context()), kStopOnHangUp);
  // A reference into `signals`, which must therefore outlive everything that uses the context
  // below.
  const base::Context& ctx = signals.context();

  if (in_process) {
    ::kiv::worker::EnvironmentWorkerOptions opts;
    opts.environment_id = run.String("environment-id");
    opts.environment_key = run.String("environment-key");
    opts.worker_id = run.String("worker-id");
    opts.workdir = common.workdir;
    opts.max_idle = common.max_idle;
    opts.max_concurrent_calls = common.max_concurrent_calls;
    opts.logger = log;
    // Taken after CheckBaseURLEnv, so a base URL variable it dropped is absent here too.
    opts.run_env = run.env();
    ::kiv::worker::EnvironmentWorker worker(client, std::move(opts));
    return worker.Run(ctx);
  }

  ::kiv::worker::WorkPollerOptions popts;
  popts.environment_id = run.String("environment-id");
  popts.environment_key = run.String("environment-key");
  popts.worker_id = run.String("worker-id");
  popts.logger = log;
  ::kiv::worker::WorkPoller poller(ctx, client, std::move(popts));
  OnWorkHandler handler = NewOnWorkRunner(on_work, run.String("environment-key"), log, run.env());
  // Items are handled one at a time: the handler returns only once the script for the current item
  // has ended, and only then is the next item asked for.
  while (poller.Next()) {
    base::Status handled = handler(ctx, poller.Current());
    if (handled) continue;
    // A fatal error would meet the next item as well, for example a script that is not on the
    // PATH, so polling ends. A script that merely exits with status 3 is logged below and the loop
    // moves on.
    if (handled.error().Is<FatalWorkerError>()) {
      poller.Close();
      return handled;
    }
    log.Warn("work handler exited with error",
             {{"work_id", poller.Current()->ID().value}, {"error", handled.error().message()}});
  }
  poller.Close();
  // Next ends the loop for an ordinary stop and for a failure alike; Err tells the two apart.
  if (poller.Err()) return base::Fail(base::Error::Wrap("poller", *poller.Err()));
  return {};
}

// Differs from polling in that the ids and credentials describe one item, so they go into the
// item's options and not into the worker's.
base::Status RunItem(CommandRun& run) {
  KIV_RETURN_IF_ERROR(CheckBaseURLEnv(run, run.String("base-url")));
  if (run.Bool("unrestricted-paths")) return base::Fail(std::string(kUnrestrictedPaths));
  KIV_ASSIGN_OR_RETURN(auto credentials, WorkerRunCredentials(run));
  KIV_ASSIGN_OR_RETURN(auto common, ReadCommonFlags(run));
  Logger log = NewWorkerLogger(run.String("log-format"), run.io().err);
  sdk::Client client = NewWorkerClient(run);
  // The run's context is used as it is, without the detachment polling applies, so the item's work
  // stays under the trace that started this run.
  base::CancelOnSignal signals(run.context(), kStopOnHangUp);

  ::kiv::worker::EnvironmentWorkerOptions opts;
  opts.workdir = common.workdir;
  opts.max_idle = common.max_idle;
  opts.max_concurrent_calls = common.max_concurrent_calls;
  opts.logger = log;
  opts.run_env = run.env();
  ::kiv::worker::EnvironmentWorker worker(client, std::move(opts));
  ::kiv::worker::HandleItemOptions item;
  item.work_id = run.String("work-id");
  item.environment_id = run.String("environment-id");
  item.session_id = run.String("session-id");
  item.environment_key = credentials.key;
  item.work_secret = credentials.secret;
  // Comes from the environment alone; no flag sets it.
  item.last_heartbeat = run.env().Value("QUORVELID_WORK_LAST_HEARTBEAT");
  return worker.HandleItem(signals.context(), std::move(item));
}

}  // namespace kiv::cli::worker
