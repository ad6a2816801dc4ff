// Workload identity federation: a workload's own identity token (a JWT) is exchanged at the
// token endpoint for a short-lived access token under a federation rule. Configured by an
// "oidc_federation" profile (with an on-disk cache of the token), by environment variables, or
// by WithFederationTokenProvider.
#ifndef KIV_SDK_AUTH_FEDERATION_H_
#define KIV_SDK_AUTH_FEDERATION_H_

#include <functional>
#include <memory>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/auth/token_cache.h>
#include <kiv/sdk/auth/user_oauth.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::auth {

inline constexpr size_t kMaxIdentityTokenBytes = 16384;
inline constexpr std::string_view kFederationBeta = "oauth-2025-04-20,oidc-federation-2026-04-01";

class IdentityTokenProvider {
 public:
  virtual ~IdentityTokenProvider() = default;
  virtual base::Result<std::string> GetIdentityToken(const base::Context& ctx) const = 0;
};
using IdentityTokenFunc = std::function<base::Result<std::string>(const base::Context&)>;

// Read at every call, so a rotated token file is picked up.
std::shared_ptr<IdentityTokenProvider> IdentityTokenFile(std::string path);
std::shared_ptr<IdentityTokenProvider> IdentityTokenValue(std::string token);
std::shared_ptr<IdentityTokenProvider> IdentityTokenFromFunc(IdentityTokenFunc func);

struct OIDCFederationConfig {
  std::shared_ptr<IdentityTokenProvider> identity_provider;
  std::string federation_rule_id;
  std::string organization_id;
  std::string service_account_id;
  std::string workspace_id;
  std::string base_url;
};

struct FederationOptions {
  std::string federation_rule_id;
  std::string organization_id;
  std::string service_account_id;
  std::string workspace_id;
};

// The jwt-bearer exchange as a token provider.
TokenProvider NewOIDCFederationCredentials(OIDCFederationConfig config);

// A profile without an identity token of its own takes one from `env`.
base::Result<CredentialsResult> LoadOIDCFederationProfile(const Config& profile,
                                                          const base::Environment& env);

// QUORVELID_IDENTITY_TOKEN_FILE of `env` (even empty), else QUORVELID_IDENTITY_TOKEN, else none.
std::shared_ptr<IdentityTokenProvider> IdentityProviderFromEnv(const base::Environment& env);

enum class CredentialSourceState { kNotSet = 0, kNotFound = 1, kLoadFailed = 2, kPartial = 3 };

struct EnvFederation {
  std::optional<CredentialsResult> result;
  std::string detail;
  CredentialSourceState state = CredentialSourceState::kNotSet;
};
// Federation configured entirely by the variables of `env`.
EnvFederation EnvCredentials(const base::Environment& env);

// A credential option named "WithFederationTokenProvider"; a bad call fails every request.
// `func` gives the workload's identity token whenever the access token it was exchanged for must
// be renewed, on the thread of the call that needs it: it must be safe to call from any thread.
RequestOption WithFederationTokenProvider(IdentityTokenFunc func, FederationOptions options);

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_FEDERATION_H_
