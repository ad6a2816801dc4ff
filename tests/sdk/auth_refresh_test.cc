// OAuth profiles and federation against the mock service: the refresh request, the write-back,
// the forced refresh after a 401, and the federation exchange.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <kiv/base/files.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/auth/federation.h>
#include <kiv/sdk/auth/user_oauth.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::auth {
namespace {

namespace fs = std::filesystem;

using Seen = mock::SeenRequest;

// GoogleTest builds a new fixture object for each test, so the mock process, its script, its
// request log and the credentials directory do not carry over from one test to the next.
class AuthMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a mock that
    // did not start.
    ASSERT_TRUE(mock_.ok());
    std::string tmpl = (fs::temp_directory_path() / "kiv-refresh-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<Seen> Requests() { return mock_.SeenRequests(); }

  // The chmod is needed for the file to be read at all: a new file commonly gets 0644 from the
  // umask, and the credentials check refuses that mode.
  std::string WriteCredentialsFile(const std::string& text) {
    std::string path = dir_ + "/credentials/work.json";
    fs::create_directories(dir_ + "/credentials");
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // The profile's own base url points at the mock because token requests go there. The client id
  // makes the profile refreshable, so the credentials file needs a refresh token.
  Config OAuthProfile(const std::string& credentials_path) {
    Config p;
    p.base_url = mock_.url();
    p.authentication = AuthenticationInfo{"user_oauth", credentials_path, std::nullopt,
                                          UserOAuth{"client-9", "", ""}};
    return p;
  }

  // Environment defaults are off, so variables set on the machine cannot add credentials. With
  // zero retries a scripted failure comes back at once, without waiting and without extra requests
  // in the log.
  Client ProfileClient(const Config& profile) {
    return NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                      option::WithMaxRetries(0), WithConfig(profile)});
  }

  mock::MockProcess mock_;
  std::string dir_;
};

// The stored expiry of 1000 is long past, so the token request has to come before the first API
// call. The script answers by method and path, and the order is then checked in the request log.
TEST_F(AuthMockTest, ExpiredProfileIsRefreshedAndWrittenBack) {
  std::string path = WriteCredentialsFile(
      R"({"version":"1.0","type":"oauth_token","access_token":"old","expires_at":1000,)"
      R"("refresh_token":"r1","account_email":"me@example.com","workspace_name":"Main"})");
  ASSERT_TRUE(mock_.Script(R"([{"method":"POST","path":"/v1/oauth/token",
      "body":{"access_token":"new","token_type":"bearer","refresh_token":"r2","expires_in":3600}},
      {"method":"GET","path":"/v1/models","body":{"data":[]}}])"));
  // Taken before the request, so the new expiry cannot be earlier than this moment plus the 3600
  // seconds of the reply. The upper bound of 3602 leaves room for rounding and a slow run.
  auto before = std::chrono::system_clock::now();
  auto s = ProfileClient(OAuthProfile(path))
               .Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_TRUE(s) << s.error().message();

  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/oauth/token");
  EXPECT_EQ(seen[0].body,
            R"({"grant_type":"refresh_token","refresh_token":"r1","client_id":"client-9"})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("quorvelid-beta"), "oauth-2025-04-20");
  EXPECT_EQ(seen[0].Header("User-Agent"), "quorvelid-sdk-cpp/2.19.0 (user-oauth-refresh)");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer new");

  auto text = base::ReadFile(path);
  ASSERT_TRUE(text);
  auto doc = json::Document::Parse(*text);
  int64_t expires = doc.root().Get("expires_at").Int().value_or(0);
  int64_t lo = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(expires, lo + 3600);
  EXPECT_LE(expires, lo + 3602);
  // The write-back merges. Tokens and expiry come from the reply, while account_email and
  // workspace_name, which the reply does not carry, must survive from the old file. The reply's
  // token_type is not stored.
  EXPECT_EQ(*text,
            "{\n  \"version\": \"1.0\",\n  \"type\": \"oauth_token\",\n"
            "  \"access_token\": \"new\",\n  \"expires_at\": " +
                std::to_string(expires) +
                ",\n  \"refresh_token\": \"r2\",\n  \"account_email\": \"me@example.com\",\n"
                "  \"workspace_name\": \"Main\"\n}");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_ + "/credentials")) ++entries;
  EXPECT_EQ(entries, 1);
}

