// Draws a program's view in place on the normal screen, below whatever the shell printed
// before: each frame replaces the last one, lines cut to the terminal's width so that none
// wraps (a wrapped line would throw the count of lines to redraw off).
#ifndef KIV_TERM_RENDERER_H_
#define KIV_TERM_RENDERER_H_

#include <string>
#include <string_view>

namespace kiv::term {

class InlineRenderer {
 public:
  // A size of 0 means unknown: lines are then neither cut nor dropped.
  void SetSize(int columns, int rows);

  // The bytes that replace the frame on screen with `view`; empty when nothing changed. The
  // cursor is left at the end of the frame's last line.
  std::string Frame(std::string_view view);

  // The bytes that print `text` (one or more lines) above the frame and draw the frame again.
  std::string PrintAbove(std::string_view text);

  // The bytes that leave the last frame on screen and put the cursor on the line below it.
  std::string Finish();

 private:
  std::string Erase() const;
  std::string Draw();

  int columns_ = 0;
  int rows_ = 0;
  std::string view_;
  bool drawn_ = false;
  int lines_on_screen_ = 0;
};

}  // namespace kiv::term

#endif  // KIV_TERM_RENDERER_H_
