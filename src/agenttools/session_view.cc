#include "agenttools/session_view.h"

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
  for (const auto& [k, c] : calls_) {
    if (k == id) return &c;
  }
  return nullptr;
}

TrackedCall* SessionView::FindMutable(const std::string& id) {
  for (auto& [k, c] : calls_) {
    if (k == id) return &c;
  }
  return nullptr;
}

TrackedCall& SessionView::MoveToEnd(const std::string& id) {
  TrackedCall call;
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->first == id) {
      call = std::move(it->second);
      calls_.erase(it);
      break;
    }
  }
  calls_.emplace_back(id, std::move(call));
  return calls_.back().second;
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
}

void SessionView::ApplyResult(const std::string& id) {
  for (auto it = calls_.begin(); it != calls_.end(); ++it) {
    if (it->first == id) {
      // A denied call stays, so that it is still reported as not executed.
      if (!it->second.Denied()) calls_.erase(it);
      return;
    }
  }
}

void SessionView::ApplyConfirmation(const SessionEvent& e) {
  const std::string decision = e.result == "allow" ? "allow" : "deny";
  for (TrackedCall* c : CallsAmong({e.tool_use_id})) {
    if (c->confirmation.empty()) c->confirmation = decision;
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
  }
}

void SessionView::ApplyThreadIdleOrTerminated(const SessionEvent& e, SteadyTime t) {
  if (idle_since_ && t > *idle_since_) idle_since_ = t;
  const std::string reason = !e.stop_type.empty() ? e.stop_type : e.type;
  for (auto& [id, c] : calls_) {
    if (c.event && c.event->thread_id == e.thread_id) c.thread_stop_reason = reason;
  }
  if (e.stop_type == "requires_action") {
    for (TrackedCall* c : ApplyListed(e.stop_event_ids)) c->thread_stop_reason.clear();
  }
}

std::vector<TrackedCall*> SessionView::ApplyListed(const std::vector<std::string>& ids) {
  std::vector<TrackedCall*> calls = CallsAmong(ids);
  for (TrackedCall* c : calls) {
    c->session = SessionWait::kExpected;
    c->listed_at = seen_at_.size();
  }
  return calls;
}

std::vector<TrackedCall*> SessionView::CallsAmong(const std::vector<std::string>& ids) {
  std::vector<TrackedCall*> out;
  for (const std::string& id : ids) {
    if (TrackedCall* c = FindMutable(id)) {
      out.push_back(c);
    } else if (seen_at_.count(id) == 0) {
      calls_.emplace_back(id, TrackedCall{});
      out.push_back(&calls_.back().second);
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

bool SessionView::IsBehindUnansweredCall(const TrackedCall& call, const ToolNames& tools) const {
  const std::string& thread = call.event->thread_id;
  if (!thread.empty() && terminated_.count(thread) == 0) return false;
  for (const auto& [id, c] : calls_) {
    if (&c == &call) return false;
    if (IsUnanswered(c, thread, tools) && c.listed_at >= call.listed_at) return true;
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
  for (const auto& [id, c] : calls_) {
    if (c.event && c.session == SessionWait::kExpected && c.thread_stop_reason.empty() &&
        c.confirmation.empty() && !c.PermissionSettled()) {
      out.push_back(&*c.event);
    }
  }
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
