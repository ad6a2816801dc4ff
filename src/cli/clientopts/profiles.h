// What the client options, `auth` and `profile` ask of profiles: which one is active and why,
// whether it was named on purpose, whether it can authenticate, its stored login, the checks of
// a named profile, and scope lists.
#ifndef KIV_CLI_CLIENTOPTS_PROFILES_H_
#define KIV_CLI_CLIENTOPTS_PROFILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>

#include "cli/clientopts/base_url.h"
#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

// Settings the implementation supplies.
inline constexpr std::string_view kBuiltInConsoleURL = "https://console.vorune.dev";
inline constexpr std::string_view kBuiltInAPIURL = "https://api.vorune.dev";
inline constexpr std::string_view kBuiltInClientID = "kiv-cli";
inline constexpr std::string_view kDefaultScope = "user:profile user:inference user:developer";

// The part of a credentials file the command line reads.
struct StoredCredentials {
  std::string access_token;
  int64_t expires_at = 0;
  std::string scope;
  std::string organization_uuid;
  std::string organization_name;
  std::string account_email;
  std::string workspace_id;
  std::string workspace_name;
};

struct ActiveProfile {
  std::string name;
  std::string dir;     // empty when no configuration directory can be found
  std::string source;  // "from --profile / QUORVELID_PROFILE", ...
};

// From --profile, else QUORVELID_PROFILE of the run's environment, else active_config.
ActiveProfile FindActiveProfile(const CommandRun& run);
// --profile was given, or QUORVELID_PROFILE exists in the run's environment (even empty).
bool ProfileIsExplicit(const CommandRun& run);

struct UsableProfile {
  std::optional<sdk::auth::Config> config;  // none: no usable profile
  bool is_explicit = false;
};
// The active profile when it can authenticate: it has an authentication block and, for a user
// login, a credentials file that exists. A user login without a client id that can refresh gets
// the built-in one in memory, with a note once per process.
UsableProfile LoadProfileIfUsable(const CommandRun& run, const BaseURLVariable& base_url_variable);

// True unless the file reads as a JSON object whose refresh_token is missing or empty.
bool CredentialsCanRefresh(const std::string& path);

struct CredentialsRead {
  std::string path;
  base::Result<StoredCredentials> credentials;
};
CredentialsRead ReadCredentials(const sdk::auth::Config& config, std::string_view dir,
                                std::string_view profile);

base::Status RequireProfile(std::string_view dir, std::string_view name);
// Fails when a profile named explicitly is missing or, named with --profile, not logged in.
base::Status RequireNamedProfile(const CommandRun& run);

bool HasScope(std::string_view list, std::string_view scope);
std::string AddScope(std::string_view list, std::string_view scope);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_PROFILES_H_
