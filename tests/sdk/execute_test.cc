/*
 * Drives ExecuteNewRequest with scripted transports and checks how many attempts go out, what each
 * one carried and which reply or error comes back. A typical test sets a first reply and a
 * fallback, runs one call, then reads the transport's record of sent requests. Retry pauses are
 * cut out by a zero wait in the reply's headers or by an option that replaces the wait itself. The
 * last tests hand made-up responses straight to ShouldRetry and RetryDelay, so the decision and
 * the length of the pause are checked apart from the retry loop.
 */
#include "kiv/sdk/execute.h"

#include <gtest/gtest.h>

#include <atomic>

#include <kiv/sdk/api_error.h>
#include <kiv/sdk/options.h>

#include "../base/fail_thread_starts.h"
#include "fake_transport.h"

namespace kiv::sdk {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::FakeReply;
using testing::FakeTransport;

// No wait between attempts, so retry tests run at once.
const std::pair<std::string, std::string> kNoWait = {"Retry-After-Ms", "0"};

// Runs `wait` in place of the pause before each retry.
RequestOption OnRetryWait(std::function<void(const base::Context&, nanoseconds)> wait) {
  // The captured function is const inside this lambda, so the assignment copies it and the option
  // can be applied to more than one config.
  return RequestOption::FromFunc([wait = std::move(wait)](RequestConfig& c) -> base::Status {
    c.wait_before_retry = wait;
    return {};
  });
}

// Retries at once whatever back-off the reply leads to.
RequestOption NoRetryWait() {
  // A transport failure has no headers that could carry kNoWait, so tests with such cases must
  // replace the wait itself.
  return OnRetryWait([](const base::Context&, nanoseconds) {});
}

// gtest builds a new fixture for each test, so fake_ starts with an empty script and an empty
// record every time.
class ExecuteTest : public ::testing::Test {
 protected:
  // Runs one call to v1/things through fake_. Only the status comes back; tests look in fake_.sent
  // for what went out.
  base::Status Run(RequestOptions options, DecodeTarget target = DecodeTarget(),
                   RequestParams params = {}, std::string_view method = "GET") {
    // The base URL ends in a slash and the path has none in front, which gives the /v1/things that
    // the expected error texts name.
    RequestOptions all = {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(&fake_)};
    all.insert(all.end(), options.begin(), options.end());
    return ExecuteNewRequest(base::Context::Background(), method, "v1/things", params,
                             std::move(target), all);
  }
  FakeTransport fake_;
};

// No retry limit is set here, so the three attempts are the default: a first try and two retries,
// numbered 0, 1 and 2 in the header.
TEST_F(ExecuteTest, ServerErrorsAreRetriedWithAttemptCount) {
  // With nothing queued, the fallback answers every attempt, so the call runs out of retries and
  // fails with this reply.
  fake_.fallback =
      FakeReply{500, {kNoWait, {"request-id", "req_1"}}, R"({"error":{"message":"boom"}})"};
  auto s = Run({});
  ASSERT_FALSE(s);
  ASSERT_EQ(fake_.sent.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fake_.sent[i].headers.Get("X-Brakkenly-Retry-Count"), std::to_string(i));
  }
  const ApiError* api = s.error().As<ApiError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status_code, 500);
  // The text joins the status, the message inside the body's error object, the request-id header
  // and the path.
  EXPECT_EQ(s.error().message(), "quorvelid: 500 boom (request_id: req_1, path: /v1/things)");
}

