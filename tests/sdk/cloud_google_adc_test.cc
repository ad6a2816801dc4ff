// Google application default credentials beyond key files: workload identity federation with
// each subject source, service-account impersonation, the metadata server and its project,
// the failures that stop before the API is called, and the caching token source's clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <kiv/base/environment.h>
#include <kiv/http/url.h>
#include <kiv/sdk/cloud/google_credentials.h>
#include <kiv/sdk/cloud/googlecloud.h>
#include <kiv/sdk/cloud/sigv4.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::cloud {
namespace {

namespace fs = std::filesystem;

// Written into the credentials files and compared with what is sent, so it must arrive without
// being changed on the way.
constexpr std::string_view kAudience =
    "//iam.googleapis.com/projects/123/locations/global/workloadIdentityPools/p/providers/aws";

// Every test here puts credentials in a file or in variables, scripts the mock to act as token
// service, metadata server and API at once, and makes one API call. The order of the recorded
// requests then shows the chain of token exchanges, and each Authorization header shows which
// token was passed on to the next step.
class GoogleAdcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mock that can't start skips these tests instead of failing them.
    if (!mock_.ok()) GTEST_SKIP() << "the mock did not start";
    std::string tmpl = (fs::temp_directory_path() / "kiv-adc-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer; data() on a non-const string gives one.
    dir_ = ::mkdtemp(tmpl.data());
    host_ = "127.0.0.1:" + std::to_string(mock_.port());
    // HOME points into the temporary directory, so gcloud credentials on the developer's machine
    // aren't picked up. The metadata host starts out as a port that isn't the mock's; a test that
    // wants a metadata server sets host_ instead.
    env_ = base::Environment({{"HOME", dir_}, {"GCE_METADATA_HOST", "127.0.0.1:1"}});
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp skipped, and in that case dir_ is still empty.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes to the same path each time, so a later call replaces the earlier credentials.
  void UseFile(const std::string& json) {
    std::string path = dir_ + "/adc.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a client reads it.
    std::ofstream(path) << json;
    env_.Set("GOOGLE_APPLICATION_CREDENTIALS", path);
  }

  // One API call through a Google Cloud client on the mock; its status.
  base::Status CallApi() {
    // A failure to build the client is returned as the status, just like a failed request. Tests
    // can therefore check an error without knowing at which of the two stages it arose.
    KIV_ASSIGN_OR_RETURN(
        auto client, googlecloud::NewClient(base::Context::Background(),
                                            {"proj", "", "ws", mock_.url(), nullptr, false}, env_));
    return client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  }

  mock::MockProcess mock_;
  std::string dir_, host_;
  base::Environment env_;
};

http::Values Form(const std::string& body) { return http::ParseQuery(body).values; }

// Follows the longest chain: the subject token from a file is exchanged for a federated token,
// that one buys a service account token, and the last one calls the API. Three distinct token
// names make a mix-up visible.
TEST_F(GoogleAdcTest, ExternalAccountFromAFileWithImpersonation) {
  // The token sits inside a JSON file, so the credential source below has to name the field to
  // read, id_token.
  std::ofstream(dir_ + "/subject.json") << R"({"id_token": "oidc-subject"})";
  // The two expiry styles differ: the exchange gives seconds from now, the impersonation an
  // absolute time. The latter has nine fractional digits, which the parser must accept, and lies
  // far enough ahead that the token counts as valid.
  ASSERT_TRUE(mock_.Script(R"([
    {"method": "POST", "path": "/v1/token",
     "body": {"access_token": "sts-tok", "issued_token_type":
              "urn:ietf:params:oauth:token-type:access_token", "token_type": "Bearer",
              "expires_in": 3600}},
    {"method": "POST", "path": "/v1/projects/-/serviceAccounts/sa@p.iam:generateAccessToken",
     "body": {"accessToken": "imp-tok", "expireTime": "2099-01-01T00:00:00.123456789Z"}},
    {"method": "GET", "path": "/v1/models", "body": {"data": []}}])"));
  UseFile(R"({"type": "external_account", "audience": ")" + std::string(kAudience) +
          R"(", "subject_token_type": "urn:ietf:params:oauth:token-type:jwt",
          "token_url": ")" +
          mock_.Url("/v1/token") + R"(",
          "service_account_impersonation_url": ")" +
          mock_.Url("/v1/projects/-/serviceAccounts/sa@p.iam:generateAccessToken") + R"(",
          "service_account_impersonation": {"token_lifetime_seconds": 1200},
          "credential_source": {"file": ")" +
          dir_ + R"(/subject.json",
            "format": {"type": "json", "subject_token_field_name": "id_token"}}})");
  auto s = CallApi();
  ASSERT_TRUE(s) << s.error().message();
  auto seen = mock_.SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  // The exchange itself carries no Authorization header; what proves the caller is the subject
  // token in the form.
  EXPECT_FALSE(seen[0].Has("Authorization"));
  http::Values form = Form(seen[0].body);
  EXPECT_EQ(form.Get("grant_type"), "urn:ietf:params:oauth:grant-type:token-exchange");
  EXPECT_EQ(form.Get("audience"), kAudience);
  EXPECT_EQ(form.Get("scope"), google::kCloudPlatformScope);
  EXPECT_EQ(form.Get("requested_token_type"), "urn:ietf:params:oauth:token-type:access_token");
  EXPECT_EQ(form.Get("subject_token"), "oidc-subject");
  EXPECT_EQ(form.Get("subject_token_type"), "urn:ietf:params:oauth:token-type:jwt");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer sts-tok");
  // The configured 1200 seconds are sent as the string 1200s. With no delegates in the file, an
  // empty array is sent rather than no member.
  EXPECT_EQ(seen[1].body,
            R"({"delegates":[],"scope":["https://www.googleapis.com/auth/cloud-platform"],)"
            R"("lifetime":"1200s"})");
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer imp-tok");
}

