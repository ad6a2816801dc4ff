// The manual page of the program (roff, for man) generated from the constant command tree:
// NAME, SYNOPSIS, DESCRIPTION, usage, GLOBAL OPTIONS, COMMANDS and ENVIRONMENT.
#ifndef KIV_CLI_MANPAGE_MANPAGE_H_
#define KIV_CLI_MANPAGE_MANPAGE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/table/command_table.h"

namespace kiv::cli::manpage {

struct EnvironmentVariable {
  std::string_view name;
  std::string_view help;
};

// The variables of a help footer's environment section ("   NAME\thelp" lines), in name order.
std::vector<EnvironmentVariable> EnvironmentVariables(std::string_view help_footer);

// The page of `root` in manual section `section`, dated `date` (YYYY-MM-DD). Hidden commands
// and flags are left out.
std::string ManPage(const CommandSpec& root, int section, std::string_view date,
                    std::span<const EnvironmentVariable> environment);

// `text` as roff body text: backslashes escaped, and a line that begins with "." or "'" kept
// from reading as a request.
std::string RoffText(std::string_view text);

}  // namespace kiv::cli::manpage

#endif  // KIV_CLI_MANPAGE_MANPAGE_H_
