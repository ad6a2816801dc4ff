// One agent message of the session event accumulator, as far as it has arrived: a complete
// message as received, or a preview that its start and text fragments build. A fragment only
// appends its text to its block, so folding one costs what the fragment holds (the first one on
// a message that arrived with blocks also copies them); the message's record is written from the
// blocks when it is next read.
#ifndef KIV_SDK_SESSIONS_ACCUMULATED_AGENT_MESSAGE_H_
#define KIV_SDK_SESSIONS_ACCUMULATED_AGENT_MESSAGE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/session_events.h>
#include <kiv/json/document.h>

namespace kiv::sdk::sessions {

// Read as the message's record, through * and ->, or as its JSON text; each read shows every
// fold before it. What a read gives (the record, its blocks and their texts, the JSON text) is a
// view of the message's text that holds until the next fold: a start or a complete message under
// the same id replaces that text, the end of a model request removes a preview, and the first
// read after a fragment writes the text anew. A copy of the record (`auto record = *message;`)
// is such a view too. Reads in between, copies and AgentMessageText included, leave every view
// as it was.
//
// The record itself, reached through a message that the folds leave in place (a fragment, a
// start or a complete message under its id), stays the same record: read on the thread that
// folds, it shows them once the message has been read again there through *, -> or RawJSON().
// That read writes the record, so a reference read on another thread meanwhile races with it.
//
// Reads may overlap on any number of threads while no fold runs, each through the message (the
// first read after a fold writes the record under a lock); a fold runs alone. To keep a message
// past a fold, copy it: the copy holds its own text, later folds of the original leave it as it
// was, and it may be read on another thread while the original folds.
class AccumulatedAgentMessage {
 public:
  AccumulatedAgentMessage() = default;  // a message of nothing: every member missing
  AccumulatedAgentMessage(const AccumulatedAgentMessage& other);
  AccumulatedAgentMessage& operator=(const AccumulatedAgentMessage& other);
  AccumulatedAgentMessage(AccumulatedAgentMessage&& other) noexcept;
  AccumulatedAgentMessage& operator=(AccumulatedAgentMessage&& other) noexcept;

  const api::BetaManagedAgentsAgentMessageEvent& operator*() const { return Record(); }
  const api::BetaManagedAgentsAgentMessageEvent* operator->() const { return &Record(); }
  std::string_view RawJSON() const { return Record().RawJSON(); }

 private:
  friend class AgentMessageFold;  // the accumulator's folds, which alone change a message

  // A block that fragments may grow.
  struct Block {
    std::string json;    // the block as the fragment that opened it, or the message, gave it
    std::string text;    // its text joined so far
    bool object;         // only an object takes text
    bool grown = false;  // a fragment was joined to it, so its "text" member is rewritten
  };

  // The message whose JSON text this is: a start's, or one received.
  explicit AccumulatedAgentMessage(std::string json);
  bool IsFinal() const { return final_; }
  // Joins the fragment's text to block `index`, or opens a block with it when `index` is the
  // number of blocks; any other index, and a final message, take nothing.
  void Append(int64_t index, const api::BetaManagedAgentsTextBlock& fragment);
  // Its blocks' texts joined with no separator.
  std::string Text() const;
  const api::BetaManagedAgentsAgentMessageEvent& Record() const;

  bool final_ = false;  // its processed_at read as a valid time when it arrived
  // Set by the first fragment folded: the blocks the record's "content" is written from.
  std::optional<std::vector<Block>> blocks_;

  mutable std::mutex mu_;
  // Written by reads under mu_, so that reads may overlap (a fold runs alone): the record as last
  // written, and whether fragments came since. Its text is where the next writing sets
  // "content", so that every other member stays as received.
  mutable bool stale_ = false;
  mutable std::shared_ptr<const json::Document> document_;
  mutable api::BetaManagedAgentsAgentMessageEvent record_;
};

}  // namespace kiv::sdk::sessions

#endif  // KIV_SDK_SESSIONS_ACCUMULATED_AGENT_MESSAGE_H_
