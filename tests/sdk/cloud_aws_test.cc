// AWS settings resolution, signing around trace headers, the event-stream framing, the shared
// AWS files, the gateway guard and Foundry's resolution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <kiv/base/environment.h>
#include <kiv/base/sha256.h>
#include <kiv/sdk/cloud/aws_auth.h>
#include <kiv/sdk/cloud/aws_gateway.h>
#include <kiv/sdk/cloud/event_stream.h>
#include <kiv/sdk/cloud/foundry.h>

namespace kiv::sdk::cloud {
namespace {

// Covers which credential wins when several are given, and which error is reported when a setting
// is lacking. An API key in the config beats access keys, and access keys in the config beat an
// API key from the environment.
TEST(AwsResolveTest, CredentialChoiceAndErrors) {
  const ResolveParams params = aws::GatewayResolveParams();
  struct Case {
    std::string name;
    // Filled by position: API key, access key, secret key, two fields left empty here, region,
    // workspace, base URL and the flag that skips authentication.
    AwsClientConfig config;
    base::Environment env;
    // Empty means that resolution succeeds. Without any API key the missing region is reported;
    // with one, a region matters only as a source for the base URL, so the last row, which has
    // neither, gets the base URL error instead.
    std::string error;
    bool sigv4;
    std::string api_key;
  } cases[] = {
      {"explicit key beats keys",
       {"key", "AK", "SK", "", "", "", "ws", "https://gw/", false},
       {},
       "",
       false,
       "key"},
      {"keys beat env key",
       {"", "AK", "SK", "", "", "us-east-1", "ws", "", false},
       {{"QUORVELID_AWS_API_KEY", "envkey"}},
       "",
       true,
       ""},
      {"env key alone",
       {"", "", "", "", "", "", "ws", "https://gw/", false},
       {{"QUORVELID_AWS_API_KEY", "envkey"}},
       "",
       false,
       "envkey"},
      {"nothing: region error first",
       {"", "", "", "", "", "", "ws", "", false},
       {},
       "no AWS region found; set AWSRegion in ClientConfig or set the AWS_REGION environment "
       "variable",
       false,
       ""},
      {"no workspace",
       {"key", "", "", "", "", "us-east-1", "", "", false},
       {},
       "no workspace ID found; set WorkspaceID in ClientConfig or set the "
       "QUORVELID_AWS_WORKSPACE_ID "
       "environment variable",
       false,
       ""},
      {"skip auth needs only a base URL",
       {"", "", "", "", "", "", "", "https://gw/", true},
       {},
       "",
       false,
       ""},
      {"no base url",
       {"key", "", "", "", "", "", "ws", "", false},
       {},
       "no base URL found; set BaseURL or AWSRegion in ClientConfig, or set the "
       "QUORVELID_AWS_BASE_URL or AWS_REGION environment variable",
       false,
       ""},
  };
  for (const auto& c : cases) {
    auto r = ResolveConfig(c.config, params, c.env);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      // The remaining columns of a failing row are placeholders and are not compared.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->use_sigv4, c.sigv4) << c.name;
    // When signing is chosen the API key has to be empty: in "keys beat env key" the environment's
    // key is dropped, not carried along beside the signature.
    EXPECT_EQ(r->api_key, c.api_key) << c.name;
  }
  // The region alone is enough for an endpoint: with no base URL set, it is built from
  // "eu-west-1".
  auto regional = ResolveConfig({"k", "", "", "", "", "eu-west-1", "ws", "", false}, params, {});
  ASSERT_TRUE(regional);
  EXPECT_EQ(regional->base_url, aws::GatewayBaseURL("eu-west-1"));
}

// A signed header must arrive unchanged or the signature no longer matches, and trace headers may
// be rewritten on the way. They must therefore stay on the request but out of the signed list,
// whatever the case of their names, as "Baggage" shows.
TEST(AwsSigningTest, TraceHeadersStayOutOfTheSignature) {
  http::Request r;
  r.method = "GET";
  r.url = "https://gw.example/v1/models";
  r.headers.Set("traceparent", "00-abc-def-01");
  r.headers.Set("Baggage", "k=v");
  // Both requests are signed with this one time. The date is part of what is signed, so two clock
  // readings could give different signatures for equal requests.
  auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(
      SignHTTP(r, base::HexLower(base::Sha256Of("")), "svc", {"AK", "SK", ""}, "us-east-1", now));
  EXPECT_EQ(r.headers.Get("traceparent"), "00-abc-def-01");
  EXPECT_EQ(r.headers.Get("Baggage"), "k=v");
  std::string auth(r.headers.Get("Authorization"));
  // The comma closes the list, so the match proves that host and x-amz-date are the only signed
  // headers.
  EXPECT_NE(auth.find("SignedHeaders=host;x-amz-date,"), std::string::npos) << auth;

  http::Request plain;
  plain.method = "GET";
  plain.url = r.url;
  ASSERT_TRUE(SignHTTP(plain, base::HexLower(base::Sha256Of("")), "svc", {"AK", "SK", ""},
                       "us-east-1", now));
  // The strongest check: an equal signature on a request that never had trace headers shows that
  // they had no influence on it.
  EXPECT_EQ(plain.headers.Get("Authorization"), auth);
}

TEST(AwsSigningTest, MiddlewareSignsEveryAttemptWithItsBody) {
  AwsConfig config{"us-east-1", StaticCredentials({"AK", "SK", ""}), nullptr, {}};
  Middleware m = SigV4Middleware(config, "aws-external-quorvelid");
  OutgoingRequest out{base::Context::Background(), {}, nullptr};
  out.http.method = "POST";
  out.http.url = "https://gw.example/v1/messages";
  out.http.body = "{}";
  // Set along with the body, since the request keeps the presence of a body apart from its text.
  out.http.has_body = true;
  std::string seen;
  // This takes the place of the next step in the chain. It reads the header at the moment the
  // request is passed on, so the signature must already be there by then.
  auto resp = m(out, [&](OutgoingRequest& r) -> base::Result<http::Response> {
    seen = std::string(r.http.headers.Get("Authorization"));
    return http::Response{};
  });
  ASSERT_TRUE(resp);
  // The credential scope ends in region, service and a fixed suffix. The access key and date
  // before them are left out of the match because the date changes from day to day.
  EXPECT_NE(seen.find("/us-east-1/aws-external-quorvelid/aws4_request"), std::string::npos) << seen;
}

// The guard refuses a user profile's action_urls path and lets the profile itself and the profile
// list through.
TEST(AwsGatewayTest, ActionUrlsAreRefusedBeforeSigning) {
  Middleware guard = aws::RejectUserProfileActionURLs();
  struct Case {
    std::string url;
    bool refused;
  } cases[] = {{"https://gw/v1/user_profiles/up_1/action_urls", true},
               {"https://gw/v1/user_profiles/up_1", false},
               {"https://gw/v1/user_profiles", false}};
  for (const auto& c : cases) {
    OutgoingRequest out{base::Context::Background(), {}, nullptr};
    out.http.url = c.url;
    // The next step succeeds for any request, so a failed result can only come from the guard.
    auto r = guard(
        out, [](OutgoingRequest&) -> base::Result<http::Response> { return http::Response{}; });
    EXPECT_EQ(!r, c.refused) << c.url;
  }
  // Key and region are given but no workspace; the resolution error comes back from NewClient as
  // it is, and no client is made.
  auto client = aws::NewClient(base::Context::Background(),
                               {"k", "", "", "", "", "us-east-1", "", "", false});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(),
            "no workspace ID found; set WorkspaceID in ClientConfig or set the "
            "QUORVELID_AWS_WORKSPACE_ID environment variable");
}

TEST(AwsSharedFilesTest, ProfileFromCredentialsAndConfigFiles) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X characters inside this buffer and returns a pointer to it, so the
  // pattern needs to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "kiv-aws-XXXXXX").string();
  std::string dir = ::mkdtemp(tmpl.data());
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before they are loaded. The credentials file names a section "[work]" where the config file
  // says "[profile work]", and blanks around the equals sign are optional.
  std::ofstream(dir + "/credentials")
      << "[default]\naws_access_key_id = AKD\naws_secret_access_key=SKD\n"
      << "# comment\n[work]\naws_access_key_id=AKW\naws_secret_access_key=SKW\n"
      << "aws_session_token = TOKW\n";
  std::ofstream(dir + "/config") << "[profile work]\nregion = eu-central-1\n"
                                 << "[profile proc]\ncredential_process = printf '{\"Version\":1,"
                                    "\"AccessKeyId\":\"AKP\",\"SecretAccessKey\":\"SKP\"}'\n";
  const base::Environment env({{"AWS_SHARED_CREDENTIALS_FILE", dir + "/credentials"},
                               {"AWS_CONFIG_FILE", dir + "/config"}});
  // The work profile is put together from both files: its region stands only in the config file,
  // its keys and session token only in the credentials file.
  auto work = LoadDefaultAwsConfig("", "work", env);
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_EQ(work->region, "eu-central-1");
  auto creds = work->credentials->Retrieve(base::Context::Background());
  ASSERT_TRUE(creds);
  EXPECT_EQ(creds->access_key_id, "AKW");
  EXPECT_EQ(creds->session_token, "TOKW");

