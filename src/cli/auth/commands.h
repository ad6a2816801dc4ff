// The `auth` and `profile` command groups and their handlers.
#ifndef KIV_CLI_AUTH_COMMANDS_H_
#define KIV_CLI_AUTH_COMMANDS_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::cli {
extern const CommandSpec kAuthCommand;
extern const CommandSpec kProfileCommand;
}  // namespace kiv::cli

namespace kiv::cli::auth {

base::Status AuthLogin(CommandRun& run);
base::Status AuthLogout(CommandRun& run);
base::Status AuthStatus(CommandRun& run);
base::Status AuthPrintCredentials(CommandRun& run);

base::Status ProfileActivate(CommandRun& run);
base::Status ProfileList(CommandRun& run);
base::Status ProfileGet(CommandRun& run);
base::Status ProfileSet(CommandRun& run);

// "(unset)" or "(set, N chars)": never any part of the secret itself.
std::string FormatSecret(std::string_view value, bool set);
// "in 1h30m0s", "expired 3s ago".
std::string FormatRemaining(int64_t seconds);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_COMMANDS_H_
