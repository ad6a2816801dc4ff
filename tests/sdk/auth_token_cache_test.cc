// The token cache's freshness windows, single-flight refresh and background refresh, and the
// bearer middleware's origin and header rules.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <thread>
#include <vector>

#include <kiv/sdk/auth/token_cache.h>

#include "../base/fail_thread_starts.h"

namespace kiv::sdk::auth {
namespace {

using std::chrono::seconds;

// A provider that counts its calls and stamps each token with the test's clock. With a gate, each
// call signals `entered` and waits until the test opens the gate.
struct CountingProvider {
  // The counters, the flag and the clock sit behind shared pointers because Make() copies the
  // whole struct into its lambda. The test's object and that copy share them, so a change made
  // after the cache exists still reaches the provider.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
  // Held by value, so the copy in Make() fixes it. Like `gate`, it has to be set before Cache() or
  // Make() is called; a later change would not reach the provider.
  seconds lifetime{3600};
  // A default-constructed shared_future is not valid(), so a provider without a gate answers at
  // once.
  std::shared_future<void> gate;
  std::shared_ptr<std::counting_semaphore<>> entered =
      std::make_shared<std::counting_semaphore<>>(0);

  TokenProvider Make() const {
    return [*this](const base::Context&, const std::string&,
                   const HttpHandler&) -> base::Result<AccessToken> {
      // The number is taken before the gate and the failure check, so a failed call counts too and
      // uses up a token number.
      int n = ++*calls;
      if (gate.valid()) {
        // Signalled before the wait, so a test that acquires `entered` knows that a call is inside
        // the provider and held there.
        entered->release();
        gate.wait();
      }
      if (*fail) return base::Fail("provider down");
      // The expiry is counted from the test's clock at the moment of the answer, after any wait at
      // the gate.
      return AccessToken{"t" + std::to_string(n), *now + lifetime};
    };
  }

  // A cache over this provider that reads the same clock.
  std::shared_ptr<TokenCache> Cache() const {
    auto cache = TokenCache::New(Make(), nullptr);
    // The lambda captures the pointer, not the time. Writing `*p.now` therefore moves the cache's
    // clock and the provider's stamps together, and the tests can age a token without sleeping.
    cache->SetClockForTesting([now = now] { return *now; });
    return cache;
  }
};

// Each row gives the time left on t1 when it is asked for again. With 121 s it is simply served,
// with 60 s it is served while a refresh runs behind it, and with 30 s the caller waits for t2.
TEST(TokenCacheTest, FreshnessWindows) {
  struct Case {
    seconds left;
    bool served_cached;
    bool background;
  } cases[] = {{seconds(121), true, false}, {seconds(60), true, true}, {seconds(30), false, false}};
  for (const auto& c : cases) {
    CountingProvider p;
    p.lifetime = c.left;
    auto cache = p.Cache();
    ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
    auto second = cache->Token(base::Context::Background(), "https://a");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, c.served_cached ? "t1" : "t2") << c.left.count();
    // The background refresh may still be running when Token() returns, so the call count is
    // settled only after this wait.
    cache->WaitUntilIdle();
    // Reads as (served_cached && !background) ? 1 : 2. Both the 60 s row and the 30 s row reach
    // the provider twice; they differ in who waited for the second call.
    EXPECT_EQ(*p.calls, c.served_cached && !c.background ? 1 : 2) << c.left.count();
    // t2 also has 60 s left, so this read lies in the background window again. That is why the
    // count is checked before it.
    if (c.background) {
      // The refreshed token is served from then on.
      EXPECT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t2");
    }
  }
}

TEST(TokenCacheTest, ConcurrentMissesShareOneRefresh) {
  CountingProvider p;
  std::promise<void> open;
  p.gate = open.get_future().share();
  auto cache = p.Cache();
  // Sized up front so that each thread writes its own element; no lock is needed and nothing
  // reallocates under the threads.
  std::vector<std::string> got(10);
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      got[i] = cache->Token(base::Context::Background(), "https://a").value_or("err");
    });
  }
  // One caller is in the provider; the other nine wait for its refresh.
  cache->WaitForWaitersForTesting(9);
  // Opened only once nine callers are waiting. Opened earlier, a late thread could find t1 already
  // cached, and a count of 1 would no longer prove that the callers shared a refresh.
  open.set_value();
  for (auto& t : threads) t.join();
  EXPECT_EQ(*p.calls, 1);
  for (const auto& g : got) EXPECT_EQ(g, "t1");
}

