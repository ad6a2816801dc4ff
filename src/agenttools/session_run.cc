#include "kiv/agenttools/session_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

#include <kiv/base/duration.h>
#include <kiv/base/thread_start.h>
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
// A call whose task could not start is tried again this often while the session waits for it,
// as no event may come to try it again.
constexpr Duration kStartRetryDelay = seconds(1);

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

bool RunnerTimer::Start(SteadyTime at, std::function<void()> action) {
  Stop();
  auto wc = base::Context::Background().WithDeadline(at);
  // Without a timer the context has ended already, and the action would run here and now, in
  // whatever locks the caller holds.
  if (auto err = wc.context.Err(); err && err->Is<base::TimerNotStartedError>()) return false;
  cancel_ = wc.cancel;
  handle_ = wc.context.OnDone(std::move(action));
  return true;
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
      active_at_(Now()),
      out_of_memory_(base::Error::Wrap("session tool runner", base::Error("out of memory"))) {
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
  auto reader = base::StartThread([this] { ReadUntilStop(); });
  if (!reader) {
    results_.Close(base::Error::Wrap("session tool runner", reader.error()));
    return;
  }
  reader_ = std::move(*reader);
}

void SessionRun::Log(LogLevel level, std::string_view msg, std::vector<SkillLogAttr> attrs) const {
  runner_->log_(level, msg, attrs);
}

bool SessionRun::Sleep(const base::Context& ctx, Duration d) const {
  return runner_->opts_.waits.sleep(ctx, d);
}

Duration SessionRun::Jitter(Duration d) const { return runner_->opts_.waits.jitter(d); }

void SessionRun::ReadUntilStop() {
  // Memory running out ends the run as any other cause does, its calls waited for and its
  // shells ended, so that its caller can still clean up.
  std::optional<base::Error> cause;
  try {
    Log(LogLevel::kInfo, "session tool runner starting", {});
    while (true) {
      if (auto err = ReadConnection()) {
        cause = std::move(err);
        break;
      }
      // Calls given up while the stream waited are answered before the next connection.
      AnswerUnstartedCalls();
      if (!Sleep(stopping_, Jitter(reconnect_delay_))) break;
      reconnect_delay_ = std::min(reconnect_delay_ * 2, kMaxReconnectDelay);
    }
    AnswerUnstartedCalls();
  } catch (const std::bad_alloc&) {
    RunOutOfMemory();
  }
  StopRetrying();
  WaitForCalls();
  try {
    if (!cause || !IsSessionTerminated(*cause)) {
      // Nothing tries them again now: those the session still waits for are answered.
      {
        std::lock_guard lock(mu_);
        GiveUpFailedStarts(SteadyTime::max());
      }
      AnswerUnstartedCalls();
    } else {
      // Too late to answer: the run did not do its work, and does not end as though it had.
      std::lock_guard lock(mu_);
      if (auto unanswered = UnansweredFailedStart()) cause = std::move(unanswered);
    }
  } catch (const std::bad_alloc&) {
    RunOutOfMemory();
  }
  {
    std::lock_guard lock(mu_);
    countdown_timer_.Stop();
    for (auto& [thread, stack] : exit_stacks_) {
      try {
        stack->Close();
      } catch (const std::bad_alloc&) {
        ran_out_of_memory_ = true;
      }
    }
    exit_stacks_.clear();
    if (timer_refused_ && !cause) {
      cause = base::Error::Wrap("session tool runner", base::Error(base::kThreadStartFailed));
    }
    if (ran_out_of_memory_) cause = std::move(out_of_memory_);
  }
  for (std::thread& t : closing_) t.join();
  results_.Close(std::move(cause));
}

void SessionRun::TimerRefused() {
  timer_refused_ = true;
  stop_();
}

void SessionRun::RunOutOfMemory() {
  {
    std::lock_guard lock(mu_);
    ran_out_of_memory_ = true;
  }
  stop_();
}

void SessionRun::WaitForCalls() {
  std::map<uint64_t, CallTask> tasks;
  {
    std::unique_lock lock(mu_);
    calls_done_.wait(lock, [this] {
      return std::all_of(call_tasks_.begin(), call_tasks_.end(),
                         [](const auto& task) { return task.second.finished; });
    });
    tasks.swap(call_tasks_);
  }
  for (auto& [key, task] : tasks) task.thread.join();
}

std::optional<base::Error> SessionRun::ReadFailed(std::string_view step, const base::Error& err) {
  if (sdk::IsPermanentFailure(err)) {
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
  // A stream read with no watchdog could wait for ever.
  auto restart = [&] {
    if (watchdog.Start(Now() + t, conn.cancel)) return;
    std::lock_guard lock(mu_);
    TimerRefused();
  };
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
  AnswerUnstartedCalls();
  return fail(ReadStream(conn.context, stream));
}

void SessionRun::UseView(SessionView view, const std::string& status, std::function<void()> cancel,
                         const base::Context& conn) {
  std::lock_guard lock(mu_);
  if (status != "idle") active_at_ = Now();
  session_idle_ = status == "idle";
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
  drop_connection_ = std::move(cancel);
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
    AnswerUnstartedCalls();
  }
  if (!s.Err() || conn.Done()) return std::nullopt;
  return ReadFailed("stream", *s.Err());
}

bool SessionRun::ApplyStreamed(const SessionEvent& e) {
  std::lock_guard lock(mu_);
  view_.Apply(e, Now());
  if (e.type.starts_with("session.status_")) session_idle_ = e.type == "session.status_idle";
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
    countdown_end_ = base::AddSaturating(std::max(active_at_, *t), max_idle);
    if (drop_connection_ && !countdown_timer_.Start(*countdown_end_, drop_connection_)) {
      TimerRefused();
    }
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
    closing_.reserve(closing_.size() + 1);
    auto closer = base::StartThread([this, stack = it->second] {
      try {
        stack->Close();
      } catch (const std::bad_alloc&) {
        RunOutOfMemory();
      }
    });
    // A stack that cannot be closed on a task of its own now is closed with the others at the
    // run's end.
    if (!closer) continue;
    closing_.push_back(std::move(*closer));
    exit_stacks_.erase(it);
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
  base::Status started = StartTask(e, std::move(tool), confirmation, child.context);
  if (started) {
    start_failed_.erase(e.id);
    return;
  }
  auto [failed, first] = start_failed_.try_emplace(
      e.id, FailedStart{started.error(), base::AddSaturating(Now(), runner_->opts_.tool_timeout)});
  if (first) {
    Log(LogLevel::kWarn, "could not start a tool call",
        {{"tool", e.name}, {"tool_use_id", e.id}, {"error", started.error().message()}});
  }
  failed->second.why = started.error();
  child.cancel();
  running_.erase(e.thread_id);
  --running_count_;
  if (!session_idle_) {
    // Out of threads for now: the call stays unhandled and is tried again on the next event or
    // the retry timer, whichever comes first, until its time limit.
    ArmRetry();
    return;
  }
  // The session waits and no further event may come: the call is answered with the error, in
  // its place.
  GiveUp(failed, e, confirmation);
  view_.MarkHandled(e.id);
}

base::Status SessionRun::StartTask(const SessionEvent& e, std::shared_ptr<Tool> tool,
                                   const std::string& confirmation, const base::Context& ctx) {
  const SteadyTime deadline = base::AddSaturating(Now(), runner_->opts_.tool_timeout);
  // On a refusal the caller cancels `ctx`, which ends the limit too.
  CallStart start{ctx.WithDeadline(deadline), deadline, std::nullopt};
  if (auto err = start.limit.context.Err(); err && err->Is<base::TimerNotStartedError>()) {
    return base::Fail(*err);
  }
  base::Result<ToolThread> tool_thread = ToolThread::Start();
  if (!tool_thread) return base::Fail(tool_thread.error());
  start.tool_thread.emplace(std::move(*tool_thread));
  const uint64_t key = next_call_key_++;
  auto task = [this, key, ctx = base::Context(ctx), event = e, tool = std::move(tool),
               confirmation = std::string(confirmation), start = std::move(start)]() mutable {
    try {
      RunCall(std::move(ctx), std::move(event), std::move(tool), std::move(confirmation),
              std::move(start));
    } catch (const std::bad_alloc&) {
      RunOutOfMemory();
    }
    std::lock_guard lock(mu_);
    call_tasks_.find(key)->second.finished = true;
    calls_done_.notify_all();
  };
  // The task's place is made first, so that a started thread is never dropped unjoined.
  auto slot = call_tasks_.try_emplace(key).first;
  auto thread = base::StartThread(std::move(task));
  if (!thread) {
    call_tasks_.erase(slot);
    return base::Fail(thread.error());
  }
  slot->second.thread = std::move(*thread);
  return {};
}

std::vector<const TrackedCall*> SessionRun::WaitedForFailedStarts() {
  std::vector<const TrackedCall*> out;
  const auto& to_start = view_.ToStart();
  for (auto it = start_failed_.begin(); it != start_failed_.end();) {
    const TrackedCall* c = view_.Find(it->first);
    const std::string* thread = c != nullptr && c->event ? &c->event->thread_id : nullptr;
    auto calls = thread != nullptr ? to_start.find(*thread) : to_start.end();
    if (calls == to_start.end() || calls->second.count(c->seq) == 0 || view_.Terminated(*thread)) {
      // Started since, resolved otherwise, or no longer waited for.
      it = start_failed_.erase(it);
      continue;
    }
    out.push_back(c);
    ++it;
  }
  std::sort(out.begin(), out.end(),
            [](const TrackedCall* a, const TrackedCall* b) { return a->seq < b->seq; });
  return out;
}

void SessionRun::GiveUpFailedStarts(SteadyTime due) {
  if (!view_.ended()) {
    for (const TrackedCall* c : WaitedForFailedStarts()) {
      auto failed = start_failed_.find(c->event->id);
      if (failed->second.give_up_at <= due) GiveUp(failed, *c->event, c->confirmation);
    }
  }
  // Marked after the walk: marking takes a call out of the orders walked.
  for (const UnstartedCall& c : unstarted_) view_.MarkHandled(c.event.id);
}

void SessionRun::GiveUp(std::map<std::string, FailedStart>::iterator failed, const SessionEvent& e,
                        const std::string& confirmation) {
  // Its thread's later calls wait for its answer, as they wait for a running call's.
  running_.try_emplace(e.thread_id, RunningCall{e.id, [] {}});
  ++running_count_;
  handled_.insert(e.id);
  unstarted_.push_back(UnstartedCall{e, confirmation, failed->second.why});
  start_failed_.erase(failed);
}

void SessionRun::ArmRetry() {
  if (retry_armed_ || retries_over_) return;
  // Without a timer the next event still tries again.
  retry_armed_ = retry_timer_.Start(Now() + kStartRetryDelay, [this] { RetryFailedStarts(); });
}

void SessionRun::RetryFailedStarts() {
  std::function<void()> wake_reader;
  {
    std::lock_guard lock(mu_);
    retry_armed_ = false;
    if (retries_over_ || stopping_.Done()) return;
    const size_t unanswered = unstarted_.size();
    GiveUpFailedStarts(Now());
    if (unstarted_.size() > unanswered) {
      Log(LogLevel::kWarn, "tool calls not started within their time limit; answering them",
          {{"count", std::to_string(unstarted_.size() - unanswered)}});
    }
    // A start that fails again sets the timer anew, or, once the session waits, is answered.
    ActOnView();
    // The timer's thread ends every deadline of the process and must not wait on a post: the
    // reader posts them, once woken from the stream that the session keeps quiet meanwhile.
    if (unstarted_.size() > unanswered) wake_reader = drop_connection_;
  }
  if (wake_reader) wake_reader();
}

void SessionRun::StopRetrying() {
  {
    std::lock_guard lock(mu_);
    retries_over_ = true;
  }
  // Outside mu_: this waits for an action that has begun, which takes mu_, sees the run
  // ending and returns.
  retry_timer_.Stop();
}

std::optional<base::Error> SessionRun::UnansweredFailedStart() {
  std::vector<const TrackedCall*> unanswered = WaitedForFailedStarts();
  if (unanswered.empty()) return std::nullopt;
  const std::string& id = unanswered.front()->event->id;
  return base::Error::Wrap(fmt::format("session tool runner: tool call {} was never answered", id),
                           start_failed_.at(id).why);
}

void SessionRun::AnswerUnstartedCalls() {
  for (;;) {
    std::optional<UnstartedCall> call;
    bool terminated = false;
    std::string conversation_id;
    {
      std::lock_guard lock(mu_);
      if (unstarted_.empty()) return;
      call = std::move(unstarted_.front());
      unstarted_.erase(unstarted_.begin());
      terminated = view_.Terminated(call->event.thread_id);
      conversation_id = ConversationID(call->event);
    }
    const SessionEvent& e = call->event;
    DispatchedToolCall answer = NotRun(e, call->confirmation, call->why);
    if (terminated) {
      Log(LogLevel::kInfo, "thread terminated; not posting the result",
          {{"tool", e.name}, {"tool_use_id", e.id}});
    } else {
      answer = Post(std::move(answer), conversation_id);
    }
    results_.Push(std::move(answer));
    std::lock_guard lock(mu_);
    EndCall(e, true);
  }
}

void SessionRun::JoinFinishedCalls() {
  // A finished call has only its return left after releasing mu_, so these joins are brief;
  // joining here keeps one thread's stack and maps per running call, not per call ever made.
  for (auto it = call_tasks_.begin(); it != call_tasks_.end();) {
    if (!it->second.finished) {
      ++it;
      continue;
    }
    it->second.thread.join();
    it = call_tasks_.erase(it);
  }
}

std::optional<SessionRun::StartedCall> SessionRun::MarkStarted(const base::Context& ctx,
                                                               const SessionEvent& e,
                                                               const base::Context& limited) {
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
  return StartedCall{sdk::exitstack::NewContext(limited, stack), ConversationID(e)};
}

std::string SessionRun::ConversationID(const SessionEvent& e) const {
  // Settings that name a conversation already put it on every span.
  if (!runner_->telemetry_.conversation_id.empty()) return "";
  return !e.thread_id.empty() ? e.thread_id : view_.primary_thread_id();
}

void SessionRun::RunCall(base::Context ctx, SessionEvent e, std::shared_ptr<Tool> tool,
                         std::string confirmation, CallStart start) {
  base::CancelOnExit release(start.limit.cancel);
  (void)Sleep(ctx, milliseconds(1));
  std::optional<StartedCall> call_ctx;
  {
    std::lock_guard lock(mu_);
    call_ctx = MarkStarted(ctx, e, start.limit.context);
  }
  if (call_ctx) {
    DispatchedToolCall call = Execute(call_ctx->context, e, tool, call_ctx->conversation_id,
                                      start.deadline, std::move(*start.tool_thread));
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
  {
    std::lock_guard lock(mu_);
    EndCall(e, call_ctx.has_value());
  }
  AnswerUnstartedCalls();
}

void SessionRun::EndCall(const SessionEvent& e, bool settled) {
  if (settled) {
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
