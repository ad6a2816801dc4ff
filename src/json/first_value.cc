/*
 * Finds the end of the first value by feeding bytes to the scanner until a container closes or a
 * scalar is seen to end, then returns that slice of the caller's text without copying.
 */
#include "kiv/json/first_value.h"

#include <kiv/base/unexpected_eof.h>
#include <kiv/json/scanner.h>

namespace kiv::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<std::string_view> FirstValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  if (start == text.size()) return base::Fail("EOF");

  // Find where the first value ends, so that what follows it is never looked at.
  Scanner scanner;
  // The skipped white space still passes through the scanner, so its byte count starts at the
  // beginning of text.
  for (size_t i = 0; i < start; ++i) {
    scanner.CountByte();
    scanner.Step(static_cast<uint8_t>(text[i]));
  }
  // 0 means not found yet; a value takes at least one byte, so a real end is never 0.
  size_t end = 0;
  int depth = 0;
  for (size_t i = start; i < text.size() && end == 0; ++i) {
    scanner.CountByte();
    switch (scanner.Step(static_cast<uint8_t>(text[i]))) {
      case Scan::kError:
        return base::Fail(scanner.error());
      case Scan::kBeginObject:
      case Scan::kBeginArray:
        ++depth;
        break;
      case Scan::kEndObject:
      case Scan::kEndArray:
        if (--depth == 0) end = i + 1;
        break;
      case Scan::kEnd:
        end = i;  // a literal ended at the byte before
        break;
      default:
        break;
    }
  }
  if (end == 0) {
    // An opened container that had closed would have set end. For a scalar, Eof decides whether
    // the text stops at a complete value, as in 12, or inside one, as in tru.
    if (text[start] == '{' || text[start] == '[' || scanner.Eof() != Scan::kEnd) {
      return base::Fail(base::ErrUnexpectedEof());
    }
    end = text.size();
  }
  return text.substr(start, end - start);
}

}  // namespace kiv::json
