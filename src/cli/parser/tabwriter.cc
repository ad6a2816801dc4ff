#include "cli/parser/tabwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kiv::cli {
namespace {

constexpr uint32_t kMinWidth = 1;
constexpr uint32_t kPadding = 2;

// A cell that a tab ends. A line's last cell ends at its line break and no column pads it, so
// only these are kept.
struct Cell {
  uint32_t tab;     // the offset of its tab in the text
  uint32_t width;   // in characters
  uint32_t padded;  // the characters its column takes, its padding included
};

// Every line's cells in one array, a line's being [starts[i], starts[i + 1]): the help of a
// command with many flags is a few hundred lines, and a vector per line was most of what
// printing it cost.
struct Table {
  std::vector<Cell> cells;
  std::vector<uint32_t> starts;

  size_t lines() const { return starts.size() - 1; }
  // Counting the last cell.
  size_t size(size_t line) const { return starts[line + 1] - starts[line] + 1; }
  Cell& at(size_t line, size_t column) { return cells[starts[line] + column]; }
};

// UTF-8 continuation bytes take no column.
uint32_t Width(std::string_view s) {
  size_t continuation = 0;
  for (char c : s) continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  return static_cast<uint32_t>(s.size() - continuation);
}

Table Split(std::string_view text) {
  Table t;
  // Help texts run to some 50 bytes a cell and 60 a line; a text denser than that only grows
  // the arrays once more.
  t.cells.reserve(text.size() / 32 + 1);
  t.starts.reserve(text.size() / 48 + 2);
  t.starts.push_back(0);
  size_t at = 0;
  while (true) {
    const size_t end = std::min(text.find('\n', at), text.size());
    for (size_t tab; (tab = text.find('\t', at)) < end; at = tab + 1) {
      const uint32_t width = Width(text.substr(at, tab - at));
      t.cells.push_back({static_cast<uint32_t>(tab), width, width});
    }
    t.starts.push_back(static_cast<uint32_t>(t.cells.size()));
    if (end == text.size()) break;
    at = end + 1;
  }
  return t;
}

// Decides each cell's padded width; the text is written afterwards in one pass.
class Aligner {
 public:
  explicit Aligner(Table& table) : t_(table) {}

  void Run() { Format(0, t_.lines()); }

 private:
  // Cells in the columns to the left take their column's width.
  void Pad(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const size_t padded_columns = std::min(t_.size(i) - 1, widths_.size());
      for (size_t j = 0; j < padded_columns; ++j) t_.at(i, j).padded = widths_[j];
    }
  }

  // Lays out lines [line0, line1) given the widths of the columns to the left.
  void Format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= t_.size(i)) continue;
      Pad(line0, i);
      line0 = i;
      uint32_t width = kMinWidth;
      for (; i < line1; ++i) {
        if (column + 1 >= t_.size(i)) break;
        width = std::max(width, t_.at(i, column).width + kPadding);
      }
      widths_.push_back(width);
      Format(line0, i);
      widths_.pop_back();
      line0 = i;
      if (i >= line1) break;
      --i;  // the loop's increment looks at line i again
    }
    Pad(line0, line1);
  }

  Table& t_;
  std::vector<uint32_t> widths_;
};

// Writes the aligned text over the text it came from, from the end: each tab becomes its
// cell's padding, at least two spaces, so the text between two tabs only ever moves right, as
// one block, to where nothing is left to read. The page of help is most of the heap a help
// request touches, and its own buffer usually has room for the padding already.
void Expand(std::string& text, const std::vector<Cell>& cells) {
  size_t from = text.size();  // the end of the text still to move
  size_t at = from;
  for (const Cell& cell : cells) at += (cell.padded - cell.width) - 1;
  text.resize(at);
  char* const data = text.data();
  for (size_t c = cells.size(); c-- > 0;) {
    const size_t after_tab = cells[c].tab + 1;
    at -= from - after_tab;
    std::memmove(data + at, data + after_tab, from - after_tab);
    const size_t padding = cells[c].padded - cells[c].width;
    at -= padding;
    std::memset(data + at, ' ', padding);
    from = cells[c].tab;
  }
}

}  // namespace

std::string AlignColumns(std::string text) {
  Table table = Split(text);
  Aligner(table).Run();
  Expand(text, table.cells);
  return text;
}

}  // namespace kiv::cli
