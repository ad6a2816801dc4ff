// Amazon Bedrock against the mock service: the invocation path, the headers moved into the body,
// bearer and SigV4 authentication, and an event-stream reply read as server-sent events.
#include <gtest/gtest.h>

#include <kiv/base/ascii.h>
#include <kiv/base/environment.h>
#include <kiv/base/sha256.h>
#include <kiv/base/time.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/cloud/bedrock.h>
#include <kiv/sdk/cloud/sigv4.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/sse.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::cloud {
namespace {

using Seen = mock::SeenRequest;

// Each test owns a mock server process and a set of variables held in an object, so nothing is
// read from or written to the real process environment here. A test sets its variables, scripts
// the reply if it expects one, builds the client and sends. It then checks the request the mock
// recorded, which shows the result of the path rewrite, the body edit and the authentication
// together.
class BedrockMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ok());
    // This variable replaces the regional endpoint that would otherwise be derived from the
    // region, as in the routing test further down, so requests reach the mock.
    env_.Set("QUORVELID_BEDROCK_BASE_URL", mock_.url());
  }

  // A client whose only option is Bedrock's route over `config`, both over the test's variables.
  Client BedrockClient(AwsConfig config) {
    // The same variables go in twice: the route option looks for the bearer token in them, and the
    // client reads its own settings. The tests set or unset the token before they build a client.
    return NewClient({bedrock::WithConfig(std::move(config), env_)}, env_);
  }

  std::vector<Seen> Requests() { return mock_.SeenRequests(); }

  base::Status PostMessages(const Client& client, std::string body, std::string* out,
                            RequestOptions options = {}) {
    RequestParams params;
    // The body is captured by value, so the callable owns its text and returns the same bytes
    // however often it is called.
    params.json = [body] { return base::Result<std::string>(body); };
    return client.Post(base::Context::Background(), "v1/messages", params, DecodeTarget::Bytes(out),
                       options);
  }

  mock::MockProcess mock_;
  base::Environment env_;
};

// Gives both a bearer token and static keys, then proves which one was used: the Authorization
// header holds the token, and no X-Amz-Date header, a mark of SigV4 signing, was sent.
TEST_F(BedrockMockTest, BearerTokenInvocation) {
  env_.Set("AWS_BEARER_TOKEN_BEDROCK", "brk-token");
  AwsConfig config;
  config.region = "us-west-2";
  config.credentials = StaticCredentials({"AKID", "SECRET", ""});  // the token still wins
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"*","body":{"id":"msg_1"}})"));
  Client client = BedrockClient(config);
  std::string out;
  // The beta header has spaces, an empty item and a trailing comma on purpose. Splitting " a, ,b
  // ," at the commas, trimming and dropping the empty items leaves a and b, the array expected in
  // the body below.
  auto s = PostMessages(client, R"({"model":"vendor/model v1","max_tokens":5,"stream":false})",
                        &out, {option::WithHeader("quorvelid-beta", " a, ,b ,")});
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The model leaves the body and becomes one path segment. Its slash must turn into %2F, or the
  // name would split into two segments, and its space into %20. With stream false the path ends in
  // invoke.
  EXPECT_EQ(seen[0].path, "/model/vendor%2Fmodel%20v1/invoke");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer brk-token");
  EXPECT_FALSE(seen[0].Has("quorvelid-version"));
  EXPECT_FALSE(seen[0].Has("quorvelid-beta"));
  EXPECT_FALSE(seen[0].Has("X-Amz-Date"));
  // An exact string match, so it also fixes the member order: what remains of the caller's body
  // comes first, then the version, then the beta list. Both model and stream are gone.
  EXPECT_EQ(seen[0].body,
            R"({"max_tokens":5,"quorvelid_version":"2026-10-21","quorvelid_beta":["a","b"]})");
}

