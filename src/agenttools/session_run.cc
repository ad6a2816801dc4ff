#include "kiv/agenttools/session_run.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <kiv/base/duration.h>
#include <kiv/base/work_lease.h>
#include <kiv/sdk/api_error.h>

namespace kiv::agenttools {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Duration kFirstReconnectDelay = milliseconds(500);
constexpr Duration kMaxReconnectDelay = seconds(10);
constexpr Duration kFirstReadTimeout = seconds(15);
constexpr Duration kMaxReadTimeout = seconds(240);

// The event types the catch-up listing asks for, in this order.
const std::vector<std::string>& HistoryTypes() {
  static const std::vector<std::string> types = {
      "agent.tool_use",
      "agent.custom_tool_use",
      "agent.tool_result",
      "user.tool_result",
      "user.custom_tool_result",
      "user.tool_confirmation",
      "session.status_idle",
      "session.status_running",
      "session.status_rescheduled",
      "session.status_terminated",
      "session.thread_status_running",
      "session.thread_status_rescheduled",
      "session.thread_status_idle",
      "session.thread_status_terminated",
  };
  return types;
}

}  // namespace

SteadyTime Now() { return std::chrono::steady_clock::now(); }

bool IsFatal4xx(const base::Error& e) {
  const sdk::ApiError* api = e.As<sdk::ApiError>();
  if (api == nullptr) return false;
  const int s = api->status_code;
  return s >= 400 && s < 500 && s != 408 && s != 409 && s != 429;
}

void RunnerTimer::Start(SteadyTime at, std::function<void()> action) {
  Stop();
  auto wc = base::Context::Background().WithDeadline(at);
  cancel_ = wc.cancel;
  handle_ = wc.context.OnDone(std::move(action));
}

void RunnerTimer::Stop() {
  handle_.reset();  // unregister first, so that the cancel below does not run the action
  if (cancel_) cancel_();
  cancel_ = nullptr;
}

void ResultQueue::Push(DispatchedToolCall call) {
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  cv_.notify_all();
}

std::optional<DispatchedToolCall> ResultQueue::Next(const base::Context& ctx) {
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (true) {
    if (!calls_.empty()) {
      DispatchedToolCall c = std::move(calls_.front());
      calls_.pop_front();
      return c;
    }
    if (closed_ || ctx.Done()) return std::nullopt;
    cv_.wait(lock);
  }
}

void ResultQueue::Close(std::optional<base::Error> cause) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    cause_ = std::move(cause);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ResultQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::optional<base::Error> ResultQueue::cause() const {
  std::lock_guard lock(mu_);
  return cause_;
}

void ResultQueue::WaitClosed() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_; });
}

SessionRun::SessionRun(SessionToolRunner* runner)
    : runner_(runner),
      reconnect_delay_(kFirstReconnectDelay),
      read_timeout_(kFirstReadTimeout),
      active_at_(Now()) {
  auto wc = runner_->ctx_.WithCancel();
  stopping_ = wc.context;
  stop_ = wc.cancel;
  // Without a lease posting is never cut off, but it still runs with the values of the
  // caller's context (its span among them).
  lease_.until_lost = runner_->ctx_.WithoutCancel();
  if (auto lease = base::worklease::FromContext(runner_->ctx_)) {
    lease_.ttl = lease->ttl;
    if (lease->until_lost) lease_.until_lost = *lease->until_lost;
    lease_.tool_stopped = lease->tool_stopped;
  }
  if (!lease_.ttl) lease_.ttl = [] { return Duration(seconds(300)); };
  if (!lease_.tool_stopped) lease_.tool_stopped = [] {};
}

SessionRun::~SessionRun() {
  stop_();
  if (reader_.joinable()) reader_.join();
}

void SessionRun::Start() {
  reader_ = std::thread([this] { ReadUntilStop(); });
}

void SessionRun::Log(LogLevel level, std::string_view msg, std::vector<SkillLogAttr> attrs) const {
  runner_->log_(level, msg, attrs);
}

bool SessionRun::Sleep(const base::Context& ctx, Duration d) const {
  return runner_->opts_.waits.sleep(ctx, d);
}

Duration SessionRun::Jitter(Duration d) const { return runner_->opts_.waits.jitter(d); }

