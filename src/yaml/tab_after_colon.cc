#include "yaml/tab_after_colon.h"

#include <libfyaml.h>

#include <optional>
#include <string>
#include <vector>

#include "yaml/events.h"
#include "yaml/parser.h"
#include "yaml/text.h"

namespace kiv::yaml {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr std::string_view kTabRefused = "cannot use tab for indentation of block entry";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBreak(char c) { return c == '\n' || c == '\r'; }
bool BlankOrEnd(std::string_view t, size_t k) {
  return k >= t.size() || IsBlank(t[k]) || IsBreak(t[k]);
}

// A ":" followed by blanks that hold a tab and end where the parser's tab check stops.
struct Suspect {
  size_t colon;
  size_t tab;   // the first tab of the blanks
  size_t next;  // the character behind them
};

std::vector<Suspect> FindSuspects(std::string_view t) {
  std::vector<Suspect> found;
  for (size_t colon = t.find(':'); colon != kNone; colon = t.find(':', colon + 1)) {
    size_t next = colon + 1;
    size_t tab = kNone;
    for (; next < t.size() && IsBlank(t[next]); ++next) {
      if (t[next] == '\t' && tab == kNone) tab = next;
    }
    if (tab == kNone || next >= t.size()) continue;
    char c = t[next];
    if (c == '?' || c == ':' || c == '|' || c == '>' || (c == '-' && BlankOrEnd(t, next + 1))) {
      found.push_back({colon, tab, next});
    }
  }
  return found;
}

// Whether the "?" or "-" at k is one that a blank or the end of the line follows: an indicator
// to the parser, unless a tab stands before it.
bool IsBlockIndicator(std::string_view t, size_t k) {
  return (t[k] == '?' || t[k] == '-') && BlankOrEnd(t, k + 1);
}

// The text with the blanks behind each suspect ":" made spaces. The parser reads the copy as the
// text itself, token for token, up to a suspect where it would refuse the tab, or where the tab
// stands before a "?" or "-" that ends the walk; and it never crashes on it.
std::string WithSpaces(std::string_view text, const std::vector<Suspect>& suspects) {
  std::string copy(text);
  for (const Suspect& s : suspects) {
    for (size_t k = s.colon + 1; k < s.next; ++k) copy[k] = ' ';
  }
  return copy;
}

// What the walk stops at: a suspect ":" that the parser reads as a mapping value in block
// context, where either an explicit key is open or the tab stands before "?" or "- ".
struct Stop {
  Suspect suspect;
  bool key_open = false;
  size_t key_start = kNone;  // where the key in front of the ":" starts; the ":" when there is none
};

// Follows the parser's note of an open explicit key over the tokens of the copy, as the
// parser's scanner keeps it (tests/yaml/tab_after_colon_test.cc holds the walk to the parser):
// set at a "?" to the line and column of the "?", kept aside inside a flow collection and back
// at its end, and cleared by a "," and by a ":" inside a flow collection or no further right
// than the "?" in block context. A node that may be a simple key (a scalar, alias, anchor, tag
// or a flow collection's start) clears it in block context when it starts on a later line, no
// further right than the "?". A node may be such a key at the start of a line and behind a "-",
// a "?" or a ":" without a simple key in front of it; behind no other token on its line.
class KeyWalk {
 public:
  KeyWalk(std::string_view text, const std::vector<Suspect>& suspects)
      : text_(text), suspects_(suspects) {}

  // Reads the copy with the parser set up as for the text itself. Memory that runs out fails it:
  // a walk cut short would let the text reach the parser unchecked.
  base::Result<std::optional<Stop>> Run(std::string_view copy) {
    Parser parser(copy);
    if (parser.get() == nullptr) return base::Fail(OutOfMemoryError());
    while (fy_token* token = parser.Scan()) {
      std::optional<Stop> stop = Step(token);
      fy_token_type type = fy_token_get_type(token);
      fy_scan_token_free(parser.get(), token);
      if (stop || type == FYTT_STREAM_END || done_) return stop;
    }
    Parser::Failure failure = parser.failure();
    if (failure.error.Is<OutOfMemory>()) return base::Fail(std::move(failure.error));
    // The parser fails before any suspect that matters, on the copy as on the text itself.
    return std::nullopt;
  }

 private:
  struct Key {
    int column = -1;  // -1: no explicit key open
    int line = 0;
  };

