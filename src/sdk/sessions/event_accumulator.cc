#include "kiv/sdk/sessions/event_accumulator.h"

#include <cstdint>
#include <utility>

namespace kiv::sdk::sessions {
namespace {

using Messages = std::map<std::string, AccumulatedAgentMessage>;

template <class Event>
void FoldStart(Messages& messages, const Event& event) {
  auto preview = event.AsEventStart().Event().value;
  if (preview.Type().value != "agent.message") return;  // a thinking preview adds nothing
  std::string id = preview.AsAgentMessage().ID().value;
  // A start replaces whatever the id held, a complete message included: the service announced
  // the id afresh, so the preview starts empty again.
  messages[id] =
      AccumulatedAgentMessage{.id = id, .type = "agent.message", .content = {}, .final = false};
}

template <class Event>
void FoldDelta(Messages& messages, const Event& event) {
  auto delta_event = event.AsEventDelta();
  auto it = messages.find(delta_event.EventID().value);
  if (it == messages.end() || it->second.final) return;  // deltas never create an entry
  auto delta = delta_event.Delta().value;
  int64_t index = delta.Index().value;
  auto& blocks = it->second.content;
  if (index < 0 || index > static_cast<int64_t>(blocks.size())) return;
  auto content = delta.Content().value;
  if (index == static_cast<int64_t>(blocks.size())) {
    blocks.push_back(AccumulatedBlock{.type = content.Type().value,
                                      .text = content.Text().value,
                                      .raw = std::string(content.RawJSON())});
    return;
  }
  // Only the text grows: the block's raw JSON stays that of the fragment that opened it, so it
  // does not hold the joined text.
  blocks[static_cast<size_t>(index)].text += content.Text().value;
}

template <class Event>
void FoldMessage(Messages& messages, const Event& event) {
  auto message = event.AsAgentMessage();
  AccumulatedAgentMessage entry{.id = message.ID().value,
                                .type = message.Type().value,
                                .content = {},
                                .final = message.ProcessedAt().field.Valid()};
  for (const auto& block : message.Content().value) {
    entry.content.push_back(AccumulatedBlock{.type = block.Type().value,
                                             .text = block.Text().value,
                                             .raw = std::string(block.RawJSON())});
  }
  std::string id = entry.id;
  messages[id] = std::move(entry);
}

// A model request that ended drops the previews it never completed; complete messages stay.
void DropPreviews(Messages& messages) {
  std::erase_if(messages, [](const auto& entry) { return !entry.second.final; });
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
  for (const auto& block : it->second.content) text += block.text;
  return text;
}

}  // namespace kiv::sdk::sessions
