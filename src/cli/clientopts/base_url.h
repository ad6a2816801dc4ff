// The base URL settings of a run: the check of a base URL's scheme, shared by the --base-url
// flag, QUORVELID_BASE_URL and the cloud platforms' base URL settings; and whether a run takes
// its base URL from QUORVELID_BASE_URL, decided from the command line before any profile is
// read and handed to every reader of it, the profile loader among them.
#ifndef KIV_CLI_CLIENTOPTS_BASE_URL_H_
#define KIV_CLI_CLIENTOPTS_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>

#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

inline constexpr std::string_view kBaseURLVariable = "QUORVELID_BASE_URL";

// Empty, or beginning with "http://" or "https://"; otherwise "<source> "<value>" is missing a
// scheme (expected http:// or https://)".
base::Status ValidateBaseURL(std::string_view value, std::string_view source);

// QUORVELID_BASE_URL as the run started with it, and whether the run uses it.
struct BaseURLVariable {
  std::optional<std::string> value;  // nullopt when unset
  bool used = true;                  // false when something else outranks it
  // The value when it is used; nullopt otherwise.
  std::optional<std::string> Used() const { return used ? value : std::nullopt; }
  // The value when it is used, else "".
  std::string UsedOrEmpty() const { return Used().value_or(""); }
};

// The variable for a run: a profile named with --profile brings its own API address, so the
// variable is not used then unless a credential is piped (--api-key-stdin, --auth-token-stdin).
BaseURLVariable RunBaseURLVariable(const CommandRun& run);
// The variable as `env` (the run's environment) has it, used.
BaseURLVariable StartingBaseURLVariable(const base::Environment& env);

// The profile `name` in `dir`, its empty base URL filled from `variable` when that is used and
// its other empty settings from `env`.
base::Result<sdk::auth::Config> LoadProfile(std::string_view dir, std::string_view name,
                                            const BaseURLVariable& variable,
                                            const base::Environment& env);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_BASE_URL_H_