TEST_F(ExecuteTest, RetryDecisions) {
  struct Case {
    const char* name;
    // Played once, before a fallback of 200. Two attempts therefore mean that this reply was
    // retried, and one means that it ended the call. The 404 case also shows that a wait header
    // alone does not ask for a retry.
    FakeReply first;
    size_t want_attempts;
  } cases[] = {
      {"404 is final", {404, {kNoWait}, "nope"}, 1},
      {"400 with x-should-retry true", {400, {kNoWait, {"x-should-retry", "true"}}, ""}, 2},
      {"503 with x-should-retry false", {503, {kNoWait, {"x-should-retry", "false"}}, ""}, 1},
      {"409", {409, {kNoWait}, ""}, 2},
      {"429", {429, {kNoWait}, ""}, 2},
      {"transport failure", FakeReply::Failure(testing::TransportError("refused")), 2},
  };
  for (const Case& c : cases) {
    // A transport of its own for each case keeps the count from including earlier cases.
    FakeTransport fake;
    fake.Add(c.first);
    fake.fallback = FakeReply{200, {}, "{}"};
    RequestOptions options = {option::WithBaseURL("http://api.test/"),
                              option::WithHTTPClient(&fake), NoRetryWait()};
    (void)ExecuteNewRequest(base::Context::Background(), "GET", "v1/x", {}, DecodeTarget(),
                            options);
    EXPECT_EQ(fake.sent.size(), c.want_attempts) << c.name;
  }
}

// A count header set by the caller is left alone on retries too: all three attempts say 9, not 0,
// 1 and 2.
TEST_F(ExecuteTest, CallerRetryCountIsKept) {
  fake_.fallback = FakeReply{500, {kNoWait}, ""};
  (void)Run({option::WithHeader("X-Brakkenly-Retry-Count", "9")});
  ASSERT_EQ(fake_.sent.size(), 3u);
  for (const auto& r : fake_.sent) EXPECT_EQ(r.headers.Get("X-Brakkenly-Retry-Count"), "9");
}

// In this mode a 503, or a loss after a connection was obtained, ends the call, because the server
// could already have acted on the POST. A 429 and a failure before any connection are still
// retried.
TEST_F(ExecuteTest, ConservativeRetries) {
  struct Case {
    const char* name;
    FakeReply first;
    size_t want_attempts;
  } cases[] = {
      {"503", {503, {kNoWait}, ""}, 1},
      {"429", {429, {kNoWait}, ""}, 2},
      {"refused before a connection",
       FakeReply::Failure(testing::TransportError("refused"), /*got_conn=*/false), 2},
      {"dropped after the request was written",
       FakeReply::Failure(testing::TransportError("reset"), /*got_conn=*/true), 1},
  };
  for (const Case& c : cases) {
    FakeTransport fake;
    fake.Add(c.first);
    fake.fallback = FakeReply{200, {}, "{}"};
    RequestOptions options = {option::WithBaseURL("http://api.test/"),
                              option::WithHTTPClient(&fake), WithConservativeRetries(),
                              NoRetryWait()};
    (void)ExecuteNewRequest(base::Context::Background(), "POST", "v1/x", {}, DecodeTarget(),
                            options);
    EXPECT_EQ(fake.sent.size(), c.want_attempts) << c.name;
  }
}

// A reader can be consumed only once, so the call stops after the first attempt even though a 500
// is otherwise retried.
TEST_F(ExecuteTest, ReaderBodyIsNeverResent) {
  fake_.fallback = FakeReply{500, {kNoWait}, ""};
  RequestParams params;
  params.reader = std::make_shared<http::StringBody>("once");
  auto s = Run({}, DecodeTarget(), params, "POST");
  ASSERT_FALSE(s);
  ASSERT_EQ(fake_.sent.size(), 1u);
  EXPECT_EQ(fake_.sent[0].body, "once");
}

// A body given as bytes can be sent again, so the 500 is followed by a second attempt and the call
// succeeds.
TEST_F(ExecuteTest, BytesBodyIsResentWhole) {
  fake_.Add(FakeReply{500, {kNoWait}, ""});
  fake_.fallback = FakeReply{200, {}, ""};
  RequestParams params;
  params.bytes = "payload";
  ASSERT_TRUE(Run({}, DecodeTarget(), params, "POST"));
  ASSERT_EQ(fake_.sent.size(), 2u);
  // The second attempt must start from the first byte; going on from where the first one ended
  // would send nothing.
  EXPECT_EQ(fake_.sent[1].body, "payload");
  EXPECT_TRUE(fake_.sent[1].has_body);
}

