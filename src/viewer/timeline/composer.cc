/*
 * Edits a draft kept as one UTF-32 string per line, with row_ and col_ as a cursor counted in code
 * points. Typed keys and pasted text change the same lines, a pasted line break going through
 * HandleKey like a typed one. Between operations lines_ holds at least one line, row_ names an
 * existing one and col_ is at most its length; the editing code indexes without checks on the
 * strength of that. View works out the wrapped rows afresh on each call and stores nothing.
 */
#include "viewer/timeline/composer.h"

#include <algorithm>

#include <kiv/json/utf8.h>

#include "term/style.h"
#include "term/width.h"
#include "viewer/timeline/styles.h"

namespace kiv::viewer::timeline {
namespace {

std::u32string Decode(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    out.push_back(r.rune);
    i += r.width;
  }
  return out;
}

std::string Encode(std::u32string_view text) {
  std::string out;
  for (char32_t r : text) json::AppendRune(r, out);
  return out;
}

// A typed character, as the key decoder names it: one code point that is not a control.
bool IsPrintable(std::string_view key) {
  if (key.empty()) return false;
  json::DecodedRune r = json::DecodeRune(key);
  // The whole name must be one code point: "é" passes, "enter" fails since its first letter covers
  // one byte of five.
  return r.width == key.size() && r.rune >= 0x20 && r.rune != 0x7F &&
         !(r.rune >= 0x80 && r.rune < 0xA0);
}

// The cursor cell in reverse video. Reverse video is no colour, so it is drawn under the
// no-colour profile too: without it the cursor would leave no mark at all.
std::string CursorCell(const std::string& glyph) {
  term::ColorProfile profile = term::DefaultColorProfile();
  if (profile == term::ColorProfile::kNone) profile = term::ColorProfile::kAnsi16;
  return term::Style().Reverse().Render(glyph, profile);
}

}  // namespace

void Composer::HandleKey(std::string_view key) {
  std::u32string& line = lines_[row_];
  if (key == "alt+enter" || key == "ctrl+j") {
    // The tail is copied out first, as the insert may reallocate lines_ and leave `line` dangling.
    // With "abcd" and the cursor at 2 the draft becomes "ab" and "cd", the cursor before the "c".
    std::u32string tail = line.substr(col_);
    line.erase(col_);
    lines_.insert(lines_.begin() + static_cast<long>(row_) + 1, tail);
    ++row_;
    col_ = 0;
  } else if (key == "backspace" || key == "ctrl+h") {
    Backspace();
  } else if (key == "delete" || key == "ctrl+d") {
    DeleteForward();
  } else if (key == "left" || key == "ctrl+b") {
    if (col_ > 0) {
      --col_;
    } else if (row_ > 0) {
      --row_;
      col_ = lines_[row_].size();
    }
  } else if (key == "right" || key == "ctrl+f") {
    if (col_ < line.size()) {
      ++col_;
    } else if (row_ + 1 < lines_.size()) {
      ++row_;
      col_ = 0;
    }
  } else if (key == "up") {
    if (row_ > 0) {
      --row_;
      // The column is clamped for good: going from column 8 through a line of 3 characters leaves
      // it at 3, also on longer lines after that.
      col_ = std::min(col_, lines_[row_].size());
    }
  } else if (key == "down") {
    if (row_ + 1 < lines_.size()) {
      ++row_;
      col_ = std::min(col_, lines_[row_].size());
    }
  } else if (key == "home" || key == "ctrl+a") {
    col_ = 0;
  } else if (key == "end" || key == "ctrl+e") {
    col_ = line.size();
  } else if (key == "ctrl+k") {
    line.erase(col_);
  } else if (key == "ctrl+u") {
    line.erase(0, col_);
    col_ = 0;
  } else if (key == "tab") {
    InsertText("\t");
  } else if (IsPrintable(key)) {
    InsertText(key);
  }
}

void Composer::Paste(std::string_view text) {
  std::u32string piece;
  auto insert_piece = [&] {
    lines_[row_].insert(col_, piece);
    col_ += piece.size();
    piece.clear();
  };
  std::u32string runes = Decode(text);
  for (size_t i = 0; i < runes.size(); ++i) {
    char32_t r = runes[i];
    if (r == U'\r' || r == U'\n') {
      // CR LF is consumed as a pair, or it would break the line twice.
      if (r == U'\r' && i + 1 < runes.size() && runes[i + 1] == U'\n') ++i;
      // What stood after the cursor moves down with each break: pasting "1", a break and "2"
      // between "x" and "y" gives "x1" and "2y".
      insert_piece();
      HandleKey("ctrl+j");
    } else if (r == U'\t' || (r >= 0x20 && r != 0x7F && !(r >= 0x80 && r < 0xA0))) {
      piece.push_back(r);
    }
  }
  insert_piece();
}

