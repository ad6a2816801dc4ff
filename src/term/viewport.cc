/*
 * Keeps a list of text lines and an offset, and renders the window that starts there. SetContent
 * and SetSize change how far the offset may go, so both end in ScrollBy, which pulls it back into
 * range. Update turns key messages into ScrollBy steps, and View renders without changing
 * anything.
 */
#include "term/viewport.h"

#include <algorithm>

#include "term/wrap.h"

namespace kiv::term {

void Viewport::SetContent(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  // Running one past the last byte closes the final line: "a\nb" gives two lines, and an empty
  // text one empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines_.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  ScrollBy(0);
}

void Viewport::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  ScrollBy(0);
}

int Viewport::MaxOffset() const { return std::max(0, static_cast<int>(lines_.size()) - height_); }

void Viewport::ScrollBy(int lines) { y_offset_ = std::clamp(y_offset_ + lines, 0, MaxOffset()); }

void Viewport::GotoBottom() { y_offset_ = MaxOffset(); }

void Viewport::Update(const Msg& msg) {
  const KeyMsg* key = std::get_if<KeyMsg>(&msg);
  if (key == nullptr) return;
  const std::string& k = key->key;
  int page = std::max(1, height_);
  if (k == "up" || k == "k") {
    ScrollBy(-1);
  } else if (k == "down" || k == "j") {
    ScrollBy(1);
  } else if (k == "pgup" || k == "b") {
    ScrollBy(-page);
  } else if (k == "pgdown" || k == " " || k == "f") {
    ScrollBy(page);
  } else if (k == "u" || k == "ctrl+u") {
    // A height of 1 halves to 0; the floor of 1 keeps the key moving.
    ScrollBy(-std::max(1, height_ / 2));
  } else if (k == "d" || k == "ctrl+d") {
    ScrollBy(std::max(1, height_ / 2));
  }
}

std::string Viewport::View() const {
  std::string out;
  for (int i = 0; i < height_; ++i) {
    if (i > 0) out += '\n';
    size_t at = static_cast<size_t>(y_offset_) + static_cast<size_t>(i);
    std::string_view line = at < lines_.size() ? std::string_view(lines_[at]) : "";
    out += PadRight(CutStyled(line, width_), width_);
  }
  return out;
}

}  // namespace kiv::term
