// Folds the events of a streamed reply, in the order received, into the whole message. The beta
// stream's additions (fallback blocks, compaction deltas, context management and input
// transformations) are folded as well; the generally available stream never carries them.
//
// Two forms of the message are kept: the typed state of each content block, which every delta
// changes, and the JSON text of the message, which follows at fixed points: a block's text is
// rewritten from its typed state when the block stops, the message's "content" when the
// message stops, and its top-level members at every message delta. Deltas only append to
// strings; no JSON is parsed or written for a text, thinking, signature or input delta.
//
// A tool input that is not valid JSON when its block stops is not replaced by "{}": the block
// keeps the text that arrived, its JSON text keeps the input of the start event, and the block
// reads as invalid (input_valid false), which Accumulate also reports as an error.
#ifndef KIV_SDK_MESSAGES_ACCUMULATOR_H_
#define KIV_SDK_MESSAGES_ACCUMULATOR_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/beta_messages_message.h>
#include <kiv/api/beta_messages_stream.h>
#include <kiv/api/messages_message.h>
#include <kiv/api/messages_stream.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk::messages {

// One content block as accumulated so far.
struct AccumulatedBlock {
  // The block's JSON text: its start event's, refreshed when it stops. Set it with SetRaw, so
  // that the typed views read the same text.
  std::string raw;
  std::string type;
  std::string text;
  std::string thinking;
  std::string signature;
  std::string input;                   // the tool input's JSON text, as joined from its pieces
  std::vector<std::string> citations;  // the JSON text of each citation, in order
  bool input_valid = true;             // false when the joined input is not JSON at its stop
  // Beta compaction blocks: replaced, not extended, by each compaction delta.
  std::string compaction_content;
  std::string encrypted_content;

  // Typed views of `raw`, parsed when it was set: the start event's members (a tool's id and
  // name, a server result's content) until the block stops, the whole block after. Each stays
  // valid on its own; reading one parses nothing.
  Owned<api::ContentBlockUnion> View() const;
  Owned<api::BetaContentBlockUnion> BetaView() const;
  void SetRaw(std::string text);

 private:
  std::shared_ptr<const json::Document> parsed_;
};

// The accumulator has no lock: one thread feeds it, and no other call may overlap an
// Accumulate. The values it hands out (Content, Message) hold their own text and may be read on
// any thread.
class MessageAccumulator {
 public:
  // Applies one event. A message start begins the message afresh, the blocks it carries (of
  // any kind, kept as received) coming first; the stream's blocks are numbered after them.
  // Unknown event and delta types change nothing. Fails, changing nothing, when a block event
  // names an index out of order; when a block's start does not decode (the block stays
  // appended); when a citation delta carries no citation object (nothing is appended); and when
  // a stopping tool block's input is not JSON (the block is kept, marked invalid). The caller
  // decides whether to go on.
  base::Status Accumulate(const api::MessageStreamEventUnion& event);
  // A beta event is the standard one with more keys, which the rules above already fold: the
  // same engine reads it through the standard view of the same node.
  base::Status Accumulate(const api::BetaRawMessageStreamEventUnion& event) {
    return Accumulate(api::MessageStreamEventUnion(event.node()));
  }

  // The content blocks received so far, as the accumulator keeps them: the members that
  // deltas extend as plain fields (`text` grows with every text delta, `input` with every
  // piece of a tool's input, whose JSON may be unfinished), the others through View(). Reading
  // them writes and parses no JSON, so reading after every event costs nothing in proportion to
  // the text so far. The reference, and references to its blocks, hold until the next
  // Accumulate. The message's own JSON text (RawJSON, Message) takes its content only at
  // message stop.
  const std::vector<AccumulatedBlock>& Content() const { return blocks_; }

  // The message's JSON text as the rules above keep it.
  const std::string& RawJSON() const { return raw_; }
  // A typed view of that text, which stays valid on its own.
  Owned<api::Message> Message() const { return Owned<api::Message>(raw_); }
  // The same text read as a beta reply.
  Owned<api::BetaMessage> BetaMessage() const { return Owned<api::BetaMessage>(raw_); }
  // Whether every tool block that stopped had a valid input.
  bool AllInputsValid() const;

 private:
  void StartMessage(const api::MessageStreamEventUnion& event);
  base::Status StartBlock(const api::MessageStreamEventUnion& event);
  base::Status ApplyDelta(const api::MessageStreamEventUnion& event);
  base::Status StopBlock(const api::MessageStreamEventUnion& event);
  void ApplyMessageDelta(const api::MessageStreamEventUnion& event);
  base::Status StopMessage();
  base::Status CheckIndex(std::string_view type, int64_t index) const;

  std::string raw_ = "{}";
  std::vector<AccumulatedBlock> blocks_;
};

// Rewrites the block's JSON text (and its typed views) from its typed state: "text", "thinking" and
// "signature" when not empty, "input" when it is valid JSON, "citations" when there are any, and a
// compaction's "content" and "encrypted_content" when not empty. Returns false when the input is
// neither empty nor valid JSON; the block's "input" member is then left as it was.
bool RefreshBlockRaw(AccumulatedBlock& block);

// The text as a JSON string literal, with < > & left as they are.
std::string JSONString(std::string_view text);
// The JSON array of the given JSON texts, empty ones left out.
std::string RawArray(const std::vector<std::string>& items);
// Sets every member of the object `patch` whose value is not null into the object `text` (at
// the top level, or inside the member `under` when given), whole and as written.
std::string MergeRaw(std::string text, std::string_view under, std::string_view patch);

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_ACCUMULATOR_H_
