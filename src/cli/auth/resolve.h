// Which console, API base URL and workspace a login or logout talks to, and the one-line
// summary of a login.
#ifndef KIV_CLI_AUTH_RESOLVE_H_
#define KIV_CLI_AUTH_RESOLVE_H_

#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>

#include "cli/clientopts/base_url.h"
#include "cli/parser/parser.h"

namespace kiv::cli::auth {

using OptConfig = std::optional<sdk::auth::Config>;

std::string TrimTrailingSlashes(std::string_view s);

// The value without trailing "/" when given, else the profile's setting, else the built-in one.
std::string ResolveConsoleURL(std::string_view value, const OptConfig& settings);
std::string ResolveBaseURL(std::string_view value, const OptConfig& settings);
// The trimmed value, else the profile's workspace, else QUORVELID_WORKSPACE_ID of `env` trimmed.
std::string ResolveWorkspaceID(std::string_view value, const OptConfig& settings,
                               const base::Environment& env);

// A run with --profile talks to that profile's API address, so QUORVELID_BASE_URL is not used
// for it (a piped credential changes nothing here); a used QUORVELID_BASE_URL must be a valid
// base URL.
base::Result<clientopts::BaseURLVariable> ProfileBaseURLVariable(const CommandRun& run);

// "to ORG as EMAIL", "as EMAIL", "to ORG" or "", the organization name made terminal-safe.
std::string LoggedInSummary(std::string_view org_name, std::string_view email);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_RESOLVE_H_
