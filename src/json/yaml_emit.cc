#include "kiv/json/yaml_emit.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>
#include <kiv/json/utf8.h>

namespace kiv::json {
namespace {

// Code points that a YAML reader rejects in any scalar, or that read as a byte-order mark.
bool IsSpecialCodePoint(char32_t r) {
  return r == 0xFEFF || (r >= 0xFDD0 && r <= 0xFDEF) || r == 0xFFFE || r == 0xFFFF;
}

bool IsControl(char32_t r) { return r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F); }

// Whether any character other than those `allowed` is a control or special code point.
bool HasUnsafeCharacter(std::string_view text, std::string_view allowed) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {  // printable ASCII, most of any text
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(text.substr(i));
    i += d.width;
    if (d.rune < 0x80 && allowed.find(static_cast<char>(d.rune)) != std::string_view::npos) {
      continue;
    }
    if (IsControl(d.rune) || IsSpecialCodePoint(d.rune)) return true;
  }
  return false;
}

// Reads [set]+ from `s` at `i`; false when none is there.
template <class Pred>
bool Run(std::string_view s, size_t& i, Pred in_set) {
  size_t start = i;
  while (i < s.size() && in_set(s[i])) ++i;
  return i > start;
}

bool ReadExponent(std::string_view s, size_t& i) {
  if (i >= s.size() || s[i] != 'e') return true;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return Run(s, i, base::IsAsciiDigit);
}

// A number as a YAML reader sees one (lower-cased input): binary, octal, hex, decimal with
// underscores, base-60 parts, fraction and exponent, or infinity.
bool IsYAMLNumber(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  auto digits_or_underscore = [](char c) { return base::IsAsciiDigit(c) || c == '_'; };
  if (rest == ".inf") return true;
  if (rest.starts_with("0b") || rest.starts_with("0o") || rest.starts_with("0x")) {
    char base = rest[1];
    size_t j = 2;
    bool ok = Run(rest, j, [base](char c) {
      if (c == '_') return true;
      if (base == 'b') return c == '0' || c == '1';
      if (base == 'o') return c >= '0' && c <= '7';
      return base::IsAsciiDigit(c) || (c >= 'a' && c <= 'f');
    });
    return ok && j == rest.size();
  }
  size_t j = 0;
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    if (j >= rest.size() || !base::IsAsciiDigit(rest[j])) return false;
    Run(rest, j, digits_or_underscore);
    return ReadExponent(rest, j) && j == rest.size();
  }
  if (j >= rest.size() || !base::IsAsciiDigit(rest[j])) return false;
  Run(rest, j, digits_or_underscore);
  while (j < rest.size() && rest[j] == ':') {
    ++j;
    if (!Run(rest, j, digits_or_underscore)) return false;
  }
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    Run(rest, j, digits_or_underscore);
  }
  return ReadExponent(rest, j) && j == rest.size();
}

bool ReadDigits(std::string_view s, size_t& i, size_t min, size_t max) {
  size_t start = i;
  while (i < s.size() && i - start < max && base::IsAsciiDigit(s[i])) ++i;
  return i - start >= min;
}

// yyyy-m(m)-d(d), optionally followed by a time of day and a zone.
bool IsYAMLDate(std::string_view s) {
  size_t i = 0;
  if (!ReadDigits(s, i, 4, 4) || i >= s.size() || s[i++] != '-') return false;
  if (!ReadDigits(s, i, 1, 2) || i >= s.size() || s[i++] != '-') return false;
  if (!ReadDigits(s, i, 1, 2)) return false;
  if (i == s.size()) return true;
  if (s[i] == 't') {
    ++i;
  } else if (!Run(s, i, [](char c) { return c == ' ' || c == '\t'; })) {
    return false;
  }
  if (!ReadDigits(s, i, 1, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadDigits(s, i, 2, 2) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadDigits(s, i, 2, 2)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::IsAsciiDigit(s[i])) ++i;
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  if (s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  ++i;
  if (!ReadDigits(s, i, 1, 2)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadDigits(s, i, 2, 2)) return false;
  }
  return i == s.size();
}

bool FollowedBySpaceOrEnd(std::string_view s, size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t';
}

// Whether `c` can start a text that a YAML reader takes for a number or a date: a digit, a sign
// or a dot (".5", ".inf").
bool MayStartNumber(char c) { return base::IsAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }

// The bytes that a plain scalar's scan must look at; every other byte is plain text.
enum : uint8_t { kPlainByte = 0, kColon, kBlank, kUnsafeByte, kMultiByte };

constexpr std::array<uint8_t, 256> MakeScanClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kUnsafeByte;  // controls, the tab among them
  t[' '] = kBlank;
  t[':'] = kColon;
  t[0x7F] = kUnsafeByte;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  return t;
}
constexpr std::array<uint8_t, 256> kScanClasses = MakeScanClasses();

