// Strict JSON (RFC 8259) checking and re-spacing. The Scanner reads one byte at a time and says
// what each byte is; Validate, AppendCompact and AppendIndent drive it. Errors are SyntaxErrors
// whose texts and offsets are those a caller of the service's original tools sees.
#ifndef KIV_JSON_SCANNER_H_
#define KIV_JSON_SCANNER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

namespace kiv::json {

// The payload of a syntax error. The error's text is `msg` alone; `offset` is the number of
// bytes read when the fault was found (the offending byte included; the input length at the end).
struct SyntaxError : base::ErrorPayload {
  SyntaxError(std::string m, int64_t o) : msg(std::move(m)), offset(o) {}
  std::string msg;
  int64_t offset;
};

base::Error MakeSyntaxError(std::string msg, int64_t offset);

// What one byte was, in the order of the original numeric codes.
enum class Scan : uint8_t {
  kContinue,      // uninteresting byte inside a literal
  kBeginLiteral,  // first byte of a string, number or word
  kBeginObject,
  kObjectKey,    // the colon after a key
  kObjectValue,  // the comma after a member
  kEndObject,
  kBeginArray,
  kArrayValue,  // the comma after an element
  kEndArray,
  kSkipSpace,  // white space between tokens
  kEnd,        // after the top-level value
  kError,
};

// Accepts exactly one JSON value with optional white space around it, nesting at most
// kMaxDepth containers. Strings are not checked for UTF-8 validity.
class Scanner {
 public:
  static constexpr size_t kMaxDepth = 10000;

  Scanner() { Reset(); }
  void Reset();

  // Feeds one byte. The caller counts bytes with CountByte() before each Step, so an error
  // knows its offset.
  void CountByte() { ++bytes_; }
  Scan Step(uint8_t c);
  // Inside a string, the number of bytes from `p` (at most `n`) that Step would only continue
  // on: no quote, backslash or control byte. They count as read. 0 outside strings.
  size_t SkipPlainStringBytes(const char* p, size_t n);
  // Ends the input: kEnd when a complete value was read, else kError.
  Scan Eof();

  // The first error seen (a SyntaxError), valid after Step or Eof gave kError.
  const base::Error& error() const { return error_; }
  bool failed() const { return failed_; }

 private:
  enum class State : uint8_t;
  enum class Frame : uint8_t { kObjectKey, kObjectValue, kArrayValue };

  Scan Fail(uint8_t c, std::string_view context);
  Scan BeginValue(uint8_t c);
  Scan BeginString(uint8_t c);
  Scan EndValue(uint8_t c);
  Scan EndTop(uint8_t c);
  Scan Push(uint8_t c, Frame frame, Scan result);
  Scan Pop(Scan result);

  State state_;
  bool end_top_ = false;
  bool failed_ = false;
  std::vector<Frame> stack_;
  base::Error error_;
  int64_t bytes_ = 0;
};

// The nesting limit of the Scanner, and of every printer and reader that walks a parsed value:
// deeper text is refused with the Scanner's own "exceeded max depth" error, so each output
// format stops at the same depth with the same message.
inline constexpr size_t kMaxDepth = Scanner::kMaxDepth;

// Whether `value` nests at most kMaxDepth containers. Otherwise the SyntaxError the Scanner
// gives `value.RawJSON()`: the opening bracket one level too deep and its offset. Walks the index
// without recursion, in time linear in the number of values.
base::Status CheckDepth(View value);

// True when `src` is exactly one valid JSON value (white space around it allowed).
bool Valid(std::string_view src);
// As Valid, giving the SyntaxError of the first fault.
base::Status Validate(std::string_view src);

// Checks `src` and appends it to `dst` without insignificant white space. With `escape_html`,
// < > & and U+2028, U+2029 are written as \u escapes. With `skip_compaction`, `src` is appended
// unchanged and not checked. On error `dst` keeps the length it had.
base::Status AppendCompact(std::string& dst, std::string_view src, bool escape_html,
                           bool skip_compaction = false);

// Checks `src` and appends it indented: each element or member on a new line that starts with
// `prefix` followed by one `indent` per nesting level; empty arrays and objects stay [] and {}.
// The first line gets no prefix, and white space after the value is kept. On error `dst` keeps
// the length it had.
base::Status AppendIndent(std::string& dst, std::string_view src, std::string_view prefix,
                          std::string_view indent);

// The same as new strings: Compact without HTML escaping, Indent as AppendIndent.
base::Result<std::string> Compact(std::string_view src);
base::Result<std::string> Indent(std::string_view src, std::string_view prefix,
                                 std::string_view indent);

// Appends `src` with < > & and U+2028, U+2029 replaced by their \u escapes.
void AppendHTMLEscape(std::string& dst, std::string_view src);

// The quoted rendering of one byte in error texts: 'x', '\'', '"', '\n', '\x01', 'é'.
std::string QuoteByte(uint8_t c);

}  // namespace kiv::json

#endif  // KIV_JSON_SCANNER_H_