// With retries off, the single failure is wrapped in a ConnectionError whose text takes the host
// from the transport's payload and the reason from its message.
TEST_F(ExecuteTest, ConnectionErrorText) {
  fake_.fallback = FakeReply::Failure(testing::TransportError("Connection refused"));
  auto s = Run({option::WithMaxRetries(0)});
  ASSERT_FALSE(s);
  const ConnectionError* conn = s.error().As<ConnectionError>();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(s.error().message(), "quorvelid: connection to api.test failed: Connection refused");
  // Wrapping keeps the cause: the transport's own payload can still be found in the error.
  EXPECT_TRUE(s.error().Is<http::TransportErrorPayload>());
}

// An error without a transport payload is handed back as it is, with no prefix and no
// ConnectionError around it.
TEST_F(ExecuteTest, OtherFailuresPassUnchanged) {
  // Returns without calling next, so the request never reaches the transport and the record stays
  // empty.
  Middleware fail = [](OutgoingRequest&, const MiddlewareNext&) -> base::Result<http::Response> {
    return base::Fail("middleware says no");
  };
  auto s = Run({option::WithMaxRetries(0), option::WithMiddleware({fail})});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "middleware says no");
  EXPECT_EQ(fake_.sent.size(), 0u);
}

// A body that is not JSON becomes the message as it stands. WithResponseInto fills in the reply
// even though the call fails.
TEST_F(ExecuteTest, NotFoundWithPlainBody) {
  fake_.fallback =
      FakeReply{404, {{"request-id", "r9"}, {"Content-Type", "text/plain"}}, "no such thing"};
  std::shared_ptr<Reply> reply;
  auto s = Run({option::WithResponseInto(&reply)});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "quorvelid: 404 no such thing (request_id: r9, path: /v1/things)");
  ASSERT_TRUE(reply);
  // The error text was made from this same body, yet the caller must still be able to read it from
  // the start.
  auto body = http::ReadAll(*reply->response.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "no such thing");
}

// A bytes target accepts any content type, while a decoder runs only for JSON types. A "+json"
// suffix counts as JSON, and parameters such as charset do not matter. A decoder's own error comes
// back behind a fixed prefix.
TEST_F(ExecuteTest, DecodeTargets) {
  struct Case {
    const char* name;
    std::string content_type, body;
    bool json_target;
    std::string want_error;  // "" for success
  } cases[] = {
      {"json into bytes", "application/json", R"({"a":1})", false, ""},
      {"text into bytes", "text/plain", "hello", false, ""},
      {"json into decoder", "application/vnd.x+json; charset=utf-8", R"({"a":1})", true, ""},
      {"text into decoder", "text/plain; charset=utf-8", "hello", true,
       "expected destination type of 'string' or '[]byte' for responses with content-type "
       "'text/plain; charset=utf-8' that is not 'application/json'"},
      {"broken json", "application/json", "{", true, "error parsing response json: bad"},
  };
  for (const Case& c : cases) {
    FakeTransport fake;
    fake.fallback = FakeReply{200, {{"Content-Type", c.content_type}}, c.body};
    std::string got;
    DecodeTarget target = c.json_target
                              ? DecodeTarget::Json([&got](std::string body) -> base::Status {
                                  // Stands in for a JSON parser: it refuses the one broken body
                                  // and otherwise keeps the text, so both kinds of target can be
                                  // compared with the body sent.
                                  if (body == "{") return base::Fail("bad");
                                  got = body;
                                  return {};
                                })
                              : DecodeTarget::Bytes(&got);
    RequestOptions options = {option::WithBaseURL("http://api.test/"),
                              option::WithHTTPClient(&fake)};
    auto s = ExecuteNewRequest(base::Context::Background(), "GET", "v1/x", {}, target, options);
    if (c.want_error.empty()) {
      ASSERT_TRUE(s) << c.name << ": " << s.error().message();
      EXPECT_EQ(got, c.body) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.want_error) << c.name;
    }
  }
}

