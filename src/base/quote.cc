/*
 * Writes strings as quoted literals and as bracketed lists. Quote and QuoteForTimeError both step
 * through the text with DecodeRune, which yields a rune and its width, but Quote picks an escape
 * by the rune's kind while QuoteForTimeError escapes the bytes of anything beyond ASCII. Both take
 * invalid UTF-8 without failing. The lists are joined without quoting.
 */
#include "kiv/base/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>

namespace kiv::base {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char kHex[] = "0123456789abcdef";

// Decodes the rune at the start of `s` as Go does: an invalid or truncated sequence, an
// overlong form, a surrogate or a value past U+10FFFF reads as kRuneError of width 1.
size_t DecodeRune(std::string_view s, char32_t* rune) {
  // Reads the first byte unchecked, so `s` must not be empty.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  size_t width;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    width = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    width = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    width = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    *rune = kRuneError;
    return 1;
  }
  // Has to precede the loop below, which reads up to `width` bytes.
  if (s.size() < width) {
    *rune = kRuneError;
    return 1;
  }
  for (size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      *rune = kRuneError;
      return 1;
    }
    // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (byte(i) & 0x3F);
  }
  // `min` is the smallest value that needs this width, so C0 80, which decodes to 0, is refused as
  // overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    *rune = kRuneError;
    return 1;
  }
  *rune = r;
  return width;
}

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

// The two-character escape of a control character, or nullptr.
const char* ShortEscape(char32_t r) {
  switch (r) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Items go in verbatim, so one item "a b" prints the same as the two items "a" and "b".
template <class Strings>
std::string JoinList(const Strings& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t r;
    size_t width = DecodeRune(text, &r);
    // The width tells a failed decode from a real U+FFFD in the text, which is three bytes long
    // and is kept as printable.
    if (width == 1 && r == kRuneError) {
      AppendHexByte(out, static_cast<unsigned char>(text[0]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(text.substr(0, width));
    } else if (const char* escape = ShortEscape(r)) {
      out += escape;
    } else if (r < 0x20 || r == 0x7F) {
      AppendHexByte(out, static_cast<unsigned char>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
    }
    text.remove_prefix(width);
  }
  out += '"';
  return out;
}

std::string QuoteForTimeError(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Control characters get no short form here, so a line feed becomes \x0a, and "é" becomes
    // \xc3\xa9 though printable. 0x7F falls outside both tests and is kept as it is, where Quote
    // writes \x7f.
    if (c >= 0x80 || c < ' ') {
      char32_t r;
      size_t width = DecodeRune(text.substr(i), &r);
      for (size_t j = 0; j < width; ++j)
        AppendHexByte(out, static_cast<unsigned char>(text[i + j]));
      i += width;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
    ++i;
  }
  out += '"';
  return out;
}

std::string FormatList(std::span<const std::string> items) { return JoinList(items); }
std::string FormatList(std::span<const std::string_view> items) { return JoinList(items); }

}  // namespace kiv::base
