#include "kiv/agenttools/session_runner.h"

#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include <kiv/agenttools/session_run.h>
#include <kiv/sdk/helper_header.h>
#include <kiv/sdk/tracing.h>

namespace kiv::agenttools {
namespace {

using std::chrono::seconds;

SessionToolRunnerOptions WithDefaults(SessionToolRunnerOptions o) {
  if (!o.max_idle) o.max_idle = seconds(60);
  if (o.max_concurrent_calls == 0) o.max_concurrent_calls = 1;
  if (o.max_concurrent_calls < 0) o.max_concurrent_calls = std::numeric_limits<int64_t>::max();
  if (o.tool_timeout <= Duration::zero()) o.tool_timeout = seconds(325);
  if (o.send_timeout <= Duration::zero()) o.send_timeout = seconds(15);
  if (o.drain_timeout <= Duration::zero()) o.drain_timeout = seconds(30);
  RunnerWaits real = DefaultRunnerWaits();
  if (!o.waits.sleep) o.waits.sleep = real.sleep;
  if (!o.waits.jitter) o.waits.jitter = real.jitter;
  return o;
}

}  // namespace

base::Error ErrSessionTerminated() {
  return base::Error(std::string(kSessionTerminatedText),
                     std::make_shared<SessionTerminatedError>());
}
base::Error ErrSessionIdleAfterTurn() {
  return base::Error(std::string(kSessionIdleAfterTurnText),
                     std::make_shared<SessionIdleAfterTurnError>());
}
bool IsSessionTerminated(const base::Error& e) { return e.Is<SessionTerminatedError>(); }
bool IsSessionIdleAfterTurn(const base::Error& e) { return e.Is<SessionIdleAfterTurnError>(); }

RunnerWaits DefaultRunnerWaits() {
  RunnerWaits w;
  w.sleep = [](const base::Context& ctx, Duration d) {
    if (ctx.Done()) return false;
    return !ctx.WaitFor(std::chrono::duration_cast<base::Context::Clock::duration>(d));
  };
  w.jitter = [](Duration d) {
    if (d < Duration(2)) return d;
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const int64_t half = d.count() / 2;
    const int64_t rest = d.count() - half;
    std::uniform_int_distribution<int64_t> dist(0, rest - 1);
    return Duration(half + dist(rng));
  };
  return w;
}

SessionToolRunner::SessionToolRunner(const base::Context& ctx,
                                     const sdk::BetaSessionEventService& events,
                                     std::string session_id, SessionToolRunnerOptions options)
    : sessions_(sdk::NewBetaSessionService(events.options)),
      session_id_(std::move(session_id)),
      parent_(ctx) {
  for (const auto& tool : options.tools) {
    if (tool) tools_[tool->Name()] = tool;
  }
  req_opts_ = options.request_options;
  req_opts_.push_back(sdk::helperheader::With("session-tool-runner"));
  sdk::RequestOptions traced = events.options;
  traced.insert(traced.end(), req_opts_.begin(), req_opts_.end());
  telemetry_ = sdk::OpenTelemetryOptions(ctx, traced);
  opts_ = WithDefaults(std::move(options));
  SkillLogger base_log = opts_.logger ? opts_.logger : SkillLogger(LogToStderr);
  log_ = [base_log, id = session_id_](LogLevel level, std::string_view msg,
                                      const std::vector<SkillLogAttr>& attrs) {
    std::vector<SkillLogAttr> all = {{"component", "session-tool-runner"}, {"session_id", id}};
    all.insert(all.end(), attrs.begin(), attrs.end());
    base_log(level, msg, all);
  };
  auto wc = parent_.WithCancel();
  ctx_ = wc.context;
  cancel_ = wc.cancel;
  if (session_id_.empty()) {
    construct_err_ = base::Error("quorvelid: NewToolRunner requires a non-empty session id");
  }
}

SessionToolRunner::~SessionToolRunner() { Close(); }

bool SessionToolRunner::Next() {
  if (construct_err_ || ctx_.Done() || parent_.Done()) return false;
  if (!run_) {
    run_ = std::make_unique<SessionRun>(this);
    run_->Start();
  }
  std::optional<DispatchedToolCall> call = run_->results().Next(ctx_);
  if (!call || ctx_.Done() || parent_.Done()) return false;
  current_ = std::move(*call);
  return true;
}

std::optional<base::Error> SessionToolRunner::Err() const {
  if (!run_) return construct_err_;
  if (run_->results().closed()) return run_->results().cause();
  return std::nullopt;
}

void SessionToolRunner::Close() {
  if (closed_) return;
  closed_ = true;
  cancel_();
  if (run_) run_->results().WaitClosed();
}

void SessionToolRunner::All(
    const std::function<bool(const DispatchedToolCall&, const base::Error*)>& visit) {
  while (Next()) {
    if (!visit(current_, nullptr)) return;
  }
  if (auto err = Err()) visit(DispatchedToolCall{}, &*err);
}

std::unique_ptr<SessionToolRunner> NewToolRunner(const base::Context& ctx,
                                                 const sdk::BetaSessionEventService& events,
                                                 std::string session_id,
                                                 SessionToolRunnerOptions options) {
  return std::make_unique<SessionToolRunner>(ctx, events, std::move(session_id),
                                             std::move(options));
}

base::Status RunSessionTools(const base::Context& ctx, const sdk::BetaSessionEventService& events,
                             std::string_view session_id, SessionToolRunnerOptions options,
                             const std::function<void(const DispatchedToolCall&)>& on_call) {
  SessionToolRunner runner(ctx, events, std::string(session_id), std::move(options));
  while (runner.Next()) {
    if (on_call) on_call(runner.Current());
  }
  std::optional<base::Error> err = runner.Err();
  runner.Close();
  if (!err || IsSessionTerminated(*err) || IsSessionIdleAfterTurn(*err)) return {};
  return std::unexpected(*err);
}

}  // namespace kiv::agenttools
