#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <kiv/agenttools/process.h>
#include <kiv/api/environments.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/find_executable.h>
#include <kiv/base/quote.h>
#include <kiv/base/thread_start.h>
#include <kiv/json/writer.h>

#include "cli/worker/commands.h"

namespace kiv::cli::worker {
namespace {

using std::chrono::seconds;

// The item as the script reads it: every key of the work record, in its order.
std::string ItemJSON(const ::kiv::worker::WorkItem& item) {
  std::string out = "{";
  auto text = [&out](std::string_view key, const std::string& value, bool first = false) {
    if (!first) out += ",";
    out += "\"";
    out += key;
    out += "\":";
    json::AppendString(out, value);
  };
  text("id", item->ID().value, true);
  text("acknowledged_at", item->AcknowledgedAt().value);
  text("created_at", item->CreatedAt().value);
  out += ",\"data\":{\"id\":";
  json::AppendString(out, item->Data().value.ID().value);
  out += ",\"type\":";
  json::AppendString(out, item->Data().value.Type().value);
  out += "}";
  text("environment_id", item->EnvironmentID().value);
  text("latest_heartbeat_at", item->LatestHeartbeatAt().value);
  out += ",\"metadata\":";
  auto metadata = item->Metadata();
  if (!metadata.Valid()) {
    out += "null";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [k, v] : metadata.value) {
      if (!first) out += ",";
      first = false;
      json::AppendString(out, k);
      out += ":";
      json::AppendString(out, v);
    }
    out += "}";
  }
  text("secret", item->Secret().value);
  text("started_at", item->StartedAt().value);
  text("state", item->State().value);
  text("stop_requested_at", item->StopRequestedAt().value);
  text("stopped_at", item->StoppedAt().value);
  // A constant of the record: written as "work" when the reply left it out.
  const std::string type = item->Type().value;
  text("type", type.empty() ? "work" : type);
  out += "}";
  return out;
}

// The run's environment with the item's own variables last, in place of any earlier value.
std::vector<std::string> ScriptEnvironment(base::Environment env,
                                           const ::kiv::worker::WorkItem& item,
                                           const std::string& key) {
  const std::pair<std::string_view, std::string> own[] = {
      {"QUORVELID_WORK_ID", item->ID().value},
      {"QUORVELID_ENVIRONMENT_ID", item->EnvironmentID().value},
      {"QUORVELID_SESSION_ID", item->Data().value.ID().value},
      {"QUORVELID_ENVIRONMENT_KEY", key},
  };
  for (const auto& [name, value] : own) {
    env.Unset(name);
    env.Set(name, value);
  }
  return env.Entries();
}

// Writes `data` and closes `fd`; a script that never reads gets EPIPE, not a signal.
void FeedInput(int fd, std::string data) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  (void)base::WriteAllOrErrno(fd, data);  // a script may stop reading when it likes
  ::close(fd);
  // A pending SIGPIPE of this thread goes with it.
  timespec none{};
  while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
  }
}

// A script that could not be run for want of threads: polling ends, as the next item would meet
// the same shortage.
base::Status CannotRun(const std::string& script, const base::Error& cause) {
  return base::Fail(base::Error::WithCause(std::string(kFatalWorkerError) + ": on-work script " +
                                               base::Quote(script) +
                                               " cannot run: " + cause.message(),
                                           cause, std::make_shared<FatalWorkerError>()));
}

}  // namespace

