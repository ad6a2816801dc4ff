// One request to a credential endpoint (a metadata server, a token service): bounded in time,
// its reply read whole up to a cap, redirects not followed. A credential endpoint that stalls
// must not hang a command, and one that answers at length must not fill memory.
#ifndef KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_
#define KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/headers.h"
#include "http/transport.h"

namespace kiv::sdk::cloud {

inline constexpr size_t kMaxCredentialReplyBytes = 1 << 20;

struct FetchedReply {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// Sends `request` and reads its reply; the whole exchange ends within `timeout`. A connection
// failure or time-out is the error; any status is a reply.
base::Result<FetchedReply> FetchCredentialReply(const base::Context& ctx,
                                                const http::Request& request,
                                                std::chrono::milliseconds timeout);

// A request with `method` to `url` carrying `body` (no body when empty and `method` is GET).
http::Request CredentialRequest(std::string_view method, std::string url, std::string body = "");

// Whether `host` (a name or an IP literal without brackets) is this machine's loopback.
bool IsLoopbackHost(std::string_view host);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_CREDENTIAL_FETCH_H_
