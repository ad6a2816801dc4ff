#include "yaml/text.h"

#include <cstdint>

#include <kiv/json/utf8.h>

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

// The code points of a wide text after its mark, as UTF-8. An unpaired surrogate, or a value
// beyond Unicode, is an error where it stands.
base::Status FromWide(std::string_view text, Wide form, std::string& out) {
  bool utf32 = form == Wide::kUtf32Le || form == Wide::kUtf32Be;
  bool big = form == Wide::kUtf16Be || form == Wide::kUtf32Be;
  size_t width = utf32 ? 4 : 2;
  out.clear();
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
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) {
      return base::Fail(ErrorAt(MarkAt(out, out.size()),
                                std::string("the text holds a character that is not valid ") +
                                    (utf32 ? "UTF-32" : "UTF-16")));
    }
    json::AppendRune(static_cast<char32_t>(c), out);
  }
  return {};
}

}  // namespace

base::Result<std::string_view> ReaderText(std::string_view text, bool wide,
                                          std::string& converted) {
  std::string_view utf8 = text;
  if (wide) {
    if (Wide form = WideForm(text); form != Wide::kNone) {
      KIV_RETURN_IF_ERROR(FromWide(text, form, converted));
      utf8 = converted;
    }
  }
  // The parser takes a NUL for the end of the text and would read only what comes before it:
  // a UTF-16 or UTF-32 text without its mark, say, or a file cut short without a word. A byte
  // that is not UTF-8 is refused before the parser too: behind an unknown directive
  // ("%A ! tag:x,2000:\xFF") libfyaml 0.7.12 would never return.
  size_t nul = utf8.find('\0');
  size_t bad = FirstNonUtf8(utf8.substr(0, nul));
  if (bad != std::string_view::npos) {
    return base::Fail(ErrorAt(MarkAt(utf8, bad), NotUtf8(utf8[bad])));
  }
  if (nul != std::string_view::npos) {
    return base::Fail(
        ErrorAt(MarkAt(utf8, nul), "the text holds a NUL byte, which YAML does not allow"));
  }
  return utf8;
}

Mark MarkAt(std::string_view utf8, size_t offset) {
  Mark mark;
  size_t i = utf8.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (; i < offset && i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= utf8.size() || utf8[i + 1] != '\n'))) {
      ++mark.line;
      mark.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') {
      ++mark.column;
    }
  }
  return mark;
}

size_t FirstNonUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // ASCII needs no decoding.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    if (r.rune == json::kReplacementChar && r.width == 1) return i;
    i += r.width;
  }
  return std::string_view::npos;
}

std::string NotUtf8(char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(byte);
  return std::string("the text holds a byte that is not UTF-8 (0x") + kHex[b >> 4] + kHex[b & 15] +
         ")";
}

}  // namespace kiv::yaml
