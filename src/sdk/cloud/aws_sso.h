// Role credentials through IAM Identity Center (SSO): the access token that `aws sso login`
// leaves in ~/.aws/sso/cache, refreshed through the OIDC token endpoint when it has expired and
// the session allows it (written back in place, in the same format, owner-only; held for the
// rest of the run, with a warning, when the file cannot be written), then exchanged for the
// account role's credentials.
#ifndef KIV_SDK_CLOUD_AWS_SSO_H_
#define KIV_SDK_CLOUD_AWS_SSO_H_

#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/cloud/aws_credentials.h>

namespace kiv::sdk::cloud {

struct SsoSettings {
  std::string profile;       // named in the advice to sign in again
  std::string session_name;  // sso_session; empty in the older form that only refreshes by login
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
  std::string oidc_endpoint;    // base URL of the OIDC token service
  std::string portal_endpoint;  // base URL of the portal that hands out role credentials
  std::string cache_dir;        // where the sign-in keeps its tokens
};

// The cache file of a session name (or, in the older form, of a start URL).
base::Result<std::string> SsoCacheFile(const std::string& cache_dir, const std::string& key);

base::Result<TimedCredentials> SsoCredentials(const base::Context& ctx, const SsoSettings& sso,
                                              int64_t now_unix);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_SSO_H_
