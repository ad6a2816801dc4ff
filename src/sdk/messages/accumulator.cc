/*
 * Turns streamed reply events into the growing state of one message. Accumulate picks a handler by
 * event type: a message start resets the state, a block start appends a block, and deltas then
 * find that block by its index. Text deltas touch the block's plain strings, and RefreshBlockRaw
 * later writes those strings into the block's JSON. The message text and the block list are the
 * shared state, and they meet when StopMessage writes the blocks into "content". Block starts must
 * arrive in index order, because a block's index is its position in the list.
 */
#include "kiv/sdk/messages/accumulator.h"

#include <fmt/format.h>

#include <utility>

#include <kiv/json/document.h>
#include <kiv/json/editor.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

namespace kiv::sdk::messages {
namespace {

// Sets one member, keeping the text when the edit cannot be made (a text that is no object).
void Set(std::string& text, std::string_view key, std::string_view value_json) {
  // The value must already be JSON text, so plain strings go through JSONString first. The edit
  // builds a new string before the old one is replaced, which is why a failed edit loses nothing.
  if (auto edited = json::SetMember(text, key, value_json)) text = std::move(*edited);
}

// The raw text of a present, non-null member, or "null".
std::string_view RawOrNull(const json::Field& field) {
  // A field that reports IsInvalid is also passed on as its raw text, so an unexpected value
  // reaches the message instead of turning into null.
  return field.Valid() || field.IsInvalid() ? field.Raw() : std::string_view("null");
}

// Takes the block's text and the members that deltas extend.
void SeedBlock(AccumulatedBlock& block, const api::ContentBlockUnion& from) {
  block.SetRaw(std::string(from.RawJSON()));
  block.type = from.Type().value;
  block.text = from.Text().value;
  block.thinking = from.Thinking().value;
  block.signature = from.Signature().value;
  // The input is kept as raw JSON text, not as a decoded value, because its later pieces are
  // fragments of JSON that can only be joined as text.
  block.input = std::string(from.Input().field.Raw());
  for (const auto& citation : from.Citations().value) {
    block.citations.emplace_back(citation.RawJSON());
  }
}

}  // namespace

std::string JSONString(std::string_view text) {
  std::string out;
  json::AppendString(out, text, /*escape_html=*/false);
  return out;
}

std::string RawArray(const std::vector<std::string>& items) {
  std::string out = "[";
  // A flag is used instead of the position because the first item may be skipped: "" followed by 2
  // gives [2], with no leading comma.
  bool first = true;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += item;
  }
  out += ']';
  return out;
}

// With text {"usage":{"a":5}}, under "usage" and patch {"a":null,"b":7}, the result is
// {"usage":{"a":5,"b":7}}. The merge is one level deep: a nested object in the patch replaces the
// old one whole.
std::string MergeRaw(std::string text, std::string_view under, std::string_view patch) {
  json::Document doc = json::Document::Parse(std::string(patch));
  // A patch that is no object, or does not parse as one, gives the text back unchanged, so callers
  // can assign the result without checking it.
  if (!doc.root().IsObject()) return text;
  std::string target = text;
  if (!under.empty()) {
    json::Document outer = json::Document::Parse(text);
    json::View inner = outer.root().Get(under);
    // The inner object is copied out because the view reads from a document that ends with this
    // scope. A missing or non-object member starts as an empty object.
    target = inner.IsObject() ? std::string(inner.RawJSON()) : "{}";
  }
  for (json::View member : doc.root()) {
    if (member.IsNull()) continue;
    std::string key = member.key();
    if (key.empty()) continue;  // no member can be named by an empty key on the wire's paths
    Set(target, key, member.RawJSON());
  }
  if (under.empty()) return target;
  Set(text, under, target);
  return text;
}

// Running this twice gives the same text, because members are set from the full strings and not
// appended. StopMessage relies on that when it refreshes blocks that have already stopped.
bool RefreshBlockRaw(AccumulatedBlock& block) {
  std::string& raw = block.raw;
  if (raw.empty()) raw = "{}";
  // An empty string is skipped here and below, so whatever the start event gave for that member
  // stays in the text.
  if (!block.text.empty()) Set(raw, "text", JSONString(block.text));
  if (!block.thinking.empty()) Set(raw, "thinking", JSONString(block.thinking));
  if (!block.signature.empty()) Set(raw, "signature", JSONString(block.signature));
  bool valid = true;
  if (!block.input.empty()) {
    // The joined text is checked as a whole, since single pieces such as {"a": and 1} are not
    // valid JSON by themselves.
    if (json::Validate(block.input)) {
      Set(raw, "input", block.input);
    } else {
      valid = false;
    }
  }
  if (!block.citations.empty()) Set(raw, "citations", RawArray(block.citations));
  if (!block.compaction_content.empty()) Set(raw, "content", JSONString(block.compaction_content));
  if (!block.encrypted_content.empty()) {
    Set(raw, "encrypted_content", JSONString(block.encrypted_content));
  }
  // The local name refers to the block's own text. SetRaw takes its argument by value, so the text
  // is moved out before it is moved back in, and the typed views are parsed again from the final
  // form.
  block.SetRaw(std::move(raw));
  block.input_valid = valid;
  return valid;
}

