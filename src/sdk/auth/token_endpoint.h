// Talking to the service's OAuth token endpoint safely: only over https (loopback excepted),
// with error bodies stripped to their OAuth members, without following redirects, and within a
// bounded time so that a stalled endpoint cannot hang every command.
#ifndef KIV_SDK_AUTH_TOKEN_ENDPOINT_H_
#define KIV_SDK_AUTH_TOKEN_ENDPOINT_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/transport.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk::auth {

inline constexpr std::string_view kOAuthBeta = "oauth-2025-04-20";
inline constexpr std::string_view kTokenPath = "/v1/oauth/token";
// The SDK's name in the User-Agent of token requests.
inline constexpr std::string_view kSdkName = "quorvelid-sdk-cpp";
// A token request and the read of its reply must end within this time.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};
inline constexpr size_t kMaxTokenReplyBytes = 1 << 20;

// Refuses to send a credential anywhere but https, or http to localhost, 127.0.0.1 or ::1.
base::Status RequireSecureTokenEndpoint(std::string_view base_url);

// Only error, error_description and error_uri survive, at most 2000 bytes of them.
std::string RedactOAuthErrorBody(std::string_view body);

// A token endpoint answered with a status other than 200.
struct OAuthTokenError : base::ErrorPayload {
  int status_code = 0;
  std::string body;  // at most 1 MiB
  std::string request_id;
  std::string hint;
  bool workload_identity = false;  // a federation exchange: no re-login advice
};
base::Error MakeOAuthTokenError(OAuthTokenError error);
std::string OAuthTokenErrorText(const OAuthTokenError& error);

// How token requests are sent: the custom doer when the client has one, else its transport
// (which returns redirects unfollowed).
using HttpHandler =
    std::function<base::Result<http::Response>(const base::Context&, const http::Request&)>;
HttpHandler TokenRequestHandler(const RequestConfig& config);
// The handler for token calls made outside a client (the login commands): the default
// transport, redirects returned unfollowed. Send through PostTokenRequest for the time bound.
HttpHandler NewTokenHTTPClient();

// One token-endpoint exchange: the reply's status, body (capped) and request id.
struct TokenReply {
  int status = 0;
  std::string body;
  std::string request_id;
};
// The error for a reply other than 200: its status, body and request id; the caller adds the rest.
OAuthTokenError TokenReplyError(const TokenReply& reply);
// POSTs `json_body` to `url`. `send_prefix` and `read_prefix` name the failing step in errors
// ("refresh request failed"). The whole exchange is bounded by kTokenRequestTimeout.
base::Result<TokenReply> PostTokenRequest(const base::Context& ctx, const HttpHandler& handler,
                                          const std::string& url, std::string json_body,
                                          std::string_view user_agent_suffix, std::string_view beta,
                                          std::string_view send_prefix,
                                          std::string_view read_prefix);

// The token_type check shared by refresh and federation replies: absent or "Bearer" in any case.
bool IsBearerOrAbsent(const std::string* token_type);

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_TOKEN_ENDPOINT_H_
