/*
 * Checks and rewrites JSON text with a state machine that takes one byte at a time. Step moves the
 * state and a stack of open containers, and its result tells the caller what the byte meant;
 * callers count each byte before stepping it and call Eof after the last one, since some faults
 * surface only there. Validate, AppendCompact and AppendIndent each drive a Scanner of their own
 * this way, and the two appenders cut their output back if the text proves faulty.
 * AppendHTMLEscape works on plain bytes, and CheckDepth applies the same depth limit to an already
 * parsed value.
 */
#include "kiv/json/scanner.h"

#include <memory>

#include <kiv/base/ascii.h>
#include <kiv/json/quick_check.h>

namespace kiv::json {

// A state records what has been read so far, and Step decides which bytes may come next. The four
// states from kInStringEscU to kInStringEscU123 must stay adjacent and in this order, because Step
// moves between them by adding one to the number.
enum class Scanner::State : uint8_t {
  kBeginValue,
  kBeginValueOrEmpty,   // after [
  kBeginStringOrEmpty,  // after {
  kBeginString,         // after a comma in an object
  kEndValue,
  kEndTop,
  kInString,
  kInStringEsc,
  kInStringEscU,
  kInStringEscU1,
  kInStringEscU12,
  kInStringEscU123,
  kNeg,
  k1,  // digits after a non-zero first digit
  // Also entered straight after a leading zero. It accepts no further digit, so 01 is refused: the
  // 1 is taken as a byte that follows a finished value.
  k0,  // after the integer part
  kDot,
  kDot0,
  kE,
  kESign,
  kE0,
  kT,
  kTr,
  kTru,
  kF,
  kFa,
  kFal,
  kFals,
  kN,
  kNu,
  kNul,
  // Final until Reset: Step answers kError to whatever comes next.
  kError,
};

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Just the four whitespace bytes of JSON. The C library's isspace would also let in vertical tab
// and form feed.
bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The context of a too-deep opening bracket, the same for the Scanner and for CheckDepth.
constexpr std::string_view kTooDeep = "exceeded max depth";

}  // namespace

// The message is needed twice, as the error's text and inside the SyntaxError, so it is copied
// before msg is moved from.
base::Error MakeSyntaxError(std::string msg, int64_t offset) {
  std::string text = msg;
  return base::Error(std::move(text), std::make_shared<SyntaxError>(std::move(msg), offset));
}

