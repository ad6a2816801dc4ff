#include "yaml/events.h"

#include <libfyaml.h>

namespace kiv::yaml {
namespace {

constexpr std::string_view kTextTag = "tag:yaml.org,2002:str";

// A token's text, empty for no token. The parser builds the text of some tokens (a block
// scalar's); when memory for it runs out it gives none, or an empty text in its place, which
// the text's length, counted without building it, tells apart. Either way `*whole` is cleared.
std::string_view TokenText(fy_token* token, bool* whole) {
  if (token == nullptr) return {};
  size_t size = 0;
  const char* text = fy_token_get_text(token, &size);
  if (text == nullptr || (size == 0 && fy_token_get_text_length(token) != 0)) {
    *whole = false;
    return {};
  }
  return std::string_view(text, size);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a single-quoted scalar from its source between the quotes, which the parser has
// already checked: '' stands for a quote, and line breaks fold as in every flow scalar (blanks
// around a break dropped, one break a space, N breaks N-1 newlines). libfyaml 0.7 gets the text
// wrong when two '' come together ('a''''b' reads as a''') and leaks a buffer doing it.
void SingleQuotedText(std::string_view raw, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == '\'') {
      out->push_back('\'');
      i += 2;
    } else if (c == '\n' || c == '\r') {
      while (!out->empty() && IsBlank(out->back())) out->pop_back();
      size_t breaks = 0;
      while (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r')) {
        i += raw.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        ++breaks;
        while (i < raw.size() && IsBlank(raw[i])) ++i;
      }
      if (breaks == 1) {
        out->push_back(' ');
      } else {
        out->append(breaks - 1, '\n');
      }
    } else {
      out->push_back(c);
      ++i;
    }
  }
}

// A block scalar's text. libfyaml 0.7 gives an empty literal or folded scalar whose header line
// ends the input a text of one NUL byte; no block scalar can hold a NUL (there are no escapes in
// one, and the input holds none), so that text is the empty one it stands for.
std::string_view BlockText(std::string_view text) {
  return text == std::string_view("\0", 1) ? std::string_view() : text;
}

Mark MarkOf(fy_event* event) {
  const fy_mark* mark = fy_event_start_mark(event);
  if (mark == nullptr) return {};
  return {mark->line + 1, mark->column + 1};
}

}  // namespace

EventReader::EventReader(std::string_view text) : input_(text), parser_(text) {}

EventReader::~EventReader() { Release(); }

void EventReader::Release() {
  if (current_ != nullptr) fy_parser_event_free(parser_.get(), current_);
  current_ = nullptr;
}

base::Status EventReader::Next(Event& event) {
  Release();
  event = Event();
  if (parser_.get() == nullptr) return base::Fail(OutOfMemoryError());
  current_ = parser_.Parse();
  if (current_ == nullptr) {
    if (fy_parser_get_stream_error(parser_.get())) return base::Fail(parser_.failure().error);
    return {};
  }
  event.mark = MarkOf(current_);
  bool whole = true;
  switch (current_->type) {
    case FYET_NONE:
    case FYET_STREAM_START:
      return Next(event);
    case FYET_STREAM_END:
      event.type = EventType::kStreamEnd;
      break;
    case FYET_DOCUMENT_START:
      event.type = EventType::kDocumentStart;
      break;
    case FYET_DOCUMENT_END:
      event.type = EventType::kDocumentEnd;
      break;
    case FYET_MAPPING_START:
      event.type = EventType::kMappingStart;
      event.anchor = TokenText(current_->mapping_start.anchor, &whole);
      break;
    case FYET_MAPPING_END:
      event.type = EventType::kMappingEnd;
      break;
    case FYET_SEQUENCE_START:
      event.type = EventType::kSequenceStart;
      event.anchor = TokenText(current_->sequence_start.anchor, &whole);
      break;
    case FYET_SEQUENCE_END:
      event.type = EventType::kSequenceEnd;
      break;
    case FYET_ALIAS:
      event.type = EventType::kAlias;
      event.anchor = TokenText(current_->alias.anchor, &whole);
      break;
    case FYET_SCALAR: {
      const fy_event_scalar_data& scalar = current_->scalar;
      event.type = EventType::kScalar;
      event.anchor = TokenText(scalar.anchor, &whole);
      fy_scalar_style style =
          scalar.value != nullptr ? fy_token_scalar_style(scalar.value) : FYSS_PLAIN;
      if (style == FYSS_SINGLE_QUOTED) {
        const fy_mark* start = fy_token_start_mark(scalar.value);
        const fy_mark* end = fy_token_end_mark(scalar.value);
        if (start == nullptr || end == nullptr || end->input_pos < start->input_pos ||
            end->input_pos > input_.size()) {
          return base::Fail(ErrorAt(event.mark, "a quoted scalar could not be read"));
        }
        SingleQuotedText(input_.substr(start->input_pos, end->input_pos - start->input_pos),
                         &quoted_);
        event.text = quoted_;
      } else if (style == FYSS_LITERAL || style == FYSS_FOLDED) {
        event.text = BlockText(TokenText(scalar.value, &whole));
      } else {
        event.text = TokenText(scalar.value, &whole);
      }
      // A tag's text is its full name: "!" for the non-specific one, never a shorthand.
      std::string_view tag = TokenText(scalar.tag, &whole);
      bool plain = style == FYSS_PLAIN;
      event.resolve = tag.empty() ? plain : tag != "!" && tag != kTextTag;
      event.empty = plain && tag.empty() && event.anchor.empty() && event.text.empty();
      break;
    }
  }
  if (!whole) return base::Fail(OutOfMemoryError());
  return {};
}

}  // namespace kiv::yaml
