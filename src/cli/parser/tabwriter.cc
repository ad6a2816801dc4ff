#include "cli/parser/tabwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cli {
namespace {

constexpr uint32_t kMinWidth = 1;
constexpr uint32_t kPadding = 2;

struct Cell {
  uint32_t begin;   // offset in the text
  uint32_t size;    // in bytes
  uint32_t width;   // in characters; 0 for the last cell of a line, which no column pads
  uint32_t padded;  // the characters it takes in the output, its padding included
};

// Every line's cells in one array, a line being the run [starts[i], starts[i + 1]): the help
// of a command with many flags is a few hundred lines, and a vector per line was most of what
// printing it cost.
struct Table {
  std::vector<Cell> cells;
  std::vector<uint32_t> starts;

  size_t lines() const { return starts.size() - 1; }
  size_t size(size_t line) const { return starts[line + 1] - starts[line]; }
  Cell& at(size_t line, size_t column) { return cells[starts[line] + column]; }
};

// UTF-8 continuation bytes take no column; a loop the compiler turns into vector code.
uint32_t Width(std::string_view s) {
  size_t continuation = 0;
  for (char c : s) continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  return static_cast<uint32_t>(s.size() - continuation);
}

Table Split(std::string_view text) {
  // Sized exactly: the page of help is most of the heap a help request touches.
  uint32_t breaks = 0;
  for (char c : text) breaks += (c == '\t') | (c == '\n');
  Table t;
  t.cells.reserve(breaks + 1);
  t.starts.reserve(breaks + 2);
  t.starts.push_back(0);
  uint32_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    const uint32_t line_end = end == text.npos ? static_cast<uint32_t>(text.size()) : end;
    const char* tab;
    while ((tab = static_cast<const char*>(std::memchr(text.data() + at, '\t', line_end - at))) !=
           nullptr) {
      const uint32_t size = static_cast<uint32_t>(tab - (text.data() + at));
      const uint32_t width = Width(text.substr(at, size));
      t.cells.push_back({at, size, width, width});
      at += size + 1;
    }
    // A line's last cell is never padded, so its width (the long usage texts) is not needed.
    t.cells.push_back({at, line_end - at, 0, 0});
    t.starts.push_back(static_cast<uint32_t>(t.cells.size()));
    if (end == text.npos) break;
    at = line_end + 1;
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
      const size_t padded_columns = std::min(t_.size(i), widths_.size());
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

// Writes the aligned text over the text it came from, last cell first: every cell but a line's
// last is padded by at least two spaces, more than the tab it replaces, so no cell moves left
// and each lands where nothing is left to read. The page of help is most of the heap a help
// request touches, and its own buffer usually has room for the padding already.
void Expand(std::string& text, const Table& t) {
  size_t size = t.lines() - 1;  // the line breaks
  for (const Cell& cell : t.cells) size += cell.size + (cell.padded - cell.width);
  text.resize(size);
  char* const data = text.data();
  size_t at = size;
  for (size_t i = t.lines(); i-- > 0;) {
    for (size_t c = t.starts[i + 1]; c-- > t.starts[i];) {
      const Cell& cell = t.cells[c];
      const size_t padding = cell.padded - cell.width;
      at -= padding;
      std::memset(data + at, ' ', padding);
      at -= cell.size;
      std::memmove(data + at, data + cell.begin, cell.size);
    }
    if (i > 0) data[--at] = '\n';
  }
}

}  // namespace

std::string AlignColumns(std::string text) {
  Table table = Split(text);
  Aligner(table).Run();
  Expand(text, table);
  return text;
}

}  // namespace cli
