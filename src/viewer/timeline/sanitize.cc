/*
 * Filters session text by walking its UTF-8 one rune at a time. Sanitize deletes what it rejects,
 * using EscapeLen to find where an escape sequence ends; ShowHidden writes a readable escape in
 * its place, chosen by Hidden and AppendEscape. Both first scan the text and return a plain copy
 * when nothing needs to change. Where both apply, ShowHidden has to run first, since Sanitize
 * leaves nothing behind to show.
 */
#include "viewer/timeline/sanitize.h"

#include <cstdint>
#include <cstdio>

#include <kiv/json/utf8.h>

namespace kiv::viewer::timeline {
namespace {

struct Rune {
  char32_t value;
  size_t size;
  // False for a byte that does not decode; `size` is then 1, so loops step over just that byte. A
  // properly encoded U+FFFD stays valid.
  bool valid;
};

Rune DecodeAt(std::string_view text, size_t at) {
  json::DecodedRune r = json::DecodeRune(text.substr(at));
  bool valid = !(r.rune == json::kReplacementChar && r.width == 1);
  return {r.rune, r.width, valid};
}

bool BidiControl(char32_t r) {
  return (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// The length of the escape sequence at the start of `text`, which begins with ESC.
size_t EscapeLen(std::string_view text) {
  // A lone ESC at the end of the text is a sequence of one byte.
  if (text.size() < 2) return text.size();
  unsigned char second = static_cast<unsigned char>(text[1]);
  // These introducers open a string that runs to BEL or to ESC and a backslash. For
  // "\x1b]0;t\x07x" the length is 6, which leaves "x"; without a terminator the rest of the text
  // belongs to the sequence.
  if (second == 'P' || second == ']' || second == '^' || second == '_') {
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\x07') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  // A control sequence ends at its first byte from 0x40 to 0x7E, so "\x1b[31mred" gives 5. The
  // search starts after the "[", which is itself in that range.
  if (second == '[') {
    for (size_t i = 2; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x40 && c <= 0x7E) return i + 1;
    }
    return text.size();
  }
  if (second < 0x80) return 2;
  // Takes the whole rune after ESC, so that no continuation bytes are left over from it.
  return 1 + DecodeAt(text, 1).size;
}

// Valid UTF-8 without anything Sanitize would drop.
bool Clean(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return false;
      ++i;
      continue;
    }
    Rune r = DecodeAt(text, i);
    // A false result only sends Sanitize on to its full pass, which may still keep the byte.
    if (!r.valid) return false;
    if (r.value >= 0x80 && r.value <= 0x9F) return false;
    // Both bidirectional ranges encode with the lead byte 0xE2, so other runes skip the range
    // test. A range added to BidiControl with another lead byte would be missed here.
    if (c == 0xE2 && BidiControl(r.value)) return false;
    i += r.size;
  }
  return true;
}

bool Hidden(char32_t r) {
  if (r == '\n' || r == '\t') return false;
  if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return true;
  // Searched in full, so the order of the ranges does not matter. They include both ranges of
  // BidiControl, which is why Sanitize finds none of those left after ShowHidden.
  static constexpr struct {
    char32_t lo, hi;
  } kRanges[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF},
  };
  for (const auto& range : kRanges) {
    if (r >= range.lo && r <= range.hi) return true;
  }
  return false;
}

void AppendEscape(char32_t r, std::string& out) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // The longest form, such as "\U000e0001", takes 10 characters and the NUL.
  char buf[16];
  if (r < 0x20 || r == 0x7F) {
    (void)std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r <= 0xFFFF) {
    (void)std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    (void)std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

}  // namespace

std::string Sanitize(std::string_view text) {
  if (Clean(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B) {
      i += EscapeLen(text.substr(i));
      continue;
    }
    if (c < 0x80) {
      if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) out += static_cast<char>(c);
      ++i;
      continue;
    }
    Rune r = DecodeAt(text, i);
    if (!r.valid) {
      // Undecodable bytes above 0x9F are kept, so text in another encoding is not lost; those from
      // 0x80 to 0x9F could act as C1 controls and are dropped.
      if (c > 0x9F) out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The byte was at least 0x80 and decoded, so a value up to 0x9F here is an encoded C1 control.
    if (!(r.value <= 0x9F) && !BidiControl(r.value)) out += text.substr(i, r.size);
    i += r.size;
  }
  return out;
}

std::string ShowHidden(std::string_view text) {
  bool plain = true;
  // Stops at the first rune that needs a closer look; the second pass then starts again from the
  // beginning.
  for (size_t i = 0; i < text.size() && plain;) {
    Rune r = DecodeAt(text, i);
    if (!r.valid || Hidden(r.value)) plain = false;
    i += r.size;
  }
  if (plain) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) {
    Rune r = DecodeAt(text, i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!r.valid) {
      if (c >= 0x80 && c <= 0x9F) {
        char buf[8];
        (void)std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    } else if (Hidden(r.value)) {
      AppendEscape(r.value, out);
    } else {
      out += text.substr(i, r.size);
    }
    i += r.size;
  }
  return out;
}

}  // namespace kiv::viewer::timeline
