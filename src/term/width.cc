/*
 * Measures text in terminal cells, one code point at a time. DisplayWidth and CutToCells share
 * NextUnit for decoding and RuneWidth for the cells, but only DisplayWidth skips escape sequences
 * and measures each line apart.
 */
#include "term/width.h"

#include <utf8proc.h>

#include <algorithm>

namespace kiv::term {
namespace {

// The code point at the start of `text` and its length; an invalid byte is one cell-less unit.
struct Unit {
  int32_t rune;
  size_t length;
};

Unit NextUnit(std::string_view text) {
  utf8proc_int32_t rune = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                        static_cast<utf8proc_ssize_t>(text.size()), &rune);
  // A length of 1 even on failure keeps the callers' loops advancing; the -1 tells them to count
  // no cells.
  if (n <= 0) return {-1, 1};
  return {rune, static_cast<size_t>(n)};
}

}  // namespace

int RuneWidth(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return 0;
  if (rune < 0x7F) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
  return std::clamp(w, 0, 2);
}

size_t EscapeSequenceLength(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    // '[' lies between 'Z' and 'a', outside both ranges, so in ESC [31m the scan passes it and
    // stops at 'm', giving 5.
    if ((c >= '@' && c <= 'Z') || (c >= 'a' && c <= 'z')) return i + 1;
  }
  return text.size();
}

int DisplayWidth(std::string_view text) {
  int widest = 0;
  int line = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      i += EscapeSequenceLength(text.substr(i));
      continue;
    }
    if (text[i] == '\n') {
      widest = std::max(widest, line);
      line = 0;
      ++i;
      continue;
    }
    Unit u = NextUnit(text.substr(i));
    if (u.rune >= 0) line += RuneWidth(static_cast<char32_t>(u.rune));
    i += u.length;
  }
  return std::max(widest, line);
}

std::string_view CutToCells(std::string_view text, int cells) {
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    Unit u = NextUnit(text.substr(i));
    int w = u.rune >= 0 ? RuneWidth(static_cast<char32_t>(u.rune)) : 0;
    // With 3 cells and two wide characters, 2 + 2 > 3 stops after the first. Combining marks add
    // 0, so they still join a full prefix.
    if (used + w > cells) break;
    used += w;
    i += u.length;
  }
  return text.substr(0, i);
}

}  // namespace kiv::term
