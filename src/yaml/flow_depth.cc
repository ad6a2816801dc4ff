#include "yaml/flow_depth.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "yaml/text.h"

namespace kiv::yaml {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr size_t kMaxBlocks = 4096;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsBreak(char c) { return c == '\n' || c == '\r'; }
bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Reads the text as the parser's scanner does, as far as brackets and braces go: it knows where
// a comment, a quoted, plain or block scalar, a tag, an anchor or an alias runs, so that none of
// their characters count. In block context a plain scalar goes on over the lines indented past
// its collection, and a block scalar over its content lines; for that the scan keeps the columns
// of the block collections it has seen. Where the parser is more lenient than YAML (tabs,
// indentation of block scalars, tags) the scan follows the parser. Where it cannot be sure, it
// takes characters as scalar text: counting less than the parser only leaves the refusal to the
// reader's own count, while counting more would refuse a valid document.
class Scanner {
 public:
  Scanner(std::string_view text, int max) : t_(text), max_(max) {}

  // The offset of the opener of flow level max+1; kNone when there is none.
  size_t Run() {
    if (t_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    StartLine();
    while (i_ < t_.size()) {
      if (plain_) {
        Plain();
        continue;
      }
      char c = t_[i_];
      if (IsBreak(c)) {
        Break();
        continue;
      }
      if (IsBlank(c)) {
        tab_before_ = tab_before_ || c == '\t';
        ++i_;
        continue;
      }
      bool tab_before = tab_before_;
      tab_before_ = false;
      bool explicit_key = explicit_key_;
      explicit_key_ = false;
      if (c == '#') {
        explicit_key_ = explicit_key;
        ToLineEnd();
        continue;
      }
      if (c == '[' || c == '{') {
        if (flow_ == 0) NodeAt(i_);
        if (++flow_ > max_) return i_;
        ++i_;
        node_start_ = true;
        continue;
      }
      if (c == ']' || c == '}') {
        if (flow_ > 0) --flow_;
        ++i_;
        node_start_ = false;
        after_node_ = true;
        continue;
      }
      if (c == ',') {
        ++i_;
        node_start_ = true;
        after_node_ = false;
        continue;
      }
      // Behind a tab the parser starts no block sequence or explicit key in block context: it
      // reads the mark as text, or fails.
      if ((c == ':' && (EndsToken(i_ + 1) || after_node_ ||
                        (flow_ > 0 && (explicit_key || properties_ >= 0)))) ||
          ((c == '-' || c == '?') && EndsToken(i_ + 1) && !(tab_before && flow_ == 0))) {
        Indicator(c);
        continue;
      }
      if (c == '\'' || c == '"') {
        NodeAt(i_);
        Quoted(c);
        continue;
      }
      if ((c == '|' || c == '>') && flow_ == 0 && node_start_) {
        BlockScalar();
        continue;
      }
      if (c == '&' || c == '!') {
        // The node, a key perhaps, starts at its first property.
        if (properties_ < 0) properties_ = Column(i_);
        if (root_) root_properties_ = true;
        Property();
        continue;
      }
      if (c == '*') {
        NodeAt(i_);
        Property();
        after_node_ = true;  // like a quoted key, an alias may take its ":" without a space
        continue;
      }
      if (c == '%' && i_ == line_) {
        ToLineEnd();  // a directive, to the parser even inside a flow collection
        continue;
      }
      NodeAt(i_);
      plain_ = true;
      plain_within_ = Within();
    }
    return kNone;
  }

 private:
  enum class Lines { kStructure, kPlain, kBlockScalar };

  char At(size_t k) const { return k < t_.size() ? t_[k] : '\n'; }
  int Column(size_t k) const { return static_cast<int>(k - line_); }
  // The column that lines of the current node must be indented past: that of the innermost
  // block collection, or -1 at the root.
  int Within() const { return blocks_.empty() ? -1 : blocks_.back(); }

  // Whether the character at k ends a token as an indicator's follower must: white space, the
  // end of the text or, inside a flow collection, a flow indicator.
  bool EndsToken(size_t k) const {
    char c = At(k);
    return IsBlank(c) || IsBreak(c) || (flow_ > 0 && IsFlowIndicator(c));
  }

  void ToLineEnd() {
    while (i_ < t_.size() && !IsBreak(t_[i_])) ++i_;
  }

  void SkipBreak() {
    // At() reads past the end as a line break, so test the end itself: a "\r" that ends the text
    // is one break, not the first half of "\r\n".
    if (t_[i_] == '\r' && i_ + 1 < t_.size() && t_[i_ + 1] == '\n') ++i_;
    ++i_;
  }

  void Break() {
    SkipBreak();
    if (lines_ == Lines::kStructure && plain_ended_at_break_) lines_ = Lines::kPlain;
    plain_ended_at_break_ = false;
    StartLine();
  }

  bool DocumentMarker(size_t k) const {
    if (k >= t_.size()) return false;
    return (t_.compare(k, 3, "---") == 0 || t_.compare(k, 3, "...") == 0) &&
           (IsBlank(At(k + 3)) || IsBreak(At(k + 3)));
  }

  // At the first character of a line: passes over the lines that continue a plain or block
  // scalar, and sets up the block collections for the line that holds structure.
  void StartLine() {
    for (;;) {
      line_ = i_;
      if (i_ >= t_.size()) return;
      if (DocumentMarker(i_)) {
        flow_ = 0;
        blocks_.clear();
        lines_ = Lines::kStructure;
        root_ = true;
        at_marker_ = true;
        root_properties_ = false;
        i_ += 3;
        node_start_ = true;
        after_node_ = false;
        line_key_ = -1;
        properties_ = -1;
        return;
      }
      if (flow_ > 0) return;  // line breaks inside a flow collection are white space
      size_t indent = 0;
      while (At(i_ + indent) == ' ') ++indent;
      size_t first = i_ + indent;
      while (first < t_.size() && IsBlank(t_[first])) ++first;
      bool empty = first >= t_.size() || IsBreak(t_[first]);
      int column = static_cast<int>(indent);
      // The parser is lenient with a tab before a line's content: such a line goes on with a
      // scalar whatever the spaces before the tab, and starts no block collection.
      bool tabbed = first > i_ + indent;
      // Only spaces make an empty line of a block scalar; a tab is content.
      bool spaces = IsBreak(At(i_ + indent));
      if (lines_ == Lines::kBlockScalar && (spaces || InBlockScalar(column) || tabbed)) {
        NextLine();
        continue;
      }
      if (empty) {
        if (lines_ != Lines::kPlain) lines_ = Lines::kStructure;
        NextLine();
        continue;
      }
      if (lines_ == Lines::kPlain && t_[first] != '#' && (tabbed || column > within_)) {
        // The plain scalar goes on here, whatever the line holds.
        lines_ = Lines::kStructure;
        i_ = first;
        plain_ = true;
        plain_within_ = within_;
        node_start_ = false;
        line_key_ = -1;
        properties_ = -1;
        return;
      }
      lines_ = Lines::kStructure;
      while (!blocks_.empty() && blocks_.back() > column) blocks_.pop_back();
      i_ = first;
      node_start_ = true;
      after_node_ = false;
      line_key_ = -1;
      properties_ = -1;
      tab_before_ = tabbed;
      return;
    }
  }

  void NextLine() {
    ToLineEnd();
    if (i_ < t_.size()) SkipBreak();
  }

  // A node starts at k: in block context it may turn out to be a mapping key, and it ends the
  // document's root position.
  void NodeAt(size_t k) {
    if (flow_ == 0) line_key_ = properties_ >= 0 ? properties_ : Column(k);
    properties_ = -1;
    root_ = false;
    node_start_ = false;
    after_node_ = false;
  }

  // A block collection opens at `column` unless one is open there already. The stack only ever
  // grows to the right, and stops at a bound that keeps its memory small: a document that nests
  // that deep in block collections alone is refused by the reader's own count.
  void OpenBlock(int column) {
    if (column < 0 || (!blocks_.empty() && blocks_.back() >= column)) return;
    if (blocks_.size() < kMaxBlocks) blocks_.push_back(column);
  }

  void Indicator(char c) {
    if (flow_ == 0) {
      if (c == ':') {
        // What came before on the line was a key; without one, the value of an explicit key.
        OpenBlock(line_key_ >= 0 ? line_key_ : properties_ >= 0 ? properties_ : Column(i_));
      } else {
        OpenBlock(Column(i_));
      }
      line_key_ = -1;
      properties_ = -1;
    }
    ++i_;
    node_start_ = true;
    after_node_ = false;
    root_ = false;
    // Inside a flow collection, ":" right behind an empty key (after "?", or after a tag or an
    // anchor) is its value indicator, whatever follows.
    explicit_key_ = flow_ > 0 && c == '?';
  }

  void Quoted(char quote) {
    size_t k = i_ + 1;
    for (;;) {
      k = t_.find_first_of(quote == '"' ? "\"\\" : "'", k);
      if (k == kNone) {
        i_ = t_.size();
        return;
      }
      if (t_[k] == '\\') {
        k += 2;
      } else if (quote == '\'' && At(k + 1) == '\'') {
        k += 2;
      } else {
        break;
      }
    }
    // Quoted scalars may span lines; columns after one are counted from its last line.
    size_t last_break = t_.substr(i_, k - i_).find_last_of("\r\n");
    if (last_break != kNone) line_ = i_ + last_break + 1;
    i_ = k + 1;
    after_node_ = true;
  }

  // A tag, an anchor or an alias, up to white space. An anchor or an alias also ends at a flow
  // indicator; a tag, as the parser reads it, at a brace, and at "," or "]" only when white space
  // follows ("[" is part of it). A verbatim tag ("!<...>") ends at its ">".
  void Property() {
    if (t_.compare(i_, 2, "!<") == 0) {
      size_t end = t_.find('>', i_);
      i_ = end == kNone ? t_.size() : end + 1;
      return;
    }
    bool tag = t_[i_] == '!';
    for (++i_; i_ < t_.size(); ++i_) {
      char c = t_[i_];
      if (IsBlank(c) || IsBreak(c)) return;
      if (!IsFlowIndicator(c)) continue;
      if (!tag || c == '{' || c == '}') return;
      if (c == '[') continue;
      char next = At(i_ + 1);
      if (IsBlank(next) || IsBreak(next)) return;
    }
  }

  // "|" or ">": the header's line, then its content lines. Without an indentation indicator
  // the first of them sets how far the others are indented. At the root the parser ends the
  // scalar at the first line in column 0, except in a document begun at a marker when the
  // scalar has no tag or anchor: there it runs to the next document.
  void BlockScalar() {
    bool to_next_document = root_ && at_marker_ && !root_properties_;
    within_ = to_next_document ? -1 : root_ ? 0 : Within();
    lines_ = Lines::kBlockScalar;
    root_ = false;
    size_t k = i_ + 1;
    while (At(k) == '+' || At(k) == '-' || (At(k) >= '0' && At(k) <= '9')) ++k;
    bool indicated = t_.substr(i_ + 1, k - i_ - 1).find_first_of("0123456789") != kNone;
    content_ = indicated ? -1 : 0;
    ToLineEnd();
  }

  // Whether a line that is not empty, indented to `column`, is content of the block scalar. The
  // parser takes a first line as far in as the collection's keys or entries (not in column 0),
  // and, where the root scalar runs to the next document, any line up to it.
  bool InBlockScalar(int column) {
    if (content_ > 0) return column >= content_;
    bool in = within_ < 0 || column >= std::max(within_, 1);
    if (in && content_ == 0) content_ = column;
    return in;
  }

  // Inside a plain scalar. In block context it ends at ": ", " #" or the line's end (where it
  // may go on over the lines indented past its collection); inside a flow collection also at a
  // flow indicator, and it goes on over line breaks.
  void Plain() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (IsBreak(c)) {
        if (flow_ == 0) {
          plain_ = false;
          within_ = plain_within_;
          plain_ended_at_break_ = true;
          return;
        }
        SkipBreak();
        line_ = i_;
        if (DocumentMarker(i_)) {
          plain_ = false;
          StartLine();
          return;
        }
        while (i_ < t_.size() && IsBlank(t_[i_])) ++i_;
        if (At(i_) == '#') {
          plain_ = false;  // a comment line ends it
          return;
        }
        continue;
      }
      if (IsBlank(c) && At(i_ + 1) == '#') {
        plain_ = false;
        ++i_;
        return;
      }
      if (c == ':' && EndsToken(i_ + 1)) {
        plain_ = false;
        return;
      }
      if (flow_ > 0 && IsFlowIndicator(c)) {
        plain_ = false;
        return;
      }
      ++i_;
    }
    plain_ = false;
  }

