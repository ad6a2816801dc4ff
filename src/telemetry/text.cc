/*
 * Trims blanks and decodes percent escapes, with one loop behind the strict and the lenient form.
 */
#include "kiv/telemetry/text.h"

#include <kiv/base/ascii.h>

namespace kiv::telemetry {
namespace {

// The byte of the escape at s[i] ('%'), or -1 when it is not two hex digits.
int EscapedByte(std::string_view s, size_t i) {
  // Both digits must lie inside s: "%4" at the end gives -1, while "%41" gives 65.
  if (i + 2 >= s.size()) return -1;
  int hi = base::HexDigitValue(s[i + 1]), lo = base::HexDigitValue(s[i + 2]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::optional<std::string> PercentDecode(std::string_view s, bool strict) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int byte = s[i] == '%' ? EscapedByte(s, i) : -1;
    if (byte >= 0) {
      out.push_back(static_cast<char>(byte));
      // Skips the two digits. Decoded bytes are not scanned again, so "%2541" becomes "%41".
      i += 2;
    } else if (s[i] == '%' && strict) {
      return std::nullopt;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) { return base::Trim(s, " \t"); }

std::optional<std::string> PercentDecodeStrict(std::string_view s) {
  return PercentDecode(s, true);
}

// Without strict, PercentDecode has no path to nullopt, so the dereference always finds a value.
std::string PercentDecodeLenient(std::string_view s) { return *PercentDecode(s, false); }

}  // namespace kiv::telemetry