// The subject token comes from a URL as plain text this time, and there is no impersonation, so
// the exchanged token calls the API directly.
TEST_F(GoogleAdcTest, ExternalAccountFromAUrlWithAWorkforceProject) {
  // The subject reply ends in a newline on purpose; the form below must hold the token without it.
  ASSERT_TRUE(mock_.Script(R"([
    {"method": "GET", "path": "/subject", "body": "url-subject\n"},
    {"method": "POST", "path": "/v1/token",
     "body": {"access_token": "sts-tok", "token_type": "Bearer", "expires_in": 3600}},
    {"method": "GET", "path": "/v1/models", "body": {"data": []}}])"));
  UseFile(R"({"type": "external_account",
          "audience": "//iam.googleapis.com/locations/global/workforcePools/w/providers/p",
          "subject_token_type": "urn:ietf:params:oauth:token-type:id_token",
          "token_url": ")" +
          mock_.Url("/v1/token") + R"(",
          "workforce_pool_user_project": "billing-proj",
          "credential_source": {"url": ")" +
          mock_.Url("/subject") + R"(",
            "headers": {"Metadata": "True"}}})");
  auto s = CallApi();
  ASSERT_TRUE(s) << s.error().message();
  auto seen = mock_.SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  // Headers listed with the credential source are sent on the request for the subject token.
  EXPECT_EQ(seen[0].Header("Metadata"), "True");
  http::Values form = Form(seen[1].body);
  EXPECT_EQ(form.Get("subject_token"), "url-subject");
  // The workforce project travels as a JSON object inside a single form field.
  EXPECT_EQ(form.Get("options"), R"({"userProject":"billing-proj"})");
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer sts-tok");
  // The file has no project of its own, and the workforce project is what the lookup reports as
  // the project ID.
  auto found = google::FindDefaultCredentials(google::kCloudPlatformScope, env_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->project_id, "billing-proj");
}

