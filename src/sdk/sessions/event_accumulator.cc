#include "kiv/sdk/sessions/event_accumulator.h"

#include <kiv/json/writer.h>

namespace kiv::sdk::sessions {

// The folds of each event kind: the only code that changes a held message.
class AgentMessageFold {
 public:
  using Messages = std::map<std::string, AccumulatedAgentMessage>;

  template <class Event>
  static void Start(Messages& messages, const Event& event) {
    auto preview = event.AsEventStart().Event().value;
    if (preview.Type().value != "agent.message") return;  // a thinking preview adds nothing
    std::string id = preview.AsAgentMessage().ID().value;
    // A start replaces whatever the id held, a complete message included: the service
    // announced the id afresh, so the preview starts empty again.
    std::string json = "{\"id\":";
    json::AppendString(json, id, /*escape_html=*/false);
    messages[id] = AccumulatedAgentMessage(json + ",\"type\":\"agent.message\"}");
  }

  template <class Event>
  static void Delta(Messages& messages, const Event& event) {
    auto delta_event = event.AsEventDelta();
    auto it = messages.find(delta_event.EventID().value);
    if (it == messages.end()) return;  // deltas never create an entry
    auto delta = delta_event.Delta().value;
    it->second.Append(delta.Index().value, delta.Content().value);
  }

  template <class Event>
  static void Message(Messages& messages, const Event& event) {
    auto message = event.AsAgentMessage();
    messages[message.ID().value] = AccumulatedAgentMessage(std::string(message.RawJSON()));
  }

  // A model request that ended drops the previews it never completed; complete messages stay.
  static void DropPreviews(Messages& messages) {
    std::erase_if(messages, [](const auto& entry) { return !entry.second.IsFinal(); });
  }

  static std::string Text(const AccumulatedAgentMessage& message) { return message.Text(); }
};

namespace {

// One routine for every stream union that offers the start, delta and message accessors.
template <class Event>
void AccumulateEvent(BetaManagedAgentsEventAccumulator* acc, const Event& event) {
  if (acc == nullptr) return;
  if (!acc->agent_messages) acc->agent_messages.emplace();
  AgentMessageFold::Messages& messages = *acc->agent_messages;
  std::string type = event.Type().value;
  if (type == "event_start") {
    AgentMessageFold::Start(messages, event);
  } else if (type == "event_delta") {
    AgentMessageFold::Delta(messages, event);
  } else if (type == "agent.message") {
    AgentMessageFold::Message(messages, event);
  } else if (type == "span.model_request_end") {
    AgentMessageFold::DropPreviews(messages);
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
  return AgentMessageFold::Text(it->second);
}

}  // namespace kiv::sdk::sessions
