// Google application default credentials: the credentials file named by
// GOOGLE_APPLICATION_CREDENTIALS (else gcloud's application_default_credentials.json), read as
// a service account (an RS256-signed JWT exchanged at its token_uri), an authorized user (a
// refresh token exchanged at its token_uri), an external account or an impersonated service
// account; else the metadata server; and a token source that reuses a token until shortly
// before it expires.
#ifndef KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_
#define KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "http/url.h"

namespace kiv::sdk::cloud::google {

inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";

struct OAuthToken {
  std::string access_token;
  std::string token_type;  // "Bearer" when the endpoint names none
  std::optional<std::chrono::system_clock::time_point> expiry;
  // The value of an Authorization header for this token.
  std::string AuthorizationValue() const;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual base::Result<OAuthToken> Token(const base::Context& ctx) = 0;
};

// Reuses a token until 10 seconds before its expiry; safe for concurrent requests. `now`
// replaces the system clock (tests move it).
class ReuseTokenSource : public TokenSource {
 public:
  explicit ReuseTokenSource(std::shared_ptr<TokenSource> base,
                            std::function<std::chrono::system_clock::time_point()> now = nullptr)
      : base_(std::move(base)), now_(std::move(now)) {}
  base::Result<OAuthToken> Token(const base::Context& ctx) override;

 private:
  std::shared_ptr<TokenSource> base_;
  std::function<std::chrono::system_clock::time_point()> now_;
  std::mutex mu_;
  std::optional<OAuthToken> token_;
};

struct DefaultCredentials {
  std::shared_ptr<TokenSource> token_source;
  std::string project_id;
};

// Reads a credentials file's JSON and makes its token source for `scope`.
base::Result<DefaultCredentials> CredentialsFromJSON(std::string_view json, std::string_view scope);
// The credentials file named by GOOGLE_APPLICATION_CREDENTIALS, else gcloud's well-known file
// (under CLOUDSDK_CONFIG or ~/.config/gcloud), else the metadata server.
base::Result<DefaultCredentials> FindDefaultCredentials(std::string_view scope);

// POSTs a form to an OAuth 2 token endpoint (https, or http to loopback) and reads the reply.
base::Result<OAuthToken> PostTokenForm(const base::Context& ctx, const std::string& token_uri,
                                       const http::Values& form);

// The unsigned JWT text "header.claims" and the signed assertion of a service account.
base::Result<std::string> ServiceAccountAssertion(const std::string& email,
                                                  const std::string& private_key,
                                                  const std::string& key_id,
                                                  const std::string& scope,
                                                  const std::string& audience, int64_t now_unix);

std::string Base64Url(std::string_view bytes);

// The expiry of a token said to last `seconds` from now, saturated at the clock's end: a reply's
// number may be as large as it likes.
std::chrono::system_clock::time_point ExpiryAfter(int64_t seconds);

}  // namespace kiv::sdk::cloud::google

#endif  // KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_
