#include "kiv/sdk/sessions/accumulated_agent_message.h"

#include <utility>

#include <kiv/json/editor.h>
#include <kiv/json/writer.h>

namespace kiv::sdk::sessions {

using MessageRecord = api::BetaManagedAgentsAgentMessageEvent;

AccumulatedAgentMessage::AccumulatedAgentMessage(std::string json)
    : document_(std::make_shared<const json::Document>(json::Document::Parse(std::move(json)))),
      record_(document_->root()) {
  final_ = record_.ProcessedAt().field.Valid();
}

AccumulatedAgentMessage::AccumulatedAgentMessage(const AccumulatedAgentMessage& other) {
  // The other may be read on another thread meanwhile, and its first read writes its record.
  std::lock_guard lock(other.mu_);
  final_ = other.final_;
  blocks_ = other.blocks_;
  stale_ = other.stale_;
  document_ = other.document_;
  record_ = other.record_;
}

AccumulatedAgentMessage& AccumulatedAgentMessage::operator=(const AccumulatedAgentMessage& other) {
  if (this != &other) *this = AccumulatedAgentMessage(other);
  return *this;
}

AccumulatedAgentMessage::AccumulatedAgentMessage(AccumulatedAgentMessage&& other) noexcept {
  *this = std::move(other);
}

AccumulatedAgentMessage& AccumulatedAgentMessage::operator=(
    AccumulatedAgentMessage&& other) noexcept {
  // The moved-from message reads as a message of nothing, not as a view of text it gave away.
  final_ = std::exchange(other.final_, false);
  blocks_ = std::exchange(other.blocks_, std::nullopt);
  stale_ = std::exchange(other.stale_, false);
  document_ = std::move(other.document_);
  record_ = std::exchange(other.record_, MessageRecord());
  return *this;
}

void AccumulatedAgentMessage::Append(int64_t index,
                                     const api::BetaManagedAgentsTextBlock& fragment) {
  if (final_) return;
  if (!blocks_) {
    // Only an object has a "content" to set: a message of nothing never grows.
    if (!record_.node().IsObject()) return;
    blocks_.emplace();
    for (const auto& block : record_.Content().value) {
      blocks_->push_back(Block{.json = std::string(block.RawJSON()),
                               .text = block.Text().value,
                               .object = block.node().IsObject()});
    }
  }
  std::vector<Block>& blocks = *blocks_;
  if (index < 0 || index > static_cast<int64_t>(blocks.size())) return;
  if (index == static_cast<int64_t>(blocks.size())) {
    // The fragment as received opens the block; one that is no object opens an empty one.
    const bool object = fragment.node().IsObject();
    blocks.push_back(Block{.json = object ? std::string(fragment.RawJSON()) : "{}",
                           .text = fragment.Text().value,
                           .object = true});
  } else if (Block& block = blocks[static_cast<size_t>(index)]; block.object) {
    // Only the text grows; the block's other members stay those of the fragment that opened it.
    block.text += fragment.Text().value;
    block.grown = true;
  }
  // Even a fragment that adds nothing makes the record's "content" the blocks' array.
  stale_ = true;
}

std::string AccumulatedAgentMessage::Text() const {
  std::string text;
  if (blocks_) {
    for (const Block& block : *blocks_) text += block.text;
  } else {
    for (const auto& block : Record().Content().value) text += block.Text().value;
  }
  return text;
}

const MessageRecord& AccumulatedAgentMessage::Record() const {
  std::lock_guard lock(mu_);
  if (!stale_) return record_;
  stale_ = false;
  std::string content = "[";
  for (const Block& block : *blocks_) {
    if (content.size() > 1) content += ',';
    if (block.grown) {
      std::string text;
      json::AppendString(text, block.text, /*escape_html=*/false);
      if (auto written = json::SetMember(block.json, "text", text)) {
        content += *written;
        continue;
      }
    }
    content += block.json;
  }
  content += ']';
  // The record's own text takes the new content, so every other member stays as it was.
  if (auto written = json::SetMember(record_.RawJSON(), "content", content)) {
    document_ = std::make_shared<const json::Document>(json::Document::Parse(std::move(*written)));
    record_ = MessageRecord(document_->root());
  }
  return record_;
}

}  // namespace kiv::sdk::sessions