  std::string_view t_;
  int max_;
  size_t i_ = 0;
  size_t line_ = 0;  // where the current line starts
  int flow_ = 0;
  std::vector<int> blocks_;  // columns of the open block collections, innermost last
  Lines lines_ = Lines::kStructure;
  int within_ = -1;  // for the lines of a plain or block scalar: indented past this
  // A block scalar's content indentation: 0 before its first line, -1 when its header gives it.
  int content_ = -1;
  bool root_ = true;              // no node of the document has started yet
  bool at_marker_ = false;        // the document began at a "---" or "..."
  bool root_properties_ = false;  // a tag or an anchor came before the document's first node
  bool node_start_ = true;        // a node may start here, a block scalar among them
  bool after_node_ = false;       // a quoted scalar or a flow collection just ended
  int line_key_ = -1;             // column of the last node on this line, a key if ":" follows
  int properties_ = -1;           // column of the pending node's first tag or anchor on this line
  bool tab_before_ = false;       // the white space just passed holds a tab
  bool explicit_key_ = false;     // a "?" inside a flow collection, and no node since
  bool plain_ = false;
  int plain_within_ = -1;
  bool plain_ended_at_break_ = false;
};

}  // namespace

base::Error NestsTooDeep(Mark mark, int max) {
  return ErrorAt(mark, "the document nests deeper than " + std::to_string(max) + " levels");
}

base::Status CheckFlowDepth(std::string_view utf8, int max) {
  size_t at = Scanner(utf8, max).Run();
  if (at == kNone) return {};
  return base::Fail(NestsTooDeep(MarkAt(utf8, at), max));
}

}  // namespace kiv::yaml