void SessionRun::ReadUntilStop() {
  Log(LogLevel::kInfo, "session tool runner starting", {});
  std::optional<base::Error> cause;
  while (true) {
    if (auto err = ReadConnection()) {
      cause = std::move(err);
      break;
    }
    if (!Sleep(stopping_, Jitter(reconnect_delay_))) break;
    reconnect_delay_ = std::min(reconnect_delay_ * 2, kMaxReconnectDelay);
  }
  WaitForCalls();
  {
    std::lock_guard lock(mu_);
    countdown_timer_.Stop();
    for (auto& [thread, stack] : exit_stacks_) stack->Close();
    exit_stacks_.clear();
  }
  for (std::thread& t : closing_) t.join();
  results_.Close(std::move(cause));
}

void SessionRun::WaitForCalls() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mu_);
    calls_done_.wait(lock, [this] { return running_count_ == 0; });
    for (auto& [key, t] : call_threads_) threads.push_back(std::move(t));
    call_threads_.clear();
    finished_calls_.clear();
  }
  for (std::thread& t : threads) t.join();
}

std::optional<base::Error> SessionRun::ReadFailed(std::string_view step, const base::Error& err) {
  if (IsFatal4xx(err)) {
    Log(LogLevel::kError, "reading the session failed permanently", {{"error", err.message()}});
    return base::Error::Wrap(step, err);
  }
  if (!stopping_.Done()) {
    Log(LogLevel::kWarn, "reading the session failed, reconnecting",
        {{"error", err.message()}, {"backoff", base::FormatDuration(reconnect_delay_)}});
  }
  return std::nullopt;
}

std::optional<base::Error> SessionRun::ReadConnection() {
  auto conn = stopping_.WithCancel();
  base::CancelOnExit cancel_conn(conn.cancel);
  const Duration t = read_timeout_;
  read_timeout_ = std::min(t * 2, kMaxReadTimeout);
  RunnerTimer watchdog;
  auto restart = [&] { watchdog.Start(Now() + t, conn.cancel); };
  restart();
  std::optional<base::Error> result;
  auto fail = [&](std::optional<base::Error> e) {
    if (e) stop_();
    watchdog.Stop();
    return e;
  };

  const std::string& id = runner_->session_id_;
  const auto& events = runner_->sessions_.events;
  auto stream = events.StreamEvents(conn.context, id, {}, runner_->req_opts_);
  if (stream.Err()) return fail(ReadFailed("stream", *stream.Err()));
  const SteadyTime opened_at = Now();
  restart();

  auto session = runner_->sessions_.Get(conn.context, id, {}, runner_->req_opts_);
  if (!session) return fail(ReadFailed("retrieve session", session.error()));
  const std::string status = (*session)->Status().value;

  std::shared_ptr<const std::map<std::string, SteadyTime>> seen;
  {
    std::lock_guard lock(mu_);
    seen = view_.SeenAt();
  }
  SessionView::ToolNames names;
  for (const auto& [name, tool] : runner_->tools_) names[name] = true;
  SessionView view(seen, std::move(names));
  restart();
  api::BetaSessionEventListParams params;
  params.limit = 1000;
  params.types = HistoryTypes();
  auto pager = events.ListAutoPaging(conn.context, id, params, runner_->req_opts_);
  while (pager.Next()) {
    view.Apply(ParseSessionEvent(std::string(pager.Current().RawJSON())), Now());
    restart();
  }
  if (pager.Err()) return fail(ReadFailed("list events", *pager.Err()));
  watchdog.Stop();
  read_timeout_ = kFirstReadTimeout;

  if (view.ended() || status == "terminated") {
    Log(LogLevel::kInfo, "session terminated", {});
    return fail(ErrSessionTerminated());
  }
  UseView(std::move(view), status, conn.cancel, conn.context);
  {
    std::lock_guard lock(mu_);
    if (countdown_end_ && *countdown_end_ <= opened_at) {
      Log(LogLevel::kInfo, "session idle after its turn ended; stopping",
          {{"max_idle", base::FormatDuration(*runner_->opts_.max_idle)}});
      return fail(ErrSessionIdleAfterTurn());
    }
    if (status == "idle") ReportIdle();
  }
  return fail(ReadStream(conn.context, stream));
}

