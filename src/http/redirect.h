// Following redirects: which replies are followed and what the request that follows one looks
// like. Credentials are meant for the host they were given for, so they do not travel to another.
#ifndef KIV_HTTP_REDIRECT_H_
#define KIV_HTTP_REDIRECT_H_

#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>

namespace kiv::http {

// The most redirects one request follows; the next one is an error.
inline constexpr int kMaxRedirects = 10;

// 301, 302, 303, 307 and 308: the redirects that are followed when a reply names a Location.
bool IsFollowedRedirect(int status);

// Headers that carry a credential (authorization, API keys, cookies, session tokens).
bool IsCredentialHeader(std::string_view name);

// The request that follows a `status` reply with `location` to `previous`, the last request
// sent for `original`. 307 and 308 repeat the method and body; 301, 302 and 303 turn any method
// but HEAD into a GET without a body. The headers are the original request's, less its
// credentials when the new URL leaves the original host or goes from https to http. Fails, with
// a ProtocolErrorPayload, when the location does not parse or is neither http nor https.
base::Result<Request> RedirectedRequest(const Request& original, const Request& previous,
                                        int status, std::string_view location);

}  // namespace kiv::http

#endif  // KIV_HTTP_REDIRECT_H_
