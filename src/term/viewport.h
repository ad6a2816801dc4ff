// A scrolling window over lines of text.
#ifndef KIV_TERM_VIEWPORT_H_
#define KIV_TERM_VIEWPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "term/program.h"

namespace kiv::term {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  void SetContent(std::string_view text);
  void SetSize(int width, int height);

  // Scrolls on "up"/"k", "down"/"j", "pgup"/"b", "pgdown"/" "/"f", "u"/"ctrl+u" and
  // "d"/"ctrl+d"; ignores every other message.
  void Update(const Msg& msg);

  // Scrolling for models that bind their own keys: by `lines` (negative: up), clamped to the
  // content, and straight to the last page.
  void ScrollBy(int lines);
  void GotoBottom();
  bool AtTop() const { return y_offset_ <= 0; }
  bool AtBottom() const { return y_offset_ >= MaxOffset(); }
  int TotalLines() const { return static_cast<int>(lines_.size()); }

  // The visible lines, each cut or filled to the width, as many as the height.
  std::string View() const;

  int y_offset() const { return y_offset_; }
  int height() const { return height_; }

 private:
  int MaxOffset() const;

  int width_ = 0;
  int height_ = 0;
  int y_offset_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace kiv::term

#endif  // KIV_TERM_VIEWPORT_H_
