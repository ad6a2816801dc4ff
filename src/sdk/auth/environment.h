// The credential options the SDK makes itself: the environment chain that a client without a
// credential of its caller's takes (API key, bearer token, named profile, federation variables,
// the active profile), the profile options, and the sentinel that reports every source tried
// when nothing was found.
#ifndef KIV_SDK_AUTH_ENVIRONMENT_H_
#define KIV_SDK_AUTH_ENVIRONMENT_H_

#include <string>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/federation.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/auth/user_oauth.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::auth {

struct CredentialSourceStatus {
  std::string name;
  CredentialSourceState state = CredentialSourceState::kNotSet;
  std::string detail;
};

// "no Quorvelid credentials found" with every source tried; callers test with
// error.Is<NoCredentialsError>().
struct NoCredentialsError : base::ErrorPayload {
  std::vector<CredentialSourceStatus> sources;
};
std::string NoCredentialsErrorText(const std::vector<CredentialSourceStatus>& sources);
// The sentinel of the missing-credential case: "no Quorvelid credentials found", carrying a
// NoCredentialsError without sources. IsNoCredentials holds for it and for every error that
// reports missing credentials, however wrapped.
base::Error ErrNoCredentials();
bool IsNoCredentials(const base::Error& error);

// The profile options; they differ only in their name.
RequestOption WithConfig(Config profile);
RequestOption WithConfigQuiet(Config profile);

// The token provider of a profile, by its authentication type; a federation profile without an
// identity token of its own takes one from `env`.
base::Result<CredentialsResult> ResolveCredentials(const Config& profile,
                                                   const base::Environment& env);

// The first source of the chain in `env` that applies, or the no-credentials sentinel.
RequestOption EnvironmentCredential(const base::Environment& env);

void WarnAPIKeyAndAuthTokenInEnv();

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_ENVIRONMENT_H_
