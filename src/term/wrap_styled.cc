#include "term/wrap_styled.h"

#include <utf8proc.h>

#include "term/width.h"

namespace kiv::term {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// The length of the escape or control sequence at the start of `text` (which starts with ESC):
// a CSI runs to its final byte, an OSC or other string to BEL or ESC \, anything else is two
// bytes.
size_t SequenceLength(std::string_view text) {
  if (text.size() < 2) return text.size();
  char kind = text[1];
  if (kind == '[') {
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
    }
    return text.size();
  }
  if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  return 2;
}

// One printable grapheme cluster at the start of `text`, its length and its cells.
struct Cluster {
  size_t length;
  int width;
};

Cluster NextCluster(std::string_view text) {
  auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t first = -1;
  utf8proc_ssize_t n = utf8proc_iterate(bytes, size, &first);
  if (n <= 0) return {1, 0};  // a byte that is no UTF-8 takes no cell
  Cluster c{static_cast<size_t>(n), RuneWidth(static_cast<char32_t>(first))};
  utf8proc_int32_t prev = first;
  utf8proc_int32_t state = 0;
  while (c.length < text.size() && text[c.length] != '\x1b') {
    utf8proc_int32_t next = -1;
    utf8proc_ssize_t m =
        utf8proc_iterate(bytes + c.length, size - static_cast<utf8proc_ssize_t>(c.length), &next);
    if (m <= 0 || utf8proc_grapheme_break_stateful(prev, next, &state)) break;
    c.length += static_cast<size_t>(m);
    prev = next;
  }
  return c;
}

bool IsStyling(std::string_view seq) {
  return seq.size() >= 3 && seq[1] == '[' && seq.back() == 'm';
}

}  // namespace

std::vector<std::string> WrapStyled(std::string_view text, int first, int later) {
  if (first <= 0 || later <= 0 || DisplayWidth(text) <= first) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  int width = 0;
  int limit = first;
  std::string styling;                               // every styling sequence since the last reset
  std::string::size_type space = std::string::npos;  // where the last space in `line` is
  std::string styling_at_space;
  auto brk = [&](size_t at, const std::string& style, std::string_view carried) {
    std::string done = line.substr(0, at);
    if (!style.empty()) done += kReset;
    lines.push_back(std::move(done));
    line = style + std::string(carried);
    width = DisplayWidth(carried);
    limit = later;
    space = std::string::npos;
  };
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      size_t n = SequenceLength(text.substr(i));
      std::string_view seq = text.substr(i, n);
      line += seq;
      if (IsStyling(seq)) {
        if (seq == "\x1b[0m" || seq == "\x1b[m") {
          styling.clear();
        } else {
          styling += seq;
        }
      }
      i += n;
      continue;
    }
    Cluster c = NextCluster(text.substr(i));
    std::string_view unit = text.substr(i, c.length);
    i += c.length;
    if (unit == " ") {
      if (width + c.width > limit) {
        brk(line.size(), styling, "");
        continue;  // the space at the break is dropped
      }
      space = line.size();
      styling_at_space = styling;
      line += unit;
      width += c.width;
      continue;
    }
    if (width + c.width > limit && width > 0) {
      if (space == std::string::npos) {
        brk(line.size(), styling, "");
      } else {
        std::string after = line.substr(space + 1);
        brk(space, styling_at_space, after);
      }
    }
    line += unit;
    width += c.width;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace kiv::term
