// The `apply` command: reconciles resource declaration files with the service and records the
// result in the lockfile.
#ifndef KIV_CLI_APPLY_COMMANDS_H_
#define KIV_CLI_APPLY_COMMANDS_H_

#include <kiv/base/error.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::cli {
extern const CommandSpec kApplyCommand;
}  // namespace kiv::cli

namespace kiv::cli::apply_cmd {
base::Status HandleApply(CommandRun& run);
}  // namespace kiv::cli::apply_cmd

#endif  // KIV_CLI_APPLY_COMMANDS_H_
