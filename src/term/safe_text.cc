/*
 * Replaces what a terminal should not receive with visible escapes, judging one UTF-8 character or
 * one JSON escape at a time. Escape and Lines share EscapeWith and differ only in the Allowed
 * value that reaches Passes. SafeJSON decodes each unit, runs the result through the same
 * EscapeWith, and copies the original bytes when nothing changed. Each decoder reports how many
 * bytes it consumed, at least one, so the loops advance on malformed input too.
 */
#include "term/safe_text.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>

namespace kiv::term {
namespace {

enum class Allowed { kEscape, kLines };

struct Unit {
  int32_t rune;   // -1 for a byte that begins no valid sequence
  size_t length;  // bytes
};

Unit DecodeUtf8(std::string_view s) {
  utf8proc_int32_t rune = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                        static_cast<utf8proc_ssize_t>(s.size()), &rune);
  // A bad byte is consumed alone, so decoding resumes at the very next byte and a valid character
  // after it survives.
  if (n <= 0 || rune < 0) return {-1, 1};
  return {rune, static_cast<size_t>(n)};
}

bool IsGraphic(int32_t rune) {
  switch (utf8proc_category(rune)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    // Unassigned code points depend on the Unicode tables of the utf8proc in use, so a character
    // newer than those tables is escaped.
    case UTF8PROC_CATEGORY_CN:
      return false;
    default:
      return true;
  }
}

bool Passes(int32_t rune, Allowed allowed) {
  // Both joiners are format characters (Cf), which IsGraphic rejects; scripts and emoji sequences
  // need them to display properly.
  if (rune == 0x200C || rune == 0x200D) return true;
  if (allowed == Allowed::kLines && (rune == '\n' || rune == '\t')) return true;
  return IsGraphic(rune);
}

bool NeedsEscaping(std::string_view text, Allowed allowed) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // DEL (0x7F) is left out of the shortcut so that it reaches Passes, which rejects it as a
    // control character.
    if (c >= 0x20 && c < 0x7F) {  // the common case, without decoding
      ++i;
      continue;
    }
    Unit u = DecodeUtf8(text.substr(i));
    if (u.rune < 0 || !Passes(u.rune, allowed)) return true;
    i += u.length;
  }
  return false;
}

void AppendEscaped(int32_t rune, std::string& out) {
  switch (rune) {
    case 0x07:
      out += "\\a";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0D:
      out += "\\r";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0B:
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out += fmt::format("\\x{:02x}", rune);
  } else if (rune <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", rune);
  } else {
    out += fmt::format("\\U{:08x}", rune);
  }
}

std::string EscapeWith(std::string_view text, Allowed allowed) {
  if (!NeedsEscaping(text, allowed)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    Unit u = DecodeUtf8(text.substr(i));
    if (u.rune < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (!Passes(u.rune, allowed)) {
      AppendEscaped(u.rune, out);
    } else {
      out.append(text.substr(i, u.length));
    }
    i += u.length;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "\uXXXX" at the start of `s`, or -1.
int32_t DecodeJSONUnicode(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int32_t value = 0;
  for (size_t i = 2; i < 6; ++i) {
    int h = HexValue(s[i]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

void AppendUtf8(int32_t rune, std::string& out) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(rune, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// The decoded text is what gets judged; the length counts the raw JSON bytes it came from, so the
// caller can copy or skip them.
struct JSONUnit {
  std::string decoded;
  size_t length;
};

// The decoded text of the unit at the start of `s` (not empty) and its length in bytes.
JSONUnit DecodeJSONChar(std::string_view s) {
  if (s[0] != '\\') {
    Unit u = DecodeUtf8(s);
    return {std::string(s.substr(0, u.length)), u.length};
  }
  if (s.size() >= 2) {
    switch (s[1]) {
      case '"':
        return {"\"", 2};
      case '\\':
        return {"\\", 2};
      case '/':
        return {"/", 2};
      case 'b':
        return {"\b", 2};
      case 'f':
        return {"\f", 2};
      case 'n':
        return {"\n", 2};
      case 'r':
        return {"\r", 2};
      case 't':
        return {"\t", 2};
      default:
        break;
    }
  }
  int32_t c = DecodeJSONUnicode(s);
  if (c >= 0) {
    std::string decoded;
    // A successful first decode means at least six bytes, so this substr stays in range; with
    // nothing after them it yields -1.
    int32_t low = DecodeJSONUnicode(s.substr(6));
    if (c >= 0xD800 && c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      AppendUtf8(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), decoded);
      return {decoded, 12};
    }
    // An unpaired surrogate has no UTF-8 form, so U+FFFD stands in for it. Only six bytes are
    // consumed, which leaves a following escape to be read on its own.
    AppendUtf8(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c, decoded);
    return {decoded, 6};
  }
  return {"\\", 1};
}

}  // namespace

std::string Escape(std::string_view text) { return EscapeWith(text, Allowed::kEscape); }

std::string Lines(std::string_view text) { return EscapeWith(text, Allowed::kLines); }

std::string SafeJSON(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  size_t i = 0;
  while (i < json_text.size()) {
    JSONUnit unit = DecodeJSONChar(json_text.substr(i));
    std::string_view bytes = json_text.substr(i, unit.length);
    // Only a raw carriage return has length 1; the escape \r has length 2 and takes the last
    // branch. Between JSON tokens a blank means the same.
    if (unit.length == 1 && bytes[0] == '\r') {
      out += ' ';
    } else if (unit.length == 1 && bytes[0] == '\\') {
      // This backslash starts no known escape, so doubling it makes it a literal one: \q becomes
      // \\q.
      out += "\\\\";
    } else {
      std::string escaped = EscapeWith(unit.decoded, Allowed::kLines);
      if (escaped == unit.decoded) {
        out.append(bytes);
      } else {
        for (char c : escaped) {
          if (c == '\\') out += '\\';
          out += c;
        }
      }
    }
    i += unit.length;
  }
  return out;
}

}  // namespace kiv::term
