// The values of the root command's own flags. A command may declare a flag of the same name for
// a purpose of its own (a path parameter --service-account-id, a query --organization-id, a
// --version of a skill), which the run's lookup from the command upward finds first; what is
// read from the root never comes from such a flag.
#ifndef KIV_CLI_CLIENTOPTS_ROOT_FLAGS_H_
#define KIV_CLI_CLIENTOPTS_ROOT_FLAGS_H_

#include <string>
#include <string_view>

#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

// The text of the root's flag `name`, as given or taken from its variable; "" when it has none.
std::string RootString(const CommandRun& run, std::string_view name);
// Whether the root's boolean flag `name` is on.
bool RootBool(const CommandRun& run, std::string_view name);
// Whether the root's flag `name` was given, on the command line or by its variable.
bool RootIsSet(const CommandRun& run, std::string_view name);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_ROOT_FLAGS_H_