// Called for every single-line string, so a text is read once, and only a text that could be a
// reserved word, a number or a date is compared in lower case.
bool PlainNeedsQuotes(std::string_view s) {
  if (s.empty()) return true;
  // The reserved words are at most five letters long and start with one of these.
  const bool may_be_word =
      s.size() <= 5 && std::string_view("~.nNtTfFyYoO").find(s[0]) != std::string_view::npos;
  const bool may_be_number = MayStartNumber(s[0]);
  if (may_be_word || may_be_number) {
    const std::string lower = base::AsciiLower(s);
    static constexpr std::string_view kWords[] = {"~", "null", "true", "false", "y",   "yes",
                                                  "n", "no",   "on",   "off",   ".nan"};
    if (may_be_word) {
      for (std::string_view w : kWords) {
        if (lower == w) return true;
      }
    }
    if (may_be_number && (IsYAMLNumber(lower) || IsYAMLDate(lower))) return true;
  }
  if (std::string_view(",[]{}#&*!|>'\"%@` \t").find(s[0]) != std::string_view::npos) return true;
  if ((s[0] == '-' || s[0] == '?') && FollowedBySpaceOrEnd(s, 1)) return true;
  if ((s.starts_with("---") || s.starts_with("...")) && FollowedBySpaceOrEnd(s, 3)) return true;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (kScanClasses[c]) {
      case kPlainByte:
        ++i;
        continue;
      case kColon:
        if (FollowedBySpaceOrEnd(s, i + 1)) return true;
        ++i;
        continue;
      case kBlank:
        if (i + 1 == s.size() || s[i + 1] == '#') return true;
        ++i;
        continue;
      case kUnsafeByte:
        return true;  // a single-line text holds no newline, the one control allowed
      default: {
        DecodedRune d = DecodeRune(s.substr(i));
        if (IsControl(d.rune) || IsSpecialCodePoint(d.rune)) return true;
        i += d.width;
      }
    }
  }
  return false;
}

// The literal block of `text` (which holds a newline): the header line, then its lines
// indented by `indent`, each ending in a newline.
std::string LiteralBlock(std::string_view text, int indent) {
  std::string out = "|";
  if (!text.ends_with('\n')) {
    out += '-';
  } else if (text.ends_with("\n\n")) {
    out += '+';
  }
  out += '\n';
  std::string_view body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty()) out.append(static_cast<size_t>(indent), ' ');
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A quoted string token of ASCII without escapes decodes to the bytes between its quotes: sets
// `inner` to them and says so, sparing most strings a decoded copy.
bool PlainInner(std::string_view raw, std::string_view* inner) {
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return false;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\\' || c == '"' || c >= 0x80) return false;
  }
  *inner = raw.substr(1, raw.size() - 2);
  return true;
}

class Emitter {
 public:
  explicit Emitter(std::string& out, const YAMLSink* sink = nullptr) : out_(out), sink_(sink) {}

  // The sink's failure, which ends the writing.
  const base::Status& status() const { return status_; }

