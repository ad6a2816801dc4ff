// The hidden completion commands of the root: `__complete`, which the shell scripts run on
// every Tab, and `@completion`, which prints the script for one shell.
#ifndef KIV_CLI_COMPLETION_COMMANDS_H_
#define KIV_CLI_COMPLETION_COMMANDS_H_

#include <kiv/base/error.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::cli::completion {

extern const CommandSpec kCompleteCommand;
extern const CommandSpec kCompletionCommand;

// The action of `__complete`: prints the candidates for the words after it and ends with the
// protocol's status. The run must have flag parsing switched off, so that half-typed flags
// arrive as words.
base::Status ExecuteShellCompletion(CommandRun& run);

// The action of `@completion <shell>`.
base::Status OutputCompletionScript(CommandRun& run);

}  // namespace kiv::cli::completion

#endif  // KIV_CLI_COMPLETION_COMMANDS_H_
