// The command line's rules for terminals and colours: whether a writer is a terminal, whether
// output is coloured, the colour profile of all styled text, and how many screen lines a text
// takes.
#ifndef KIV_CLI_OUTPUT_TERMINAL_RULES_H_
#define KIV_CLI_OUTPUT_TERMINAL_RULES_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include <kiv/base/environment.h>

#include "cli/output/options.h"
#include "cli/output/writer.h"

namespace kiv::cli::output {

// True when `w` is a file whose descriptor is a terminal; false for buffers and null.
bool IsTerminal(const Writer* w);
// IsTerminal of `w`, or else of the process's standard output.
bool RendersToTerminal(const Writer* w);

// The root command's `--color` / `--no-color`, when given. The flag's action sets it after
// parsing (and then calls SetStyleColorProfile).
void SetColorFlag(std::optional<bool> value);
std::optional<bool> ColorFlag();

// The run's colour variables (FORCE_COLOR, NO_COLOR, TERM, COLORTERM) out of `env`, kept for
// every later colour decision. The root records them before the colour flag's action and the
// command run, as it records the flag; none are set until then.
void SetColorEnvironment(const base::Environment& env);

// FORCE_COLOR, then the colour flag, NO_COLOR, TERM=dumb, else IsTerminal(w).
bool ShouldUseColors(const Writer* w);
// ShouldUseColors of the pager's terminal when one is set, else of the output.
bool UseColors(const ShowJSONOpts& opts);

// Chooses the profile of all styled text: the one detected for standard output when colours
// are on for it (16 colours when it detects none), else none.
void SetStyleColorProfile();

// Line breaks in `text` after a hard wrap at `width` cells (tabs as four spaces, escape
// sequences taking no cells). A width of zero or less wraps nothing.
int64_t CountTerminalLines(std::string_view text, int width);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_TERMINAL_RULES_H_