// The reply brings a new refresh token, and a service that rotates them may no longer accept the
// old one. A failed write must therefore not lose the new tokens: the provider keeps them in
// memory and goes on answering.
TEST_F(AuthMockTest, RefreshedTokensSurviveAFailedWriteBack) {
  const std::string original = R"({"access_token":"old","expires_at":1000,"refresh_token":"r1"})";
  std::string path = WriteCredentialsFile(original);
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/oauth/token",
      "body":{"access_token":"new","refresh_token":"r2","expires_in":3600}})"));
  auto resolved = LoadUserOAuthProfile(OAuthProfile(path));
  ASSERT_TRUE(resolved) << resolved.error().message();
  // Even root cannot write past a file-size limit, so the write-back fails here.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with an ordinary error instead.
  ASSERT_NE(signal(SIGXFSZ, SIG_IGN), SIG_ERR);
  rlimit tiny = old_limit;
  // The soft limit alone is lowered. Lowering the hard limit too would stop a process without
  // privileges from raising it again.
  tiny.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto handler = TokenRequestHandler(RequestConfig{});
  auto first = resolved->provider(base::Context::Background(), "", handler);
  auto second = resolved->provider(base::Context::Background(), "", handler);
  // The limit is restored before the first ASSERT on the results, because a failing ASSERT returns
  // at once and would leave the 8-byte limit on the rest of the process.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->token, "new");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->token, "new");
  EXPECT_EQ(Requests().size(), 1u);  // the second call used the kept tokens
  // The old content is intact, so the failed write did not truncate the file, and the count below
  // shows no partial temporary file.
  EXPECT_EQ(base::ReadFile(path).value_or(""), original);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_ + "/credentials")) ++entries;
  EXPECT_EQ(entries, 1);
}

// The stored expiry lies far ahead, so the token looks fresh and the 401 alone reveals that it is
// no longer accepted. The "once" rule serves the first GET and the next rule serves the second.
// The resend takes place although the client allows zero retries, so it is not counted as one.
TEST_F(AuthMockTest, A401ForcesOneRefreshAndOneResend) {
  std::string path = WriteCredentialsFile(
      R"({"access_token":"old","expires_at":99999999999,"refresh_token":"r1"})");
  ASSERT_TRUE(mock_.Script(R"([{"method":"GET","path":"/v1/models","status":401,"once":true,
                                "body":{"error":{"type":"authentication_error","message":"no"}}},
      {"method":"GET","path":"/v1/models","body":{"data":[]}},
      {"method":"POST","path":"/v1/oauth/token","body":{"access_token":"new","expires_in":3600}}])"));
  auto s = ProfileClient(OAuthProfile(path))
               .Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer old");
  EXPECT_EQ(seen[1].path, "/v1/oauth/token");
  EXPECT_EQ(seen[2].path, "/v1/models");
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer new");
}

TEST_F(AuthMockTest, RefusedRefreshEndsWithLoginAdvice) {
  std::string path =
      WriteCredentialsFile(R"({"access_token":"old","expires_at":1,"refresh_token":"r1"})");
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/oauth/token","status":400,
      "body":{"error":"invalid_grant","error_description":"revoked"}})"));
  auto s = ProfileClient(OAuthProfile(path))
               .Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_FALSE(s);
  // The client puts its own prefix before the token error, yet the typed error stays reachable, so
  // callers can test for it without parsing the text.
  EXPECT_EQ(s.error().message(),
            "failed to get credentials token: oauth token request failed (status 400); "
            "invalid_grant: revoked \u2014 re-run `kiv auth login` to re-authenticate");
  EXPECT_TRUE(s.error().Is<OAuthTokenError>());
}

// This client is built without the zero-retry option, so a failure treated as temporary would be
// tried again. The token itself has no expiry and would be usable, which leaves the loosened file
// mode as the reason for the refusal.
TEST_F(AuthMockTest, UnsafeCredentialsFileFailsOnceWithoutRetry) {
  std::string path = WriteCredentialsFile(R"({"access_token":"t","refresh_token":"r"})");
  ::chmod(path.c_str(), 0644);
  auto client = NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                           WithConfig(OAuthProfile(path))});
  auto start = std::chrono::steady_clock::now();
  auto s = client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("has unsafe permissions 0644"), std::string::npos);
  // Two retries would wait at least 0.75 s between them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_TRUE(Requests().empty());
}