// Here the subject token isn't fetched from anywhere: it is a signed GetCallerIdentity request,
// written as JSON, that the token service can replay to learn who signed it. The client doesn't
// send that request itself, so the mock sees just the exchange and the API call.
TEST_F(GoogleAdcTest, ExternalAccountFromAwsSignsACallerIdentityRequest) {
  env_.Set("AWS_ACCESS_KEY_ID", "AKIAFED");
  env_.Set("AWS_SECRET_ACCESS_KEY", "fed-secret");
  env_.Set("AWS_SESSION_TOKEN", "fed-session");
  env_.Set("AWS_REGION", "us-east-2");
  ASSERT_TRUE(mock_.Script(R"([
    {"method": "POST", "path": "/v1/token",
     "body": {"access_token": "sts-tok", "token_type": "Bearer", "expires_in": 3600}},
    {"method": "GET", "path": "/v1/models", "body": {"data": []}}])"));
  UseFile(R"({"type": "external_account", "audience": ")" + std::string(kAudience) +
          R"(", "subject_token_type": "urn:ietf:params:aws:token-type:aws4_request",
          "token_url": ")" +
          mock_.Url("/v1/token") + R"(",
          "credential_source": {"environment_id": "aws1",
            "region_url": "http://169.254.169.254/latest/meta-data/placement/availability-zone",
            "url": "http://169.254.169.254/latest/meta-data/iam/security-credentials",
            "regional_cred_verification_url":
              "https://sts.{region}.amazonaws.com?Action=GetCallerIdentity&Version=2011-06-15"}})");
  auto s = CallApi();
  ASSERT_TRUE(s) << s.error().message();
  auto seen = mock_.SeenRequests();
  ASSERT_EQ(seen.size(), 2u);  // the keys and region came from the environment: no metadata call
  // Two layers of escaping have to come off. Parsing the form removes the first, and QueryUnescape
  // removes the one applied to the JSON before it was put in the form.
  std::string subject = http::QueryUnescape(Form(seen[0].body).Get("subject_token")).value_or("");
  json::Document doc = json::Document::Parse(subject);
  json::View root = doc.root();
  // The {region} placeholder in the verification URL is filled in from AWS_REGION, here us-east-2.
  EXPECT_EQ(root.Get("url").String(),
            "https://sts.us-east-2.amazonaws.com?Action=GetCallerIdentity&Version=2011-06-15");
  EXPECT_EQ(root.Get("method").String(), "POST");
  EXPECT_EQ(root.Get("body").String(), "");
  // The vector keeps the order in which headers were listed and the map gives access by name; both
  // are needed for the checks below.
  std::vector<std::string> keys;
  std::map<std::string, std::string> headers;
  for (json::View h : root.Get("headers")) {
    keys.push_back(h.Get("key").String());
    headers[h.Get("key").String()] = h.Get("value").String();
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Authorization", "host", "x-amz-date",
                                      "x-goog-cloud-target-resource", "x-amz-security-token"}));
  EXPECT_EQ(headers["host"], "sts.us-east-2.amazonaws.com");
  // Binds the signed request to one provider: the audience is among its headers, so a request
  // signed for another audience wouldn't match.
  EXPECT_EQ(headers["x-goog-cloud-target-resource"], kAudience);
  EXPECT_EQ(headers["x-amz-security-token"], "fed-session");
  // The signature, recomputed from the same parts, is the one in the token.
  http::Request again;
  // This header is set before signing so that the signature covers it. Host, date and session
  // token aren't set here, since SignV4 works them out from its arguments.
  again.method = "POST";
  again.url = root.Get("url").String();
  again.headers.Set("x-goog-cloud-target-resource", std::string(kAudience));
  std::tm tm{};
  // The recomputation must use the instant in the token rather than the current time, or the two
  // signatures would differ. The stamp is in UTC, hence timegm below; mktime would apply the local
  // time zone.
  ASSERT_TRUE(strptime(headers["x-amz-date"].c_str(), "%Y%m%dT%H%M%SZ", &tm));
  ASSERT_TRUE(SignV4(again, {"AKIAFED", "fed-secret", "fed-session"},
                     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "sts",
                     "us-east-2", std::chrono::system_clock::from_time_t(timegm(&tm))));
  // SignV4 writes its result into the request's headers, so the expected value is read back from
  // there. Comparing the whole header covers the scope and the signed header list too.
  EXPECT_EQ(headers["Authorization"], again.headers.Get("Authorization"));
  EXPECT_NE(headers["Authorization"].find("Credential=AKIAFED/"), std::string::npos);
}

