/*
 * Serves access tokens from a cache with a single slot and wraps requests so that they carry one
 * as a bearer header. The middleware asks Token, which answers from the slot, joins a provider
 * call already under way for the same origin, or makes that call itself; Complete then publishes
 * the outcome under mu_. Close to expiry a detached thread refreshes while callers still get the
 * old token. After a 401 the middleware has to call Invalidate before ForceToken, because Token
 * looks at the slot before it turns to the provider.
 */
#include "kiv/sdk/auth/token_cache.h"

#include <fmt/format.h>

#include <thread>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/thread_start.h>
#include <kiv/base/warn_once.h>
#include <kiv/http/headers.h>

namespace kiv::sdk::auth {
namespace {

using std::chrono::seconds;

// With more than 120 s left a token is simply served. With 120 s or less but more than 30 s it is
// still served, and a background refresh may start. With 30 s or less the caller waits for the
// provider. At 90 s left, for example, the caller gets the old token at once.
constexpr seconds kServeWithoutRefresh{120};
constexpr seconds kServeAtAll{30};
constexpr seconds kAdvisoryBackoff{5};

// The addresses of these two objects are the context keys, so it does not matter that their values
// are equal, and being local to this file they cannot collide with a key made elsewhere.
const char kForceRefreshKey = 0;
const char kBaseURLOverrideKey = 0;

}  // namespace

base::Context WithForceRefresh(const base::Context& ctx) {
  return ctx.WithValue(&kForceRefreshKey, std::make_shared<bool>(true));
}

// Presence alone is the mark; the stored bool is not looked at.
bool IsForceRefresh(const base::Context& ctx) { return ctx.Value(&kForceRefreshKey) != nullptr; }

base::Context WithBaseURLOverride(const base::Context& ctx, std::string origin) {
  return ctx.WithValue(&kBaseURLOverrideKey, std::make_shared<std::string>(std::move(origin)));
}

std::string OverriddenBaseURL(const base::Context& ctx) {
  // The context hands back an untyped pointer, so the cast holds as long as whatever is stored
  // under this key is a std::string, as WithBaseURLOverride does.
  auto v = ctx.Value(&kBaseURLOverrideKey);
  return v ? *static_cast<const std::string*>(v.get()) : std::string();
}

std::shared_ptr<TokenCache> TokenCache::New(TokenProvider provider, HttpHandler handler) {
  // The constructor is private, so std::make_shared could not reach it. Ownership by a shared_ptr
  // is required, since StartBackgroundRefresh calls shared_from_this.
  return std::shared_ptr<TokenCache>(new TokenCache(std::move(provider), std::move(handler)));
}

base::Result<std::string> TokenCache::Token(const base::Context& ctx, const std::string& origin) {
  std::unique_lock lock(mu_);
  // There is one slot, not one per origin: asking for another origin drops the held token, so a
  // caller alternating between two origins misses at every switch.
  if (cached_ && cached_origin_ != origin) {
    cached_.reset();
    cached_origin_.clear();
  }
  if (cached_) {
    if (!cached_->expires_at) return cached_->token;
    const Clock::time_point now = now_();
    // Compared with the clock moved forward, never by subtracting: an expiry far in the past
    // sits at the clock's lowest instant, and the difference would overflow into "fresh".
    const Clock::time_point expires_at = *cached_->expires_at;
    if (expires_at > base::AddSaturating(now, kServeWithoutRefresh)) return cached_->token;
    if (expires_at > base::AddSaturating(now, kServeAtAll)) {
      // After a failed background refresh, further tries are held off for 5 s, so that a burst of
      // requests does not start a thread each. A success clears the mark in Complete.
      if (!last_advisory_error_ || now - *last_advisory_error_ >= kAdvisoryBackoff) {
        StartBackgroundRefresh(ctx, origin);
      }
      return cached_->token;
    }
  }

  if (auto it = in_flight_.find(origin); it != in_flight_.end()) {
    // The shared_ptr is copied because Complete erases the map entry before a waiter gets to read
    // the result.
    std::shared_ptr<Refresh> state = it->second;
    ++waiters_;
    // Wakes WaitForWaitersForTesting, which watches waiters_.
    refreshed_.notify_all();
    // Polls the caller's context between wake-ups, so a caller that gives up is not held.
    while (!state->done) {
      if (auto err = ctx.Err()) {
        --waiters_;
        return base::Fail(*err);
      }
      refreshed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    --waiters_;
    if (!state->result) return base::Fail(state->result.error());
    return state->result->token;
  }

  auto state = std::make_shared<Refresh>();
  // Registered before the lock is released, so a caller arriving during the provider call finds
  // the entry and joins it.
  in_flight_[origin] = state;
  // The provider may take as long as the network does, and Complete locks mu_ itself, so keeping
  // the lock here would deadlock.
  lock.unlock();
  base::Result<AccessToken> result = provider_(ctx, origin, handler_);
  Complete(origin, state, result, /*background=*/false);
  if (!result) return base::Fail(result.error());
  return result->token;
}

base::Result<std::string> TokenCache::ForceToken(const base::Context& ctx,
                                                 const std::string& origin) {
  return Token(WithForceRefresh(ctx), origin);
}

// When several requests get a 401 for the same token, the first call here returns true and the
// later ones return false until a new token is stored. That picks the one request that refreshes.
bool TokenCache::Invalidate() {
  std::lock_guard lock(mu_);
  if (!cached_) return false;
  cached_.reset();
  cached_origin_.clear();
  return true;
}

void TokenCache::WaitUntilIdle() {
  std::unique_lock lock(mu_);
  refreshed_.wait(lock, [this] { return in_flight_.empty(); });
}

void TokenCache::WaitForWaitersForTesting(int n) {
  std::unique_lock lock(mu_);
  refreshed_.wait(lock, [this, n] { return waiters_ >= n; });
}

// Token calls this with mu_ held, so it takes no lock and must not run the provider on the calling
// thread.
void TokenCache::StartBackgroundRefresh(const base::Context& ctx, const std::string& origin) {
  if (in_flight_.count(origin) != 0) return;
  auto state = std::make_shared<Refresh>();
  in_flight_[origin] = state;
  // Keeps the caller's values (the routing override among them) but not its cancellation: the
  // request that started the refresh may end long before the refresh does.
  base::Context detached = ctx.WithoutCancel();
  base::Result<std::thread> refresh =
      base::StartThread([self = shared_from_this(), detached, origin, state] {
        base::Result<AccessToken> result = self->provider_(detached, origin, self->handler_);
        self->Complete(origin, state, std::move(result), /*background=*/true);
      });
  if (refresh) {
    refresh->detach();
    return;
  }
  // Taken as a refresh that failed: the token still serves, and the next try waits as after one.
  in_flight_.erase(origin);
  last_advisory_error_ = now_();
}

// A failure in the background starts the backoff, as no caller sees it; a failure in the
// foreground goes to the callers instead and leaves the backoff alone. In both cases a cached
// token stays in place.
void TokenCache::Complete(const std::string& origin, const std::shared_ptr<Refresh>& state,
                          base::Result<AccessToken> result, bool background) {
  std::lock_guard lock(mu_);
  if (result) {
    // Has to copy, since `result` is moved into the shared state further down.
    cached_ = *result;
    cached_origin_ = origin;
    last_advisory_error_.reset();
  } else if (background) {
    last_advisory_error_ = now_();
  }
  state->result = std::move(result);
  state->done = true;
  in_flight_.erase(origin);
  refreshed_.notify_all();
}

std::string OriginOf(const http::Url& url) { return url.scheme + "://" + url.host; }

bool SameOrigin(const http::Url& a, const http::Url& b) {
  return base::EqualFold(a.scheme, b.scheme) && base::EqualFold(a.host, b.host);
}

void ApplyBearerAuth(http::Request& request, const std::string& token) {
  request.headers.Set("Authorization", "Bearer " + token);
  // A request that is sent again passes through here twice. Set replaces the old bearer value, and
  // the search keeps the tag from being added a second time. A header "a" becomes
  // "a,oauth-2025-04-20" and then stays so.
  std::string beta(request.headers.Get("quorvelid-beta"));
  if (beta.empty()) {
    request.headers.Set("quorvelid-beta", kOAuthBeta);
  } else if (beta.find(kOAuthBeta) == std::string::npos) {
    request.headers.Set("quorvelid-beta", beta + "," + std::string(kOAuthBeta));
  }
}

void AuthWarnOnce(const std::string& key, const std::string& text) {
  base::WarnOnce("auth:" + key, "quorvelid-sdk/auth: " + text);
}

Middleware NewMiddleware(std::shared_ptr<TokenCache> cache) {
  return [cache](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
    if (r.http.headers.Has("X-Api-Key") || r.http.headers.Has("Authorization")) return next(r);
    const RequestConfig* config = r.config;
    if (config == nullptr || !config->base_url) {
      return base::Fail("cannot resolve credentials: client base URL is not set");
    }
    auto url = http::Url::Parse(r.http.url);
    // No token for other origins.
    if (!url || !SameOrigin(*url, *config->base_url)) return next(r);
    // Built from the configured URL rather than the request's, so a different letter case in the
    // request URL does not lead to a second cache key.
    const std::string key = OriginOf(*config->base_url);
    base::Context ctx = r.context;
    if (config->client_base_url && !SameOrigin(*url, *config->client_base_url)) {
      ctx = WithBaseURLOverride(ctx, OriginOf(*config->client_base_url));
    }
    auto token = cache->Token(ctx, key);
    if (!token)
      return base::Fail(base::Error::Wrap("failed to get credentials token", token.error()));
    ApplyBearerAuth(r.http, *token);

    auto response = next(r);
    if (!response || response->status != 401) return response;
    // Only the request whose failure dropped the cached token refreshes.
    if (!cache->Invalidate()) return response;
    // The refused token has already been dropped at this point, so a later request fetches a new
    // one even though this one is not sent again.
    if (r.http.has_body && !config->body_replayable) {
      AuthWarnOnce("401-retry-unreplayable-body",
                   "401 response; request body cannot be replayed (no GetBody), skipping "
                   "credential refresh retry. Use a buffered body or fix credentials.");
      return response;
    }
    auto fresh = cache->ForceToken(ctx, key);
    if (!fresh) {
      AuthWarnOnce("401-retry-refresh-failed",
                   fmt::format("401 response; credential refresh also failed, returning "
                               "original 401: {}",
                               fresh.error().message()));
      return response;
    }
    ApplyBearerAuth(r.http, *fresh);
    // The first response is given up only once a new token is in hand, because the branches above
    // still return it to the caller with its body open.
    if (response->body) response->body->Close();
    return next(r);
  };
}

std::shared_ptr<TokenCache> TokenCacheMap::For(const RequestConfig& config,
                                               const TokenProvider& provider) {
  std::lock_guard lock(mu_);
  // A custom doer's address cannot be reused by another doer while its entry exists, because the
  // handler inside the cached TokenCache shares ownership of it. The transport pointer is not
  // owned here.
  auto key = std::pair<const void*, const void*>(config.http_client, config.custom_http_doer.get());
  auto& cache = caches_[key];
  // The provider of the first call for a key is the one kept; later calls with that key get the
  // existing cache.
  if (!cache) cache = TokenCache::New(provider, TokenRequestHandler(config));
  return cache;
}

RequestOption WithAuthMiddleware(TokenProvider provider) {
  // Created once per option and captured, so each config the option is applied to looks up the
  // same map.
  auto caches = std::make_shared<TokenCacheMap>();
  return RequestOption::FromFunc([caches, provider](RequestConfig& c) -> base::Status {
    c.middlewares.push_back(NewMiddleware(caches->For(c, provider)));
    return {};
  });
}

}  // namespace kiv::sdk::auth
