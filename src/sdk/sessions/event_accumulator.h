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

#include <kiv/api/bedrock_events.h>
#include <kiv/api/session_events.h>
#include <kiv/sdk/sessions/accumulated_agent_message.h>

namespace kiv::sdk::sessions {

struct BetaManagedAgentsEventAccumulator {
  // Absent until the first event is folded, whatever its type. Each entry holds its own text:
  // a complete message as it arrived, a preview as its start and fragments built it (its id,
  // its type and, once fragments came, its blocks, each the fragment that opened it with the
  // text joined so far). A message is complete when its processed_at reads as a valid time.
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