  // An empty profile name selects the default section. Neither file gives it a region, so the one
  // passed in is used.
  auto def = LoadDefaultAwsConfig("us-east-2", "", env);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->region, "us-east-2");
  EXPECT_EQ(def->credentials->Retrieve(base::Context::Background())->access_key_id, "AKD");

  // This profile has no keys of its own; they are read from the JSON its command prints, which is
  // accepted without an expiration.
  auto proc = LoadDefaultAwsConfig("", "proc", env);
  ASSERT_TRUE(proc);
  auto p = proc->credentials->Retrieve(base::Context::Background());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->access_key_id, "AKP");

  // An unknown profile named by the caller already fails on loading, before any credentials are
  // asked for.
  auto missing = LoadDefaultAwsConfig("", "ghost", env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to get shared config profile, ghost");
  fs::remove_all(dir);
}

// A message starts with a 12-byte prelude: two 4-byte lengths and a checksum over them. Headers
// and payload follow, then a 4-byte checksum over everything before it.
TEST(EventStreamTest, RoundTripAndCorruption) {
  std::string one =
      EncodeEventStreamMessage({{":message-type", "event"}, {":event-type", "chunk"}}, "payload");
  auto m = DecodeEventStreamMessage(one);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Header(":event-type").value_or(""), "chunk");
  EXPECT_EQ(m->payload, "payload");

  std::string bad_prelude = one;
  // Byte 9 lies in the prelude's own checksum, bytes 8 to 11, so decoding stops there before the
  // message checksum matters.
  bad_prelude[9] ^= 1;
  EXPECT_EQ(DecodeEventStreamMessage(bad_prelude).error().message(),
            "eventstream: prelude checksum mismatch");
  std::string bad_message = one;
  // The last four bytes are the message checksum, so the sixth from the end is the "a" in
  // "payload". The prelude is intact and passes; only the second checksum can notice the change.
  bad_message[one.size() - 6] ^= 1;
  EXPECT_EQ(DecodeEventStreamMessage(bad_message).error().message(),
            "eventstream: message checksum mismatch");
  // Ten bytes do not even hold the prelude, which must give an error and not a read past the end.
  EXPECT_FALSE(DecodeEventStreamMessage(one.substr(0, 10)));
}

