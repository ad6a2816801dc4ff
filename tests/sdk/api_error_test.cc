/*
 * Checks how API and connection failures read as text and what they reveal. Error bodies go
 * through UnmarshalJSON into an ApiError, whose final message MakeApiError builds from the status,
 * the body and the request if there is one. The remaining tests cover the accessors over the
 * parsed body, the masking of credentials in headers and dumps, and the cause that a connection
 * error keeps. Nothing here touches the network: requests and replies are filled in by hand.
 */
#include "kiv/sdk/api_error.h"

#include <gtest/gtest.h>

namespace kiv::sdk {
namespace {

// One row of the table below; want is the whole message, compared exactly.
struct TextCase {
  const char* name;
  int status;
  std::string body;
  std::string request_id_header;
  std::string url;  // "" for no request
  std::string want;
};

// Builds the error from outside in: status and header id first, then the body. The id already set
// must survive parsing, as the row with both req_h and req_b expects req_h. Without a url no
// request is attached, and the text then has no path part.
std::string TextOf(const TextCase& c) {
  auto e = std::make_shared<ApiError>();
  e->status_code = c.status;
  e->request_id = c.request_id_header;
  if (!c.url.empty()) {
    e->request = http::Request();
    e->request->url = c.url;
  }
  // Parsing reports success for the empty and non-JSON bodies too; those rows still need a usable
  // error.
  EXPECT_TRUE(e->UnmarshalJSON(c.body));
  return MakeApiError(e).message();
}

TEST(ApiError, Text) {
  const TextCase cases[] = {
      {"message, body request id, type", 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"},"request_id":"req_b"})",
       "", "https://h/v1/messages?x=1",
       "quorvelid: 400 bad (request_id: req_b, path: /v1/messages, type: invalid_request_error)"},
      {"header request id wins", 400, R"({"error":{"message":"bad"},"request_id":"req_b"})",
       "req_h", "", "quorvelid: 400 bad (request_id: req_h)"},
      {"non-JSON body without request", 502, "Bad Gateway", "", "", "quorvelid: 502 Bad Gateway"},
      {"empty body", 503, "", "req_1", "https://h/v1/x%2Fy",
       "quorvelid: 503 status code (no body) (request_id: req_1, path: /v1/x%2Fy)"},
      {"stream error event", 200,
       R"({"type":"error","error":{"type":"overloaded_error","message":"M"}})", "", "",
       "quorvelid: M (type: overloaded_error)"},
      {"details with only a code", 409, R"({"error":{"message":"m","details":{"error_code":"C"}}})",
       "", "", "quorvelid: 409 m (error_code: C)"},
      {"details beyond the code", 409,
       R"({"error":{"message":"m","details":{"error_code":"C","paths":["a",1]}}})", "", "",
       "quorvelid: 409 m (error_code: C)\n\n{\n  \"error_code\": \"C\",\n  \"paths\": [\n    "
       "\"a\",\n    1\n  ]\n}"},
      {"empty and null details", 400, R"({"error":{"message":"m","details":{}}})", "", "",
       "quorvelid: 400 m"},
      {"null details", 400, R"({"error":{"message":"m","details":null}})", "", "",
       "quorvelid: 400 m"},
      {"numeric message", 400, R"({"error":{"message":5,"details":{"x":1}}})", "", "",
       R"(quorvelid: 400 {"error":{"message":5,"details":{"x":1}}})"},
      {"numeric error code only", 400, R"({"error":{"message":"m","details":{"error_code":7}}})",
       "", "", "quorvelid: 400 m"},
      {"details that are a list", 400, R"({"error":{"message":"m","details":[]}})", "", "",
       "quorvelid: 400 m\n\n[]"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(TextOf(c), c.want) << c.name;
}

TEST(ApiError, Accessors) {
  ApiError e;
  ASSERT_TRUE(
      e.UnmarshalJSON(R"({"error":{"type":"T","message":"M","details":{"error_code":"C"}}})"));
  EXPECT_EQ(e.message, "M");
  EXPECT_EQ(e.Type(), "T");
  EXPECT_EQ(e.ErrorCode(), "C");
  EXPECT_TRUE(e.Details().IsObject());
  // A code that isn't a string reads as empty and isn't converted to "1".
  ApiError numeric;
  ASSERT_TRUE(numeric.UnmarshalJSON(R"({"error":{"details":{"error_code":1}}})"));
  EXPECT_EQ(numeric.ErrorCode(), "");
  ApiError text;
  ASSERT_TRUE(text.UnmarshalJSON("not json"));
  EXPECT_EQ(text.RawJSON(), "not json");
  EXPECT_EQ(text.Type(), "");
}

TEST(RedactHeaders, HidesCredentialsInACopy) {
  http::Headers plain;
  plain.Set("Accept", "application/json");
  http::Headers storage;
  // With nothing to hide, the input itself comes back and no copy is made, so the result may refer
  // to either argument and both must outlive it.
  EXPECT_EQ(&RedactHeaders(plain, storage), &plain);

  http::Headers secret;
  // Two spellings of one name: both values must be masked, and the count stays at two.
  secret.Add("Authorization", "Bearer a");
  secret.Add("authorization", "Bearer b");
  secret.Add("X-Api-Key", "k");
  secret.Add("Set-Cookie", "s");
  secret.Add("Accept", "application/json");
  const http::Headers& redacted = RedactHeaders(secret, storage);
  EXPECT_NE(&redacted, &secret);
  auto auth = redacted.Values("Authorization");
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(auth[0], "***");
  EXPECT_EQ(auth[1], "***");
  EXPECT_EQ(redacted.Get("X-Api-Key"), "***");
  EXPECT_EQ(redacted.Get("Set-Cookie"), "***");
  EXPECT_EQ(redacted.Get("Accept"), "application/json");
  // The original keeps its real values, since only the copy is masked.
  EXPECT_EQ(secret.Get("Authorization"), "Bearer a");
}

TEST(ApiError, DumpsAreRedacted) {
  ApiError e;
  e.request = http::Request();
  e.request->method = "POST";
  e.request->url = "https://h/v1/messages";
  e.request->headers.Set("Authorization", "Bearer sk-secret");
  e.request->body = "{}";
  e.request->has_body = true;
  e.response = ReplySnapshot{400, "Bad Request", "HTTP/1.1", {}, "oops"};
  e.response->headers.Set("Set-Cookie", "session=1");
  std::string req = e.DumpRequest(true);
  // The request line carries the path alone, without scheme or host.
  EXPECT_NE(req.find("POST /v1/messages HTTP/1.1"), std::string::npos) << req;
  EXPECT_EQ(req.find("sk-secret"), std::string::npos) << req;
  EXPECT_NE(req.find("***"), std::string::npos) << req;
  std::string resp = e.DumpResponse(true);
  EXPECT_EQ(resp.find("session=1"), std::string::npos) << resp;
  EXPECT_NE(resp.find("oops"), std::string::npos) << resp;
  // An error that never had a request or a response dumps as an empty string.
  EXPECT_EQ(ApiError().DumpRequest(true), "");
  EXPECT_EQ(ApiError().DumpResponse(true), "");
}

TEST(ConnectionError, TextAndCause) {
  // The cause is attached as a typed object beside the text. After wrapping, the error must answer
  // both to ConnectionError and to the cause's own type.
  base::Error timeout("context deadline exceeded", std::make_shared<base::DeadlineExceededError>());
  base::Error e = MakeConnectionError("api.test", timeout);
  EXPECT_EQ(e.message(), "quorvelid: connection to api.test failed: context deadline exceeded");
  const ConnectionError* c = e.As<ConnectionError>();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Timeout());
  EXPECT_TRUE(e.Is<base::DeadlineExceededError>());
  // Without a deadline cause the error is still a ConnectionError, but not a timeout.
  EXPECT_FALSE(MakeConnectionError("h", base::Error("refused")).As<ConnectionError>()->Timeout());
}

}  // namespace
}  // namespace kiv::sdk
