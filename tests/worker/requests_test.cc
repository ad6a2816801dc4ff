// The request helpers the poller, the lease and the worker share: the sessions token of a work
// secret, the classification of permanent failures, back-off and jitter.
#include <gtest/gtest.h>

#include <kiv/http/transport.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/api_error.h>
#include <kiv/worker/requests.h>

namespace kiv::worker {
namespace {

using std::chrono::seconds;

// Swaps the two characters in which the URL-safe alphabet differs from the standard one, and drops
// the trailing padding unless asked to keep it.
std::string UrlSafe(std::string_view bytes, bool padded) {
  std::string out = json::Base64Encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (!padded) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

TEST(WorkRequestsTest, SessionsTokenFromSecret) {
  // The payload's Base64 ends in padding and holds both URL-safe characters.
  const std::string payload = R"({"sessions_token":"tok>>~~?","x":1})";
  // These three checks guard the cases below: a payload whose Base64 lacked "+", "/" or "=" would
  // no longer tell the alphabets or the paddings apart.
  ASSERT_NE(json::Base64Encode(payload).find_first_of("+"), std::string::npos);
  ASSERT_NE(json::Base64Encode(payload).find_first_of("/"), std::string::npos);
  ASSERT_NE(UrlSafe(payload, true).find('='), std::string::npos);
  // A secret that yields no token gives an empty string whatever the reason, so a caller cannot
  // tell a malformed secret from one without a token.
  const struct {
    const char* name;
    std::string secret;
    std::string token;
  } cases[] = {
      {"padded", UrlSafe(payload, true), "tok>>~~?"},
      {"unpadded", UrlSafe(payload, false), "tok>>~~?"},
      {"empty", "", ""},
      {"not base64", "not*base64", ""},
      {"standard alphabet", json::Base64Encode(payload), ""},
      {"not an object", UrlSafe(R"(["sessions_token"])", false), ""},
      {"not json", UrlSafe("sessions_token", false), ""},
      {"no token", UrlSafe(R"({"other":"x"})", false), ""},
      {"token not a string", UrlSafe(R"({"sessions_token":7})", false), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SessionsTokenFromSecret(c.secret), c.token) << c.name;
  }
}

TEST(WorkRequestsTest, PermanentFailuresAreClientErrorsButTimeoutConflictAndRateLimit) {
  auto api = [](int status) {
    auto e = std::make_shared<sdk::ApiError>();
    e->status_code = status;
    return sdk::MakeApiError(e);
  };
  // 499 stands for the upper end of the range; 408, 409 and 429 below are client errors that may
  // pass, so they are not fatal.
  for (int status : {400, 401, 403, 404, 422, 499}) {
    EXPECT_TRUE(IsFatal4xx(api(status))) << status;
  }
  for (int status : {408, 409, 429, 500, 503}) {
    EXPECT_FALSE(IsFatal4xx(api(status))) << status;
  }
  EXPECT_FALSE(IsFatal4xx(base::Error("connection refused")));
  // Found inside a wrapped error too.
  EXPECT_TRUE(IsFatal4xx(base::Error::Wrap("heartbeat", api(401))));
  // So is a transport that cannot be set up at all.
  EXPECT_TRUE(IsPermanentFailure(api(403)));
  EXPECT_FALSE(IsPermanentFailure(api(503)));
  EXPECT_TRUE(IsPermanentFailure(base::Error::Wrap(
      "heartbeat", base::Error("http: cannot load libcurl.so.4",
                               std::make_shared<http::TransportUnavailablePayload>()))));
  // An ordinary connection error has no TransportUnavailablePayload, so it counts as passing.
  EXPECT_FALSE(IsPermanentFailure(base::Error("connection refused")));
  EXPECT_TRUE(IsStatus(base::Error::Wrap("stop", api(409)), 409));
  // The status has to match exactly; another client error is not enough.
  EXPECT_FALSE(IsStatus(api(409), 401));
}

TEST(WorkRequestsTest, BackoffDoublesUpToItsCapAndJitterStaysInRange) {
  EXPECT_EQ(Backoff(0, seconds(60)), seconds(1));
  EXPECT_EQ(Backoff(3, seconds(60)), seconds(8));
  // Doubling from 1 second gives 64 at attempt 6, which the cap cuts to 60.
  EXPECT_EQ(Backoff(6, seconds(60)), seconds(60));
  // An attempt number far beyond what doubling could represent must still give the cap, not an
  // overflowed value.
  EXPECT_EQ(Backoff(1000, seconds(30)), seconds(30));
  // Equal bounds, and bounds in the wrong order, give the first one; otherwise the result lies
  // from the first up to but not including the second.
  EXPECT_EQ(Jitter(seconds(2), seconds(2)), seconds(2));
  EXPECT_EQ(Jitter(seconds(3), seconds(1)), seconds(3));
  // The value is random, so one draw would show little about the range.
  for (int i = 0; i < 100; ++i) {
    Duration d = Jitter(seconds(1), seconds(3));
    EXPECT_GE(d, seconds(1));
    EXPECT_LT(d, seconds(3));
  }
}

}  // namespace
}  // namespace kiv::worker