// The source credentials are a refresh token inside the same file. It is exchanged first, and the
// user token it yields authorizes the impersonation call.
TEST_F(GoogleAdcTest, ImpersonatedServiceAccountWithDelegates) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method": "POST", "path": "/token", "body": {"access_token": "user-tok", "expires_in": 3600}},
    {"method": "POST", "path": "/v1/projects/-/serviceAccounts/target@p.iam:generateAccessToken",
     "body": {"accessToken": "imp-tok", "expireTime": "2099-01-01T00:00:00Z"}},
    {"method": "GET", "path": "/v1/models", "body": {"data": []}}])"));
  // One delegate is a bare address and the other already has the resource prefix, so both forms
  // are tested.
  UseFile(R"({"type": "impersonated_service_account",
          "service_account_impersonation_url": ")" +
          mock_.Url("/v1/projects/-/serviceAccounts/target@p.iam:generateAccessToken") + R"(",
          "delegates": ["hop@p.iam", "projects/-/serviceAccounts/hop2@p.iam"],
          "quota_project_id": "quota-proj",
          "source_credentials": {"type": "authorized_user", "client_id": "cid",
            "client_secret": "cs", "refresh_token": "rt", "token_uri": ")" +
          mock_.Url("/token") + R"("}})");
  auto s = CallApi();
  ASSERT_TRUE(s) << s.error().message();
  auto seen = mock_.SeenRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Form(seen[0].body).Get("refresh_token"), "rt");
  EXPECT_EQ(seen[1].Header("Authorization"), "Bearer user-tok");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
  // The bare delegate gained projects/-/serviceAccounts/ and the full one was not prefixed twice;
  // their order is kept. The file sets no lifetime, so 3600s is the default.
  EXPECT_EQ(seen[1].body,
            R"({"delegates":["projects/-/serviceAccounts/hop@p.iam",)"
            R"("projects/-/serviceAccounts/hop2@p.iam"],)"
            R"("scope":["https://www.googleapis.com/auth/cloud-platform"],"lifetime":"3600s"})");
  EXPECT_EQ(seen[2].Header("Authorization"), "Bearer imp-tok");
  auto found = google::FindDefaultCredentials(google::kCloudPlatformScope, env_);
  ASSERT_TRUE(found);
  // Without a project_id in the file, the quota project is reported.
  EXPECT_EQ(found->project_id, "quota-proj");
}

// Falls through to the metadata server because neither the variable nor a file under HOME is
// there. It looks the credentials up once directly, then again through a client.
TEST_F(GoogleAdcTest, MetadataServerWhenNoFileIsFound) {
  env_.Set("GCE_METADATA_HOST", host_);
  // The replies follow the order of the calls: probe, project, token, API. The Metadata-Flavor
  // header on the first is how the client recognises a real metadata server.
  ASSERT_TRUE(mock_.Script(R"([
    {"method": "GET", "path": "/", "headers": {"Metadata-Flavor": "Google"}, "body": ""},
    {"method": "GET", "path": "/computeMetadata/v1/project/project-id", "body": "meta-proj"},
    {"method": "GET", "path": "/computeMetadata/v1/instance/service-accounts/default/token",
     "body": {"access_token": "meta-tok", "expires_in": 3599, "token_type": "Bearer"}},
    {"method": "GET", "path": "/v1/models", "body": {"data": []}}])"));
  auto found = google::FindDefaultCredentials(google::kCloudPlatformScope, env_);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->project_id, "meta-proj");
  // The direct lookup above has already left requests in the log. Remembering the count lets the
  // test look at the client's four alone, without assuming how many came before.
  const size_t before = mock_.SeenRequests().size();
  auto s = CallApi();  // the replies above are played again
  ASSERT_TRUE(s) << s.error().message();
  auto all = mock_.SeenRequests();
  std::vector<mock::SeenRequest> seen(all.begin() + static_cast<ptrdiff_t>(before), all.end());
  ASSERT_EQ(seen.size(), 4u);
  // The first three requests go to the metadata server and must all carry this header; the fourth
  // goes to the API and is checked for its token instead.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i].Header("Metadata-Flavor"), "Google") << i;
  EXPECT_EQ(seen[2].path, "/computeMetadata/v1/instance/service-accounts/default/token");
  EXPECT_EQ(seen[3].Header("Authorization"), "Bearer meta-tok");
}

