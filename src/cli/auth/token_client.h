// The command line's own calls to the OAuth token endpoint: redeeming a login's authorization
// code, renewing an access token, and revoking tokens at logout. Each call refuses a base URL
// that would carry a secret in the clear, never follows a redirect and is bounded in time.
#ifndef KIV_CLI_AUTH_TOKEN_CLIENT_H_
#define KIV_CLI_AUTH_TOKEN_CLIENT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::cli::auth {

// The token endpoint's reply; members it does not name are ignored.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;
  std::string token_type;
  std::string scope;
  std::string organization_uuid;
  std::string organization_name;
  std::string account_uuid;
  std::string account_email;
  std::string workspace_id;
  std::string workspace_name;
};

base::Result<TokenResponse> DecodeTokenResponse(std::string_view body);

// `debug`, when set, receives the status line of the exchange (for --debug).
base::Result<TokenResponse> ExchangeCode(const base::Context& ctx, std::string_view base_url,
                                         std::string_view client_id, std::string_view code,
                                         const std::function<void(std::string_view)>& debug,
                                         std::string_view verifier, std::string_view redirect_uri,
                                         std::string_view state);

base::Result<TokenResponse> RefreshAccessToken(const base::Context& ctx, std::string_view base_url,
                                               std::string_view client_id,
                                               std::string_view refresh_token);

// `hint` is "refresh_token" or "access_token". Any 2xx status is success.
base::Status RevokeToken(const base::Context& ctx, std::string_view base_url,
                         std::string_view client_id, std::string_view token, std::string_view hint);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_TOKEN_CLIENT_H_
