// The root command `kiv`: its global flags, its subcommands (the generated resource groups) and
// its help with the environment section; and the output settings every handler reads from it.
#ifndef KIV_CLI_ROOT_ROOT_H_
#define KIV_CLI_ROOT_ROOT_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/output/options.h"
#include "cli/parser/command_table.h"
#include "cli/parser/parser.h"
#include "cli/requestflag/value.h"

namespace cli::root {

// The root record; constant data, built by nothing at start-up.
const CommandSpec& Root();

// The validators of --format and --format-error, and of --base-url.
base::Status ValidateFormat(const requestflag::Value& value);
base::Status ValidateBaseURLFlag(const requestflag::Value& value);
// Empty, or beginning with "http://" or "https://"; otherwise "<source> "<value>" is missing a
// scheme (expected http:// or https://)".
base::Status ValidateBaseURL(std::string_view value, std::string_view source);

// The output settings of a handler: the root's format (for reading verbs "explore" when the flag
// was not given), transform and raw output, titled `title`.
output::ShowJSONOpts OutputOptions(const CommandRun& run, std::string_view title, bool read_only);

}  // namespace cli::root

#endif  // KIV_CLI_ROOT_ROOT_H_