  // Writes `value` as one document. Collections are walked with an explicit stack, so deep
  // nesting costs no native stack.
  void Write(View value) {
    if (!IsBlockCollection(value)) {
      EndScalar(value, 2);
      return;
    }
    stack_.push_back({value, value.begin(), 0, /*inline_start=*/false});
    Drain();
  }

  // Writes `item` as the one entry of a list, as Write does for an array that holds only it.
  void WriteAsListItem(View item) {
    out_ += "- ";
    if (!IsBlockCollection(item)) {
      EndScalar(item, 2);
      return;
    }
    stack_.push_back({item, item.begin(), 2, /*inline_start=*/true});
    Drain();
  }

 private:
  // Writes the collections on the stack to their ends.
  void Drain() {
    while (!stack_.empty()) {
      if (sink_ != nullptr && out_.size() >= kPieceSize && !Flush()) return;
      Open& top = stack_.back();
      if (top.next == top.collection.end()) {
        stack_.pop_back();
        continue;
      }
      View child = *top.next;
      ++top.next;
      // The first line's prefix ("- ") is already written when the collection starts inline.
      if (!top.inline_start) out_.append(static_cast<size_t>(top.indent), ' ');
      top.inline_start = false;
      const int indent = top.indent;
      const bool in_object = top.collection.IsObject();
      if (in_object) {
        Key(child, indent);
      } else {
        out_ += "- ";
      }
      if (IsBlockCollection(child)) {
        // A nested collection goes on the next lines after a key, on the dash's line in a list.
        if (in_object) out_ += ":\n";
        stack_.push_back({child, child.begin(), indent + 2, /*inline_start=*/!in_object});
        continue;  // `top` is not used past the push
      }
      if (in_object) out_ += ": ";
      EndScalar(child, indent + 2);
    }
  }

  // Hands what is written so far to the sink. Lines may be cut anywhere: the sink joins them.
  bool Flush() {
    status_ = (*sink_)(out_);
    out_.clear();
    return status_.has_value();
  }

  static constexpr size_t kPieceSize = 1 << 20;

  // A collection being written, and where in it.
  struct Open {
    View collection;
    View::Iterator next;
    int indent;         // the column of its lines
    bool inline_start;  // its first line's prefix is already written
  };

  // A non-empty array or object; asked of every value, so read straight from the slots (an
  // empty container's next sibling follows its own two slots).
  static bool IsBlockCollection(View v) {
    const DocumentData* d = v.data();
    const uint32_t i = v.index();
    return d != nullptr && d->container(i) && d->next(i) != d->following(i);
  }

  void EndScalar(View v, int block_indent) {
    Scalar(v, block_indent);
    if (!out_.ends_with('\n')) out_ += '\n';
  }

  void Key(View member, int indent) {
    std::string decoded;
    std::string_view key;
    if (!PlainInner(member.raw_key(), &key)) {
      decoded = member.key();
      key = decoded;
    }
    switch (ChooseYAMLStringStyle(key)) {
      case YAMLStringStyle::kPlain:
        out_ += key;
        return;
      case YAMLStringStyle::kDoubleQuoted:
        out_ += YAMLDoubleQuote(key);
        return;
      case YAMLStringStyle::kLiteral:
        out_ += "? ";
        out_ += LiteralBlock(key, indent + 2);
        out_.append(static_cast<size_t>(indent), ' ');
        return;
    }
  }

  // A scalar or an empty collection; literal blocks put their lines at `block_indent`.
  void Scalar(View v, int block_indent) {
    switch (v.kind()) {
      case Kind::kObject:
        out_ += "{}";
        return;
      case Kind::kArray:
        out_ += "[]";
        return;
      case Kind::kString: {
        std::string decoded;
        std::string_view text;
        if (!PlainInner(v.RawJSON(), &text)) {
          decoded = v.String();
          text = decoded;
        }
        switch (ChooseYAMLStringStyle(text)) {
          case YAMLStringStyle::kPlain:
            out_ += text;
            return;
          case YAMLStringStyle::kDoubleQuoted:
            out_ += YAMLDoubleQuote(text);
            return;
          case YAMLStringStyle::kLiteral:
            out_ += LiteralBlock(text, block_indent);
            return;
        }
        return;
      }
      default:
        out_ += v.RawJSON();  // numbers as received; null, true, false
        return;
    }
  }