TEST(TokenCacheTest, WaiterThatGivesUpIsNotHeld) {
  CountingProvider p;
  std::promise<void> open;
  p.gate = open.get_future().share();
  auto cache = p.Cache();
  std::thread refresher([&] { (void)cache->Token(base::Context::Background(), "https://a"); });
  // Makes sure the refresher is the one inside the provider. Otherwise the waiter could get there
  // first and be held at the gate itself.
  p.entered->acquire();
  auto caller = base::Context::Background().WithCancel();
  std::thread waiter([&] {
    auto r = cache->Token(caller.context, "https://a");
    // In a lambda a failed ASSERT leaves just the lambda, so the test body still goes on to join
    // both threads.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is<base::CanceledError>()) << r.error().message();
  });
  // Cancelling before the waiter is parked would test a context that was cancelled on arrival, not
  // a wait that is broken off.
  cache->WaitForWaitersForTesting(1);
  caller.cancel();
  // The gate is still shut here, so this join can return only if the waiter left without the
  // refresh. Opening the gate first would hide a waiter that ignores its cancellation.
  waiter.join();
  open.set_value();
  refresher.join();
  // The waiter that gave up neither started a call of its own nor caused the refresher's call to
  // be repeated.
  EXPECT_EQ(*p.calls, 1);
}

TEST(TokenCacheTest, FailedBackgroundRefreshBacksOffFiveSeconds) {
  CountingProvider p;
  // Puts the token in the background window from the start: 60 s left at first, 56 s at the second
  // step and 54 s at the third, so it can be served throughout.
  p.lifetime = seconds(60);
  auto cache = p.Cache();
  const Clock::time_point start = *p.now;
  ASSERT_TRUE(cache->Token(base::Context::Background(), "https://a"));
  *p.fail = true;
  // The caller gets t1 and does not see the failure, which happens in the refresh started by this
  // read.
  ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  cache->WaitUntilIdle();
  EXPECT_EQ(*p.calls, 2);
  *p.now = start + seconds(4);
  ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  cache->WaitUntilIdle();
  // Four seconds after the failure the back-off still holds, so the read at this step started no
  // call.
  EXPECT_EQ(*p.calls, 2);
  *p.now = start + seconds(6);
  ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  cache->WaitUntilIdle();
  // At six seconds the back-off is over and a third call is made. The provider still fails, and
  // the caller still got t1.
  EXPECT_EQ(*p.calls, 3);
}

// A background refresh that cannot start is taken as one that failed: the token still serves,
// nothing waits for a refresh that never ran, and the next try comes after the back-off.
TEST(TokenCacheTest, ABackgroundRefreshThatCannotStartBacksOff) {
  CountingProvider p;
  p.lifetime = seconds(60);
  auto cache = p.Cache();
  const Clock::time_point start = *p.now;
  ASSERT_TRUE(cache->Token(base::Context::Background(), "https://a"));
  {
    // The inner scope limits the refusal to this one read; the helper thread started below has to
    // be able to run.
    kiv::testing::FailThreadStarts refuse;
    ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
    EXPECT_EQ(refuse.refused(), 1);
  }
  auto idle = std::make_shared<std::promise<void>>();
  // WaitUntilIdle() has no time limit, so it runs on a thread of its own and the test waits five
  // seconds at most. The thread is detached because joining it would hang in the very case being
  // tested, and it holds shared pointers so that its data outlives a failed test.
  std::thread([cache, idle] {
    cache->WaitUntilIdle();
    idle->set_value();
  }).detach();
  ASSERT_EQ(idle->get_future().wait_for(seconds(5)), std::future_status::ready);
  *p.now = start + seconds(4);
  ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  cache->WaitUntilIdle();
  // Still 1: the refused refresh never reached the provider, and the back-off keeps this read from
  // trying again.
  EXPECT_EQ(*p.calls, 1);
  *p.now = start + seconds(6);
  ASSERT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  cache->WaitUntilIdle();
  EXPECT_EQ(*p.calls, 2);
}

