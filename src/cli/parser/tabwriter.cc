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
using Line = std::vector<Cell>;

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class Aligner {
 public:
  explicit Aligner(std::vector<Line> lines) : lines_(std::move(lines)) {}

  std::string Run() {
    Format(0, lines_.size());
    return std::move(out_);
  }

 private:
  void Write(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        if (j < widths_.size()) out_.append(widths_[j] - line[j].width, ' ');
      }
      if (i + 1 < lines_.size()) out_ += '\n';
    }
  }

  // Lays out lines [line0, line1) given the widths of the columns to the left.
  void Format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= lines_[i].size()) continue;
      Write(line0, i);
      line0 = i;
      size_t width = kMinWidth;
      for (; i < line1; ++i) {
        const Line& line = lines_[i];
        if (column + 1 >= line.size()) break;
        width = std::max(width, line[column].width + kPadding);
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

  std::vector<Line> lines_;
  std::vector<size_t> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view raw =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    Line line;
    size_t cell_start = 0;
    for (size_t k = 0; k <= raw.size(); ++k) {
      if (k == raw.size() || raw[k] == '\t') {
        std::string_view cell = raw.substr(cell_start, k - cell_start);
        line.push_back({cell, CharCount(cell)});
        cell_start = k + 1;
      }
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Aligner(std::move(lines)).Run();
}

}  // namespace cli