Owned<api::ContentBlockUnion> AccumulatedBlock::View() const {
  return parsed_ ? Owned<api::ContentBlockUnion>(parsed_) : Owned<api::ContentBlockUnion>();
}

Owned<api::BetaContentBlockUnion> AccumulatedBlock::BetaView() const {
  return parsed_ ? Owned<api::BetaContentBlockUnion>(parsed_) : Owned<api::BetaContentBlockUnion>();
}

void AccumulatedBlock::SetRaw(std::string text) {
  raw = std::move(text);
  // A new document replaces the pointer and the old one is not modified, so views handed out
  // earlier go on reading the text they were made from.
  parsed_ = std::make_shared<const json::Document>(json::Document::Parse(raw));
}

bool MessageAccumulator::AllInputsValid() const {
  for (const AccumulatedBlock& b : blocks_) {
    // A block that has not stopped yet still has the initial true, so unfinished input does not
    // count as invalid here.
    if (!b.input_valid) return false;
  }
  return true;
}

base::Status MessageAccumulator::Accumulate(const api::MessageStreamEventUnion& event) {
  const std::string type = event.Type().value;
  if (type == "message_start") {
    StartMessage(event);
    return {};
  }
  if (type == "content_block_start") return StartBlock(event);
  if (type == "content_block_delta") return ApplyDelta(event);
  if (type == "content_block_stop") return StopBlock(event);
  if (type == "message_delta") {
    ApplyMessageDelta(event);
    return {};
  }
  if (type == "message_stop") return StopMessage();
  // An unknown type counts as success, so a newer kind of event does not end the stream.
  return {};
}

base::Status MessageAccumulator::CheckIndex(std::string_view type, int64_t index) const {
  // The size is cast to a signed type so that the comparison with a signed index is sound. With
  // two blocks, 0 and 1 pass while -1 and 2 fail.
  if (index < 0 || index >= static_cast<int64_t>(blocks_.size())) {
    return base::Fail(
        fmt::format("received event of type {} for content block at index {} but there are only "
                    "{} content blocks",
                    type, index, blocks_.size()));
  }
  return {};
}

void MessageAccumulator::StartMessage(const api::MessageStreamEventUnion& event) {
  auto message = event.Message();
  // A second message start discards what came before, since both the text and the blocks are
  // replaced.
  raw_ = message.field.Valid() ? std::string(message.field.Raw()) : "{}";
  blocks_.clear();
  // A message may start with blocks of its own (a newer service may send some): they are the
  // first blocks, kept as received, and the stream's blocks follow them.
  for (const api::ContentBlockUnion& block : message.value.Content().value) {
    SeedBlock(blocks_.emplace_back(), block);
  }
}

base::Status MessageAccumulator::StartBlock(const api::MessageStreamEventUnion& event) {
  int64_t index = event.Index().value;
  // The next index must equal the number of blocks held. If the message start carried one block,
  // the first streamed block must have index 1.
  if (index != static_cast<int64_t>(blocks_.size())) {
    return base::Fail(
        fmt::format("received event of type {} for content block at index {}, expected index {}",
                    event.Type().value, index, blocks_.size()));
  }
  // The block is appended before its start is checked, so a start that fails to decode still takes
  // up its index and later blocks keep their numbering if the caller goes on.
  AccumulatedBlock& block = blocks_.emplace_back();
  auto start = event.ContentBlock();
  if (!start.field.Valid() || !start.value.node().IsObject()) {
    return base::Fail("could not decode content block start: " + std::string(start.field.Raw()));
  }
  const auto& cb = start.value;
  SeedBlock(block, api::ContentBlockUnion(cb.node()));
  if (block.type == "fallback") {
    // The reply continues on the fallback model.
    json::View to = cb.node().Get("to").Get("model");
    // This changes the message's top-level "model", not the block. Without a string at to.model,
    // the earlier model stays.
    if (to.IsString()) Set(raw_, "model", JSONString(to.String()));
  }
  return {};
}