OnWorkHandler NewOnWorkRunner(std::string script, std::string environment_key,
                              ::kiv::worker::Logger log, base::Environment env) {
  return [script = std::move(script), key = std::move(environment_key), log, env = std::move(env)](
             const base::Context& ctx, const ::kiv::worker::WorkItem& item) -> base::Status {
    const std::string work_id = item->ID().value;
    const std::string type = item->Data().value.Type().value;
    if (type != "session") {
      log.Warn("unsupported work type, skipping", {{"type", type}, {"work_id", work_id}});
      return {};
    }
    std::string input = ItemJSON(item);
    log.Info("spawning on-work script", {{"script", script}, {"work_id", work_id}});

    auto program = base::FindExecutable(script, env.Value("PATH"));
    if (!program) {
      return base::Fail(base::Error::WithCause(
          std::string(kFatalWorkerError) + ": on-work script " + base::Quote(script) +
              " is unrunnable: " + program.error().message(),
          program.error(), std::make_shared<FatalWorkerError>()));
    }
    int in[2];
    KIV_RETURN_IF_ERROR(agenttools::MakePipe(in));
    // All the launch needs is made before a thread starts, so that memory running out on the way
    // leaves no thread to join.
    agenttools::ChildLaunch launch;
    try {
      launch.program = *program;
      launch.argv = {script};
      launch.env = ScriptEnvironment(env, item, key);
      launch.new_session = true;
      launch.fds = {{in[0], 0}, {STDERR_FILENO, 1}, {STDERR_FILENO, 2}};
    } catch (...) {
      ::close(in[0]);
      ::close(in[1]);
      throw;
    }
    // The feeder starts before the script: when it cannot, no script runs. It closes its end
    // once written, or once nothing reads it.
    base::Result<std::thread> feeder = base::StartThread(
        [fd = in[1], input = std::move(input)]() mutable { FeedInput(fd, std::move(input)); });
    if (!feeder) {
      ::close(in[0]);
      ::close(in[1]);
      return CannotRun(script, feeder.error());
    }
    base::Result<pid_t> pid;
    try {
      pid = agenttools::Spawn(launch);
    } catch (...) {
      ::close(in[0]);  // the feeder sees no reader and ends
      feeder->join();
      throw;
    }
    ::close(in[0]);
    if (!pid) {
      feeder->join();
      base::Error cause = pid.error();
      const base::OsError* os = cause.As<base::OsError>();
      if (os != nullptr && (os->code == ENOENT || os->code == EACCES)) {
        return base::Fail(base::Error::WithCause(std::string(kFatalWorkerError) +
                                                     ": on-work script " + base::Quote(script) +
                                                     " is unrunnable: " + cause.message(),
                                                 cause, std::make_shared<FatalWorkerError>()));
      }
      log.Warn("on-work script exited non-zero",
               {{"work_id", work_id}, {"error", cause.message()}});
      return base::Fail(cause);
    }
    // From here on, a script whose end nothing would wait for goes at once, with its group,
    // reaped here, and the threads started are joined.
    auto end_script = [pid = *pid] {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    };
    std::optional<base::Context::WithCancelResult> exited;
    std::atomic<int> wait_status{0};
    base::Result<std::thread> waiter;
    try {
      exited.emplace(ctx.WithoutCancel().WithCancel());
      waiter = base::StartThread([pid = *pid, &wait_status, done = exited->cancel] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        wait_status = status;
        done();
      });
    } catch (...) {
      end_script();
      feeder->join();
      throw;
    }
    if (!waiter) {
      end_script();
      feeder->join();
      return CannotRun(script, waiter.error());
    }
    try {
      auto either = exited->context.WithCancel();
      auto on_cancel = ctx.OnDone(either.cancel);
      either.context.WaitFor(std::chrono::hours(24 * 365));
    } catch (...) {
      ::kill(-*pid, SIGKILL);  // the waiter reaps it
      waiter->join();
      feeder->join();
      throw;
    }
    if (!exited->context.Done()) {
      // The run is ending: ask the script's process group to stop, then make it.
      ::kill(-*pid, SIGTERM);
      if (!exited->context.WaitFor(seconds(30))) ::kill(-*pid, SIGKILL);
    }
    waiter->join();
    // Whatever the script left in its group goes with it.
    ::kill(-*pid, SIGKILL);
    feeder->join();
    int status = wait_status.load();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string text = agenttools::ExitText(status);
    log.Warn("on-work script exited non-zero", {{"work_id", work_id}, {"error", text}});
    return base::Fail(text);
  };
}

}  // namespace kiv::cli::worker
