// The output settings of a resource command, read from the root's output flags.
#ifndef KIV_CLI_HANDLERS_OUTPUT_OPTIONS_H_
#define KIV_CLI_HANDLERS_OUTPUT_OPTIONS_H_

#include <string_view>

#include "cli/output/options.h"
#include "cli/parser/parser.h"

namespace kiv::cli::handlers {

// The root's format (for reading verbs "explore" when the flag was not given), transform and
// raw output, titled `title`.
output::ShowJSONOpts OutputOptions(const CommandRun& run, std::string_view title, bool read_only);

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_OUTPUT_OPTIONS_H_
