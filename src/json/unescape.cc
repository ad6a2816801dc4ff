/*
 * Decodes a JSON string token in one pass from left to right: runs of plain ASCII are copied
 * whole, and each turn of the loop then handles one escape or one non-ASCII character. No error is
 * reported; input that cannot be decoded leaves U+FFFD in the output and reading goes on behind
 * it. UnquoteString is AppendUnquoted into a fresh string.
 */
#include "kiv/json/unescape.h"

#include <cstdint>

#include <kiv/base/ascii.h>
#include <kiv/json/utf8.h>

namespace kiv::json {
namespace {

// Reads the four hex digits after "\u" at s[i]; -1 when they are not all there.
int32_t ReadHex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = base::HexDigitValue(s[i + k]);
    if (h < 0) return -1;
    // Four digits give at most 0xFFFF, so a good value is never mistaken for -1; "00e9" gives
    // 0xE9.
    v = v << 4 | h;
  }
  return v;
}

}  // namespace

void AppendUnquoted(std::string_view s, std::string& out) {
  size_t i = (!s.empty() && s[0] == '"') ? 1 : 0;
  while (i < s.size()) {
    // Copy the run of plain ASCII in one go; most strings are nothing else.
    size_t run = i;
    while (run < s.size()) {
      auto c = static_cast<uint8_t>(s[run]);
      // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would compare
      // as negative.
      if (c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '"') break;  // the closing quote
    if (c != '\\') {
      DecodedRune r = DecodeRune(s.substr(i));
      // The width tells a bad byte from a U+FFFD really present in the text, which is three bytes
      // long and is copied as it stands.
      if (r.rune == kReplacementChar && r.width == 1) {
        AppendRune(kReplacementChar, out);
      } else {
        out.append(s.data() + i, r.width);
      }
      i += r.width;
      continue;
    }
    if (i + 1 >= s.size()) {
      AppendRune(kReplacementChar, out);
      break;
    }
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        int32_t v = ReadHex4(s, i);
        if (v < 0) {
          AppendRune(kReplacementChar, out);
          while (i < s.size() && base::HexDigitValue(s[i]) >= 0) ++i;
          break;
        }
        i += 4;
        if (v >= 0xD800 && v < 0xDC00 && i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') {
          int32_t lo = ReadHex4(s, i + 2);
          if (lo >= 0xDC00 && lo < 0xE000) {
            i += 6;
            AppendRune(0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00), out);
            break;
          }
        }
        AppendRune(static_cast<char32_t>(v), out);  // a lone surrogate becomes U+FFFD
        break;
      }
      default:
        AppendRune(kReplacementChar, out);
        break;
    }
  }
}

std::string UnquoteString(std::string_view token) {
  std::string out;
  // Room for the usual case only: a bad byte grows from one byte to the three of U+FFFD.
  out.reserve(token.size());
  AppendUnquoted(token, out);
  return out;
}

}  // namespace kiv::json