  std::optional<Stop> Step(fy_token* token) {
    fy_token_type type = fy_token_get_type(token);
    const fy_mark* start = fy_token_start_mark(token);
    const fy_mark* end = fy_token_end_mark(token);
    if (start == nullptr || end == nullptr) return std::nullopt;
    if (start->input_pos == end->input_pos && type != FYTT_SCALAR) {
      // Once it has read a ":", the scanner puts a key's mark without width, standing at the
      // ":", in front of the tokens of its key: none for an empty key, else its simple key.
      if (type == FYTT_KEY) {
        key_mark_at_ = start->input_pos;
        key_start_ = kNone;
      }
      return std::nullopt;  // the other tokens without width open or close block collections
    }
    fy_scalar_style style = type == FYTT_SCALAR ? fy_token_scalar_style(token) : FYSS_ANY;
    // Anchors, aliases and quoted scalars are marked behind their indicator.
    bool behind_indicator = type == FYTT_ANCHOR || type == FYTT_ALIAS ||
                            style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED;
    size_t at = start->input_pos - (behind_indicator ? 1 : 0);
    int column = start->column - (behind_indicator ? 1 : 0);
    if (key_start_ == kNone && type != FYTT_VALUE) key_start_ = at;
    if (flow_.empty() && start->line > last_line_) simple_key_allowed_ = true;
    bool may_be_key = type == FYTT_ANCHOR || type == FYTT_ALIAS || type == FYTT_TAG ||
                      type == FYTT_FLOW_SEQUENCE_START || type == FYTT_FLOW_MAPPING_START ||
                      style == FYSS_PLAIN || style == FYSS_SINGLE_QUOTED ||
                      style == FYSS_DOUBLE_QUOTED;
    if (may_be_key && simple_key_allowed_ && flow_.empty() && key_.column >= 0 &&
        start->line > key_.line && column <= key_.column) {
      key_ = Key();
    }
    last_line_ = end->line;
    std::optional<Stop> stop;
    switch (type) {
      case FYTT_KEY:
        key_ = {start->column, start->line};
        simple_key_allowed_ = flow_.empty();
        break;
      case FYTT_VALUE: {
        bool simple_key = key_mark_at_ == start->input_pos && key_start_ != kNone;
        if (flow_.empty()) stop = AtColon(start->input_pos, simple_key);
        if (!flow_.empty() || start->column <= key_.column) key_ = Key();
        simple_key_allowed_ = flow_.empty() && !simple_key;
        break;
      }
      case FYTT_FLOW_SEQUENCE_START:
      case FYTT_FLOW_MAPPING_START:
        flow_.push_back(key_);
        key_ = Key();
        simple_key_allowed_ = true;
        break;
      case FYTT_FLOW_SEQUENCE_END:
      case FYTT_FLOW_MAPPING_END:
        if (!flow_.empty()) {
          key_ = flow_.back();
          flow_.pop_back();
        }
        simple_key_allowed_ = false;
        break;
      case FYTT_FLOW_ENTRY:
        key_ = Key();
        simple_key_allowed_ = true;
        break;
      case FYTT_BLOCK_ENTRY:
        simple_key_allowed_ = true;
        break;
      default:
        // A block scalar ends at the start of a line; any other token leaves no room for a key
        // behind it on its line.
        simple_key_allowed_ = style == FYSS_LITERAL || style == FYSS_FOLDED;
        break;
    }
    return stop;
  }

  // At a ":" in block context: a stop when it is a suspect that matters.
  std::optional<Stop> AtColon(size_t colon, bool simple_key) {
    while (next_ < suspects_.size() && suspects_[next_].colon < colon) ++next_;
    if (next_ == suspects_.size() || suspects_[next_].colon != colon) return std::nullopt;
    const Suspect& s = suspects_[next_];
    size_t key_start = simple_key ? key_start_ : colon;
    if (key_.column >= 0) return Stop{s, true, key_start};
    if (IsBlockIndicator(text_, s.next)) {
      // Behind a tab the parser may read this "?" or "-" as a scalar, as an indicator or as an
      // error, as the copy cannot tell; past it the walk cannot follow. That is harmless only
      // where no explicit key can open any more.
      if (text_.find('?', s.next) != kNone) return Stop{s, false, key_start};
      done_ = true;
    }
    return std::nullopt;
  }

  std::string_view text_;
  const std::vector<Suspect>& suspects_;
  size_t next_ = 0;  // the first suspect not yet passed
  Key key_;
  std::vector<Key> flow_;  // the notes kept aside by the open flow collections
  bool simple_key_allowed_ = true;
  int last_line_ = 0;  // the line the last token ended on
  bool done_ = false;  // past what the walk can follow, and no explicit key can open
  // Where the last key mark without width stands (at its ":"), and where the key starts: at the
  // first token behind the mark, if one comes before the ":".
  size_t key_mark_at_ = kNone;
  size_t key_start_ = kNone;
};

bool Before(Mark a, Mark b) { return a.line < b.line || (a.line == b.line && a.column < b.column); }

std::optional<Parser::Failure> FirstFailure(std::string_view text) {
  EventReader events(text);
  for (;;) {
    Event e;
    if (!events.Next(e)) return events.failure();
    if (e.type == EventType::kStreamEnd) return std::nullopt;
  }
}

// The parser's own first error for the text at a stop, or else the tab's. With a key open, the
// parser reads the text up to the tab without crashing, and as it reads the whole text; but its
// grammar has not yet read the key in front of the ":" when its scanner meets the tab. With
// none, it reads the text up to the character behind the "?" or "-" as it reads the whole text.
base::Error RefusalAt(std::string_view text, const Stop& stop) {
  const Suspect& s = stop.suspect;
  Mark tab = MarkAt(text, s.tab);
  if (stop.key_open) {
    if (std::optional<Parser::Failure> failure = FirstFailure(text.substr(0, s.tab))) {
      Mark before = failure->in_scanner ? tab : MarkAt(text, stop.key_start);
      if (Before(failure->mark, before)) return failure->error;
    }
  } else if (std::optional<Parser::Failure> failure = FirstFailure(text.substr(0, s.next + 2))) {
    return failure->error;  // at the "?" or "-", or at a blank behind it
  }
  return ErrorAt(tab, kTabRefused);
}

}  // namespace

base::Status CheckTabsAfterColons(std::string_view utf8) {
  std::vector<Suspect> suspects = FindSuspects(utf8);
  if (suspects.empty()) return {};
  std::string copy = WithSpaces(utf8, suspects);
  KIV_ASSIGN_OR_RETURN(std::optional<Stop> stop, KeyWalk(utf8, suspects).Run(copy));
  if (!stop) return {};
  return base::Fail(RefusalAt(utf8, *stop));
}

}  // namespace kiv::yaml
