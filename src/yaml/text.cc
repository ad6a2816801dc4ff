#include "yaml/text.h"

#include <cstdint>

#include "json/utf8.h"

namespace kiv::yaml {
namespace {

enum class Wide { kNone, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

Wide WideForm(std::string_view text) {
  if (text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return text.size() % 4 == 0 ? Wide::kUtf32Be : Wide::kNone;
  }
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
    return text.size() % 4 == 0 ? Wide::kUtf32Le : Wide::kNone;
  }
  if (text.starts_with("\xFF\xFE")) return text.size() % 2 == 0 ? Wide::kUtf16Le : Wide::kNone;
  if (text.starts_with("\xFE\xFF")) return text.size() % 2 == 0 ? Wide::kUtf16Be : Wide::kNone;
  return Wide::kNone;
}

uint32_t Unit(std::string_view text, size_t at, size_t width, bool big_endian) {
  uint32_t v = 0;
  for (size_t k = 0; k < width; ++k) {
    auto byte = static_cast<unsigned char>(text[at + (big_endian ? k : width - 1 - k)]);
    v = v << 8 | byte;
  }
  return v;
}

// The code points of a wide text after its mark; unpaired surrogates become U+FFFD.
std::string FromWide(std::string_view text, Wide form) {
  bool utf32 = form == Wide::kUtf32Le || form == Wide::kUtf32Be;
  bool big = form == Wide::kUtf16Be || form == Wide::kUtf32Be;
  size_t width = utf32 ? 4 : 2;
  std::string out;
  out.reserve(text.size());
  for (size_t i = width; i < text.size(); i += width) {
    uint32_t c = Unit(text, i, width, big);
    if (!utf32 && c >= 0xD800 && c < 0xDC00 && i + 2 * width <= text.size()) {
      uint32_t low = Unit(text, i + width, width, big);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += width;
      }
    }
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = json::kReplacementChar;
    json::AppendRune(static_cast<char32_t>(c), out);
  }
  return out;
}

}  // namespace

std::string ReaderText(std::string_view text, bool wide) {
  if (wide) {
    if (Wide form = WideForm(text); form != Wide::kNone) return FromWide(text, form);
  }
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    // ASCII needs no decoding.
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    if (r.rune == json::kReplacementChar && r.width == 1) {
      json::AppendRune(json::kReplacementChar, out);
    } else {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

}  // namespace kiv::yaml
