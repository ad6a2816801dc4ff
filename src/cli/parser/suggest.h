// Near names for mistyped command words and flags, by Jaro-Winkler similarity over bytes.
#ifndef KIV_CLI_PARSER_SUGGEST_H_
#define KIV_CLI_PARSER_SUGGEST_H_

#include <span>
#include <string>
#include <string_view>

#include "cli/table/command_table.h"

namespace kiv::cli {

double JaroDistance(std::string_view a, std::string_view b);
double JaroWinkler(std::string_view a, std::string_view b);

// "Did you mean 'kiv messages'?" for a word that none of `commands` (the subcommands of the
// command at `path`, root first) names, or empty text when nothing is near.
std::string SuggestCommand(std::span<const std::string_view> path,
                           std::span<const CommandSpec* const> commands, std::string_view word);

// The nearest of `names` to `provided`, with its dashes ("--name" or "-n"), or empty text.
std::string SuggestFlag(std::span<const std::string_view> names, std::string_view provided);

}  // namespace kiv::cli

#endif  // KIV_CLI_PARSER_SUGGEST_H_
