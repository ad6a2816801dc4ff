#include "kiv/sdk/sessions/event_accumulator.h"

#include <cstdint>
#include <utility>

#include <kiv/json/editor.h>
#include <kiv/json/writer.h>

namespace kiv::sdk::sessions {
namespace {

using Message = Owned<api::BetaManagedAgentsAgentMessageEvent>;
using Messages = std::map<std::string, Message>;

bool IsFinal(const Message& message) { return message->ProcessedAt().field.Valid(); }

template <class Event>
void FoldStart(Messages& messages, const Event& event) {
  auto preview = event.AsEventStart().Event().value;
  if (preview.Type().value != "agent.message") return;  // a thinking preview adds nothing
  std::string id = preview.AsAgentMessage().ID().value;
  // A start replaces whatever the id held, a complete message included: the service announced
  // the id afresh, so the preview starts empty again.
  std::string json = "{\"id\":";
  json::AppendString(json, id, /*escape_html=*/false);
  messages[id] = Message(json + ",\"type\":\"agent.message\"}");
}

template <class Event>
void FoldDelta(Messages& messages, const Event& event) {
  auto delta_event = event.AsEventDelta();
  auto it = messages.find(delta_event.EventID().value);
  if (it == messages.end() || IsFinal(it->second)) return;  // deltas never create an entry
  auto delta = delta_event.Delta().value;
  int64_t index = delta.Index().value;
  const auto blocks = it->second->Content().value;
  if (index < 0 || index > static_cast<int64_t>(blocks.size())) return;
  auto content = delta.Content().value;
  std::string array = "[";
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string block(blocks[i].RawJSON());
    if (static_cast<int64_t>(i) == index) {
      // Only the text grows; the block's other members stay those of the fragment that
      // opened it.
      std::string text;
      json::AppendString(text, blocks[i].Text().value + content.Text().value,
                         /*escape_html=*/false);
      if (auto grown = json::SetMember(block, "text", text)) block = std::move(*grown);
    }
    array += (i > 0 ? "," : "") + block;
  }
  if (index == static_cast<int64_t>(blocks.size())) {
    // The fragment as received opens the block; one that is no object opens an empty one.
    const bool object = content.node().IsObject();
    array += (blocks.empty() ? "" : ",") + (object ? std::string(content.RawJSON()) : "{}");
  }
  array += ']';
  if (auto grown = json::SetMember(it->second.RawJSON(), "content", array)) {
    it->second = Message(std::move(*grown));
  }
}

template <class Event>
void FoldMessage(Messages& messages, const Event& event) {
  auto message = event.AsAgentMessage();
  messages[message.ID().value] = Message(std::string(message.RawJSON()));
}

// A model request that ended drops the previews it never completed; complete messages stay.
void DropPreviews(Messages& messages) {
  std::erase_if(messages, [](const auto& entry) { return !IsFinal(entry.second); });
}

// One routine for every stream union that offers the start, delta and message accessors.
template <class Event>
void AccumulateEvent(BetaManagedAgentsEventAccumulator* acc, const Event& event) {
  if (acc == nullptr) return;
  if (!acc->agent_messages) acc->agent_messages.emplace();
  Messages& messages = *acc->agent_messages;
  std::string type = event.Type().value;
  if (type == "event_start") {
    FoldStart(messages, event);
  } else if (type == "event_delta") {
    FoldDelta(messages, event);
  } else if (type == "agent.message") {
    FoldMessage(messages, event);
  } else if (type == "span.model_request_end") {
    DropPreviews(messages);
  }
}

}  // namespace

void Accumulate(BetaManagedAgentsEventAccumulator* acc,
                const api::BetaManagedAgentsStreamSessionEventsUnion& event) {
  AccumulateEvent(acc, event);
}

void AccumulateThread(BetaManagedAgentsEventAccumulator* acc,
                      const api::BetaManagedAgentsStreamSessionThreadEventsUnion& event) {
  AccumulateEvent(acc, event);
}

void AccumulateBedrock(BetaManagedAgentsEventAccumulator* acc,
                       const api::BetaManagedAgentsStreamBedrockSessionEventsUnion& event) {
  AccumulateEvent(acc, event);
}

void AccumulateBedrockThread(
    BetaManagedAgentsEventAccumulator* acc,
    const api::BetaManagedAgentsStreamBedrockSessionThreadEventsUnion& event) {
  AccumulateEvent(acc, event);
}

std::string AgentMessageText(const BetaManagedAgentsEventAccumulator* acc, std::string_view id) {
  if (acc == nullptr || !acc->agent_messages) return "";
  auto it = acc->agent_messages->find(std::string(id));
  if (it == acc->agent_messages->end()) return "";
  std::string text;
  for (const auto& block : it->second->Content().value) text += block.Text().value;
  return text;
}

}  // namespace kiv::sdk::sessions