std::string QuoteByte(uint8_t c) {
  // The byte is read as the code point of the same value, as the original tools show it.
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else if (c < 0x7F) {
    out += static_cast<char>(c);
  } else if (c < 0xA1 || c == 0xAD) {
    // C1 controls, the no-break space and the soft hyphen are not printable.
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    // Bytes from 0xA1 up are written as two bytes of UTF-8 so that the message stays valid text:
    // 0xE9 becomes 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  out += '\'';
  return out;
}

void Scanner::Reset() {
  state_ = State::kBeginValue;
  end_top_ = false;
  failed_ = false;
  // A stack that grew for one deep text is not kept for the next.
  if (stack_.capacity() > 1024) {
    // clear() would keep the capacity; swapping with an empty vector gives the memory back.
    std::vector<Frame>().swap(stack_);
  } else {
    stack_.clear();
  }
  error_ = base::Error();
  bytes_ = 0;
}

// Keeps the first failure only, so later calls cannot overwrite its text or offset. The offset is
// bytes_, which already includes the failing byte when the caller counted it before Step: in {x
// the fault is at offset 2.
Scan Scanner::Fail(uint8_t c, std::string_view context) {
  state_ = State::kError;
  if (!failed_) {
    failed_ = true;
    std::string msg = "invalid character ";
    msg += QuoteByte(c);
    msg += ' ';
    msg += context;
    error_ = MakeSyntaxError(std::move(msg), bytes_);
  }
  return Scan::kError;
}

// Callers set the state for the container's inside first, and Fail then replaces it with kError
// when the limit is passed. The check comes after the push, so exactly kMaxDepth open containers
// are still accepted.
Scan Scanner::Push(uint8_t c, Frame frame, Scan result) {
  stack_.push_back(frame);
  if (stack_.size() > kMaxDepth) return Fail(c, kTooDeep);
  return result;
}

// Needs a non-empty stack. Closing the outermost container completes the text at once, and
// end_top_ lets Eof succeed without another step.
Scan Scanner::Pop(Scan result) {
  stack_.pop_back();
  if (stack_.empty()) {
    state_ = State::kEndTop;
    end_top_ = true;
  } else {
    state_ = State::kEndValue;
  }
  return result;
}

// The result marks the start of a literal or container; the first byte of a number also picks its
// state, so that a zero cannot be followed by more digits.
Scan Scanner::BeginValue(uint8_t c) {
  if (IsSpace(c)) return Scan::kSkipSpace;
  switch (c) {
    case '{':
      state_ = State::kBeginStringOrEmpty;
      return Push(c, Frame::kObjectKey, Scan::kBeginObject);
    case '[':
      state_ = State::kBeginValueOrEmpty;
      return Push(c, Frame::kArrayValue, Scan::kBeginArray);
    case '"':
      state_ = State::kInString;
      return Scan::kBeginLiteral;
    case '-':
      state_ = State::kNeg;
      return Scan::kBeginLiteral;
    case '0':
      state_ = State::k0;
      return Scan::kBeginLiteral;
    case 't':
      state_ = State::kT;
      return Scan::kBeginLiteral;
    case 'f':
      state_ = State::kF;
      return Scan::kBeginLiteral;
    case 'n':
      state_ = State::kN;
      return Scan::kBeginLiteral;
    default:
      break;
  }
  if (c >= '1' && c <= '9') {
    state_ = State::k1;
    return Scan::kBeginLiteral;
  }
  return Fail(c, "looking for beginning of value");
}

// Accepts nothing but space and a quote. After a comma in an object this is what refuses a closing
// brace, so {"a":1,} fails.
Scan Scanner::BeginString(uint8_t c) {
  if (IsSpace(c)) return Scan::kSkipSpace;
  if (c == '"') {
    state_ = State::kInString;
    return Scan::kBeginLiteral;
  }
  return Fail(c, "looking for beginning of object key string");
}

Scan Scanner::EndTop(uint8_t c) {
  // A stray byte after the value is recorded; the failure surfaces at the next byte or at Eof.
  if (!IsSpace(c)) Fail(c, "after top-level value");
  return Scan::kEnd;
}

// Handles the byte that follows a finished value. A number has no closing byte of its own, so the
// number states call this with the byte that ended it: in [12,3] the comma ends 12 and is reported
// as kArrayValue in the same step.
Scan Scanner::EndValue(uint8_t c) {
  // Reached by a top-level string, number, true, false or null, which pushed no frame; the text
  // counts as complete only when this following byte arrives.
  if (stack_.empty()) {
    state_ = State::kEndTop;
    end_top_ = true;
    return EndTop(c);
  }
  if (IsSpace(c)) {
    state_ = State::kEndValue;
    return Scan::kSkipSpace;
  }
  // A reference, so the assignments below change the frame on the stack. An object's frame flips
  // to kObjectValue at the colon and back to kObjectKey at the comma, without a push or pop.
  Frame& top = stack_.back();
  switch (top) {
    case Frame::kObjectKey:
      if (c == ':') {
        top = Frame::kObjectValue;
        state_ = State::kBeginValue;
        return Scan::kObjectKey;
      }
      return Fail(c, "after object key");
    case Frame::kObjectValue:
      if (c == ',') {
        top = Frame::kObjectKey;
        state_ = State::kBeginString;
        return Scan::kObjectValue;
      }
      if (c == '}') return Pop(Scan::kEndObject);
      return Fail(c, "after object key:value pair");
    case Frame::kArrayValue:
      if (c == ',') {
        state_ = State::kBeginValue;
        return Scan::kArrayValue;
      }
      if (c == ']') return Pop(Scan::kEndArray);
      return Fail(c, "after array element");
  }
  return Fail(c, "");
}

// Takes the next byte and returns its meaning. It does not count the byte: call CountByte first,
// or the offset of an error will be one short.
Scan Scanner::Step(uint8_t c) {
  switch (state_) {
    case State::kBeginValue:
      return BeginValue(c);
    case State::kBeginValueOrEmpty:
      if (IsSpace(c)) return Scan::kSkipSpace;
      // A closing bracket is allowed here, directly after the opening one, but not after a comma,
      // which leads to kBeginValue; so [] passes and [1,] fails.
      if (c == ']') return EndValue(c);
      return BeginValue(c);
    case State::kBeginStringOrEmpty:
      if (IsSpace(c)) return Scan::kSkipSpace;
      if (c == '}') {
        // The frame still expects a key, and EndValue would take nothing but a colon for it.
        // Marking it as holding a value lets the brace close the empty object.
        stack_.back() = Frame::kObjectValue;
        return EndValue(c);
      }
      return BeginString(c);
    case State::kBeginString:
      return BeginString(c);
    case State::kEndValue:
      return EndValue(c);
    case State::kEndTop:
      return EndTop(c);
    case State::kInString:
      if (c == '"') {
        state_ = State::kEndValue;
        return Scan::kContinue;
      }
      if (c == '\\') {
        state_ = State::kInStringEsc;
        return Scan::kContinue;
      }
      // Control bytes must be escaped within a string. Bytes of 0x80 and above pass, as UTF-8 is
      // not examined at this level.
      if (c < 0x20) return Fail(c, "in string literal");
      return Scan::kContinue;
    case State::kInStringEsc:
      switch (c) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '/':
        case '"':
          state_ = State::kInString;
          return Scan::kContinue;
        case 'u':
          state_ = State::kInStringEscU;
          return Scan::kContinue;
        default:
          return Fail(c, "in string escape code");
      }
    case State::kInStringEscU:
    case State::kInStringEscU1:
    case State::kInStringEscU12:
    case State::kInStringEscU123:
      if (!base::IsAsciiHexDigit(c)) return Fail(c, "in \\u hexadecimal character escape");
      // Each hex digit moves one state on, and the fourth returns to the string.
      state_ = state_ == State::kInStringEscU123
                   ? State::kInString
                   : static_cast<State>(static_cast<uint8_t>(state_) + 1);
      return Scan::kContinue;
    case State::kNeg:
      if (c == '0') {
        state_ = State::k0;
        return Scan::kContinue;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::k1;
        return Scan::kContinue;
      }
      return Fail(c, "in numeric literal");
    case State::k1:
      if (base::IsAsciiDigit(c)) return Scan::kContinue;
      // A byte that is not a digit gets the same treatment as after a lone zero: a point, an
      // exponent or the end of the number.
      [[fallthrough]];
    case State::k0:
      if (c == '.') {
        state_ = State::kDot;
        return Scan::kContinue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Scan::kContinue;
      }
      return EndValue(c);
    case State::kDot:
      if (base::IsAsciiDigit(c)) {
        state_ = State::kDot0;
        return Scan::kContinue;
      }
      return Fail(c, "after decimal point in numeric literal");
    case State::kDot0:
      if (base::IsAsciiDigit(c)) return Scan::kContinue;
      if (c == 'e' || c == 'E') {
        state_ = State::kE;
        return Scan::kContinue;
      }
      return EndValue(c);
    case State::kE:
      if (c == '+' || c == '-') {
        state_ = State::kESign;
        return Scan::kContinue;
      }
      // The sign is optional, so a digit may follow the e directly; a sign leads to kESign, where
      // a second sign is refused.
      [[fallthrough]];
    case State::kESign:
      if (base::IsAsciiDigit(c)) {
        state_ = State::kE0;
        return Scan::kContinue;
      }
      return Fail(c, "in exponent of numeric literal");
    case State::kE0:
      if (base::IsAsciiDigit(c)) return Scan::kContinue;
      return EndValue(c);
    case State::kT:
      if (c != 'r') return Fail(c, "in literal true (expecting 'r')");
      state_ = State::kTr;
      return Scan::kContinue;
    case State::kTr:
      if (c != 'u') return Fail(c, "in literal true (expecting 'u')");
      state_ = State::kTru;
      return Scan::kContinue;
    case State::kTru:
      if (c != 'e') return Fail(c, "in literal true (expecting 'e')");
      state_ = State::kEndValue;
      return Scan::kContinue;
    case State::kF:
      if (c != 'a') return Fail(c, "in literal false (expecting 'a')");
      state_ = State::kFa;
      return Scan::kContinue;
    case State::kFa:
      if (c != 'l') return Fail(c, "in literal false (expecting 'l')");
      state_ = State::kFal;
      return Scan::kContinue;
    case State::kFal:
      if (c != 's') return Fail(c, "in literal false (expecting 's')");
      state_ = State::kFals;
      return Scan::kContinue;
    case State::kFals:
      if (c != 'e') return Fail(c, "in literal false (expecting 'e')");
      state_ = State::kEndValue;
      return Scan::kContinue;
    case State::kN:
      if (c != 'u') return Fail(c, "in literal null (expecting 'u')");
      state_ = State::kNu;
      return Scan::kContinue;
    case State::kNu:
      if (c != 'l') return Fail(c, "in literal null (expecting 'l')");
      state_ = State::kNul;
      return Scan::kContinue;
    case State::kNul:
      if (c != 'l') return Fail(c, "in literal null (expecting 'l')");
      state_ = State::kEndValue;
      return Scan::kContinue;
    case State::kError:
      return Scan::kError;
  }
  return Scan::kError;
}