  std::string& out_;
  const YAMLSink* sink_;
  base::Status status_;
  std::vector<Open> stack_;
};

// The byte spans of the JSON values in `text`, checked strictly.
base::Result<std::vector<std::string_view>> SplitValues(std::string_view text) {
  std::vector<std::string_view> values;
  size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) return values;
    Scanner scanner;
    size_t start = i;
    bool ended = false;
    for (; i < text.size(); ++i) {
      scanner.CountByte();
      Scan s = scanner.Step(static_cast<uint8_t>(text[i]));
      if (s == Scan::kError) {
        // A second value right after the first is no fault here: it starts the next document.
        break;
      }
      if (s == Scan::kEnd) {
        ended = true;
        break;
      }
    }
    if (!ended && i >= text.size()) {
      if (scanner.Eof() == Scan::kError) return base::Fail(scanner.error());
      ended = true;
    }
    if (!ended) {
      // The scanner stopped at a byte after a complete value only when that byte starts a new
      // value; anything else is the scanner's own fault.
      Scanner again;
      bool complete = false;
      size_t j = start;
      for (; j < i; ++j) {
        again.CountByte();
        again.Step(static_cast<uint8_t>(text[j]));
      }
      complete = again.Eof() != Scan::kError;
      if (!complete) return base::Fail(scanner.error());
    }
    size_t end = i;
    while (end > start && is_space(text[end - 1])) --end;
    values.push_back(text.substr(start, end - start));
  }
}

}  // namespace

YAMLStringStyle ChooseYAMLStringStyle(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) {
    return PlainNeedsQuotes(text) ? YAMLStringStyle::kDoubleQuoted : YAMLStringStyle::kPlain;
  }
  size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return YAMLStringStyle::kDoubleQuoted;
  if (text[first] == ' ' || text[first] == '\t') return YAMLStringStyle::kDoubleQuoted;
  if (HasUnsafeCharacter(text, "\n\t")) return YAMLStringStyle::kDoubleQuoted;
  return YAMLStringStyle::kLiteral;
}

std::string YAMLDoubleQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text.substr(i));
    switch (d.rune) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (IsControl(d.rune)) {
          out += fmt::format("\\x{:02x}", static_cast<uint32_t>(d.rune));
        } else if (IsSpecialCodePoint(d.rune)) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(d.rune));
        } else {
          out.append(text.substr(i, d.width));
        }
    }
    i += d.width;
  }
  out += '"';
  return out;
}

base::Status AppendValueYAML(View value, bool as_list_item, std::string* out,
                             const YAMLSink& sink) {
  std::string_view raw = value.RawJSON();
  if (!value.exists() || !(value.data()->checked || Valid(raw))) {
    // Faults, several values and empty texts are the text converter's to report or to split.
    KIV_ASSIGN_OR_RETURN(
        auto text, JSONToYAML(as_list_item ? "[" + std::string(raw) + "]" : std::string(raw)));
    out->append(text);
    return {};
  }
  Emitter emitter(*out, sink ? &sink : nullptr);
  if (as_list_item) {
    emitter.WriteAsListItem(value);
  } else {
    emitter.Write(value);
  }
  return emitter.status();
}

base::Result<std::string> ValueToYAML(View value, bool as_list_item) {
  std::string out;
  KIV_RETURN_IF_ERROR(AppendValueYAML(value, as_list_item, &out, nullptr));
  return out;
}

base::Result<std::string> JSONToYAML(std::string_view json_text) {
  KIV_ASSIGN_OR_RETURN(auto values, SplitValues(json_text));
  std::string out;
  bool first = true;
  for (std::string_view text : values) {
    if (!first) out += "---\n";
    first = false;
    Document doc = Document::Parse(std::string(text));
    Emitter(out).Write(doc.root());
  }
  return out;
}

}  // namespace kiv::json
