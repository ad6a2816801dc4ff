#include "term/color.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "term/terminal.h"

namespace kiv::term {
namespace {

std::atomic<ColorProfile> default_profile{ColorProfile::kNone};
std::atomic<bool> dark_background{true};

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace

ColorProfile DetectColorProfile(int fd) {
  if (!IsTerminal(fd)) return ColorProfile::kNone;
  std::string_view colorterm = Env("COLORTERM");
  std::string_view term_name = Env("TERM");
  if (term_name == "dumb") return ColorProfile::kNone;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::kTrueColor;
  if (term_name.find("truecolor") != std::string_view::npos ||
      term_name.find("24bit") != std::string_view::npos || term_name.starts_with("xterm-kitty") ||
      term_name.starts_with("alacritty") || term_name.starts_with("wezterm")) {
    return ColorProfile::kTrueColor;
  }
  if (term_name.find("256color") != std::string_view::npos) return ColorProfile::kAnsi256;
  if (!colorterm.empty()) return ColorProfile::kAnsi256;
  if (term_name.empty()) return ColorProfile::kNone;
  return ColorProfile::kAnsi16;
}

ColorProfile DefaultColorProfile() { return default_profile.load(); }
void SetDefaultColorProfile(ColorProfile profile) { default_profile.store(profile); }

bool HasDarkBackground() { return dark_background.load(); }
void SetHasDarkBackground(bool dark) { dark_background.store(dark); }

bool ShouldUseColors(int fd, std::optional<bool> color_flag) {
  if (std::string_view force = Env("FORCE_COLOR"); !force.empty()) {
    return force != "0" && force != "false";
  }
  if (color_flag.has_value()) return *color_flag;
  if (!Env("NO_COLOR").empty()) return false;
  if (Env("TERM") == "dumb") return false;
  return IsTerminal(fd);
}

}  // namespace kiv::term
