// A scrolling window over lines of text.
#ifndef KIV_TERM_VIEWPORT_H_
#define KIV_TERM_VIEWPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "term/program.h"

namespace term {

class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  void SetContent(std::string_view text);
  void SetSize(int width, int height);

  // Scrolls on "up"/"k", "down"/"j", "pgup"/"b", "pgdown"/" "/"f", "u"/"ctrl+u" and
  // "d"/"ctrl+d"; ignores every other message.
  void Update(const Msg& msg);

  // The visible lines, each cut or filled to the width, as many as the height.
  std::string View() const;

  int y_offset() const { return y_offset_; }
  int height() const { return height_; }

 private:
  void ScrollBy(int lines);

  int width_ = 0;
  int height_ = 0;
  int y_offset_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace term

#endif  // KIV_TERM_VIEWPORT_H_
