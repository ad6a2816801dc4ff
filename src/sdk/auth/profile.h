// Profiles on disk: the configuration directory, profile names, the settings file
// (configs/NAME.json) and the credentials file (credentials/NAME.json) with their exact wire
// forms, and the owner-only atomic writers. The login and profile commands write the same files
// through these functions, so the formats bind both.
#ifndef KIV_SDK_AUTH_PROFILE_H_
#define KIV_SDK_AUTH_PROFILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

namespace kiv::sdk::auth {

inline constexpr std::string_view kUserOAuth = "user_oauth";
inline constexpr std::string_view kOIDCFederation = "oidc_federation";

struct UserOAuth {
  std::string client_id;
  std::string scope;
  std::string console_url;
};

struct IdentityTokenConfig {
  std::string source;  // only "file" is supported
  std::string path;
};

struct OIDCFederation {
  std::string federation_rule_id;
  std::string service_account_id;
  std::optional<IdentityTokenConfig> identity_token;
  std::string scope;
};

struct AuthenticationInfo {
  std::string type;  // "user_oauth" or "oidc_federation"
  std::string credentials_path;
  std::optional<OIDCFederation> oidc_federation;
  std::optional<UserOAuth> user_oauth;
};

// The settings file of one profile.
struct Config {
  std::string version;
  std::optional<AuthenticationInfo> authentication;
  std::string base_url;
  std::string organization_id;
  std::string workspace_id;
};

// The tokens of one profile.
struct Credentials {
  std::string access_token;
  std::string refresh_token;
  std::optional<int64_t> expires_at;  // seconds since the Unix epoch; none: never expires
  std::string scope;
  std::string organization_uuid;
  std::string organization_name;
  std::string account_email;
  std::string workspace_id;
  std::string workspace_name;
};

// QUORVELID_CONFIG_DIR of `env` when set (even empty), else $XDG_CONFIG_HOME/quorvelid, else
// ~/.config/quorvelid; empty when none can be found.
std::string DefaultDir(const base::Environment& env);
std::string ProfilesDir(std::string_view dir);
std::string CredentialsDir(std::string_view dir);
std::string ActiveConfigPath(std::string_view dir);
std::string ProfilePath(std::string_view dir, std::string_view name);
std::string ProfileCredentialsPath(std::string_view dir, std::string_view name);

base::Status ValidateProfileName(std::string_view name);
// QUORVELID_PROFILE of `env` when set (even empty), else active_config's trimmed content, else
// "default".
std::string ResolveProfile(std::string_view dir, const base::Environment& env);

// Reads a profile, fills the default credentials path and empty settings from `env`. An empty
// `dir` is refused rather than read relative to the working directory.
base::Result<Config> LoadProfile(std::string_view dir, std::string_view name,
                                 const base::Environment& env);
// The same, with an empty base URL filled from `base_url` (when set and not empty) in place of
// QUORVELID_BASE_URL, for callers that decide themselves whether that variable applies.
base::Result<Config> LoadProfile(std::string_view dir, std::string_view name,
                                 const std::optional<std::string>& base_url,
                                 const base::Environment& env);
// The active profile in DefaultDir(env).
base::Result<Config> LoadConfig(const base::Environment& env);
// Profile names in byte order; a missing configs folder gives none.
base::Result<std::vector<std::string>> ListProfiles(std::string_view dir);

base::Status SaveProfile(std::string_view dir, std::string_view name, const Config& config);
base::Status WriteCredentials(std::string_view path, const Credentials& credentials);
base::Status SetActiveProfile(std::string_view dir, std::string_view name);

// The wire forms: JSON indented by two spaces, no final line break.
base::Result<std::string> EncodeConfig(const Config& config);
base::Result<Config> DecodeConfig(std::string_view text);
std::string EncodeCredentials(const Credentials& credentials);
base::Result<Credentials> DecodeCredentials(std::string_view text);

// Replaces `path` through a temporary file and a rename, refusing a symbolic link.
base::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned dir_mode,
                             unsigned file_mode);

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_PROFILE_H_