// Runs a table of setups that can't yield a token and checks two things for each: the error
// explains the cause, and neither the token endpoint nor the API was contacted.
TEST_F(GoogleAdcTest, FailuresStopBeforeTheApi) {
  const std::string refused = "127.0.0.1:" + std::to_string(mock::RefusedPort());
  // An empty file means that no credentials file is named, and an empty metadata_host keeps the
  // value from the case before. The error need only be part of the message, so a case may give
  // just the telling piece of it.
  struct Case {
    std::string name, file, metadata_host, error;
  } cases[] = {
      {"no file and no metadata server", "", refused,
       "googlecloud: failed to load Google application default credentials: google: could not "
       "find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, " +
           dir_ +
           "/.config/gcloud/application_default_credentials.json does not exist, and no "
           "metadata server answered at " +
           refused},
      {"a metadata host that is not one", "", host_, "and no metadata server answered at " + host_},
      {"empty subject token file",
       R"({"type": "external_account", "audience": "a", "subject_token_type": "t",
           "token_url": ")" +
           mock_.Url("/v1/token") + R"(",
           "credential_source": {"file": ")" +
           dir_ + R"(/empty"}})",
       "", "google: the subject token at " + dir_ + "/empty is empty"},
      {"AWS source off the metadata address",
       R"({"type": "external_account", "audience": "a", "subject_token_type": "t",
           "token_url": ")" +
           mock_.Url("/v1/token") + R"(",
           "credential_source": {"environment_id": "aws1", "url": ")" +
           mock_.Url("/creds") +
           R"(", "regional_cred_verification_url": "https://sts.{region}.amazonaws.com"}})",
       "", "is not on 169.254.169.254 or fd00:ec2::254"},
      {"executable source",
       R"({"type": "external_account", "audience": "a", "subject_token_type": "t",
           "token_url": "https://t/", "credential_source": {"executable": {"command": "/x"}}})",
       "", "google: executable-sourced credentials are not supported"},
  };
  // The file exists but holds a single newline, which counts as empty once the white space is
  // trimmed.
  std::ofstream(dir_ + "/empty") << "\n";
  ASSERT_TRUE(mock_.Script(R"([{"method": "GET", "path": "/", "body": "not a metadata server"}])"));
  for (const auto& c : cases) {
    if (!c.file.empty()) {
      UseFile(c.file);
    } else {
      // Makes a case without a file independent of those before it, since env_ is shared by the
      // whole loop.
      env_.Unset("GOOGLE_APPLICATION_CREDENTIALS");
    }
    if (!c.metadata_host.empty()) env_.Set("GCE_METADATA_HOST", c.metadata_host);
    ASSERT_TRUE(mock_.Reset());
    // The mock answers the probe, but without the Metadata-Flavor header. An answer alone mustn't
    // be enough for a host to be accepted as the metadata server, which is what the second case
    // tests.
    ASSERT_TRUE(mock_.Script(R"([{"method": "GET", "path": "/", "body": "not metadata"}])"));
    auto s = CallApi();
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().message().find(c.error), std::string::npos)
        << c.name << ": " << s.error().message();
    // A probe of the root path is allowed, so the log need not be empty; it is the token and API
    // paths that must be absent.
    for (const auto& r : mock_.SeenRequests()) {
      EXPECT_NE(r.path, "/v1/models") << c.name;
      EXPECT_NE(r.path, "/v1/token") << c.name;
    }
  }
}

// Drives the cache with a clock the test controls, so an hour passes without waiting and the
// boundary can be hit to the second.
TEST(GoogleTokenCacheTest, ReusesATokenUntilTenSecondsBeforeItsExpiry) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point start = Clock::from_time_t(1893456000);
  // Numbers its tokens by call, t1, t2 and so on, so a token's name tells whether the cache reused
  // it or asked again. Every token gets the same fixed expiry, however late it is issued.
  class Counting : public google::TokenSource {
   public:
    Clock::time_point expiry;
    int calls = 0;
    base::Result<google::OAuthToken> Token(const base::Context&) override {
      ++calls;
      return google::OAuthToken{"t" + std::to_string(calls), "Bearer", expiry};
    }
  };
  auto base = std::make_shared<Counting>();
  base->expiry = start + std::chrono::seconds(3600);
  Clock::time_point now = start;
  // The clock captures now by reference; the loop moves time forward by assigning to it.
  google::ReuseTokenSource cache(base, [&] { return now; });
  // The token expires at 3600. At 3589 there are 11 seconds left and t1 is reused; at 3590 exactly
  // 10 are left, which already counts as too late, so t2 is fetched. It carries the same expiry,
  // so at 3600 it is stale as well and t3 follows.
  struct Step {
    int seconds;
    std::string token;
  } steps[] = {{0, "t1"}, {1800, "t1"}, {3589, "t1"}, {3590, "t2"}, {3600, "t3"}};
  for (const auto& step : steps) {
    now = start + std::chrono::seconds(step.seconds);
    auto t = cache.Token(base::Context::Background());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->access_token, step.token) << "at +" << step.seconds << "s";
  }
}

}  // namespace
}  // namespace kiv::sdk::cloud
