/*
 * Turns the constant style table into drawn text and picks the glyph of each tool class.
 */
#include "viewer/timeline/styles.h"

#include "term/color.h"
#include "term/style.h"

namespace kiv::viewer::timeline {

// The background is asked for on each call, so the constants can be constexpr and still follow a
// later change of the answer.
std::string ViewStyle::Render(std::string_view text) const {
  bool dark = term::HasDarkBackground();
  term::Style style;
  style.Bold(bold).Underline(underline).Reverse(reverse);
  style.Foreground(dark ? fg_dark : fg_light);
  style.Background(dark ? bg_dark : bg_light);
  return style.Render(text);
}

// Works on a copy and replaces any background the style had, a badge's included.
ViewStyle ViewStyle::OnStatusBar() const {
  ViewStyle s = *this;
  s.bg_light = "254";
  s.bg_dark = "236";
  return s;
}

std::string_view ToolGlyph(std::string_view kind) {
  if (kind == "bash") return "$";
  if (kind == "read") return "≡";
  if (kind == "write" || kind == "edit") return "✎";
  if (kind == "grep") return "⌕";
  if (kind == "glob") return "⁂";
  if (kind == "web_search" || kind == "web_fetch") return "⊕";
  return "⚙";
}

}  // namespace kiv::viewer::timeline
