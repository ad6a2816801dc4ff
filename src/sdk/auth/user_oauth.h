// Profiles of a logged-in user ("user_oauth"): the credentials file is read only when it is
// owner-only and not a link; its access token is served while it has more than 30 seconds left,
// and otherwise the refresh token is exchanged at the token endpoint and the new pair written
// back to the same file.
#ifndef KIV_SDK_AUTH_USER_OAUTH_H_
#define KIV_SDK_AUTH_USER_OAUTH_H_

#include <optional>
#include <string>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/auth/token_cache.h>

namespace kiv::sdk::auth {

// The token members of a credentials file, with the whole file kept to write it back.
struct CredentialsTokenData {
  std::string type;
  std::string access_token;
  std::optional<int64_t> expires_at;
  std::string refresh_token;
  Credentials stored;
};

// What a profile resolves to.
struct CredentialsResult {
  TokenProvider provider;
  std::string base_url;
  std::string workspace_id;
};

// Refuses a symbolic link and any permission bit for group or others.
base::Status CheckCredentialsFileSafety(const std::string& path);
base::Result<CredentialsTokenData> ReadCredentialsFile(const std::string& path);
// The access token when it has more than 30 seconds left (or no expiry), else none.
std::optional<AccessToken> FreshAccessToken(const CredentialsTokenData& data,
                                            Clock::time_point now = Clock::now());

// `config_dir` is the configuration folder whose lock the write-back of refreshed tokens takes;
// empty: none is taken.
base::Result<CredentialsResult> LoadUserOAuthProfile(const Config& profile,
                                                     const std::string& config_dir = "");

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_USER_OAUTH_H_
