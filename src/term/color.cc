/*
 * Judges colour support from a file descriptor and the environment, and holds the process-wide
 * profile and background switch. The two halves are not linked here: DetectColorProfile and
 * ShouldUseColors only return an answer, and it takes a call to a setter to change what is stored.
 */
#include "term/color.h"

#include <atomic>
#include <string>

#include "term/terminal.h"

namespace kiv::term {
namespace {

std::atomic<ColorProfile> default_profile{ColorProfile::kNone};
std::atomic<bool> dark_background{true};

}  // namespace

ColorProfile DetectColorProfile(int fd, const base::Environment& env) {
  if (!IsTerminal(fd)) return ColorProfile::kNone;
  const std::string colorterm = env.Value("COLORTERM");
  const std::string term_name = env.Value("TERM");
  // Comes before the COLORTERM checks, so TERM=dumb wins even over COLORTERM=truecolor.
  if (term_name == "dumb") return ColorProfile::kNone;
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::kTrueColor;
  if (term_name.find("truecolor") != std::string::npos ||
      term_name.find("24bit") != std::string::npos || term_name.starts_with("xterm-kitty") ||
      term_name.starts_with("alacritty") || term_name.starts_with("wezterm")) {
    return ColorProfile::kTrueColor;
  }
  if (term_name.find("256color") != std::string::npos) return ColorProfile::kAnsi256;
  // Any other COLORTERM value lifts a plain terminal: TERM=xterm alone gives kAnsi16, with
  // COLORTERM=yes kAnsi256.
  if (!colorterm.empty()) return ColorProfile::kAnsi256;
  if (term_name.empty()) return ColorProfile::kNone;
  return ColorProfile::kAnsi16;
}

ColorProfile DefaultColorProfile() { return default_profile.load(); }
void SetDefaultColorProfile(ColorProfile profile) { default_profile.store(profile); }

bool HasDarkBackground() { return dark_background.load(); }
void SetHasDarkBackground(bool dark) { dark_background.store(dark); }

bool ShouldUseColors(int fd, std::optional<bool> color_flag, const base::Environment& env) {
  // Outranks even the switch: FORCE_COLOR=0 turns colour off although color_flag is true.
  if (std::string force = env.Value("FORCE_COLOR"); !force.empty()) {
    return force != "0" && force != "false";
  }
  if (color_flag.has_value()) return *color_flag;
  if (!env.Value("NO_COLOR").empty()) return false;
  if (env.Value("TERM") == "dumb") return false;
  return IsTerminal(fd);
}

}  // namespace kiv::term
