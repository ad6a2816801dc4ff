#include "kiv/agenttools/session_view.h"

#include <utility>

namespace kiv::agenttools {

SessionEvent ParseSessionEvent(std::string text) {
  SessionEvent e;
  e.doc = std::make_shared<const json::Document>(json::Document::Parse(std::move(text)));
  json::View r = e.doc->root();
  if (!r.IsObject()) return e;
  auto str = [&](std::string_view key) {
    json::View v = r.Get(key);
    return v.IsString() ? v.String() : std::string();
  };
  e.id = str("id");
  e.type = str("type");
  e.thread_id = str("session_thread_id");
  e.tool_use_id = str("tool_use_id");
  e.custom_tool_use_id = str("custom_tool_use_id");
  e.name = str("name");
  e.permission = str("evaluated_permission");
  e.result = str("result");
  json::View stop = r.Get("stop_reason");
  if (stop.IsObject()) {
    if (json::View t = stop.Get("type"); t.IsString()) e.stop_type = t.String();
    for (json::View id : stop.Get("event_ids")) {
      if (id.IsString()) e.stop_event_ids.push_back(id.String());
    }
  }
  return e;
}

bool TrackedCall::Denied() const {
  return (event && event->permission == "deny") || confirmation == "deny";
}

bool TrackedCall::PermissionSettled() const {
  if (!event) return false;
  const std::string& p = event->permission;
  return p.empty() || p == "allow" || p == "deny";
}

bool SessionView::Terminated(const std::string& thread) const {
  auto it = terminated_.find(thread);
  return it != terminated_.end() && it->second;
}

const TrackedCall* SessionView::Find(const std::string& id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &it->second->second;
}

TrackedCall* SessionView::FindMutable(const std::string& id) {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &it->second->second;
}

TrackedCall& SessionView::Append(const std::string& id, TrackedCall call) {
  call.seq = next_seq_++;
  calls_.emplace_back(id, std::move(call));
  index_[id] = std::prev(calls_.end());
  return calls_.back().second;
}

void SessionView::Erase(Calls::iterator it) {
  Unlist(it->second);
  index_.erase(it->first);
  calls_.erase(it);
}

TrackedCall& SessionView::MoveToEnd(const std::string& id) {
  auto it = index_.find(id);
  if (it == index_.end()) return Append(id, TrackedCall{});
  Unlist(it->second->second);
  calls_.splice(calls_.end(), calls_, it->second);
  TrackedCall& c = calls_.back().second;
  c.seq = next_seq_++;
  return c;
}

void SessionView::MarkHandled(const std::string& id) {
  if (TrackedCall* c = FindMutable(id)) {
    c->handled = true;
    Refresh(*c);
  }
}

void SessionView::Settle(const std::string& id) {
  if (auto it = index_.find(id); it != index_.end()) Erase(it->second);
}

void SessionView::Unlist(const TrackedCall& c) {
  to_report_.erase(c.seq);
  unconfirmed_.erase(c.seq);
  if (!c.event) return;
  for (auto* by_thread : {&to_start_, &waiting_}) {
    auto t = by_thread->find(c.event->thread_id);
    if (t == by_thread->end()) continue;
    t->second.erase(c.seq);
    if (t->second.empty()) by_thread->erase(t);
  }
}

void SessionView::Refresh(TrackedCall& c) {
  Unlist(c);
  if (!c.event || c.handled) return;
  const bool open = c.session == SessionWait::kExpected && c.thread_stop_reason.empty();
  const bool settled = c.PermissionSettled();
  if (open && c.confirmation.empty() && !settled) unconfirmed_.emplace(c.seq, &c);
  const std::string& thread = c.event->thread_id;
  if (c.Denied()) {
    to_report_.emplace(c.seq, &c);
    return;
  }
  if (open && (!c.confirmation.empty() || settled)) {
    if (tools_.count(c.event->name) == 0) {
      to_report_.emplace(c.seq, &c);
    } else {
      to_start_[thread].emplace(c.seq, &c);
    }
  }
  if (c.session == SessionWait::kUnknown || (open && c.confirmation.empty() && !settled)) {
    waiting_[thread].emplace(c.seq, &c);
  }
}

void SessionView::PrimaryThreadRule(const SessionEvent& e) {
  if (primary_thread_id_.empty()) primary_thread_id_ = e.thread_id;
}

void SessionView::Apply(const SessionEvent& e, SteadyTime now) {
  if (seen_at_.count(e.id) != 0) return;
  SteadyTime t = now;
  if (seen_before_) {
    if (auto it = seen_before_->find(e.id); it != seen_before_->end()) t = it->second;
  }
  seen_at_[e.id] = t;
  const std::string& type = e.type;
  if (type == "agent.tool_use" || type == "agent.custom_tool_use") {
    ApplyCall(e);
  } else if (type == "user.tool_result" || type == "agent.tool_result") {
    ApplyResult(e.tool_use_id);
  } else if (type == "user.custom_tool_result") {
    ApplyResult(e.custom_tool_use_id);
  } else if (type == "user.tool_confirmation") {
    ApplyConfirmation(e);
  } else if (type == "session.status_idle") {
    ApplySessionIdle(t, e);
  } else if (type == "session.status_terminated" || type == "session.deleted") {
    ended_ = true;
  } else if (type == "session.thread_status_idle" || type == "session.thread_status_terminated") {
    PrimaryThreadRule(e);
    terminated_[e.thread_id] = type == "session.thread_status_terminated";
    ApplyThreadIdleOrTerminated(e, t);
  } else if (type == "session.thread_status_running" ||
             type == "session.thread_status_rescheduled") {
    PrimaryThreadRule(e);
    terminated_[e.thread_id] = false;
  } else if (type.starts_with("session.status_")) {
    idle_since_.reset();
  }
}

void SessionView::ApplyCall(const SessionEvent& e) {
  TrackedCall& c = MoveToEnd(e.id);
  c.event = e;
  if (!e.thread_id.empty() || !e.permission.empty()) c.session = SessionWait::kExpected;
  Refresh(c);
}

void SessionView::ApplyResult(const std::string& id) {
  auto it = index_.find(id);
  // A denied call stays, so that it is still reported as not executed.
  if (it != index_.end() && !it->second->second.Denied()) Erase(it->second);
}

void SessionView::ApplyConfirmation(const SessionEvent& e) {
  const std::string decision = e.result == "allow" ? "allow" : "deny";
  for (TrackedCall* c : CallsAmong({e.tool_use_id})) {
    if (c->confirmation.empty()) c->confirmation = decision;
    Refresh(*c);
  }
}

void SessionView::ApplySessionIdle(SteadyTime t, const SessionEvent& e) {
  if (e.stop_type == "requires_action") {
    idle_since_.reset();
    ApplyListed(e.stop_event_ids);
    return;
  }
  idle_since_ = t;
  for (auto& [id, c] : calls_) {
    if (e.stop_type == "retries_exhausted" && c.session == SessionWait::kExpected) continue;
    c.session = SessionWait::kAbandoned;
    Refresh(c);
  }
}

void SessionView::ApplyThreadIdleOrTerminated(const SessionEvent& e, SteadyTime t) {
  if (idle_since_ && t > *idle_since_) idle_since_ = t;
  const std::string reason = !e.stop_type.empty() ? e.stop_type : e.type;
  for (auto& [id, c] : calls_) {
    if (c.event && c.event->thread_id == e.thread_id) {
      c.thread_stop_reason = reason;
      Refresh(c);
    }
  }
  if (e.stop_type == "requires_action") {
    for (TrackedCall* c : ApplyListed(e.stop_event_ids)) {
      c->thread_stop_reason.clear();
      Refresh(*c);
    }
  }
}

std::vector<TrackedCall*> SessionView::ApplyListed(const std::vector<std::string>& ids) {
  std::vector<TrackedCall*> calls = CallsAmong(ids);
  for (TrackedCall* c : calls) {
    c->session = SessionWait::kExpected;
    c->listed_at = seen_at_.size();
    Refresh(*c);
  }
  return calls;
}

std::vector<TrackedCall*> SessionView::CallsAmong(const std::vector<std::string>& ids) {
  std::vector<TrackedCall*> out;
  for (const std::string& id : ids) {
    if (TrackedCall* c = FindMutable(id)) {
      out.push_back(c);
    } else if (seen_at_.count(id) == 0) {
      out.push_back(&Append(id, TrackedCall{}));
    }
  }
  return out;
}

bool SessionView::IsUnanswered(const TrackedCall& c, const std::string& thread,
                               const ToolNames& tools) const {
  if (!c.event || c.event->thread_id != thread || tools.count(c.event->name) == 0 || c.Denied()) {
    return false;
  }
  switch (c.session) {
    case SessionWait::kUnknown:
      return true;
    case SessionWait::kAbandoned:
      return false;
    case SessionWait::kExpected:
      return c.thread_stop_reason.empty() && c.confirmation.empty() && !c.PermissionSettled();
  }
  return false;
}

bool SessionView::IsBehindUnansweredCall(const TrackedCall& call) const {
  const std::string& thread = call.event->thread_id;
  if (!thread.empty() && terminated_.count(thread) == 0) return false;
  // Only the calls filed as waiting can be unanswered; those before this one are walked.
  auto waiting = waiting_.find(thread);
  if (waiting == waiting_.end()) return false;
  for (const auto& [seq, c] : waiting->second) {
    if (seq >= call.seq) return false;
    if (IsUnanswered(*c, thread, tools_) && c->listed_at >= call.listed_at) return true;
  }
  return false;
}

bool SessionView::IsResolved(const std::string& id) const {
  const TrackedCall* c = Find(id);
  if (c == nullptr) return true;
  return !(c->thread_stop_reason.empty() || c->thread_stop_reason == "retries_exhausted");
}

std::vector<const SessionEvent*> SessionView::UnconfirmedCalls() const {
  std::vector<const SessionEvent*> out;
  for (const auto& [seq, c] : unconfirmed_) out.push_back(&*c->event);
  return out;
}

std::vector<std::string> SessionView::TerminatedThreads() const {
  std::vector<std::string> out;
  for (const auto& [thread, t] : terminated_) {
    if (t) out.push_back(thread);
  }
  return out;
}

}  // namespace kiv::agenttools
