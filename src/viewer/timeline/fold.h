// The timeline: the ordered event log of one session folded into transcript nodes (user
// messages, agent turns with their blocks and tool calls, markers), with each tool use paired
// to its confirmation and result whatever order they arrive in, the session's state and the
// calls that wait for approval, and the token usage of all model requests.
//
// The fold is incremental: Upsert takes each event as it arrives, also again under the same id
// (a streamed preview replaced by the final message, a queued user event that comes back
// processed) and updates what it shows in place; Reset rebuilds it from a full ordered list.
// TakeDirty tells the viewer the first node to draw again. A fold is not thread-safe.
#ifndef KIV_VIEWER_TIMELINE_FOLD_H_
#define KIV_VIEWER_TIMELINE_FOLD_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/time.h>

#include "viewer/timeline/event.h"

namespace kiv::viewer::timeline {

// The role of one display line of a tool call's body.
enum class LineKind : int {
  kHeader = 0,
  kCommand = 1,
  kText = 2,
  kAdded = 3,
  kRemoved = 4,
  kError = 5,
  kNote = 6,
  kAllowed = 7,
  kDenied = 8,
};

struct Line {
  LineKind kind = LineKind::kText;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

struct Usage {
  int64_t input = 0;
  int64_t output = 0;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// "running", "awaiting_approval", "denied", "failed" or "completed".
using Lifecycle = std::string_view;

struct ToolCall {
  Event use;  // the agent.tool_use, agent.mcp_tool_use or agent.custom_tool_use
  std::optional<Event> confirmation;
  std::optional<Event> result;

  Lifecycle GetLifecycle() const;
};

struct Status {
  std::string state;
  std::string stop_reason;
  std::vector<ToolCall> pending;
};

// Node kinds: "user", "interrupted", "outcome_defined", "turn", "error", "thread_received",
// "outcome", "idle", "rescheduled", "terminated", "silent", "unknown".
// Block kinds: "text", "thinking", "tools", "error", "thread_sent", "request_end".

struct Block {
  std::string kind;
  Event event;
  std::vector<ToolCall> calls;  // "tools" blocks only

  // A block whose event is not processed yet (a preview); never a "tools" block.
  bool Streaming() const;
};

struct Node {
  std::string kind;
  Event event;                 // empty for an implicit turn, an idle gap, an outcome without start
  std::vector<Block> blocks;   // "turn" nodes
  bool open = false;           // a turn whose model request still runs
  std::optional<Event> brief;  // "thread_received": what this thread last sent the sender
  std::optional<Event> outcome_end;  // "outcome"
  base::Time idle_from, idle_to;     // "idle"

  // A user message the service has accepted but not processed yet.
  bool Queued() const;
};

// The usage of a model request: absent without a valid model_usage; cache reads and cache
// creations count as input.
std::optional<Usage> UsageOf(const Event& event);

class Fold {
 public:
  Fold() = default;

  void Upsert(const Event& event);
  void Reset(const std::vector<Event>& events);

  // Valid until the next Upsert or Reset.
  const std::vector<Node>& Nodes() const { return nodes_; }
  // The lowest node index changed since the last call; afterwards the mark is the node count.
  int TakeDirty();
  Status GetStatus() const;
  Usage TotalUsage() const { return usage_; }

 private:
  int End() const { return static_cast<int>(nodes_.size()) - queued_; }
  void Touch(int i);
  void Reindex(int i, int v);
  int PushNode(Node node);
  void RemoveNode(int i);
  void Push(const Event& event);
  void PushUser(Node node);
  void OpenTurn(const Event& event);
  void CloseTurn();
  int AcceptingTurn();
  void PushBlock(Block block);
  void EndTurn(const Event& event);
  void PushCall(const Event& use);
  void PairResult(const Event& event);
  void RefreshBlocks(Node& node, const Event& event);
  void TrackStatus(const Event& event);
  void PushSilent(bool interrupting, const Event& event);
  void OutcomeEnd(const Event& event);
  const ToolCall* FindCall(const std::string& id) const;
  ToolCall* FindCall(const std::string& id);

  std::vector<Node> nodes_;
  int queued_ = 0;
  int dirty_ = 0;
  bool accepting_ = false;
  std::map<std::string, int> owner_;
  std::map<std::string, std::vector<Event>> orphans_;
  std::map<std::string, Event> last_sent_to_peer_;
  std::optional<Event> idle_opener_;
  std::optional<Event> last_status_;
  Usage usage_;
};

// The state word of a status event type ("running", "idle", "rescheduling", "terminated",
// "deleted"), or empty.
std::string_view StateName(std::string_view event_type);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_FOLD_H_