// The 500 and then the 200 make two attempts, and the whole chain runs again for each. The first
// one added sees the request first and the response last.
TEST_F(ExecuteTest, MiddlewaresRunFirstAddedOutermostAndPerAttempt) {
  fake_.Add(FakeReply{500, {kNoWait}, ""});
  fake_.fallback = FakeReply{200, {}, ""};
  std::vector<std::string> order;
  // The order list is shared by reference, but the name is copied into the middleware, since this
  // parameter is gone by the time the middleware runs.
  auto tag = [&order](std::string name) {
    return Middleware([&order, name](OutgoingRequest& r, const MiddlewareNext& next) {
      order.push_back(name + ">");
      // Each attempt has to start from a clean request. If the second one reused the first one's,
      // the header set just below would already be there.
      EXPECT_FALSE(r.http.headers.Has("X-Seen-" + name));  // no carry-over between attempts
      r.http.headers.Set("X-Seen-" + name, "1");
      auto resp = next(r);
      order.push_back("<" + name);
      return resp;
    });
  };
  ASSERT_TRUE(Run({option::WithMiddleware({tag("a")}), option::WithMiddleware({tag("b")})}));
  std::vector<std::string> want = {"a>", "b>", "<b", "<a", "a>", "b>", "<b", "<a"};
  EXPECT_EQ(order, want);
}

// The middleware changes the method and the URL after the request was built, and the error has to
// name the place the request really went to.
TEST_F(ExecuteTest, ApiErrorNamesTheRequestAsSent) {
  fake_.fallback = FakeReply{400, {}, R"({"error":{"type":"invalid","message":"m"}})"};
  Middleware reroute = [](OutgoingRequest& r, const MiddlewareNext& next) {
    r.http.method = "PUT";
    // The whole URL is replaced, so what goes out has signed=1 and not limit=5. The request kept
    // in the error shows the new host and path with the original limit=5, and signed=1 does not
    // appear.
    r.http.url = "https://edge.test/v2/elsewhere?signed=1";
    return next(r);
  };
  auto s = Run({option::WithQuery("limit", "5"), option::WithMiddleware({reroute})});
  ASSERT_FALSE(s);
  // The reply has no request-id header, so that part is left out of the text, while the type from
  // the body is added at the end.
  EXPECT_EQ(s.error().message(), "quorvelid: 400 m (path: /v2/elsewhere, type: invalid)");
  // Where it went and how, from the request as sent; the query it was built with.
  const ApiError* api = s.error().As<ApiError>();
  ASSERT_NE(api, nullptr);
  ASSERT_TRUE(api->request);
  EXPECT_EQ(api->request->method, "PUT");
  EXPECT_EQ(api->request->url, "https://edge.test/v2/elsewhere?limit=5");
}

// Qualifiers given as an option can be read by a middleware from the request it is handed. The
// shared pointer keeps them alive for the checks after the call.
TEST_F(ExecuteTest, QualifiersTravelInAttemptContext) {
  fake_.fallback = FakeReply{200, {}, ""};
  std::shared_ptr<const Qualifiers> seen;
  Middleware look = [&seen](OutgoingRequest& r, const MiddlewareNext& next) {
    seen = QualifiersOf(r);
    return next(r);
  };
  ASSERT_TRUE(Run({WithQualifiers({{"beta", "true"}}), option::WithMiddleware({look})}));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->at("beta"), "true");
}

// Blocks each attempt until its context ends, as a server that never answers does.
class HangingDoer : public HTTPDoer {
 public:
  // Counts attempts, since each one calls Do once.
  std::atomic<int> calls{0};
  base::Result<http::Response> Do(OutgoingRequest& r) override {
    ++calls;
    // The 30 second cap keeps a context that never ends from hanging the test; Err is then empty
    // and the fallback error is returned.
    r.context.WaitFor(std::chrono::seconds(30));
    return std::unexpected(r.context.Err().value_or(base::Error("not ended")));
  }
};

// The time-out is per attempt and running into it counts as retryable: with one retry allowed, the
// doer is called twice and each call lasts about 50 ms.
TEST_F(ExecuteTest, AttemptTimeoutBoundsEachAttempt) {
  auto doer = std::make_shared<HangingDoer>();
  auto s = ExecuteNewRequest(
      base::Context::Background(), "GET", "v1/x", {}, DecodeTarget(),
      {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(doer),
       option::WithMaxRetries(1), option::WithRequestTimeout(milliseconds(50)), NoRetryWait()});
  // An attempt that outlived its time-out would come back from the doer as "not ended".
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is<base::DeadlineExceededError>()) << s.error().message();
  // The deadline error is returned as it is, not dressed up as a failed connection to the host.
  EXPECT_FALSE(s.error().Is<ConnectionError>());
  EXPECT_EQ(doer->calls.load(), 2);
}