// The background refresh outlives the request that started it: it keeps the request's context
// values, not its cancellation.
TEST(TokenCacheTest, BackgroundRefreshKeepsValuesNotCancellation) {
  // The context value is looked up by this variable's address; its content does not matter.
  static const char kKey = 0;
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  // Atomic because the provider's second call runs on the refresh's thread while the test owns
  // these variables.
  std::atomic<int> calls{0};
  std::atomic<bool> saw_value{false}, saw_cancelled{false};
  auto cache = TokenCache::New(
      [&](const base::Context& ctx, const std::string&,
          const HttpHandler&) -> base::Result<AccessToken> {
        // Call 1 fills the cache under the plain background context. Call 2 is the background
        // refresh, the one whose context is being examined.
        if (++calls == 2) {
          saw_value = ctx.Value(&kKey) != nullptr;
          saw_cancelled = ctx.Err().has_value();
        }
        return AccessToken{"t", *now + seconds(60)};
      },
      nullptr);
  cache->SetClockForTesting([now] { return *now; });
  ASSERT_TRUE(cache->Token(base::Context::Background(), "https://a"));
  auto caller = base::Context::Background().WithValue(&kKey, std::make_shared<int>(1)).WithCancel();
  // Cancelled before the read, so a refresh that inherited the cancellation would see it for
  // certain and not by chance of timing.
  caller.cancel();
  ASSERT_TRUE(cache->Token(caller.context, "https://a"));
  // Also needed for lifetime: the provider refers to locals of this test, so the refresh has to
  // end before they go.
  cache->WaitUntilIdle();
  // Without a second call `saw_cancelled` would keep its initial false and the last check would
  // pass without having tested anything.
  ASSERT_EQ(calls, 2);
  EXPECT_TRUE(saw_value);
  EXPECT_FALSE(saw_cancelled);
}

TEST(TokenCacheTest, OriginChangeDropsTheToken) {
  CountingProvider p;
  auto cache = TokenCache::New(p.Make(), nullptr);
  EXPECT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t1");
  EXPECT_EQ(cache->Token(base::Context::Background(), "https://b").value(), "t2");
  // The cache holds one token, not one per origin: asking for b dropped the token for a, so
  // returning to a costs a third call.
  EXPECT_EQ(cache->Token(base::Context::Background(), "https://a").value(), "t3");
  EXPECT_TRUE(cache->Invalidate());
  // The result tells whether there was a token to drop, hence false the second time.
  EXPECT_FALSE(cache->Invalidate());
}

TEST(TokenCacheTest, ProviderErrorReachesEveryWaiter) {
  CountingProvider p;
  *p.fail = true;
  auto cache = TokenCache::New(p.Make(), nullptr);
  auto r = cache->Token(base::Context::Background(), "https://a");
  ASSERT_FALSE(r);
  // The provider's message arrives as it was given, with no text added by the cache.
  EXPECT_EQ(r.error().message(), "provider down");
}

struct MiddlewareRun {
  http::Request sent;
  int calls = 0;
};

// Runs the middleware with a final sender that answers 200 and keeps a copy of the request as it
// stood after the middleware's changes. The config is passed on by pointer, so it has to live
// through the call.
base::Result<http::Response> RunOnce(const Middleware& m, RequestConfig& config,
                                     http::Request request, MiddlewareRun& run) {
  OutgoingRequest out{base::Context::Background(), std::move(request), nullptr};
  out.config = &config;
  return m(out, [&](OutgoingRequest& r) -> base::Result<http::Response> {
    run.sent = r.http;
    ++run.calls;
    http::Response resp;
    resp.status = 200;
    return resp;
  });
}

