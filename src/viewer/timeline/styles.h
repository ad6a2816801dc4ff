// The viewer's style table. Colours that adapt to the terminal's background are resolved when
// text is drawn, so the answer of term::DetectBackground applies to every later render.
#ifndef KIV_VIEWER_TIMELINE_STYLES_H_
#define KIV_VIEWER_TIMELINE_STYLES_H_

#include <string>
#include <string_view>

namespace kiv::viewer::timeline {

struct ViewStyle {
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  std::string_view fg_light{}, fg_dark{};  // "" for the terminal's own colour
  std::string_view bg_light{}, bg_dark{};

  std::string Render(std::string_view text) const;
  // The same style over the status line's background.
  ViewStyle OnStatusBar() const;
};

inline constexpr ViewStyle kPlainStyle{};
inline constexpr ViewStyle kBoldStyle{.bold = true};
inline constexpr ViewStyle kUnderlineStyle{.underline = true};
inline constexpr ViewStyle kMutedStyle{.fg_light = "246", .fg_dark = "243"};
inline constexpr ViewStyle kPinkStyle{.fg_light = "#d97a9c", .fg_dark = "#d97a9c"};
inline constexpr ViewStyle kOrangeStyle{.fg_light = "#e08a5e", .fg_dark = "#e08a5e"};
inline constexpr ViewStyle kBlueStyle{.fg_light = "#7fb0c8", .fg_dark = "#7fb0c8"};
inline constexpr ViewStyle kPurpleStyle{.fg_light = "#a99bd6", .fg_dark = "#a99bd6"};
inline constexpr ViewStyle kRedStyle{.fg_light = "#e5605a", .fg_dark = "#e5605a"};
inline constexpr ViewStyle kGreenStyle{.fg_light = "#7cc49a", .fg_dark = "#7cc49a"};
inline constexpr ViewStyle kYellowStyle{.fg_light = "#e2b451", .fg_dark = "#e2b451"};
inline constexpr ViewStyle kYellowBoldStyle{
    .bold = true, .fg_light = "#e2b451", .fg_dark = "#e2b451"};
inline constexpr ViewStyle kErrorBadgeStyle{
    .fg_light = "0", .fg_dark = "0", .bg_light = "#e5605a", .bg_dark = "#e5605a"};
inline constexpr ViewStyle kMutedReverseStyle{.reverse = true, .fg_light = "246", .fg_dark = "243"};

// The glyph of a tool class: "$", "≡", "✎", "⌕", "⁂", "⊕", and "⚙" for every other class.
std::string_view ToolGlyph(std::string_view kind);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_STYLES_H_
