/*
 * Turns a JSON text into YAML events by stepping a JSON scanner over its bytes. A literal's end
 * shows only at the byte after it, so one byte may yield two events: Next returns the scalar and
 * keeps the bracket that ended it for the following call.
 */
#include "yaml/json_events.h"

#include <kiv/json/unescape.h>

namespace kiv::yaml {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// The code unit of the \u escape at `at` (the backslash) of a scanned string.
int EscapedUnit(std::string_view token, size_t at) {
  int unit = 0;
  for (size_t k = at + 2; k < at + 6; ++k) unit = unit << 4 | HexValue(token[k]);
  return unit;
}

bool IsHigh(int unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLow(int unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Whether every escaped surrogate of a scanned string token is half of a pair, the only escapes
// that the JSON decoder and the parser read differently.
bool SurrogatesPaired(std::string_view token) {
  for (size_t k = token.find('\\'); k != kNone; k = token.find('\\', k)) {
    // Passing over both characters keeps the second backslash of "\\" from being taken for the
    // start of another escape.
    if (token[k + 1] != 'u') {
      k += 2;
      continue;
    }
    int unit = EscapedUnit(token, k);
    k += 6;
    // Pairs are consumed whole below, so a low unit met here has no high one before it.
    if (IsLow(unit)) return false;
    if (!IsHigh(unit)) continue;
    if (token.compare(k, 2, "\\u") != 0 || !IsLow(EscapedUnit(token, k))) return false;
    k += 6;
  }
  return true;
}

base::Error NotThisWay() { return base::Error("yaml: not a JSON text the scanner reads"); }

}  // namespace

bool OpensJsonContainer(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size() && IsJsonSpace(utf8[i])) ++i;
  return i < utf8.size() && (utf8[i] == '{' || utf8[i] == '[');
}

base::Status JsonEvents::Scalar(Event& event, size_t end) {
  std::string_view token = text_.substr(literal_, end - literal_);
  literal_ = kNone;
  event.type = EventType::kScalar;
  if (token.front() != '"') {
    event.text = token;
    event.resolve = true;
    event.json_number = token.front() != 't' && token.front() != 'f' && token.front() != 'n';
    return {};
  }
  if (!SurrogatesPaired(token)) return base::Fail(NotThisWay());
  decoded_.clear();
  json::AppendUnquoted(token, decoded_);
  // Strings are views of decoded_, which the next string overwrites; other scalars are views of
  // the input itself.
  event.text = decoded_;
  return {};
}

base::Status JsonEvents::Next(Event& event) {
  event = Event();
  if (!started_) {
    started_ = true;
    event.type = EventType::kDocumentStart;
    return {};
  }
  if (has_pending_) {
    has_pending_ = false;
    event.type = pending_;
    return {};
  }
  // The event was reset to its default type, kStreamEnd, so calls after the end repeat it.
  if (ended_) return {};
  while (at_ < text_.size()) {
    at_ += scanner_.SkipPlainStringBytes(text_.data() + at_, text_.size() - at_);
    if (at_ == text_.size()) break;
    size_t here = at_++;
    scanner_.CountByte();
    json::Scan scan = scanner_.Step(static_cast<uint8_t>(text_[here]));
    if (scan == json::Scan::kContinue) continue;
    if (scan == json::Scan::kError) return base::Fail(NotThisWay());
    if (scan == json::Scan::kBeginLiteral) {
      literal_ = here;
      continue;
    }
    EventType type = EventType::kStreamEnd;
    bool emits = true;
    switch (scan) {
      case json::Scan::kBeginObject:
        type = EventType::kMappingStart;
        break;
      case json::Scan::kBeginArray:
        type = EventType::kSequenceStart;
        break;
      case json::Scan::kEndObject:
        type = EventType::kMappingEnd;
        break;
      case json::Scan::kEndArray:
        type = EventType::kSequenceEnd;
        break;
      default:
        emits = false;  // white space, a comma or a colon
        break;
    }
    // This byte is the first past the literal. In "[1]" the "]" returns the scalar 1 and leaves
    // kSequenceEnd pending; in "[1,2]" the comma leaves nothing pending.
    if (literal_ != kNone) {
      pending_ = type;
      has_pending_ = emits;
      return Scalar(event, here);
    }
    if (emits) {
      event.type = type;
      return {};
    }
  }
  // Whether the text is complete shows only here: "[1" fails after its document and sequence
  // starts were already given out.
  if (scanner_.Eof() == json::Scan::kError) return base::Fail(NotThisWay());
  ended_ = true;
  pending_ = EventType::kStreamEnd;
  has_pending_ = true;
  event.type = EventType::kDocumentEnd;
  return {};
}

}  // namespace kiv::yaml
