// Short-lived access tokens for requests: a cache that serves one token until shortly before it
// expires, refreshes it once per origin however many requests wait, and refreshes it in the
// background while it is still usable; and the bearer middleware that puts it on every request
// to the API's own origin and, after a 401, refreshes once and sends the request again.
#ifndef KIV_SDK_AUTH_TOKEN_CACHE_H_
#define KIV_SDK_AUTH_TOKEN_CACHE_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/url.h>
#include <kiv/sdk/auth/token_endpoint.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::auth {

using Clock = std::chrono::system_clock;

struct AccessToken {
  std::string token;
  std::optional<Clock::time_point> expires_at;  // none: does not expire
};

// Obtains a token for `origin` ("scheme://host"), sending its requests through `handler`. Called
// from whichever thread sends a request, and from a background refresh; two calls may overlap
// (other origins, other token caches), so a provider must allow that.
using TokenProvider = std::function<base::Result<AccessToken>(
    const base::Context& ctx, const std::string& origin, const HttpHandler& handler)>;

// Context marks read by token providers.
base::Context WithForceRefresh(const base::Context& ctx);
bool IsForceRefresh(const base::Context& ctx);
base::Context WithBaseURLOverride(const base::Context& ctx, std::string origin);
// The client's origin when the request goes elsewhere, or "".
std::string OverriddenBaseURL(const base::Context& ctx);

// Shared by every request of a client and safe for any number of threads: one mutex guards the
// token and the refreshes in flight, and is never held while the provider runs or a caller
// waits. Callers that miss together for one origin wait for one provider call; a background
// refresh runs on a thread of its own and outlives the request that started it.
class TokenCache : public std::enable_shared_from_this<TokenCache> {
 public:
  static std::shared_ptr<TokenCache> New(TokenProvider provider, HttpHandler handler);

  base::Result<std::string> Token(const base::Context& ctx, const std::string& origin);
  // Token with the force-refresh mark: the provider must not return a stored token.
  base::Result<std::string> ForceToken(const base::Context& ctx, const std::string& origin);
  // Drops the cached token; true when there was one.
  bool Invalidate();

  // Blocks until no refresh is in flight, background refreshes included.
  void WaitUntilIdle();

  // Tests move time forward without waiting.
  void SetClockForTesting(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  // Blocks until `n` callers wait for a refresh that another caller started.
  void WaitForWaitersForTesting(int n);

 private:
  struct Refresh {
    bool done = false;
    base::Result<AccessToken> result = base::Fail("refresh in progress");
  };

  TokenCache(TokenProvider provider, HttpHandler handler)
      : provider_(std::move(provider)), handler_(std::move(handler)) {}
  void StartBackgroundRefresh(const base::Context& ctx, const std::string& origin);
  void Complete(const std::string& origin, const std::shared_ptr<Refresh>& state,
                base::Result<AccessToken> result, bool background);

  TokenProvider provider_;
  HttpHandler handler_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };

  std::mutex mu_;
  std::condition_variable refreshed_;
  std::optional<AccessToken> cached_;
  std::string cached_origin_;
  std::map<std::string, std::shared_ptr<Refresh>> in_flight_;
  int waiters_ = 0;  // callers waiting for a refresh in flight
  std::optional<Clock::time_point> last_advisory_error_;
};

// "scheme://host" of a URL.
std::string OriginOf(const http::Url& url);
bool SameOrigin(const http::Url& a, const http::Url& b);

// Sets Authorization and adds the OAuth beta tag to quorvelid-beta.
void ApplyBearerAuth(http::Request& request, const std::string& token);

// The bearer middleware over `cache`. It reads the base URLs of the record being sent.
Middleware NewMiddleware(std::shared_ptr<TokenCache> cache);

// Installs the bearer middleware with one token cache per HTTP client of the client.
RequestOption WithAuthMiddleware(TokenProvider provider);

// A process-wide warning of the authentication code, once per key.
void AuthWarnOnce(const std::string& key, const std::string& text);

// One token cache per {HTTP client, custom doer} of the records an option is applied to; safe
// for concurrent calls.
class TokenCacheMap {
 public:
  std::shared_ptr<TokenCache> For(const RequestConfig& config, const TokenProvider& provider);

 private:
  std::mutex mu_;
  std::map<std::pair<const void*, const void*>, std::shared_ptr<TokenCache>> caches_;
};

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_TOKEN_CACHE_H_