// Exits 0 when each attempt whose time-out cannot be timed ends as one whose time-out passed:
// retried, then failed with the reason; otherwise with the line of the first check that failed.
[[noreturn]] void RequestWithoutTheTimer() {
  auto check = [](bool ok, int line) {
    // _Exit ends the process at once, without running destructors or exit handlers.
    if (!ok) std::_Exit(line % 200 + 2);
  };
  auto doer = std::make_shared<HangingDoer>();
  base::Status s;
  {
    // Lives only in this inner block, so thread starts are refused during the call and no longer.
    kiv::testing::FailThreadStarts refuse;
    s = ExecuteNewRequest(base::Context::Background(), "GET", "v1/x", {}, DecodeTarget(),
                          {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(doer),
                           option::WithMaxRetries(1),
                           option::WithRequestTimeout(std::chrono::seconds(30)), NoRetryWait()});
  }
  // Has to come first, because the checks below read s.error(), which is valid only when the call
  // failed.
  check(!s, __LINE__);
  check(s.error().message() == "could not start a thread", __LINE__);
  check(s.error().Is<base::TimerNotStartedError>(), __LINE__);
  check(doer->calls.load() == 2, __LINE__);
  std::_Exit(0);
}

// The attempt's time-out is the process's first deadline, which starts the timer's thread: run
// in a fresh copy of the test program, where no deadline has started it yet.
TEST(ExecuteWithoutTimerTest, AnAttemptWhoseTimeoutCannotBeTimedEndsAsOneThatPassed) {
  // This style starts the test program anew for the child instead of forking the running one, so
  // no timer thread from an earlier test can exist there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RequestWithoutTheTimer(), ::testing::ExitedWithCode(0), "");
}

// Adding the longest duration to the current time would overflow and could look like a deadline
// long past. The call must succeed with such a time-out, both alone and under a context that has a
// deadline of its own.
TEST_F(ExecuteTest, HugeTimeoutIsNoTimeout) {
  fake_.fallback = FakeReply(200);
  ASSERT_TRUE(Run({option::WithRequestTimeout(nanoseconds::max())}));
  auto [ctx, cancel] = base::Context::Background().WithTimeout(std::chrono::seconds(30));
  auto s =
      ExecuteNewRequest(ctx, "GET", "v1/x", {}, DecodeTarget(),
                        {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(&fake_),
                         option::WithRequestTimeout(nanoseconds::max())});
  EXPECT_TRUE(s);
  cancel();
}

TEST_F(ExecuteTest, CallContextEndReturnsItsError) {
  auto [ctx, cancel] = base::Context::Background().WithCancel();
  fake_.fallback = FakeReply{500, {}, ""};  // computed back-off: at least 375 ms
  int waits = 0;
  // The call ends while it waits to retry; the real pause then returns at once.
  auto cancel_in_wait = OnRetryWait([&, cancel = cancel](const base::Context& call, nanoseconds d) {
    ++waits;
    // Ends the call from inside the pause, so the test needs no second thread and no timing.
    cancel();
    call.WaitFor(d);
  });
  auto s = ExecuteNewRequest(
      ctx, "GET", "v1/x", {}, DecodeTarget(),
      {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(&fake_), cancel_in_wait});
  ASSERT_FALSE(s);
  // The caller gets the reason the call ended, not the 500 that led to the pause.
  EXPECT_TRUE(s.error().Is<base::CanceledError>()) << s.error().message();
  EXPECT_EQ(fake_.sent.size(), 1u);
  EXPECT_EQ(waits, 1);
}