base::Status MessageAccumulator::ApplyDelta(const api::MessageStreamEventUnion& event) {
  int64_t index = event.Index().value;
  KIV_RETURN_IF_ERROR(CheckIndex(event.Type().value, index));
  // The index may name any block received so far, not just the newest, so deltas for different
  // blocks may be interleaved.
  AccumulatedBlock& block = blocks_[static_cast<size_t>(index)];
  const auto delta = event.Delta().value;
  const std::string kind = delta.Type().value;
  if (kind == "text_delta") {
    block.text += delta.Text().value;
  } else if (kind == "thinking_delta") {
    block.thinking += delta.Thinking().value;
  } else if (kind == "signature_delta") {
    block.signature += delta.Signature().value;
  } else if (kind == "citations_delta") {
    auto citation = delta.Citation();
    if (!citation.field.Valid() || !citation.value.node().IsObject()) {
      return base::Fail("could not unmarshal citation delta into citation type: not an object: " +
                        std::string(citation.field.Raw()));
    }
    block.citations.emplace_back(citation.value.RawJSON());
  } else if (kind == "compaction_delta") {
    json::Document d = json::Document::Parse(std::string(delta.RawJSON()));
    block.compaction_content = d.root().Get("content").String();
    block.encrypted_content = d.root().Get("encrypted_content").String();
  } else if (kind == "input_json_delta") {
    const std::string piece = delta.PartialJSON().value;
    // An empty piece must not replace the placeholder, so a tool called without arguments still
    // ends with {} as its input.
    if (piece.empty()) return {};
    // A start event's empty object is a placeholder: the first piece replaces it.
    if (block.input == "{}") {
      block.input = piece;
    } else {
      // Starting from {}, the pieces {"n": and 4} give first {"n": and then {"n":4}, which passes
      // the check at the block's stop.
      block.input += piece;
    }
  }
  return {};
}

base::Status MessageAccumulator::StopBlock(const api::MessageStreamEventUnion& event) {
  int64_t index = event.Index().value;
  KIV_RETURN_IF_ERROR(CheckIndex("content_block_stop", index));
  AccumulatedBlock& block = blocks_[static_cast<size_t>(index)];
  // On failure the other members have already been refreshed, and the error carries the joined
  // text so that the caller can see what arrived.
  if (!RefreshBlockRaw(block)) {
    return base::Fail(
        fmt::format("content block {}: tool input is not valid JSON: {}", index, block.input));
  }
  return {};
}

void MessageAccumulator::ApplyMessageDelta(const api::MessageStreamEventUnion& event) {
  auto delta = event.Delta();
  auto usage = event.Usage();
  if (delta.field.Valid()) raw_ = MergeRaw(std::move(raw_), "", delta.field.Raw());
  // The stop members follow every delta, also one that leaves them out or sends null, so the
  // text never keeps a stop reason that the stream took back.
  const auto& d = delta.value;
  // MergeRaw skips null members, so these three are written separately to let a null overwrite an
  // earlier value.
  Set(raw_, "stop_reason", RawOrNull(d.StopReason().field));
  Set(raw_, "stop_sequence", RawOrNull(d.StopSequence().field));
  Set(raw_, "stop_details", RawOrNull(d.StopDetails().field));
  // Merging keeps the counts from the message start that this event leaves out or sends as null.
  if (usage.field.Valid()) raw_ = MergeRaw(std::move(raw_), "usage", usage.field.Raw());
  for (std::string_view key : {"context_management", "input_transformations"}) {
    json::View v = event.node().Get(key);
    if (v.exists() && !v.IsNull()) Set(raw_, key, v.RawJSON());
  }
  // Output tokens are the running total of every delta; a delta without them means none.
  json::Field output = usage.value.OutputTokens().field;
  std::string output_json = output.Valid() ? std::string(output.Raw()) : "0";
  // The usage object is read back after the merge, so the output count lands beside the other
  // counts. If the message has none, it starts from an empty object.
  std::string usage_text = "{}";
  {
    json::Document doc = json::Document::Parse(raw_);
    json::View u = doc.root().Get("usage");
    if (u.IsObject()) usage_text = std::string(u.RawJSON());
  }
  Set(usage_text, "output_tokens", output_json);
  Set(raw_, "usage", usage_text);
}

base::Status MessageAccumulator::StopMessage() {
  std::vector<std::string> content;
  content.reserve(blocks_.size());
  std::string invalid;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    // Blocks whose stop event did not arrive are refreshed here too. Failures are gathered instead
    // of returned at once, so the error can list several indexes, as in "0, 2".
    if (!RefreshBlockRaw(blocks_[i])) invalid += (invalid.empty() ? "" : ", ") + std::to_string(i);
    content.push_back(blocks_[i].raw);
  }
  // The content is written before the error is returned, so the message text holds the blocks even
  // when an input is invalid. A refreshed block is at least {}, so none is dropped and array
  // positions match block indexes.
  Set(raw_, "content", RawArray(content));
  if (!invalid.empty()) {
    return base::Fail("message has tool input that is not valid JSON in content blocks " + invalid);
  }
  return {};
}

}  // namespace kiv::sdk::messages
