// One request to a credential endpoint (a metadata server, a token service): bounded in time,
// its reply read whole up to a cap, redirects not followed. A credential endpoint that stalls
// must not hang a command, and one that answers at length must not fill memory; nor is a reply
// cut to the cap ever used, since its first part may read as a whole token.
#ifndef KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_
#define KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_

#include <chrono>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/headers.h>
#include <kiv/http/transport.h>

namespace kiv::sdk::cloud {

inline constexpr size_t kMaxCredentialReplyBytes = 1 << 20;

struct FetchedReply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// Payload of the error for a reply longer than kMaxCredentialReplyBytes.
struct CredentialReplyTooLong : base::ErrorPayload {};

// Sends `request` and reads its reply; the whole exchange ends within `timeout`. Any status is
// a reply. A connection failure or time-out is the error, and so is a reply longer than the cap:
// "<what>: the reply is more than the limit of 1 MiB", `what` naming what is fetched.
base::Result<FetchedReply> FetchCredentialReply(const base::Context& ctx,
                                                const http::Request& request,
                                                std::chrono::milliseconds timeout,
                                                std::string_view what);

// The error of a failed FetchCredentialReply: "<unreached>: <cause>" when the endpoint could
// not be reached, a too-long reply's error as it stands (it names what was fetched already).
base::Error CredentialFetchError(std::string_view unreached, base::Error cause);

// A request with `method` to `url` carrying `body` (no body when empty and `method` is GET).
http::Request CredentialRequest(std::string_view method, std::string url, std::string body = "");

// Whether `host` (a name or an IP literal without brackets) is this machine's loopback.
bool IsLoopbackHost(std::string_view host);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_