void SessionRun::UseView(SessionView view, const std::string& status, std::function<void()> cancel,
                         const base::Context& conn) {
  std::lock_guard lock(mu_);
  if (status != "idle") active_at_ = Now();
  view_ = std::move(view);
  // The new view was built from the whole history: calls this run already dealt with leave it
  // again, those still running stay tracked but are not acted on.
  std::set<std::string> running_ids;
  for (const auto& [thread, rc] : running_) running_ids.insert(rc.id);
  for (const std::string& id : handled_) {
    if (running_ids.count(id) != 0) {
      view_.MarkHandled(id);
    } else {
      view_.Settle(id);
    }
  }
  connected_ = conn;
  have_connection_ = true;
  countdown_timer_.Stop();
  countdown_action_ = std::move(cancel);
  ActOnView();
}

std::optional<base::Error> SessionRun::ReadStream(
    const base::Context& conn,
    sdk::sse::Stream<sdk::Owned<api::BetaManagedAgentsStreamSessionEventsUnion>>& s) {
  while (s.Next()) {
    reconnect_delay_ = kFirstReconnectDelay;
    SessionEvent e = ParseSessionEvent(std::string(s.Current().RawJSON()));
    if (ApplyStreamed(e)) {
      Log(LogLevel::kInfo, "session terminated", {});
      return ErrSessionTerminated();
    }
    if (e.type == "session.status_idle") {
      std::lock_guard lock(mu_);
      ReportIdle();
    }
  }
  if (!s.Err() || conn.Done()) return std::nullopt;
  return ReadFailed("stream", *s.Err());
}

bool SessionRun::ApplyStreamed(const SessionEvent& e) {
  std::lock_guard lock(mu_);
  view_.Apply(e, Now());
  const bool ended = view_.ended();
  if (ended) stop_();
  ActOnView();
  return ended;
}

void SessionRun::ReportIdle() {
  if (running_count_ == 0 && runner_->opts_.on_idle) runner_->opts_.on_idle();
}

void SessionRun::CountFrom(std::optional<SteadyTime> t) {
  const Duration max_idle = *runner_->opts_.max_idle;
  if (t && max_idle > Duration::zero()) {
    countdown_end_ = std::max(active_at_, *t) + max_idle;
    if (countdown_action_) countdown_timer_.Start(*countdown_end_, countdown_action_);
  } else {
    countdown_end_.reset();
    countdown_timer_.Stop();
  }
}

void SessionRun::ActOnView() {
  if (stopping_.Done()) return;
  for (const SessionEvent* e : view_.UnconfirmedCalls()) {
    if (held_.insert(e->id).second) {
      Log(LogLevel::kInfo, "tool call awaiting confirmation; holding",
          {{"tool", e->name}, {"tool_use_id", e->id}});
    }
  }
  // Reporting a call takes it out of the view, so each one is found before it is acted on.
  const SessionView::Ordered& to_report = view_.ToReport();
  for (auto it = to_report.begin(); it != to_report.end();) {
    const TrackedCall& c = *(it++)->second;
    if (!view_.Terminated(c.event->thread_id))
      Report(*c.event, c.Denied() ? "deny" : c.confirmation);
  }
  StartCalls();
  for (auto& [thread, rc] : running_) {
    if (view_.IsResolved(rc.id)) rc.cancel();
  }
  for (const std::string& thread : view_.TerminatedThreads()) {
    if (running_.count(thread) != 0) continue;
    auto it = exit_stacks_.find(thread);
    if (it == exit_stacks_.end()) continue;
    std::shared_ptr<sdk::exitstack::Stack> stack = std::move(it->second);
    exit_stacks_.erase(it);
    closing_.emplace_back([stack] { stack->Close(); });
  }
  CountFrom(running_count_ == 0 ? view_.idle_since() : std::nullopt);
}

void SessionRun::Report(const SessionEvent& e, const std::string& confirmation) {
  Log(LogLevel::kInfo, "not executing tool",
      {{"tool", e.name}, {"tool_use_id", e.id}, {"confirmation", confirmation}});
  handled_.insert(e.id);
  results_.Push(NewDispatchedToolCall(e, confirmation));
  view_.Settle(e.id);  // last: `e` lives in the view
}

void SessionRun::StartCalls() {
  if (!have_connection_ || connected_.Done()) return;
  // On each free thread the first call not held back by an earlier unanswered one; started in
  // the order of the calls, up to the limit. Calls behind a busy thread are never looked at.
  std::vector<const TrackedCall*> next;
  for (const auto& [thread, calls] : view_.ToStart()) {
    if (running_.count(thread) != 0 || view_.Terminated(thread)) continue;
    for (const auto& [seq, c] : calls) {
      if (!view_.IsBehindUnansweredCall(*c)) {
        next.push_back(c);
        break;
      }
    }
  }
  std::sort(next.begin(), next.end(),
            [](const TrackedCall* a, const TrackedCall* b) { return a->seq < b->seq; });
  for (const TrackedCall* c : next) {
    if (running_count_ >= runner_->opts_.max_concurrent_calls) break;
    const SessionEvent& e = *c->event;
    TryStart(e, runner_->tools_.at(e.name), c->confirmation);
  }
}