TEST_F(ExecuteTest, LongServerWaitIsEndedByTheCallDeadline) {
  // The wait a server asks for is sat out until the call's deadline: no early retry, and a
  // value past the clock's range does not wrap into an immediate one. The deadline lies past
  // the longest computed back-off (500 ms), so a retry before it would be seen.
  for (std::string after : {"120", "1e30", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
    // Names the header value in any failure, since the checks are the same for all three.
    SCOPED_TRACE(after);
    FakeTransport fake;
    fake.Add(FakeReply{429, {{"Retry-After", after}}, ""});
    fake.fallback = FakeReply{200, {}, "{}"};
    // No option replaces the pause here: the real one has to run and be cut short by this
    // deadline.
    auto [ctx, cancel] = base::Context::Background().WithTimeout(milliseconds(800));
    auto s =
        ExecuteNewRequest(ctx, "GET", "v1/x", {}, DecodeTarget(),
                          {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(&fake)});
    cancel();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is<base::DeadlineExceededError>()) << s.error().message();
    // The fallback is a 200, so an early retry would show up both as a second request and as a
    // success.
    EXPECT_EQ(fake.sent.size(), 1u);
  }
}

// Keeps the attempt's context so the test can watch its time-out.
class ContextKeepingDoer : public HTTPDoer {
 public:
  // Empty until Do has run, which the test checks before it looks inside.
  std::optional<base::Context> context;
  base::Result<http::Response> Do(OutgoingRequest& r) override {
    context = r.context;
    http::Response resp;
    resp.status = 200;
    resp.body = std::make_unique<http::StringBody>("stream");
    return resp;
  }
};

// A raw target hands over the body unread, so the attempt's context must outlive the call that
// made it; ending it on return would cut the reader off.
TEST_F(ExecuteTest, RawReplyKeepsTimeoutUntilBodyClosed) {
  auto doer = std::make_shared<ContextKeepingDoer>();
  std::shared_ptr<Reply> reply;
  auto s =
      ExecuteNewRequest(base::Context::Background(), "GET", "v1/x", {}, DecodeTarget::Raw(&reply),
                        {option::WithBaseURL("http://api.test/"), option::WithHTTPClient(doer),
                         option::WithRequestTimeout(std::chrono::seconds(30))});
  ASSERT_TRUE(s);
  ASSERT_TRUE(reply && doer->context);
  EXPECT_FALSE(doer->context->Done());
  auto body = http::ReadAll(*reply->response.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "stream");
  reply->response.body->Close();
  // Closing the body ends the context at once, long before the 30 seconds are up.
  EXPECT_TRUE(doer->context->Done());
}

TEST(ShouldRetry, Table) {
  http::Request plain;
  http::Request with_body;
  with_body.has_body = true;
  auto resp = [](int status, std::string wish = "") {
    http::Response r;
    r.status = status;
    if (!wish.empty()) r.headers.Set("x-should-retry", wish);
    return r;
  };
  // A null response stands for an attempt that brought none. It is retried unless the request has
  // a body and the second argument is false.
  EXPECT_TRUE(ShouldRetry(plain, true, nullptr));
  EXPECT_FALSE(ShouldRetry(with_body, false, nullptr));
  EXPECT_TRUE(ShouldRetry(with_body, true, nullptr));
  // Without a wish, 408, 409, 429 and the 5xx codes are retried and other codes are not. An
  // x-should-retry header overrides the status both ways: it turns a 400 into a retry and stops a
  // 503.
  struct Case {
    int status;
    std::string wish;
    bool want;
  } cases[] = {{408, "", true},     {409, "", true},       {429, "", true},    {500, "", true},
               {503, "", true},     {400, "", false},      {404, "", false},   {200, "", false},
               {400, "true", true}, {503, "false", false}, {503, "TRUE", true}};
  for (const Case& c : cases) {
    auto r = resp(c.status, c.wish);
    EXPECT_EQ(ShouldRetry(plain, true, &r), c.want) << c.status << " " << c.wish;
  }
  // When the body was lost on the way, the status no longer decides: a 400 without a wish is
  // retried here, though ShouldRetry refuses it. A wish of false is still obeyed.
  auto dropped = resp(200, "false");
  EXPECT_FALSE(ShouldRetryDroppedBody(plain, true, dropped));
  auto dropped_ok = resp(400);
  EXPECT_TRUE(ShouldRetryDroppedBody(plain, true, dropped_ok));
}

