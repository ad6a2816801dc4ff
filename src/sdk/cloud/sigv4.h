// AWS Signature Version 4 over an http::Request, signed in place: the canonical request, the
// string to sign, the derived key and the Authorization header, with X-Amz-Date and (for
// temporary credentials) X-Amz-Security-Token added.
#ifndef KIV_SDK_CLOUD_SIGV4_H_
#define KIV_SDK_CLOUD_SIGV4_H_

#include <chrono>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>

namespace kiv::sdk::cloud {

struct AwsCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

// The parts of one signature, for tests and debugging.
struct SigV4Parts {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};

// `payload_hash` is the lower-case hex SHA-256 of the body. Headers the signature must not
// cover (user agent, trace ids) are left out of it.
base::Result<SigV4Parts> SignV4(http::Request& request, const AwsCredentials& credentials,
                                std::string_view payload_hash, std::string_view service,
                                std::string_view region,
                                std::chrono::system_clock::time_point when);

// SigV4's percent-encoding: everything but A-Z a-z 0-9 - _ . ~ (and "/" when `keep_slash`).
std::string AwsUriEncode(std::string_view text, bool keep_slash);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_SIGV4_H_
