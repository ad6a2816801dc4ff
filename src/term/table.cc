/*
 * Keeps a cursor and a scroll offset over the rows and draws the window they select. Every change
 * of the rows, the height or the cursor goes through MoveTo, which brings cursor and offset back
 * into range. Update only translates keys into MoveTo calls, and View relies on the result without
 * checking the cursor again.
 */
#include "term/table.h"

#include <algorithm>

#include "term/color.h"
#include "term/wrap.h"

namespace kiv::term {
namespace {

// Takes width + 2 cells; View's rule and blank rows count on the same sum.
std::string Cell(std::string_view text, int width) {
  return " " + PadRight(Truncate(text, width, "…"), width) + " ";
}

}  // namespace

void Table::SetRows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  MoveTo(cursor_);
}

void Table::SetHeight(int height) {
  height_ = height;
  MoveTo(cursor_);
}

void Table::MoveTo(int row) {
  int last = static_cast<int>(rows_.size()) - 1;
  // With no rows the cursor rests at 0, although no such row exists.
  cursor_ = std::clamp(row, 0, std::max(0, last));
  int visible = VisibleRows();
  if (cursor_ < offset_) offset_ = cursor_;
  // Scrolls just far enough: with 4 visible rows, moving to row 7 sets the offset to 4.
  if (visible > 0 && cursor_ >= offset_ + visible) offset_ = cursor_ - visible + 1;
  // Show a full window when the rows allow it.
  offset_ = std::clamp(offset_, 0, std::max(0, static_cast<int>(rows_.size()) - visible));
  if (visible > 0 && cursor_ >= offset_ + visible) offset_ = cursor_ - visible + 1;
}

void Table::Update(const Msg& msg) {
  const KeyMsg* key = std::get_if<KeyMsg>(&msg);
  if (!focused_ || key == nullptr) return;
  const std::string& k = key->key;
  // At least 1, so paging keys still move the cursor when no row or only one is visible.
  int page = std::max(1, VisibleRows());
  int half = std::max(1, VisibleRows() / 2);
  if (k == "up" || k == "k") {
    MoveTo(cursor_ - 1);
  } else if (k == "down" || k == "j") {
    MoveTo(cursor_ + 1);
  } else if (k == "b" || k == "pgup") {
    MoveTo(cursor_ - page);
  } else if (k == "f" || k == "pgdown" || k == " ") {
    MoveTo(cursor_ + page);
  } else if (k == "u" || k == "ctrl+u") {
    MoveTo(cursor_ - half);
  } else if (k == "d" || k == "ctrl+d") {
    MoveTo(cursor_ + half);
  } else if (k == "home" || k == "g") {
    MoveTo(0);
  } else if (k == "end" || k == "G") {
    MoveTo(static_cast<int>(rows_.size()) - 1);
  }
}

std::string Table::RenderRow(const Row& row) const {
  std::string line;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // View skips the same columns in the header, which keeps the cells under their titles.
    if (columns_[i].width <= 0) continue;
    line += Cell(i < row.size() ? std::string_view(row[i]) : "", columns_[i].width);
  }
  return line;
}

std::string Table::View() const {
  std::string header;
  std::string rule;
  int line_width = 0;
  for (const Column& c : columns_) {
    if (c.width <= 0) continue;
    // Cut and filled before styling, so widths are measured without escapes and the style covers
    // the whole column.
    header += " " + styles_.header.Render(PadRight(Truncate(c.title, c.width, "…"), c.width)) + " ";
    for (int i = 0; i < c.width + 2; ++i) rule += "─";
    line_width += c.width + 2;
  }
  Style rule_style;
  rule_style.Foreground(styles_.rule_color);
  std::string out = header + "\n" + rule_style.Render(rule);
  int visible = VisibleRows();
  for (int i = 0; i < visible; ++i) {
    int at = offset_ + i;
    out += '\n';
    if (at >= static_cast<int>(rows_.size())) {
      // Blank lines keep the height constant when rows run out, covering the full width.
      out += std::string(static_cast<size_t>(line_width), ' ');
      continue;
    }
    std::string line = RenderRow(rows_[at]);
    if (at == cursor_) {
      // Without colours the selection would not show at all; a mark in its first blank does.
      if (DefaultColorProfile() == ColorProfile::kNone && !line.empty()) line[0] = '>';
      line = styles_.selected.Render(line);
    }
    out += line;
  }
  return out;
}

}  // namespace kiv::term
