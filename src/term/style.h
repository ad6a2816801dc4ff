// Styled text for the terminal: bold, italic, faint, underline, strikethrough, reverse video, a
// foreground colour of the 256-colour palette or a true colour ("#rrggbb"), padding and a rounded
// border.
// Rendering follows a colour profile (by default the process-wide one of color.h); with the profile
// kNone nothing but the characters is drawn.
#ifndef KIV_TERM_STYLE_H_
#define KIV_TERM_STYLE_H_

#include <string>
#include <string_view>

#include "term/color.h"

namespace kiv::term {

class Style {
 public:
  Style& Bold(bool on = true) {
    bold_ = on;
    return *this;
  }
  Style& Italic(bool on = true) {
    italic_ = on;
    return *this;
  }
  Style& Faint(bool on = true) {
    faint_ = on;
    return *this;
  }
  Style& Underline(bool on = true) {
    underline_ = on;
    return *this;
  }
  Style& Strikethrough(bool on = true) {
    strikethrough_ = on;
    return *this;
  }
  Style& Reverse(bool on = true) {
    reverse_ = on;
    return *this;
  }
  // A palette number as text ("63") or a true colour ("#d97a9c"); "" for the terminal's own.
  Style& Foreground(std::string_view color) {
    foreground_ = color;
    return *this;
  }
  Style& Padding(int top, int right, int bottom, int left) {
    pad_top_ = top;
    pad_right_ = right;
    pad_bottom_ = bottom;
    pad_left_ = left;
    return *this;
  }
  // A rounded border on all four sides (╭ ╮ ╰ ╯, ─ and │) in `color` ("" for none).
  Style& RoundedBorder(std::string_view color) {
    border_ = true;
    border_color_ = color;
    return *this;
  }

  // A palette number as text for the cells behind the text; "" for the terminal's own.
  Style& Background(std::string_view color) {
    background_ = color;
    return *this;
  }
  // Draws `text`: every line styled on its own, lines filled with blanks to the widest one when
  // there is padding or a border, the padding outside the styled text, the border around it.
  std::string Render(std::string_view text) const { return Render(text, DefaultColorProfile()); }
  std::string Render(std::string_view text, ColorProfile profile) const;

 private:
  bool bold_ = false;
  bool italic_ = false;
  bool faint_ = false;
  bool underline_ = false;
  bool strikethrough_ = false;
  bool reverse_ = false;
  std::string foreground_;
  std::string background_;
  int pad_top_ = 0, pad_right_ = 0, pad_bottom_ = 0, pad_left_ = 0;
  bool border_ = false;
  std::string border_color_;
};

// The select graphic rendition parameters of a palette colour as a foreground under `profile`
// ("38;5;75", "94"; a true colour "38;2;217;122;156", or its nearest palette colour under the
// poorer profiles), or "" when the profile draws no colour or the text names no colour.
std::string ForegroundParameters(std::string_view color, ColorProfile profile);
// The same for a background colour ("48;5;4", "44").
std::string BackgroundParameters(std::string_view color, ColorProfile profile);

}  // namespace kiv::term

#endif  // KIV_TERM_STYLE_H_
