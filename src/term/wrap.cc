/*
 * Fits text to a width in cells, not bytes. WordWrap takes the input line by line, has SplitWords
 * cut each into pieces and WrapLine lay them out again; Truncate and CutStyled shorten a single
 * line instead, and PadRight fills one up.
 */
#include "term/wrap.h"

#include <utf8proc.h>

#include <vector>

#include "term/width.h"

namespace kiv::term {
namespace {

// A piece of a line that wrapping never splits: its text and what separated it from the piece
// before (blanks, or nothing after a hyphen).
struct Word {
  std::string_view separator;
  std::string_view text;
};

// Each piece takes the blanks before it: "a well-known" gives "a", then "well-" after a blank,
// then "known" with no separator. Blanks at the end of the line give a last piece with empty text.
// The pieces are views into `line`, which must outlive them.
std::vector<Word> SplitWords(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    size_t blanks = i;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string_view separator = line.substr(blanks, i - blanks);
    size_t start = i;
    while (i < line.size() && line[i] != ' ') {
      if (line[i++] == '-') break;
    }
    words.push_back({separator, line.substr(start, i - start)});
  }
  return words;
}

void WrapLine(std::string_view line, int width, std::string& out) {
  int used = 0;
  bool has_text = false;  // the output line holds a word already
  for (const Word& word : SplitWords(line)) {
    int sep = DisplayWidth(word.separator);
    int w = DisplayWidth(word.text);
    // With width 6, "well-" uses 5 cells and "known" needs 5 + 0 + 5 > 6, so it starts a new line.
    // The first word is never moved: a break before it would only leave a line without text.
    if (has_text && used + sep + w > width) {
      // Only the last piece can have empty text, so returning here skips no word.
      if (word.text.empty()) return;  // blanks at the end that do not fit go
      // The blanks at the break go with it.
      out += '\n';
      out += word.text;
      used = w;
      continue;
    }
    out += word.separator;
    out += word.text;
    used += sep + w;
    if (!word.text.empty()) has_text = true;
  }
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::string WordWrap(std::string_view text, int width) {
  if (width <= 0) return std::string(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::string wrapped;
    WrapLine(line, width, wrapped);
    out += wrapped;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string Truncate(std::string_view text, int cells, std::string_view tail) {
  if (cells <= 0) return "";
  if (DisplayWidth(text) <= cells) return std::string(text);
  // For 5 cells and a one-cell tail, "abcdefg" keeps "abcd" and then the tail. A tail wider than
  // `cells` makes the room negative, and the result is empty rather than too wide.
  int room = cells - DisplayWidth(tail);
  if (room < 0) return "";
  std::string out(CutToCells(text, room));
  out += tail;
  return out;
}

std::string CutStyled(std::string_view line, int cells) {
  if (DisplayWidth(line) <= cells) return std::string(line);
  std::string out;
  int used = 0;
  bool styled = false;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      size_t n = EscapeSequenceLength(line.substr(i));
      out += line.substr(i, n);
      styled = true;
      i += n;
      continue;
    }
    utf8proc_int32_t rune = -1;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                         static_cast<utf8proc_ssize_t>(line.size() - i), &rune);
    size_t length = n > 0 ? static_cast<size_t>(n) : 1;
    int w = rune >= 0 ? RuneWidth(static_cast<char32_t>(rune)) : 0;
    if (used + w > cells) break;
    out += line.substr(i, length);
    used += w;
    i += length;
  }
  // Sequences after the cut are lost, perhaps the line's own reset among them, so without this the
  // styling could run on into whatever is printed next.
  if (styled) out += "\x1b[0m";
  return out;
}

std::string PadRight(std::string_view text, int cells) {
  std::string out(text);
  int w = DisplayWidth(text);
  if (w < cells) out.append(static_cast<size_t>(cells - w), ' ');
  return out;
}

}  // namespace kiv::term
