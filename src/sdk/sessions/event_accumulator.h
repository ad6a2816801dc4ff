// Folds a session or thread stream opened with message deltas into one agent message per
// message id: a preview grows from its start and its text fragments until the complete
// "agent.message" replaces it, or the end of its model request drops it. It runs on the client
// only, sends nothing and reports nothing: input that does not fit is ignored.
#ifndef KIV_SDK_SESSIONS_EVENT_ACCUMULATOR_H_
#define KIV_SDK_SESSIONS_EVENT_ACCUMULATOR_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/bedrock_events.h>
#include <kiv/api/session_events.h>

namespace kiv::sdk::sessions {

// One content block of an accumulated message.
struct AccumulatedBlock {
  std::string type;
  std::string text;  // grows with each fragment for this block
  std::string raw;   // the block's JSON text as it first arrived
};

// An agent message as far as it has arrived.
struct AccumulatedAgentMessage {
  std::string id;
  std::string type;  // "agent.message"
  std::vector<AccumulatedBlock> content;
  // Set when the message's processed_at decoded as a valid time: the message is complete.
  bool final = false;
};

struct BetaManagedAgentsEventAccumulator {
  // Absent until the first event is folded, whatever its type.
  std::optional<std::map<std::string, AccumulatedAgentMessage>> agent_messages;
};

// Each folds one event of its stream; a null accumulator ignores it.
void Accumulate(BetaManagedAgentsEventAccumulator* acc,
                const api::BetaManagedAgentsStreamSessionEventsUnion& event);
void AccumulateThread(BetaManagedAgentsEventAccumulator* acc,
                      const api::BetaManagedAgentsStreamSessionThreadEventsUnion& event);
// The same folds for the streams of a session that Amazon Bedrock hosts.
void AccumulateBedrock(BetaManagedAgentsEventAccumulator* acc,
                       const api::BetaManagedAgentsStreamBedrockSessionEventsUnion& event);
void AccumulateBedrockThread(
    BetaManagedAgentsEventAccumulator* acc,
    const api::BetaManagedAgentsStreamBedrockSessionThreadEventsUnion& event);

// The text of the message held under id: its blocks' texts joined with no separator; empty for
// a null accumulator or an unknown id.
std::string AgentMessageText(const BetaManagedAgentsEventAccumulator* acc, std::string_view id);

}  // namespace kiv::sdk::sessions

#endif  // KIV_SDK_SESSIONS_EVENT_ACCUMULATOR_H_