TEST(FoundryTest, Resolution) {
  auto provider = [](const base::Context&) -> base::Result<std::string> {
    return std::string("t");
  };
  struct Case {
    foundry::ClientConfig config;
    std::string error;
    std::string base_url;
    base::Environment env;
  } cases[] = {
      {{"k", provider, "", ""},
       "foundry: ClientConfig.APIKey and ClientConfig.AzureADTokenProvider are mutually exclusive; "
       "set one or the other",
       "",
       {}},
      {{"", nullptr, "res", ""},
       "foundry: no credentials found; set ClientConfig.APIKey, ClientConfig.AzureADTokenProvider, "
       "or the QUORVELID_FOUNDRY_API_KEY environment variable",
       "",
       {}},
      {{"k", nullptr, "", ""},
       "foundry: no endpoint found; set ClientConfig.Resource, ClientConfig.BaseURL, or the "
       "QUORVELID_FOUNDRY_RESOURCE or QUORVELID_FOUNDRY_BASE_URL environment variable",
       "",
       {}},
      {{"k", nullptr, "res", "https://x/"},
       "foundry: ClientConfig.BaseURL (or QUORVELID_FOUNDRY_BASE_URL) and ClientConfig.Resource "
       "(or "
       "QUORVELID_FOUNDRY_RESOURCE) are mutually exclusive; set one or the other",
       "",
       {}},
      {{"", provider, "res", ""}, "", "https://res.services.ai.azure.com/quorvelid/", {}},
      // Each empty setting from its variable; a set one wins over it.
      {{"", nullptr, "", ""},
       "",
       "https://env.services.ai.azure.com/quorvelid/",
       {{"QUORVELID_FOUNDRY_API_KEY", "k"}, {"QUORVELID_FOUNDRY_RESOURCE", "env"}}},
      {{"", nullptr, "res", ""},
       "",
       "https://res.services.ai.azure.com/quorvelid/",
       {{"QUORVELID_FOUNDRY_API_KEY", "k"}, {"QUORVELID_FOUNDRY_RESOURCE", "env"}}},
  };
  for (const auto& c : cases) {
    auto r = foundry::ResolveConfig(c.config, c.env);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->base_url, c.base_url);
    }
  }
  // The provider succeeds but yields an empty string. The middleware has to treat that as a
  // failure itself, since the next step would accept the request and a bearer header without a
  // token would go out.
  Middleware m = foundry::BearerMiddleware(
      [](const base::Context&) -> base::Result<std::string> { return std::string(); });
  OutgoingRequest out{base::Context::Background(), {}, nullptr};
  auto r =
      m(out, [](OutgoingRequest&) -> base::Result<http::Response> { return http::Response{}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "foundry: AzureADTokenProvider returned an empty token");
}

}  // namespace
}  // namespace kiv::sdk::cloud