// Uses temporary credentials, so the session token has to travel in a header of its own as well as
// take part in the signature.
TEST_F(BedrockMockTest, StaticKeysSignTheStreamingInvocation) {
  AwsConfig config;
  config.region = "us-east-1";
  config.credentials = StaticCredentials({"AKID", "SECRET", "SESSION"});
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"*","body":{}})"));
  Client client = BedrockClient(config);
  std::string out;
  auto s = PostMessages(client, R"({"model":"m.v1:0","stream":true,"max_tokens":1})", &out);
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 1u);
  // With stream true the other path suffix is chosen. The dot and colon in the model name stay as
  // they are, unlike the slash and space in the previous test.
  EXPECT_EQ(seen[0].path, "/model/m.v1:0/invoke-with-response-stream");
  // No beta header was given, so no quorvelid_beta member appears, not even an empty array.
  EXPECT_EQ(seen[0].body, R"({"max_tokens":1,"quorvelid_version":"2026-10-21"})");
  EXPECT_EQ(seen[0].Header("X-Amz-Security-Token"), "SESSION");
  const std::string auth = seen[0].Header("Authorization");
  const std::string stamp = seen[0].Header("X-Amz-Date");
  // Eight date digits, T, six time digits and Z make 16 characters. The substr calls below cut at
  // fixed offsets and depend on this length.
  ASSERT_EQ(stamp.size(), 16u);
  // Calling rfind with position 0 can match at the very start and nowhere else, so a result of 0
  // means that auth begins with this text. The credential scope must carry the same day as
  // X-Amz-Date.
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKID/" + stamp.substr(0, 8) +
                           "/us-east-1/bedrock/aws4_request, SignedHeaders=",
                       0),
            0u)
      << auth;

  // Signing the request as it arrived, at the same instant, gives the same signature. The
  // transport adds Accept-Encoding after signing, so it is no signed header.
  http::Request again;
  again.method = "POST";
  // The mock's URL ends in a slash and the recorded path begins with one, so the last character is
  // dropped to avoid a double slash, which would change the signed path.
  again.url = mock_.url().substr(0, mock_.url().size() - 1) + seen[0].path;
  for (auto& [k, v] : seen[0].headers) {
    // Authorization is the result being checked, so it can't be an input. Host is left out as
    // well; SigV4 has to cover it, and the signer can take it from the URL.
    if (!base::EqualFold(k, "Authorization") && !base::EqualFold(k, "Host") &&
        !base::EqualFold(k, "Accept-Encoding"))
      again.headers.Add(k, v);
  }
  // Turns the compact stamp into RFC 3339 so that it can be parsed: 20261021T093005Z becomes
  // 2026-10-21T09:30:05Z. Offset 8 is the T, which is why the hour starts at 9.
  std::string iso = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" +
                    stamp.substr(9, 2) + ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) +
                    "Z";
  auto when = base::ParseTime(base::kRfc3339Layout, iso);
  ASSERT_TRUE(when);
  // The payload hash is taken over the body the mock received, so a body changed after signing
  // would give another signature. Whole seconds are enough, since the stamp holds nothing finer.
  auto parts =
      SignV4(again, {"AKID", "SECRET", "SESSION"}, base::HexLower(base::Sha256Of(seen[0].body)),
             "bedrock", "us-east-1",
             std::chrono::system_clock::time_point(std::chrono::seconds(when->UnixSeconds())));
  ASSERT_TRUE(parts);
  EXPECT_NE(auth.find("Signature=" + parts->signature), std::string::npos);
}

// Feeds a binary event stream through the client and expects text/event-stream out. The three
// frames cover a chunk to unpack, an event type to skip and an exception to report.
TEST_F(BedrockMockTest, EventStreamReplyBecomesServerSentEvents) {
  // The newline inside this JSON is deliberate: one payload then has to be written as two data
  // lines.
  const std::string first = R"({"type":"message_start",)"
                            "\n"
                            R"("message":{}})";
  // A chunk frame wraps its event as base64 in the bytes member; the extra p member leaves no
  // trace in the output. The frame typed other yields nothing at all.
  std::string stream =
      EncodeEventStreamMessage({{":message-type", "event"}, {":event-type", "chunk"}},
                               R"({"bytes":")" + json::Base64Encode(first) + R"(","p":"x"})") +
      EncodeEventStreamMessage({{":message-type", "event"}, {":event-type", "other"}}, "{}") +
      EncodeEventStreamMessage(
          {{":message-type", "exception"}, {":exception-type", "throttlingException"}},
          R"({"message":"slow down"})");
  // The frames are binary, so the script carries them as base64. The line break in the raw string
  // falls between a JSON key and its value, where white space is allowed.
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"*","headers":{"Content-Type":
      "application/vnd.amazon.eventstream"},"body_b64":")" +
                           json::Base64Encode(stream) + R"("})"));
  env_.Set("AWS_BEARER_TOKEN_BEDROCK", "t");
  Client client = BedrockClient(AwsConfig{"us-east-1", nullptr, nullptr, {}});
  std::shared_ptr<Reply> reply;
  RequestParams params;
  params.json = [] { return base::Result<std::string>(R"({"model":"m","stream":true})"); };
  // A raw target hands back the reply with its body unread, so the test can read the converted
  // stream itself.
  auto s =
      client.Post(base::Context::Background(), "v1/messages", params, DecodeTarget::Raw(&reply));
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->response.headers.Get("Content-Type"), "text/event-stream");
  auto text = http::ReadAll(*reply->response.body);
  ASSERT_TRUE(text) << text.error().message();
  // The event name comes from the type member of the unpacked JSON. The newline in it starts a
  // second data line, and a server-sent events reader joins the two with a newline again. For the
  // exception, the frame's header gives the error type and its payload the message.
  EXPECT_EQ(*text,
            "event: message_start\ndata: {\"type\":\"message_start\",\ndata: \"message\":{}}\n\n"
            "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"throttlingException\","
            "\"message\":\"slow down\"}}\n\n");
}

