/*
 * Folds session events into a list of nodes, where agent output and tool calls gather as blocks in
 * turns. Upsert sends an event with an unseen id to Push, which dispatches on the type, and
 * refreshes a known one, moving it only when it leaves the queue. owner_ maps an event id to the
 * index of the node that holds it, or to -1 if it is not shown. Queued user events form a tail
 * behind the settled nodes, which stop at End(). While accepting_ is set, the turn taking blocks
 * is the last settled node, so CloseTurn comes before another node is settled.
 */
#include "viewer/timeline/fold.h"

#include <algorithm>
#include <utility>

namespace kiv::viewer::timeline {
namespace {

constexpr int64_t kIdleGapNanos = 30'000'000'000;

Node MakeNode(std::string kind, const Event& event) {
  Node node;
  node.kind = std::move(kind);
  node.event = event;
  return node;
}

// The id of the tool use that an event answers, or empty.
std::string PairID(const Event& event) {
  std::string type = EventType(event);
  if (type == "user.tool_result" || type == "agent.tool_result" ||
      type == "user.tool_confirmation") {
    return event->ToolUseID().value;
  }
  if (type == "agent.mcp_tool_result") return event->MCPToolUseID().value;
  if (type == "user.custom_tool_result") return event->CustomToolUseID().value;
  return "";
}

void Adopt(ToolCall& call, const Event& event) {
  if (EventType(event) == "user.tool_confirmation") {
    call.confirmation = event;
  } else {
    call.result = event;
  }
}

}  // namespace

std::string_view StateName(std::string_view event_type) {
  if (event_type == "session.status_running") return "running";
  if (event_type == "session.status_idle") return "idle";
  if (event_type == "session.status_rescheduled") return "rescheduling";
  if (event_type == "session.status_terminated") return "terminated";
  if (event_type == "session.deleted") return "deleted";
  return "";
}

// The order of the tests decides: a denied call stays "denied" even when it has a result. With
// permission "ask" a call goes from "awaiting_approval" to "running" once allowed, and to
// "completed" with a result that is no error.
Lifecycle ToolCall::GetLifecycle() const {
  std::string permission = use->EvaluatedPermission().value;
  if (permission == "deny" ||
      (confirmation && (*confirmation)->AsUserToolConfirmation().Result().value == "deny")) {
    return "denied";
  }
  if (result && (*result)->IsError().value) return "failed";
  if (result) return "completed";
  if (permission == "ask" && !confirmation) return "awaiting_approval";
  return "running";
}

bool Block::Streaming() const { return kind != "tools" && !IsProcessed(event); }

bool Node::Queued() const { return kind == "user" && !IsProcessed(event); }

// Input includes the cached tokens: 100 fresh, 2000 read from the cache and 300 written to it make
// 2400. Usage that is absent or no object gives nullopt, not zeros.
std::optional<Usage> UsageOf(const Event& event) {
  auto usage = event->ModelUsage();
  if (!usage.Valid() || !usage.value.node().IsObject()) return std::nullopt;
  const auto& u = usage.value;
  return Usage{
      u.InputTokens().value + u.CacheReadInputTokens().value + u.CacheCreationInputTokens().value,
      u.OutputTokens().value};
}

void Fold::Touch(int i) { dirty_ = std::min(dirty_, i); }

void Fold::Reindex(int i, int v) {
  std::string id = EventID(nodes_[i].event);
  // Nodes with an empty event, such as an implicit turn or an idle stretch, have no id and stay
  // out of owner_.
  if (!id.empty()) owner_[id] = v;
}

int Fold::PushNode(Node node) {
  int at = End();
  nodes_.insert(nodes_.begin() + at, std::move(node));
  // The queued nodes behind the new one move up by one. Rewriting their own ids is enough, as
  // queued nodes hold no blocks.
  for (int j = at; j < static_cast<int>(nodes_.size()); ++j) Reindex(j, j);
  Touch(at);
  return at;
}

// Leaves the id at -1 instead of forgetting it, so a later Upsert of an event that is not pushed
// again is ignored. Meant for an empty turn at the end of the settled nodes or for a queued node:
// ids of blocks in later turns would not be moved along.
void Fold::RemoveNode(int i) {
  Reindex(i, -1);
  nodes_.erase(nodes_.begin() + i);
  for (int j = i; j < static_cast<int>(nodes_.size()); ++j) Reindex(j, j);
  Touch(i);
}

// Returns the lowest index changed since the last call; with no change that is the number of
// nodes.
int Fold::TakeDirty() {
  int d = dirty_;
  dirty_ = static_cast<int>(nodes_.size());
  return d;
}

void Fold::Reset(const std::vector<Event>& events) {
  *this = Fold();
  // Push does not look for ids seen before, so the list must hold each event once.
  for (const Event& e : events) Push(e);
}

void Fold::Upsert(const Event& event) {
  std::string id = EventID(event);
  auto it = owner_.find(id);
  if (it == owner_.end()) {
    Push(event);
    return;
  }
  int i = it->second;
  if (i < 0) return;  // seen before and not shown
  // Only a queued event that is now processed changes place; one in a settled node, or still
  // waiting, is replaced where it is.
  if (i < End() || !IsProcessed(event)) {
    Node& node = nodes_[i];
    if (EventID(node.event) == id) {
      node.event = event;
    } else {
      RefreshBlocks(node, event);
    }
    Touch(i);
    return;
  }
  // A queued user event came back processed: it leaves the tail and settles.
  RemoveNode(i);
  --queued_;
  Push(event);
}

void Fold::RefreshBlocks(Node& node, const Event& event) {
  std::string id = EventID(event);
  for (Block& block : node.blocks) {
    if (block.kind != "tools") {
      if (EventID(block.event) == id) {
        block.event = event;
        return;
      }
      continue;
    }
    for (ToolCall& call : block.calls) {
      if (EventID(call.use) == id) {
        call.use = event;
        return;
      }
      if ((call.confirmation && EventID(*call.confirmation) == id) ||
          (call.result && EventID(*call.result) == id)) {
        Adopt(call, event);
        return;
      }
    }
  }
}

void Fold::Push(const Event& event) {
  std::string id = EventID(event);
  // Marks the event as seen but not shown; code that shows it overwrites the -1. What stays at -1,
  // such as the progress of an evaluation, is ignored by later Upserts.
  owner_.try_emplace(id, -1);
  std::string type = EventType(event);
  if (type == "user.message") {
    PushUser(MakeNode("user", event));
  } else if (type == "user.interrupt") {
    PushUser(MakeNode("interrupted", event));
  } else if (type == "user.define_outcome") {
    PushUser(MakeNode("outcome_defined", event));
  } else if (type == "agent.message") {
    PushBlock({"text", event, {}});
  } else if (type == "agent.thinking") {
    PushBlock({"thinking", event, {}});
  } else if (type == "agent.tool_use" || type == "agent.mcp_tool_use" ||
             type == "agent.custom_tool_use") {
    PushCall(event);
  } else if (type == "user.tool_result" || type == "agent.tool_result" ||
             type == "agent.mcp_tool_result" || type == "user.tool_confirmation" ||
             type == "user.custom_tool_result") {
    PairResult(event);
  } else if (type == "span.model_request_start") {
    OpenTurn(event);
  } else if (type == "span.model_request_end") {
    EndTurn(event);
  } else if (type == "session.error") {
    if (accepting_) {
      PushBlock({"error", event, {}});
    } else {
      PushNode(MakeNode("error", event));
    }
  } else if (type == "session.status_idle" || type == "session.deleted") {
    TrackStatus(event);
    PushSilent(true, event);
  } else if (type == "session.status_running") {
    TrackStatus(event);
    PushSilent(false, event);
  } else if (type == "session.status_rescheduled" || type == "session.status_terminated") {
    last_status_ = event;
    CloseTurn();
    PushNode(MakeNode(type == "session.status_rescheduled" ? "rescheduled" : "terminated", event));
  } else if (type == "session.usage" || type == "session.updated" ||
             type == "session.thread_created" || type == "session.thread_idle" ||
             type == "session.thread_terminated" || type == "session.thread_status_idle" ||
             type == "session.thread_status_running" ||
             type == "session.thread_status_rescheduled" ||
             type == "session.thread_status_terminated") {
    PushSilent(false, event);
  } else if (type == "agent.thread_message_sent") {
    std::string to = event->ToSessionThreadID().value;
    if (!to.empty()) last_sent_to_peer_.insert_or_assign(to, event);
    PushBlock({"thread_sent", event, {}});
  } else if (type == "agent.thread_message_received") {
    CloseTurn();
    Node node = MakeNode("thread_received", event);
    // The brief is the latest message sent to the peer that now answers; it stays recorded, so
    // several answers can share it.
    auto sent = last_sent_to_peer_.find(event->FromSessionThreadID().value);
    if (sent != last_sent_to_peer_.end()) node.brief = sent->second;
    PushNode(std::move(node));
  } else if (type == "span.outcome_evaluation_start") {
    CloseTurn();
    PushNode(MakeNode("outcome", event));
  } else if (type == "span.outcome_evaluation_ongoing") {
    // Progress of a grading already shown by its start.
  } else if (type == "span.outcome_evaluation_end") {
    OutcomeEnd(event);
  } else {
    CloseTurn();
    PushNode(MakeNode("unknown", event));
  }
}

void Fold::OutcomeEnd(const Event& event) {
  int i = -1;
  auto it = owner_.find(event->OutcomeEvaluationStartID().value);
  if (it != owner_.end() && it->second >= 0 && nodes_[it->second].kind == "outcome") {
    i = it->second;
  } else {
    CloseTurn();
    i = PushNode(MakeNode("outcome", Event()));
  }
  nodes_[i].outcome_end = event;
  owner_[EventID(event)] = i;
  Touch(i);
}

void Fold::PushUser(Node node) {
  if (IsProcessed(node.event)) {
    CloseTurn();
    PushNode(std::move(node));
    return;
  }
  // Not processed yet: it waits at the very end, and a running turn keeps taking blocks.
  std::string id = EventID(node.event);
  nodes_.push_back(std::move(node));
  // Counting the new node as queued leaves End() where it was: with 5 settled nodes and 1 queued,
  // the new one lands at index 6 and End() stays 5.
  ++queued_;
  int at = static_cast<int>(nodes_.size()) - 1;
  owner_[id] = at;
  Touch(at);
}

void Fold::OpenTurn(const Event& event) {
  CloseTurn();
  Node node = MakeNode("turn", event);
  node.open = true;
  PushNode(std::move(node));
  // accepting_ outlasts `open`: EndTurn clears `open`, yet the turn goes on taking blocks until
  // CloseTurn.
  accepting_ = true;
}

void Fold::CloseTurn() {
  if (!accepting_) return;
  accepting_ = false;
  // A model request that produced nothing leaves no trace.
  if (nodes_[End() - 1].blocks.empty()) RemoveNode(End() - 1);
}

int Fold::AcceptingTurn() {
  // Agent output without a request start opens an implicit turn with an empty event, which EndTurn
  // recognises by its missing id.
  if (!accepting_) OpenTurn(Event());
  int at = End() - 1;
  Touch(at);
  return at;
}

void Fold::PushBlock(Block block) {
  int at = AcceptingTurn();
  std::string id = EventID(block.event);
  nodes_[at].blocks.push_back(std::move(block));
  owner_[id] = at;
}

void Fold::EndTurn(const Event& event) {
  std::string start = event->ModelRequestStartID().value;
  int i = -1;
  if (accepting_ && !owner_.contains(start) && EventID(nodes_[End() - 1].event).empty() &&
      nodes_[End() - 1].open) {
    i = End() - 1;  // the implicit turn opened by agent output
  } else if (auto it = owner_.find(start);
             it != owner_.end() && it->second >= 0 && nodes_[it->second].kind == "turn") {
    i = it->second;
  } else {
    // An end without a turn to close is dropped, and its usage is not counted.
    return;
  }
  Node& turn = nodes_[i];
  turn.open = false;
  turn.blocks.push_back({"request_end", event, {}});
  if (std::optional<Usage> u = UsageOf(event)) {
    usage_.input += u->input;
    usage_.output += u->output;
  }
  owner_[EventID(event)] = i;
  Touch(i);
}

void Fold::PushCall(const Event& use) {
  ToolCall call{use, std::nullopt, std::nullopt};
  std::string id = EventID(use);
  // Results that came before their call were parked under its id and are adopted now, in order of
  // arrival.
  if (auto it = orphans_.find(id); it != orphans_.end()) {
    for (const Event& e : it->second) Adopt(call, e);
    orphans_.erase(it);
  }
  int at = AcceptingTurn();
  Node& turn = nodes_[at];
  // Calls in a row share a block; any other block between them starts a new one. Calls A and B, a
  // message, then call C give the blocks tools, text, tools.
  if (!turn.blocks.empty() && turn.blocks.back().kind == "tools") {
    turn.blocks.back().calls.push_back(std::move(call));
  } else {
    Block block{"tools", Event(), {}};
    block.calls.push_back(std::move(call));
    turn.blocks.push_back(std::move(block));
  }
  owner_[id] = at;
}

void Fold::PairResult(const Event& event) {
  std::string pair = PairID(event);
  ToolCall* call = FindCall(pair);
  if (call == nullptr) {
    orphans_[pair].push_back(event);
    return;
  }
  Adopt(*call, event);
  // The call may sit in a turn closed long ago, so its own node is marked as changed, not the last
  // one.
  int at = owner_[pair];
  owner_[EventID(event)] = at;
  Touch(at);
}

const ToolCall* Fold::FindCall(const std::string& id) const {
  auto it = owner_.find(id);
  if (it == owner_.end() || it->second < 0) return nullptr;
  const Node& node = nodes_[it->second];
  if (node.kind != "turn") return nullptr;
  for (const Block& block : node.blocks) {
    for (const ToolCall& call : block.calls) {
      if (EventID(call.use) == id) return &call;
    }
  }
  return nullptr;
}

ToolCall* Fold::FindCall(const std::string& id) {
  return const_cast<ToolCall*>(std::as_const(*this).FindCall(id));
}

void Fold::TrackStatus(const Event& event) {
  last_status_ = event;
  std::string type = EventType(event);
  if (type == "session.status_idle") {
    // The first idle event of a stretch counts: idle at 10 s and again at 25 s, then running at 45
    // s, makes a gap of 35 s. A gap of exactly 30 s is still shown.
    if (!idle_opener_) idle_opener_ = event;
    return;
  }
  if (type != "session.status_running") return;
  std::optional<Event> opener = std::exchange(idle_opener_, std::nullopt);
  if (!opener || !IsProcessed(*opener) || !IsProcessed(event)) return;
  base::Time from = ProcessedAt(*opener);
  base::Time to = ProcessedAt(event);
  if (to.UnixNanos() - from.UnixNanos() < kIdleGapNanos) return;
  CloseTurn();
  Node node;
  node.kind = "idle";
  node.idle_from = from;
  node.idle_to = to;
  PushNode(std::move(node));
}

void Fold::PushSilent(bool interrupting, const Event& event) {
  if (accepting_) {
    // A turn that takes blocks swallows the silent event, unless it interrupts and the turn's
    // request has ended: then the turn is closed and the event gets a node.
    if (!interrupting) return;
    if (nodes_[End() - 1].open) return;
  }
  CloseTurn();
  PushNode(MakeNode("silent", event));
}

Status Fold::GetStatus() const {
  Status status;
  if (!last_status_) return status;
  std::string type = EventType(*last_status_);
  status.state = std::string(StateName(type));
  if (type != "session.status_idle") return status;
  auto reason = (*last_status_)->StopReason();
  status.stop_reason = reason.value.Type().value;
  for (const std::string& id : reason.value.EventIDs().value) {
    const ToolCall* call = FindCall(id);
    // Of the ids named in the stop reason, those whose call is unknown or has since been answered
    // are left out.
    if (call != nullptr && call->GetLifecycle() == "awaiting_approval") {
      status.pending.push_back(*call);
    }
  }
  return status;
}

}  // namespace kiv::viewer::timeline
