// Help texts in the standard layout: NAME, USAGE, VERSION, CATEGORY, DESCRIPTION, COMMANDS
// (grouped by category on the root), OPTIONS and GLOBAL OPTIONS, with the columns aligned.
#ifndef KIV_CLI_PARSER_HELP_H_
#define KIV_CLI_PARSER_HELP_H_

#include <span>
#include <string>
#include <string_view>

#include "cli/requestflag/flag.h"
#include "cli/table/command_table.h"

namespace kiv::cli {

// The usage of the `help` subcommand that groups get.
inline constexpr std::string_view kHelpCommandUsage =
    "Shows a list of commands or help for one command";

// One flag's line before alignment: names and placeholder, a tab, the usage with its default,
// and the environment variables. Inner flags are indented by two spaces.
std::string FlagHelpEntry(const requestflag::Flag& flag);
std::string FlagHelpEntry(const requestflag::InnerFlag& flag);

// The help text of the command at `lineage` (root first), as --help prints it.
std::string CommandHelp(std::span<const CommandSpec* const> lineage);

}  // namespace kiv::cli

#endif  // KIV_CLI_PARSER_HELP_H_
