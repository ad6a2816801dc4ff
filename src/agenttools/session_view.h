// What the session tool runner knows about its session: the open tool calls and whether the
// session waits for each, the user's confirmations, the threads that stopped or terminated, and
// since when the session is idle. Events are folded in by id, so one seen twice counts once.
#ifndef KIV_AGENTTOOLS_SESSION_VIEW_H_
#define KIV_AGENTTOOLS_SESSION_VIEW_H_

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"

namespace kiv::agenttools {

using SteadyTime = std::chrono::steady_clock::time_point;

// One session event, parsed once; the fields the runner reads.
struct SessionEvent {
  std::shared_ptr<const json::Document> doc;
  std::string id, type, thread_id, tool_use_id, custom_tool_use_id, name, permission;
  std::string stop_type;
  std::vector<std::string> stop_event_ids;
  std::string result;  // of a confirmation

  json::View root() const { return doc ? doc->root() : json::View(); }
  std::string_view raw() const { return doc ? doc->bytes() : std::string_view(); }
  bool IsCustom() const { return type == "agent.custom_tool_use"; }
};
// Reads an event from its JSON text; text that is not an object leaves every field empty.
SessionEvent ParseSessionEvent(std::string text);

enum class SessionWait { kUnknown = 0, kExpected = 1, kAbandoned = 2 };

struct TrackedCall {
  std::optional<SessionEvent> event;  // absent for a placeholder
  SessionWait session = SessionWait::kUnknown;
  size_t listed_at = 0;
  std::string thread_stop_reason;
  std::string confirmation;

  bool Denied() const;
  bool PermissionSettled() const;
};

class SessionView {
 public:
  using ToolNames = std::map<std::string, bool>;  // names of the runner's tools

  SessionView() = default;
  explicit SessionView(std::shared_ptr<const std::map<std::string, SteadyTime>> seen_before)
      : seen_before_(std::move(seen_before)) {}

  void Apply(const SessionEvent& e, SteadyTime now);

  bool ended() const { return ended_; }
  std::optional<SteadyTime> idle_since() const { return idle_since_; }
  const std::string& primary_thread_id() const { return primary_thread_id_; }
  bool Terminated(const std::string& thread) const;
  std::shared_ptr<const std::map<std::string, SteadyTime>> SeenAt() const {
    return std::make_shared<const std::map<std::string, SteadyTime>>(seen_at_);
  }

  // Calls in insertion order.
  const std::list<std::pair<std::string, TrackedCall>>& calls() const { return calls_; }
  const TrackedCall* Find(const std::string& id) const;

  bool IsUnanswered(const TrackedCall& c, const std::string& thread, const ToolNames& tools) const;
  bool IsBehindUnansweredCall(const TrackedCall& call, const ToolNames& tools) const;
  bool IsResolved(const std::string& id) const;
  std::vector<const SessionEvent*> UnconfirmedCalls() const;
  // The ids of threads whose terminated entry is true.
  std::vector<std::string> TerminatedThreads() const;

 private:
  TrackedCall* FindMutable(const std::string& id);
  TrackedCall& MoveToEnd(const std::string& id);
  void ApplyCall(const SessionEvent& e);
  void ApplyResult(const std::string& id);
  void ApplyConfirmation(const SessionEvent& e);
  void ApplySessionIdle(SteadyTime t, const SessionEvent& e);
  void ApplyThreadIdleOrTerminated(const SessionEvent& e, SteadyTime t);
  std::vector<TrackedCall*> ApplyListed(const std::vector<std::string>& ids);
  std::vector<TrackedCall*> CallsAmong(const std::vector<std::string>& ids);
  void PrimaryThreadRule(const SessionEvent& e);

  std::string primary_thread_id_;
  std::optional<SteadyTime> idle_since_;
  bool ended_ = false;
  std::map<std::string, bool> terminated_;
  std::shared_ptr<const std::map<std::string, SteadyTime>> seen_before_;
  std::map<std::string, SteadyTime> seen_at_;
  std::list<std::pair<std::string, TrackedCall>> calls_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SESSION_VIEW_H_
