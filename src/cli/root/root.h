// The root command `kiv`: its global flags, its subcommands (the generated resource groups) and
// its help with the environment section.
#ifndef KIV_CLI_ROOT_ROOT_H_
#define KIV_CLI_ROOT_ROOT_H_

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "cli/table/command_table.h"

namespace kiv::cli::root {

// The root record; constant data, built by nothing at start-up.
const CommandSpec& Root();

// The validators of --format and --format-error, and of --base-url.
base::Status ValidateFormat(const json::Value& value);
base::Status ValidateBaseURLFlag(const json::Value& value);

}  // namespace kiv::cli::root

#endif  // KIV_CLI_ROOT_ROOT_H_
