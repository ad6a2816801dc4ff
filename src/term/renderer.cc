/*
 * Builds strings of terminal bytes for the caller to write, and remembers what those bytes leave
 * on screen. Draw records the line count, and the next Erase uses it to climb back to the frame's
 * top, so Erase must run before Draw replaces the count. Every returned string has to reach the
 * terminal, in order.
 */
#include "term/renderer.h"

#include <vector>

#include "term/wrap.h"

namespace kiv::term {
void InlineRenderer::SetSize(int columns, int rows) {
  // A resize forces the next Frame to redraw even an unchanged view; the line count stays, since
  // Erase still needs it.
  if (columns != columns_ || rows != rows_) drawn_ = false;
  columns_ = columns;
  rows_ = rows;
}

std::string InlineRenderer::Erase() const {
  std::string out;
  // Three lines need two steps up. One line needs none, and terminals read a count of 0 as 1.
  if (lines_on_screen_ > 1) out += "\x1b[" + std::to_string(lines_on_screen_ - 1) + "A";
  out += "\r\x1b[J";
  return out;
}

std::string InlineRenderer::Draw() {
  std::vector<std::string_view> lines = SplitLines(view_);
  // A frame taller than the screen could not be moved back over; its end (where a help line
  // usually stands) is what stays.
  size_t first = 0;
  // With 12 lines and 10 rows, first is 2.
  if (rows_ > 0 && lines.size() > static_cast<size_t>(rows_)) first = lines.size() - rows_;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += "\r\n";
    out += columns_ > 0 ? CutStyled(lines[i], columns_) : std::string(lines[i]);
  }
  lines_on_screen_ = static_cast<int>(lines.size() - first);
  drawn_ = true;
  return out;
}

std::string InlineRenderer::Frame(std::string_view view) {
  if (drawn_ && view == view_) return "";
  std::string out = Erase();
  view_ = view;
  return out + Draw();
}

std::string InlineRenderer::PrintAbove(std::string_view text) {
  std::string out = Erase();
  for (std::string_view line : SplitLines(text)) {
    out += line;
    out += "\x1b[K\r\n";
  }
  lines_on_screen_ = 0;
  return out + Draw();
}

std::string InlineRenderer::Finish() {
  if (lines_on_screen_ == 0) return "";
  return "\r\n";
}

}  // namespace kiv::term