void Composer::InsertText(std::string_view text) {
  std::u32string runes = Decode(text);
  lines_[row_].insert(col_, runes);
  col_ += runes.size();
}

void Composer::Backspace() {
  if (col_ > 0) {
    lines_[row_].erase(col_ - 1, 1);
    --col_;
  } else if (row_ > 0) {
    // Taken before the lines are joined: the cursor belongs at the seam, not at the end of the
    // joined line.
    col_ = lines_[row_ - 1].size();
    lines_[row_ - 1] += lines_[row_];
    lines_.erase(lines_.begin() + static_cast<long>(row_));
    --row_;
  }
}

void Composer::DeleteForward() {
  if (col_ < lines_[row_].size()) {
    lines_[row_].erase(col_, 1);
  } else if (row_ + 1 < lines_.size()) {
    lines_[row_] += lines_[row_ + 1];
    lines_.erase(lines_.begin() + static_cast<long>(row_) + 1);
  }
}

std::string Composer::Value() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += Encode(lines_[i]);
  }
  return out;
}

void Composer::SetValue(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    // Pushing before the test for the end gives an empty text one empty line, so lines_ is never
    // left empty.
    lines_.push_back(Decode(text.substr(start, end == text.npos ? text.npos : end - start)));
    if (end == text.npos) break;
    start = end + 1;
  }
  row_ = lines_.size() - 1;
  col_ = lines_[row_].size();
}

void Composer::Reset() {
  lines_.assign(1, U"");
  row_ = 0;
  col_ = 0;
}

std::string Composer::View() const {
  int text_width = std::max(1, TextWidth());
  std::vector<std::string> rows;  // display rows, each its text with the cursor drawn
  size_t cursor_row = 0;
  bool empty = lines_.size() == 1 && lines_[0].empty();
  if (empty && !placeholder_.empty()) {
    std::u32string p = Decode(placeholder_);
    std::string first = Encode(p.substr(0, 1));
    rows.push_back(CursorCell(first) +
                   kMutedStyle.Render(Encode(p.substr(std::min<size_t>(1, p.size())))));
  } else {
    for (size_t r = 0; r < lines_.size(); ++r) {
      const std::u32string& line = lines_[r];
      std::string row;
      int used = 0;
      auto flush = [&] {
        rows.push_back(std::move(row));
        row.clear();
        used = 0;
      };
      // Runs one step past the last character, where only the cursor is drawn, on a blank. With a
      // text width of 4, "abcd" and the cursor at its end, that blank wraps to a row of its own.
      for (size_t c = 0; c <= line.size(); ++c) {
        bool at_cursor = r == row_ && c == col_;
        char32_t ch = c < line.size() ? line[c] : U' ';
        if (c == line.size() && !at_cursor) break;
        int w = std::max(1, term::RuneWidth(ch));
        // Testing `used` keeps a glyph wider than the whole text width from pushing out an empty
        // row before it.
        if (used > 0 && used + w > text_width) flush();
        std::string glyph = Encode(std::u32string(1, ch == U'\t' ? U' ' : ch));
        if (at_cursor) {
          cursor_row = rows.size();
          row += CursorCell(glyph);
        } else {
          row += glyph;
        }
        used += w;
      }
      flush();
    }
  }
  int height = std::max(1, height_);
  // Scrolls just far enough to keep the cursor on the last visible row: at height 3 and cursor row
  // 4 the view starts at row 2.
  size_t first = cursor_row + 1 > static_cast<size_t>(height) ? cursor_row + 1 - height : 0;
  std::string out;
  for (int i = 0; i < height; ++i) {
    if (i > 0) out += '\n';
    size_t at = first + static_cast<size_t>(i);
    // The prompt belongs to the draft's first row and scrolls out of sight with it.
    out += kBoldStyle.Render(at == 0 ? " > " : "   ");
    if (at < rows.size()) out += rows[at];
  }
  return out;
}

}  // namespace kiv::viewer::timeline
