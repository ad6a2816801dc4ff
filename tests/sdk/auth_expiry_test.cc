// Token expiries at the ends of the clock: any expiry in the past is expired, however far
// back, and a far-future one stays fresh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include <kiv/sdk/auth/token_cache.h>
#include <kiv/sdk/auth/user_oauth.h>

namespace kiv::sdk::auth {
namespace {

// The stored-expiry cases are measured from this fixed instant, so their results do not depend on
// when the test runs.
constexpr int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// The cut-off is 30 seconds: kNow + 30 is already stale and kNow + 31 is fresh. The huge values
// guard the conversion from seconds, since 1e12 seconds in nanoseconds is 1e21, past what 64 bits
// hold, and a wrapped result could flip the answer.
TEST(StoredTokenExpiry, PastIsExpiredAndFutureFreshWhateverTheSize) {
  const Clock::time_point now = Clock::time_point{} + std::chrono::seconds(kNow);
  struct Case {
    int64_t expires_at;
    bool fresh;
  } cases[] = {
      {kNow - 10, false},
      {kNow + 30, false},
      {kNow + 31, true},
      {0, false},
      {-1, false},
      {-1'000'000'000, false},
      {-1'000'000'000'000, false},
      {-1'000'000'000'000'000, false},
      {-1'000'000'000'000'000'000, false},
      {std::numeric_limits<int64_t>::min(), false},
      {1'000'000'000'000, true},
      {std::numeric_limits<int64_t>::max(), true},
  };
  for (const Case& c : cases) {
    CredentialsTokenData data;
    data.access_token = "at";
    data.expires_at = c.expires_at;
    EXPECT_EQ(FreshAccessToken(data, now).has_value(), c.fresh) << c.expires_at;
  }
}

TEST(CachedTokenExpiry, TokenAtTheClocksEndsIsRefreshedOrKept) {
  struct Case {
    Clock::time_point expires_at;
    int calls_after_second_request;
  } cases[] = {
      {Clock::time_point::min(), 2},
      {Clock::time_point{}, 2},
      {Clock::time_point::max(), 1},
  };
  for (const Case& c : cases) {
    // The lambda copies this pointer, so copies of the provider count in the same place the test
    // reads.
    auto calls = std::make_shared<std::atomic<int>>(0);
    TokenProvider provider = [calls, expiry = c.expires_at](
                                 const base::Context&, const std::string&,
                                 const HttpHandler&) -> base::Result<AccessToken> {
      ++*calls;
      // The token text carries the call number, so a second request answered with "t1" shows a
      // cached token and "t2" a refreshed one.
      return AccessToken{"t" + std::to_string(calls->load()), expiry};
    };
    auto cache = TokenCache::New(provider, nullptr);
    ASSERT_TRUE(cache->Token(base::Context::Background(), "https://a"));
    auto second = cache->Token(base::Context::Background(), "https://a");
    ASSERT_TRUE(second);
    EXPECT_EQ(*calls, c.calls_after_second_request) << c.expires_at.time_since_epoch().count();
    EXPECT_EQ(*second, "t" + std::to_string(c.calls_after_second_request));
  }
}

}  // namespace
}  // namespace kiv::sdk::auth