TEST(BearerMiddlewareTest, OriginAndHeaderRules) {
  CountingProvider p;
  Middleware m = NewMiddleware(TokenCache::New(p.Make(), nullptr));
  RequestConfig config;
  config.base_url = http::Url::Parse("https://api.example/").value();

  // The first row shows that the host is compared without regard to case, the third that a beta
  // value already listed is not added twice, and the last that a request to another origin gets
  // neither the token nor the beta header.
  struct Case {
    std::string url;
    std::string beta_before;
    std::string authorization_after;
    std::string beta_after;
  } cases[] = {
      {"https://API.example/v1/x", "", "Bearer t1", "oauth-2025-04-20"},
      {"https://api.example/v1/x", "a,b", "Bearer t1", "a,b,oauth-2025-04-20"},
      {"https://api.example/v1/x", "x,oauth-2025-04-20", "Bearer t1", "x,oauth-2025-04-20"},
      {"https://other.example/v1/x", "", "", ""},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.url = c.url;
    if (!c.beta_before.empty()) r.headers.Set("quorvelid-beta", c.beta_before);
    MiddlewareRun run;
    ASSERT_TRUE(RunOnce(m, config, r, run));
    // A header that is not set reads as empty, which is what the last row expects.
    EXPECT_EQ(run.sent.headers.Get("Authorization"), c.authorization_after) << c.url;
    EXPECT_EQ(run.sent.headers.Get("quorvelid-beta"), c.beta_after) << c.url;
  }

  http::Request own;
  own.url = "https://api.example/v1/x";
  // An Authorization header set by the caller wins over the cached token.
  own.headers.Set("Authorization", "Bearer mine");
  MiddlewareRun run;
  ASSERT_TRUE(RunOnce(m, config, own, run));
  EXPECT_EQ(run.sent.headers.Get("Authorization"), "Bearer mine");
  // One middleware, and so one cache, served the whole test: the three requests to the base origin
  // shared t1.
  EXPECT_EQ(*p.calls, 1);

  // With no base URL there is no origin to match a request against, so the call fails instead of
  // going out without a token.
  RequestConfig no_base;
  auto failed = RunOnce(m, no_base, http::Request{}, run);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "cannot resolve credentials: client base URL is not set");
}

TEST(BearerMiddlewareTest, RefreshesOnceAndResendsAfter401) {
  std::atomic<int> calls{0}, forced{0};
  auto cache = TokenCache::New(
      [&](const base::Context& ctx, const std::string&,
          const HttpHandler&) -> base::Result<AccessToken> {
        if (IsForceRefresh(ctx)) ++forced;
        // No expiry is given, so the second fetch can come only from the 401 and not from a
        // freshness window.
        return AccessToken{"t" + std::to_string(++calls), std::nullopt};
      },
      nullptr);
  Middleware m = NewMiddleware(cache);
  RequestConfig config;
  config.base_url = http::Url::Parse("https://api.example/").value();
  http::Request r;
  r.method = "POST";
  r.url = "https://api.example/v1/x";
  r.has_body = true;
  r.body = "{}";
  std::vector<std::string> sent_with;
  OutgoingRequest out{base::Context::Background(), r, nullptr};
  out.config = &config;
  // Every reply is a 401, and without a body, as a custom sender may give.
  auto resp = m(out, [&](OutgoingRequest& o) -> base::Result<http::Response> {
    sent_with.emplace_back(o.http.headers.Get("Authorization"));
    http::Response unauthorized;
    unauthorized.status = 401;
    return unauthorized;
  });
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 401);
  // The second reply is a 401 as well, yet there is no third send: the retry happens once, and its
  // 401 goes back to the caller as a response, not as an error.
  EXPECT_EQ(sent_with, (std::vector<std::string>{"Bearer t1", "Bearer t2"}));
  // Of the two provider calls, the one after the 401 carries the force mark in its context; the
  // first fetch does not.
  EXPECT_EQ(forced, 1);
}

TEST(BearerMiddlewareTest, UnreplayableBodyIsNotResentAfter401) {
  CountingProvider p;
  Middleware m = NewMiddleware(TokenCache::New(p.Make(), nullptr));
  RequestConfig config;
  config.base_url = http::Url::Parse("https://api.example/").value();
  // Says that the body can not be sent a second time, which rules out the retry seen in the test
  // above.
  config.body_replayable = false;
  http::Request r;
  r.method = "POST";
  r.url = "https://api.example/v1/x";
  r.has_body = true;
  int sends = 0;
  OutgoingRequest out{base::Context::Background(), r, nullptr};
  out.config = &config;
  auto resp = m(out, [&](OutgoingRequest&) -> base::Result<http::Response> {
    ++sends;
    http::Response unauthorized;
    unauthorized.status = 401;
    return unauthorized;
  });
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 401);
  EXPECT_EQ(sends, 1);
  // No new token is fetched either, since there would be no second send to use it.
  EXPECT_EQ(*p.calls, 1);
}

}  // namespace
}  // namespace kiv::sdk::auth