// Lets a caller pass over string contents without a Step for each byte. It stops before a quote,
// backslash or control byte, which need Step, and returns 0 outside a string. The skipped bytes
// are added to bytes_ here, so callers must not count them again.
size_t Scanner::SkipPlainStringBytes(const char* p, size_t n) {
  if (state_ != State::kInString) return 0;
  size_t k = 0;
  while (k < n) {
    auto c = static_cast<uint8_t>(p[k]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++k;
  }
  bytes_ += static_cast<int64_t>(k);
  return k;
}

// Says whether the bytes so far form one complete value. Call it after the last byte: it also
// reports a stray final byte, for which Step still returned kEnd.
Scan Scanner::Eof() {
  if (failed_) return Scan::kError;
  if (end_top_) return Scan::kEnd;
  // A number ends only at the next byte: a space completes it.
  Step(' ');
  if (end_top_) return Scan::kEnd;
  // The added space was not counted, so the offset is the length of the text. Empty input and an
  // unclosed string or container end here, whereas a text cut after a minus sign has already
  // failed in Step, with the space named as the invalid character.
  if (!failed_) {
    failed_ = true;
    error_ = MakeSyntaxError("unexpected end of JSON input", bytes_);
  }
  return Scan::kError;
}

bool Valid(std::string_view src) { return Validate(src).has_value(); }

// The Scanner has the last word: a text that QuickValid turns down is still valid if the Scanner
// accepts it.
base::Status Validate(std::string_view src) {
  if (internal::QuickValid(src)) return {};
  // Only a faulty text pays for the Scanner, which finds the fault's text and offset.
  Scanner scan;
  for (size_t i = 0; i < src.size(); ++i) {
    i += scan.SkipPlainStringBytes(src.data() + i, src.size() - i);
    // The text ended inside a string. There is no byte left to step, and Eof below reports the
    // fault.
    if (i == src.size()) break;
    scan.CountByte();
    if (scan.Step(static_cast<uint8_t>(src[i])) == Scan::kError) return base::Fail(scan.error());
  }
  if (scan.Eof() == Scan::kError) return base::Fail(scan.error());
  return {};
}

namespace {

void AppendEscape(std::string& dst, uint8_t c) {
  dst += "\\u00";
  dst += kHex[c >> 4];
  dst += kHex[c & 0xF];
}

// U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
bool IsLineSeparatorAt(std::string_view s, size_t i) {
  // The length is tested before the two later bytes are read. Clearing the lowest bit makes 0xA8
  // and 0xA9 compare equal, which covers both separators in one test.
  return static_cast<uint8_t>(s[i]) == 0xE2 && i + 2 < s.size() &&
         static_cast<uint8_t>(s[i + 1]) == 0x80 && (static_cast<uint8_t>(s[i + 2]) & ~1) == 0xA8;
}

}  // namespace

// Appends src without the space between its tokens. On failure dst is cut back to its former
// length. With skip_compaction the text goes in as it is, neither checked nor escaped. src must
// not view dst, whose buffer can move as it grows.
base::Status AppendCompact(std::string& dst, std::string_view src, bool escape_html,
                           bool skip_compaction) {
  if (skip_compaction) {
    dst.append(src);
    return {};
  }
  size_t original = dst.size();
  Scanner scan;
  // Start of the run not yet copied. Runs are copied whole when a byte has to be dropped or
  // replaced: for [1, 2] the run "[1," is copied at the space and "2]" after the loop.
  size_t start = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    auto c = static_cast<uint8_t>(src[i]);
    // No test for being inside a string is needed: elsewhere these bytes are a syntax error, and
    // the output is then discarded.
    if (escape_html && (c == '<' || c == '>' || c == '&')) {
      dst.append(src.data() + start, i - start);
      AppendEscape(dst, c);
      start = i + 1;
    }
    if (escape_html && IsLineSeparatorAt(src, i)) {
      dst.append(src.data() + start, i - start);
      dst += "\\u202";
      dst += kHex[static_cast<uint8_t>(src[i + 2]) & 0xF];
      // start moves past the separator but i does not, because the Scanner must still see and
      // count its other two bytes.
      start = i + 3;
    }
    scan.CountByte();
    Scan v = scan.Step(c);
    // Relies on the numeric order of Scan: results from kSkipSpace up mark bytes that are left out
    // of the output.
    if (v >= Scan::kSkipSpace) {
      // The Scanner remembers the failure, so Eof below returns it and the rollback happens in one
      // place.
      if (v == Scan::kError) break;
      if (start < i) dst.append(src.data() + start, i - start);
      start = i + 1;
    }
  }
  if (scan.Eof() == Scan::kError) {
    dst.resize(original);
    return base::Fail(scan.error());
  }
  if (start < src.size()) dst.append(src.data() + start, src.size() - start);
  return {};
}

