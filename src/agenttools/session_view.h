// What the session tool runner knows about its session: the open tool calls and whether the
// session waits for each, the user's confirmations, the threads that stopped or terminated, and
// since when the session is idle. Events are folded in by id, so one seen twice counts once.
#ifndef KIV_AGENTTOOLS_SESSION_VIEW_H_
#define KIV_AGENTTOOLS_SESSION_VIEW_H_

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kiv/json/document.h>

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
  // The view's own bookkeeping: the call's place in `calls` (larger is later), and whether the
  // runner has started it, after which no dispatch pass looks at it again.
  uint64_t seq = 0;
  bool handled = false;

  bool Denied() const;
  bool PermissionSettled() const;
};

// Besides the calls themselves the view keeps, in order, the few calls each dispatch pass can
// act on (and those that hold others back or wait for the user), so that a pass costs what it
// acts on, however long the session has run; calls the runner is done with leave the view.
class SessionView {
 public:
  using ToolNames = std::map<std::string, bool>;           // names of the runner's tools
  using Ordered = std::map<uint64_t, const TrackedCall*>;  // by `seq`

  SessionView() = default;
  SessionView(std::shared_ptr<const std::map<std::string, SteadyTime>> seen_before, ToolNames tools)
      : seen_before_(std::move(seen_before)), tools_(std::move(tools)) {}
  SessionView(SessionView&&) = default;
  SessionView& operator=(SessionView&&) = default;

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

  // The runner started the call: no dispatch pass acts on it again, though it stays tracked
  // (so that its resolution can cancel it) until Settle.
  void MarkHandled(const std::string& id);
  // The runner is done with the call (reported, or its task ended): it leaves the view. Its
  // id stays seen, so that neither its events nor a listing bring it back.
  void Settle(const std::string& id);

  // Calls that a dispatch pass acts on, in order, leaving out handled ones: those to report as
  // not executed (denied, or no tool of their name), and by thread those to start.
  const Ordered& ToReport() const { return to_report_; }
  const std::map<std::string, Ordered>& ToStart() const { return to_start_; }

  bool IsUnanswered(const TrackedCall& c, const std::string& thread, const ToolNames& tools) const;
  bool IsBehindUnansweredCall(const TrackedCall& call) const;
  bool IsResolved(const std::string& id) const;
  std::vector<const SessionEvent*> UnconfirmedCalls() const;
  // The ids of threads whose terminated entry is true.
  std::vector<std::string> TerminatedThreads() const;

 private:
  using Calls = std::list<std::pair<std::string, TrackedCall>>;
  TrackedCall* FindMutable(const std::string& id);
  TrackedCall& MoveToEnd(const std::string& id);
  TrackedCall& Append(const std::string& id, TrackedCall call);
  void Erase(Calls::iterator it);
  // Files the call under the orders above after a change of it; Unlist takes it out of them.
  void Refresh(TrackedCall& c);
  void Unlist(const TrackedCall& c);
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
  Calls calls_;
  std::unordered_map<std::string, Calls::iterator> index_;
  uint64_t next_seq_ = 1;
  ToolNames tools_;
  Ordered to_report_, unconfirmed_;
  std::map<std::string, Ordered> to_start_;
  // By thread, the calls that may hold back later calls of their thread (IsUnanswered but for
  // the tool map, which IsBehindUnansweredCall checks).
  std::map<std::string, Ordered> waiting_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SESSION_VIEW_H_
