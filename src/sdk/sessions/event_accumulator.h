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
  // What is read from an entry, its record included, is a view of that text that holds until
  // the next fold (accumulated_agent_message.h): to keep a message past a fold, copy the entry,
  // not its record. The end of a model request removes every preview, and every view of it.
  // Nothing here locks for the caller: folds run alone, reads may overlap each other, and a
  // caller that reads on another thread than the one that folds orders the two with its own
  // lock.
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
// a null accumulator, one that has folded nothing, or an unknown id. A copy, made without writing
// the record: a caller that shows a growing message after each fragment pays the message's length
// per read either way, but the first read of the record after a fragment writes its whole JSON
// text anew and indexes it, many times the cost of copying the text. A read like the others: it
// may overlap reads, not a fold.
std::string AgentMessageText(const BetaManagedAgentsEventAccumulator* acc, std::string_view id);

}  // namespace kiv::sdk::sessions

#endif  // KIV_SDK_SESSIONS_EVENT_ACCUMULATOR_H_
