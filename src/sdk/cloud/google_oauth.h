// What every form of Google credentials is built from: OAuth 2 tokens and their sources, a
// cache that reuses a token, the exchange of a form at a token endpoint, and the string members
// of a credentials file. The file forms (google_credentials.h) and the forms that stand on other
// credentials (google_external.h) both stand on it.
#ifndef KIV_SDK_CLOUD_GOOGLE_OAUTH_H_
#define KIV_SDK_CLOUD_GOOGLE_OAUTH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>

namespace kiv::sdk::cloud::google {

inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";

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

// POSTs a form to an OAuth 2 token endpoint (https, or http to loopback) and reads the reply.
base::Result<OAuthToken> PostTokenForm(const base::Context& ctx, const std::string& token_uri,
                                       const http::Values& form);

// The string member `key` of a credentials file's object, or empty when it has none.
std::string Field(json::View object, std::string_view key);

// The expiry of a token said to last `seconds` from now, saturated at the clock's end: a reply's
// number may be as large as it likes.
std::chrono::system_clock::time_point ExpiryAfter(int64_t seconds);

}  // namespace kiv::sdk::cloud::google

#endif  // KIV_SDK_CLOUD_GOOGLE_OAUTH_H_
