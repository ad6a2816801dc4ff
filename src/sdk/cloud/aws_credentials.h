// Temporary AWS credentials as the sources of the default chain hand them out: the keys and,
// for all but long-term keys, the moment they lapse; and the JSON reply form that the
// container endpoint, instance metadata and credential_process share.
#ifndef KIV_SDK_CLOUD_AWS_CREDENTIALS_H_
#define KIV_SDK_CLOUD_AWS_CREDENTIALS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/sdk/cloud/sigv4.h>

namespace kiv::sdk::cloud {

struct TimedCredentials {
  AwsCredentials credentials;
  std::optional<int64_t> expires_unix;  // none: long-term keys, never refreshed
};

// Seconds since the epoch. The chain reads the time only through one of these, so a test can
// move it.
using UnixClock = std::function<int64_t()>;
int64_t SystemUnixNow();

// Reads AccessKeyId, SecretAccessKey, the session token member `token_member` and Expiration
// (RFC 3339) from a JSON object; `what` names the source in errors. The reply itself never
// appears in an error: it holds the secret.
base::Result<TimedCredentials> ParseCredentialsJSON(std::string_view text,
                                                    std::string_view token_member,
                                                    std::string_view what);

// An RFC 3339 time as AWS writes it (also the older "…UTC" suffix of SSO caches).
base::Result<int64_t> ParseAwsTime(std::string_view text);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_CREDENTIALS_H_