namespace {

void AppendNewline(std::string& dst, std::string_view prefix, std::string_view indent, int depth) {
  dst += '\n';
  dst += prefix;
  for (int i = 0; i < depth; ++i) dst += indent;
}

}  // namespace

// Lays the text out with one member or element per line. As in AppendCompact, dst is cut back to
// its former length on failure, and src must not view it.
base::Status AppendIndent(std::string& dst, std::string_view src, std::string_view prefix,
                          std::string_view indent) {
  size_t original = dst.size();
  Scanner scan;
  bool need_indent = false;  // an opening bracket waits to see whether its container is empty
  int depth = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    // String contents are copied in runs; only their ends need the scanner.
    size_t run = scan.SkipPlainStringBytes(src.data() + i, src.size() - i);
    dst.append(src.data() + i, run);
    i += run;
    if (i == src.size()) break;
    char ch = src[i];
    auto c = static_cast<uint8_t>(ch);
    scan.CountByte();
    Scan v = scan.Step(c);
    if (v == Scan::kSkipSpace) continue;
    if (v == Scan::kError) break;
    // The first thing inside a container raises the depth and starts a line. With an indent of two
    // spaces, {"a":[]} puts "a": [] on its own line, indented once, and the closing brace on a
    // third line.
    if (need_indent && v != Scan::kEndObject && v != Scan::kEndArray) {
      need_indent = false;
      ++depth;
      AppendNewline(dst, prefix, indent, depth);
    }
    if (v == Scan::kContinue) {
      dst += ch;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        dst += ch;
        break;
      case ',':
        dst += ch;
        AppendNewline(dst, prefix, indent, depth);
        break;
      case ':':
        dst += ": ";
        break;
      case '}':
      case ']':
        // Still set means the container was empty: its depth was never raised, so the bracket
        // follows directly and gives [] or {}.
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          AppendNewline(dst, prefix, indent, depth);
        }
        dst += ch;
        break;
      // Takes the first byte of a literal, and also space after the top-level value. Step reports
      // that space as kEnd, not kSkipSpace, so trailing space is kept while leading space is
      // dropped.
      default:
        dst += ch;
        break;
    }
  }
  if (scan.Eof() == Scan::kError) {
    dst.resize(original);
    return base::Fail(scan.error());
  }
  return {};
}