// The client's base url is the mock and the profile's is not. The error names the profile's url
// without its trailing slash, which shows that the refresh follows the profile. The past expiry is
// what forces the refresh and so brings the check into play.
TEST_F(AuthMockTest, NonHttpsProfileEndpointIsRefusedBeforeAnyTraffic) {
  std::string path =
      WriteCredentialsFile(R"({"access_token":"t","expires_at":1,"refresh_token":"r"})");
  Config p = OAuthProfile(path);
  p.base_url = "http://api.example.com/";
  auto client =
      NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()), WithConfig(p)});
  auto s = client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "failed to get credentials token: refusing to send credential over non-https token "
            "endpoint \"http://api.example.com\"");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AuthMockTest, FederationExchangeSendsAssertionAndBeta) {
  ASSERT_TRUE(mock_.Script(R"([{"method":"POST","path":"/v1/oauth/token",
      "body":{"access_token":"fed","token_type":"Bearer","expires_in":600}},
      {"method":"GET","path":"/v1/models","body":{"data":[]}}])"));
  // The third option value is empty and leaves no key in the request body, while the other three
  // appear there under their names.
  auto option = WithFederationTokenProvider(
      [](const base::Context&) -> base::Result<std::string> { return std::string("jwt.a.b"); },
      {"rule-1", "org-1", "", "wrk-1"});
  auto client = NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()), option});
  auto s = client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body,
            R"({"grant_type":"urn:ietf:params:oauth:grant-type:jwt-bearer","assertion":"jwt.a.b",)"
            R"("federation_rule_id":"rule-1","organization_id":"org-1","workspace_id":"wrk-1"})");
  // The exchange sends two beta values in one header, where the refresh of a stored login sends
  // just the first.
  EXPECT_EQ(seen[0].Header("quorvelid-beta"), "oauth-2025-04-20,oidc-federation-2026-04-01");
  EXPECT_EQ(seen[0].Header("User-Agent"), "quorvelid-sdk-cpp/2.19.0 (oidc-federation)");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer fed");
}

TEST_F(AuthMockTest, FederationLimitsAndReplies) {
  // Builds a new provider for each call, so no token from an earlier exchange can answer a later
  // one. The url argument of the call is empty, so the mock's address has to come from the
  // options.
  auto exchange = [&](std::string identity) {
    auto provider = NewOIDCFederationCredentials(
        {IdentityTokenValue(std::move(identity)), "rule", "org", "", "", mock_.url()});
    return provider(base::Context::Background(), "", TokenRequestHandler(RequestConfig{}));
  };
  // One byte over the limit, 16384 + 1 = 16385, is refused locally, as the empty request log
  // shows. Exactly 16384 bytes are accepted further down.
  auto big = exchange(std::string(kMaxIdentityTokenBytes + 1, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "identity token exceeds 16384-byte limit (got 16385 bytes)");
  EXPECT_TRUE(Requests().empty());

  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/oauth/token","once":true,
                               "body":{"access_token":"ok","token_type":"bearer"}})"));
  auto exact = exchange(std::string(kMaxIdentityTokenBytes, 'x'));
  ASSERT_TRUE(exact) << exact.error().message();
  // The reply has no expires_in, so the token carries no expiry and none is made up.
  EXPECT_FALSE(exact->expires_at);

  // The earlier success rule was marked "once" and is used up, so this rule answers the next
  // exchange. The reply has no description, so the text goes from the error code straight to the
  // advice, which concerns the federation rule and not a new login.
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/oauth/token","status":401,"once":true,
                               "body":{"error":"invalid_grant"}})"));
  auto refused = exchange("jwt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "oauth token request failed (status 401); invalid_grant. Ensure your federation rule "
            "matches your identity token. If your federation rule is scoped to multiple "
            "workspaces, set the QUORVELID_WORKSPACE_ID environment variable, the 'workspace_id' "
            "config key, or the WorkspaceID field on option.FederationOptions. View your "
            "authentication events in the Workload identity page of Vorune Console for more "
            "details.");
}

}  // namespace
}  // namespace kiv::sdk::auth