// Covers three refusals: an API that isn't served, a body without a model, and no credentials. No
// reply is scripted, because each call must fail before it is sent; the empty request log at the
// end confirms that for all three.
TEST_F(BedrockMockTest, RefusedApisAndMissingCredentials) {
  env_.Set("AWS_BEARER_TOKEN_BEDROCK", "t");
  Client client = BedrockClient(AwsConfig{"us-east-1", nullptr, nullptr, {}});
  auto s = client.Get(base::Context::Background(), "v1/organizations/me", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "bedrock: Amazon Bedrock does not serve the Admin API; manage your organization with a "
            "first-party client");
  std::string out;
  s = PostMessages(client, R"({"max_tokens":1})", &out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "bedrock: missing required model parameter");

  // A second client is built after the token is removed. Its config has null credentials too, so
  // no way to authenticate is left.
  env_.Unset("AWS_BEARER_TOKEN_BEDROCK");
  Client none = BedrockClient(AwsConfig{"us-east-1", nullptr, nullptr, {}});
  s = none.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "expected AWS credentials to be set");
  EXPECT_TRUE(Requests().empty());
}

// Counting tokens is the exception to the rewrite: the path is unchanged and the model stays in
// the body, but the version still moves in. Compare the messages calls above, where the model
// becomes part of the path.
TEST_F(BedrockMockTest, CountTokensKeepsItsPathButGainsVersion) {
  env_.Set("AWS_BEARER_TOKEN_BEDROCK", "t");
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"*","body":{}})"));
  Client client = BedrockClient(AwsConfig{"us-east-1", nullptr, nullptr, {}});
  RequestParams params;
  params.json = [] { return base::Result<std::string>(R"({"model":"m"})"); };
  std::string out;
  auto s = client.Post(base::Context::Background(), "v1/messages/count_tokens", params,
                       DecodeTarget::Bytes(&out));
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/messages/count_tokens");
  EXPECT_EQ(seen[0].body, R"({"model":"m","quorvelid_version":"2026-10-21"})");
}

}  // namespace
}  // namespace kiv::sdk::cloud

namespace kiv::sdk::cloud {
namespace {

// Applies the option to a bare config and calls its middleware directly, so no server is involved
// and the real endpoint names can be checked.
TEST(BedrockRoutingTest, QualifiedCallsGoToTheRegionalEndpointWithTheirHeaders) {
  RequestOption option = bedrock::WithConfig(AwsConfig{"eu-west-3", nullptr, nullptr, {}},
                                             {{"AWS_BEARER_TOKEN_BEDROCK", "t"}});
  RequestConfig config;
  ASSERT_TRUE(option.Apply(config));
  ASSERT_TRUE(config.base_url);
  EXPECT_EQ(config.base_url->String(), "https://bedrock-runtime.eu-west-3.amazonaws.com");
  // An assertion rather than an expectation, because the loop below indexes the first middleware.
  ASSERT_EQ(config.middlewares.size(), 1u);

  for (bool qualified : {true, false}) {
    OutgoingRequest out;
    // A null pointer stands for a call without qualifiers. The request is otherwise the same in
    // both rounds, so a difference in the result comes from the qualifier.
    out.context = WithQualifiersValue(
        base::Context::Background(),
        qualified ? std::make_shared<const Qualifiers>(Qualifiers{{"bedrock", "true"}}) : nullptr);
    out.config = &config;
    out.http.url = "https://bedrock-runtime.eu-west-3.amazonaws.com/v1/agents?limit=2";
    out.http.headers.Set("quorvelid-version", "2026-10-21");
    http::Request sent;
    // Plays the next step in the chain: it copies the request as the middleware left it and
    // returns an empty response.
    auto r = config.middlewares[0](out, [&](OutgoingRequest& o) -> base::Result<http::Response> {
      sent = o.http;
      return http::Response{};
    });
    ASSERT_TRUE(r);
    if (qualified) {
      // The qualified call changes host, from bedrock-runtime to bedrock, and gains the /quorvelid
      // path prefix, while the query is kept. It also keeps the version header, which the plain
      // call loses.
      EXPECT_EQ(sent.url, "https://bedrock.eu-west-3.amazonaws.com/quorvelid/v1/agents?limit=2");
      EXPECT_EQ(sent.headers.Get("quorvelid-version"), "2026-10-21");
    } else {
      EXPECT_EQ(sent.url, "https://bedrock-runtime.eu-west-3.amazonaws.com/v1/agents?limit=2");
      EXPECT_FALSE(sent.headers.Has("quorvelid-version"));
    }
    // Authentication doesn't depend on the route: both rounds carry the token.
    EXPECT_EQ(sent.headers.Get("Authorization"), "Bearer t");
  }
}

}  // namespace
}  // namespace kiv::sdk::cloud