// Leaves <, > and & as they are; callers who want them escaped use AppendCompact or
// AppendHTMLEscape.
base::Result<std::string> Compact(std::string_view src) {
  std::string out;
  KIV_RETURN_IF_ERROR(AppendCompact(out, src, /*escape_html=*/false));
  return out;
}

base::Result<std::string> Indent(std::string_view src, std::string_view prefix,
                                 std::string_view indent) {
  std::string out;
  KIV_RETURN_IF_ERROR(AppendIndent(out, src, prefix, indent));
  return out;
}

// Makes the same replacements as AppendCompact with escape_html, but keeps space and does not
// check that src is JSON.
void AppendHTMLEscape(std::string& dst, std::string_view src) {
  size_t start = 0;
  for (size_t i = 0; i < src.size(); ++i) {
    auto c = static_cast<uint8_t>(src[i]);
    if (c == '<' || c == '>' || c == '&') {
      dst.append(src.data() + start, i - start);
      AppendEscape(dst, c);
      start = i + 1;
    } else if (IsLineSeparatorAt(src, i)) {
      dst.append(src.data() + start, i - start);
      dst += "\\u202";
      dst += kHex[static_cast<uint8_t>(src[i + 2]) & 0xF];
      start = i + 3;
      // No Scanner needs the separator's other two bytes here, so the loop passes over them.
      i += 2;
    }
  }
  dst.append(src.data() + start, src.size() - start);
}

