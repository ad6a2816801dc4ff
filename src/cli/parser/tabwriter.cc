#include "cli/parser/tabwriter.h"

#include <vector>

namespace cli {
namespace {

constexpr size_t kMinWidth = 1;
constexpr size_t kPadding = 2;

struct Cell {
  std::string_view text;
  size_t width;  // in characters
};

// Every line's cells in one array, a line being the run [starts[i], starts[i + 1]): the help
// of a command with many flags is a few hundred lines, and a vector per line was most of what
// printing it cost.
struct Table {
  std::vector<Cell> cells;
  std::vector<size_t> starts;

  size_t lines() const { return starts.size() - 1; }
  size_t size(size_t line) const { return starts[line + 1] - starts[line]; }
  const Cell& at(size_t line, size_t column) const { return cells[starts[line] + column]; }
};

// UTF-8 continuation bytes take no column; a loop the compiler turns into vector code.
size_t Width(std::string_view s) {
  size_t continuation = 0;
  for (char c : s) continuation += (static_cast<unsigned char>(c) & 0xC0) == 0x80;
  return s.size() - continuation;
}

Table Split(std::string_view text) {
  Table t;
  t.cells.reserve(text.size() / 16 + 1);
  t.starts.reserve(text.size() / 32 + 2);
  t.starts.push_back(0);
  while (true) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    for (size_t tab; (tab = line.find('\t')) != std::string_view::npos;) {
      t.cells.push_back({line.substr(0, tab), Width(line.substr(0, tab))});
      line.remove_prefix(tab + 1);
    }
    t.cells.push_back({line, Width(line)});
    t.starts.push_back(t.cells.size());
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return t;
}

class Aligner {
 public:
  explicit Aligner(const Table& table, size_t size_hint) : t_(table) {
    out_.reserve(size_hint + size_hint / 2);
  }

  std::string Run() {
    Format(0, t_.lines());
    return std::move(out_);
  }

 private:
  void Write(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      for (size_t j = 0; j < t_.size(i); ++j) {
        const Cell& cell = t_.at(i, j);
        out_ += cell.text;
        if (j < widths_.size()) out_.append(widths_[j] - cell.width, ' ');
      }
      if (i + 1 < t_.lines()) out_ += '\n';
    }
  }

  // Lays out lines [line0, line1) given the widths of the columns to the left.
  void Format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= t_.size(i)) continue;
      Write(line0, i);
      line0 = i;
      size_t width = kMinWidth;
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
    Write(line0, line1);
  }

  const Table& t_;
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text) {
  Table table = Split(text);
  return Aligner(table, text.size()).Run();
}

}  // namespace cli