// A wait the server asks for replaces the computed back-off entirely, be it shorter than the
// smallest one or far above the largest.
TEST(RetryDelay, ServerWishesAreWaitedForHoweverLong) {
  auto with = [](std::vector<std::pair<std::string, std::string>> headers) {
    http::Response r;
    for (auto& [k, v] : headers) r.headers.Add(k, v);
    return r;
  };
  using std::chrono::hours;
  using std::chrono::seconds;
  const nanoseconds forever = nanoseconds::max();
  // Retry-After-Ms counts milliseconds and wins if it parses. Retry-After holds seconds, fractions
  // allowed (0.25 gives 250 ms), or a date. "soon" does not parse, so the other header's 2 seconds
  // apply. "1e-400" is too small for a double but still counts as a given value, so the result is
  // 0 and not 30 seconds. Negative values and past dates also give 0.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    nanoseconds want;
  } cases[] = {
      {{{"Retry-After-Ms", "1500"}}, milliseconds(1500)},
      {{{"Retry-After", "30"}}, seconds(30)},
      {{{"Retry-After", "0.25"}}, milliseconds(250)},
      {{{"Retry-After-Ms", "soon"}, {"Retry-After", "2"}}, seconds(2)},
      {{{"Retry-After-Ms", "-5"}}, nanoseconds(0)},
      {{{"Retry-After-Ms", "1e-400"}, {"Retry-After", "30"}}, nanoseconds(0)},
      {{{"Retry-After", "Mon, 02 Jan 2006 15:04:05 GMT"}}, nanoseconds(0)},
      {{{"Retry-After", "61"}}, seconds(61)},
      {{{"Retry-After", "120"}}, seconds(120)},
      {{{"Retry-After", "3600"}}, hours(1)},
      {{{"Retry-After-Ms", "90000"}}, seconds(90)},
      // Past the clock's range: the longest wait, never a wrap into a negative or short one.
      {{{"Retry-After", "1e30"}}, forever},
      {{{"Retry-After", "inf"}}, forever},
      {{{"Retry-After-Ms", "1e300"}}, forever},
      {{{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, forever},
  };
  for (const Case& c : cases) {
    auto r = with(c.headers);
    EXPECT_EQ(RetryDelay(&r, 0), c.want) << c.headers[0].first << "=" << c.headers[0].second;
  }
  // A date within the clock's range but far ahead is the time until then.
  auto far = with({{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}});
  // A 64-bit count of nanoseconds spans about 292 years, so a wait until 2100 fits, while one
  // until the year 9999 does not and becomes the longest wait.
  EXPECT_GT(RetryDelay(&far, 0), hours(24 * 365 * 70));
  EXPECT_LT(RetryDelay(&far, 0), forever);
  // No response means no wish: the result is empty, which is different from a wait of 0.
  EXPECT_FALSE(ParseRetryAfterHeader(nullptr));
}

// The base doubles from 500 ms and stops at 8 s: attempt 4 gives 500 * 16 = 8000 ms. Attempts 40
// and 5000 give the same, where unchecked doubling would overflow.
TEST(RetryDelay, JitteredExponentialBackoff) {
  struct Case {
    int attempt;
    nanoseconds base;
  } cases[] = {{0, milliseconds(500)},    {1, milliseconds(1000)}, {2, milliseconds(2000)},
               {3, milliseconds(4000)},   {4, milliseconds(8000)}, {40, milliseconds(8000)},
               {5000, milliseconds(8000)}};
  for (const Case& c : cases) {
    // The jitter is random, so each attempt number is sampled many times. It takes off less than a
    // quarter: for attempt 0 the pause lies above 375 ms and at most at 500 ms.
    for (int i = 0; i < 50; ++i) {
      auto d = RetryDelay(nullptr, c.attempt);
      EXPECT_GT(d, c.base * 3 / 4) << c.attempt;
      EXPECT_LE(d, c.base) << c.attempt;
    }
  }
}

}  // namespace
}  // namespace kiv::sdk