// Finds the first container nested deeper than kMaxDepth, counting from the given value and not
// from the document's root. A missing value passes.
base::Status CheckDepth(View value) {
  if (!value.exists()) return {};
  const DocumentData& data = *value.data();
  const uint32_t first = value.index();
  const uint32_t end = data.next(first);
  // The subtree ends of the containers open around node i, innermost last.
  std::vector<uint32_t> open;
  // Visits the value's nodes in order. Containers whose end has been reached are popped first, so
  // the size of open is the depth around the current node.
  for (uint32_t i = first; i < end; i = data.following(i)) {
    while (!open.empty() && open.back() <= i) open.pop_back();
    if (!data.container(i)) continue;
    open.push_back(data.next(i));
    // Compared after the push, as in Scanner::Push, so both accept exactly kMaxDepth levels.
    if (open.size() > kMaxDepth) {
      const std::string_view bytes = data.bytes;
      const uint32_t begin = data.begin(i);
      const auto c = static_cast<uint8_t>(bytes[begin]);
      std::string msg = "invalid character " + QuoteByte(c) + " " + std::string(kTooDeep);
      // The offset counts from the value's first byte and includes the bracket, as a Scanner given
      // the value's text alone would count it: a bracket at 40 in a value that begins at 30 is
      // reported at 11.
      return base::Fail(
          MakeSyntaxError(std::move(msg), static_cast<int64_t>(begin - data.begin(first)) + 1));
    }
  }
  return {};
}

}  // namespace kiv::json
