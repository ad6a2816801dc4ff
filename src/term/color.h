// Colour profiles and the process-wide settings every styled text is drawn with: one profile
// and one dark-background switch, so that all of the command line's styled output follows the
// same decision.
#ifndef KIV_TERM_COLOR_H_
#define KIV_TERM_COLOR_H_

#include <optional>

#include <kiv/base/environment.h>

namespace kiv::term {

// From richest to poorest. kNone draws plain text without any escape sequence.
enum class ColorProfile { kTrueColor, kAnsi256, kAnsi16, kNone };

// The profile the terminal behind `fd` supports, judged from COLORTERM and TERM of `env`; kNone
// when `fd` is no terminal.
ColorProfile DetectColorProfile(int fd, const base::Environment& env);

// The profile that Style::Render uses. kNone until someone sets it.
ColorProfile DefaultColorProfile();
void SetDefaultColorProfile(ColorProfile profile);

// Whether the terminal's background is dark; true until set otherwise.
bool HasDarkBackground();
void SetHasDarkBackground(bool dark);

// The colour decision for output to `fd`, first rule that decides: FORCE_COLOR of `env` ("0"
// and "false" turn colour off, any other non-empty value on), then the command line's colour
// switch when it was given, NO_COLOR (non-empty: off), TERM=dumb (off), else whether `fd` is a
// terminal (`fd` < 0 means no file at all).
bool ShouldUseColors(int fd, std::optional<bool> color_flag, const base::Environment& env);

}  // namespace kiv::term

#endif  // KIV_TERM_COLOR_H_