void SessionRun::TryStart(const SessionEvent& e, std::shared_ptr<Tool> tool,
                          std::string confirmation) {
  if (running_count_ >= runner_->opts_.max_concurrent_calls || running_.count(e.thread_id) != 0) {
    return;
  }
  auto child = stopping_.WithCancel();
  running_[e.thread_id] = RunningCall{e.id, child.cancel};
  ++running_count_;
  JoinFinishedCalls();
  const uint64_t key = next_call_key_++;
  auto task = [this, key, ctx = child.context, event = e, tool = std::move(tool),
               confirmation = std::move(confirmation)]() mutable {
    RunCall(std::move(ctx), std::move(event), std::move(tool), std::move(confirmation));
    std::lock_guard lock(mu_);
    finished_calls_.push_back(key);
  };
  try {
    call_threads_.emplace(key, std::thread(std::move(task)));
  } catch (const std::system_error& err) {
    // Out of threads for now: the call stays unhandled and is tried again on the next event.
    child.cancel();
    running_.erase(e.thread_id);
    --running_count_;
    Log(LogLevel::kWarn, "could not start a tool call", {{"error", err.what()}});
  }
}

void SessionRun::JoinFinishedCalls() {
  // A finished call has only its return left after releasing mu_, so these joins are brief;
  // joining here keeps one thread's stack and maps per running call, not per call ever made.
  for (uint64_t key : finished_calls_) {
    auto it = call_threads_.find(key);
    if (it == call_threads_.end()) continue;
    it->second.join();
    call_threads_.erase(it);
  }
  finished_calls_.clear();
}

std::optional<SessionRun::StartedCall> SessionRun::MarkStarted(const base::Context& ctx,
                                                               const SessionEvent& e) {
  if (ctx.Done() || connected_.Done() || handled_.count(e.id) != 0) return std::nullopt;
  const TrackedCall* c = view_.Find(e.id);
  if (c == nullptr || c->session != SessionWait::kExpected || !c->thread_stop_reason.empty()) {
    return std::nullopt;
  }
  handled_.insert(e.id);
  view_.MarkHandled(e.id);
  auto& stack = exit_stacks_[e.thread_id];
  if (!stack) {
    stack = std::make_shared<sdk::exitstack::Stack>(runner_->session_id_ + "/" + e.thread_id);
  }
  // Settings that name a conversation already put it on every span.
  std::string conversation_id;
  if (runner_->telemetry_.conversation_id.empty()) {
    conversation_id = !e.thread_id.empty() ? e.thread_id : view_.primary_thread_id();
  }
  return StartedCall{sdk::exitstack::NewContext(ctx, stack), std::move(conversation_id)};
}

void SessionRun::RunCall(base::Context ctx, SessionEvent e, std::shared_ptr<Tool> tool,
                         std::string confirmation) {
  (void)Sleep(ctx, milliseconds(1));
  std::optional<StartedCall> call_ctx;
  {
    std::lock_guard lock(mu_);
    call_ctx = MarkStarted(ctx, e);
  }
  if (call_ctx) {
    DispatchedToolCall call = Execute(call_ctx->context, e, tool, call_ctx->conversation_id);
    call.confirmation = confirmation;
    bool terminated;
    {
      std::lock_guard lock(mu_);
      terminated = view_.Terminated(e.thread_id);
    }
    if (terminated) {
      Log(LogLevel::kInfo, "thread terminated; not posting the result",
          {{"tool", e.name}, {"tool_use_id", e.id}});
    } else {
      call = Post(std::move(call), call_ctx->conversation_id);
    }
    results_.Push(std::move(call));
  }
  std::lock_guard lock(mu_);
  if (call_ctx) {
    active_at_ = Now();
    view_.Settle(e.id);
  }
  if (auto it = running_.find(e.thread_id); it != running_.end() && it->second.id == e.id) {
    it->second.cancel();
    running_.erase(it);
  }
  --running_count_;
  ActOnView();
  calls_done_.notify_all();
}

}  // namespace kiv::agenttools
