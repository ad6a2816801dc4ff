#include <gtest/gtest.h>

#include <kiv/http/spliced_body.h>
#include <kiv/http/string_body.h>

#include "cli/reqenc/debug_logger.h"
#include "cli/reqenc/logged_stream.h"
#include "cli/reqenc/secret_redact.h"

namespace kiv::reqenc {
namespace {

class DebugLoggerTest : public testing::Test {
 protected:
  RequestLogger Logger() {
    std::vector<std::string> sensitive(std::begin(kSensitiveHeaders), std::end(kSensitiveHeaders));
    return RequestLogger([this](std::string_view r) { records_.emplace_back(r); },
                         std::move(sensitive));
  }

  // Runs one request through the middleware to a server that answers with `reply_body`.
  base::Result<http::Response> Run(http::Request request, std::string reply_body,
                                   http::Headers reply_headers = {}) {
    sdk::OutgoingRequest outgoing;
    outgoing.http = std::move(request);
    auto next = [&](sdk::OutgoingRequest& r) -> base::Result<http::Response> {
      sent_ = r.http;
      http::Response response;
      response.status = 200;
      response.headers = reply_headers;
      response.body = std::make_unique<http::StringBody>(reply_body);
      return response;
    };
    return Logger().Middleware()(outgoing, next);
  }

  std::vector<std::string> records_;
  http::Request sent_;
};

http::Request Post(std::string url, std::string body) {
  http::Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.has_body = true;
  return r;
}

TEST_F(DebugLoggerTest, CredentialHeadersAreRedactedInTheLogOnly) {
  http::Request request = Post("https://api.example.com/v1/x", "{}");
  request.headers.Add("Authorization", "Bearer sk-secret");
  request.headers.Add("x-API-key", "key-1");
  request.headers.Add("Cookie", "a=b");
  request.headers.Add("Authorization", "opaque");
  request.headers.Add("X-aws-ec2-metadata-token", "imds-session");
  request.headers.Add("x-amz-sso_bearer_token", "sso-access");
  auto reply = Run(request, "{}");
  ASSERT_TRUE(reply);
  ASSERT_EQ(records_.size(), 2u);
  const std::string& logged = records_[0];
  EXPECT_TRUE(logged.starts_with("Request Content:\nPOST /v1/x HTTP/1.1\r\n"));
  EXPECT_NE(logged.find("Authorization: Bearer <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(logged.find("Authorization: <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(logged.find("x-API-key: <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(logged.find("Cookie: <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(logged.find("X-aws-ec2-metadata-token: <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(logged.find("x-amz-sso_bearer_token: <REDACTED>\r\n"), std::string::npos);
  EXPECT_EQ(logged.find("imds-session"), std::string::npos);
  EXPECT_EQ(logged.find("sso-access"), std::string::npos);
  EXPECT_EQ(logged.find("sk-secret"), std::string::npos);
  EXPECT_EQ(logged.find("key-1"), std::string::npos);
  // The request that is sent keeps every credential.
  EXPECT_EQ(sent_.headers.Get("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(sent_.headers.Get("X-Api-Key"), "key-1");
}

TEST_F(DebugLoggerTest, ReplyHeadersAndBodyStayWholeForTheCaller) {
  http::Headers headers;
  headers.Add("Set-Cookie", "session=abc");
  headers.Add("Content-Type", "application/json");
  std::string reply_body = R"({"id":"t1","tunnel_token":"tt-123","nested":[{"secret":"s"}]})";
  auto reply = Run(Post("https://h/v1/t", "{}"), reply_body, headers);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->headers.Get("Set-Cookie"), "session=abc");
  auto read = http::ReadAll(*reply->body);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, reply_body);

  ASSERT_EQ(records_.size(), 2u);
  const std::string& logged = records_[1];
  EXPECT_TRUE(logged.starts_with("Response Content:\nHTTP/1.1 200 OK\r\n"));
  EXPECT_NE(logged.find("Set-Cookie: <REDACTED>\r\n"), std::string::npos);
  EXPECT_NE(
      logged.find(R"({"id":"t1","tunnel_token":"<REDACTED>","nested":[{"secret":"<REDACTED>"}]})"),
      std::string::npos);
  EXPECT_EQ(logged.find("tt-123"), std::string::npos);
}

TEST_F(DebugLoggerTest, RequestBodySecretsAndUrlPasswordAreHidden) {
  std::string body =
      R"({"authorization_token":"gh-1","headers":{"authorization":"Basic x"},"name":"n"})";
  auto reply = Run(Post("https://user:hunter2@api.example.com/v1/x?a=1", body), "");
  ASSERT_TRUE(reply);
  const std::string& logged = records_[0];
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);
  EXPECT_EQ(logged.find("gh-1"), std::string::npos);
  EXPECT_EQ(logged.find("Basic x"), std::string::npos);
  EXPECT_NE(logged.find("Host: api.example.com\r\n"), std::string::npos);
  EXPECT_NE(logged.find(R"("headers":{"authorization":"<REDACTED>"},"name":"n")"),
            std::string::npos);
  EXPECT_EQ(sent_.body, body);
  EXPECT_EQ(sent_.url, "https://user:hunter2@api.example.com/v1/x?a=1");
}

TEST_F(DebugLoggerTest, ReadFailureReachesTheCaller) {
  class Broken : public http::Body {
   public:
    base::Result<size_t> Read(char* buf, size_t len) override {
      if (sent_) return base::Fail("connection reset");
      sent_ = true;
      buf[0] = 'x';
      (void)len;
      return size_t{1};
    }
    void Close() override {}
    bool sent_ = false;
  };
  sdk::OutgoingRequest outgoing;
  outgoing.http = Post("https://h/", "");
  auto reply = Logger().Middleware()(outgoing, [](sdk::OutgoingRequest&) {
    http::Response response;
    response.status = 200;
    response.body = std::make_unique<Broken>();
    return base::Result<http::Response>(std::move(response));
  });
  ASSERT_TRUE(reply);
  char buf[8];
  auto first = reply->body->Read(buf, sizeof buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  auto second = reply->body->Read(buf, sizeof buf);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "connection reset");
  EXPECT_EQ(records_.size(), 1u);  // the request only
}

// A body that hands out its pieces one read at a time, as a live stream does.
class PiecesBody : public http::Body {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    if (next_ == pieces_.size()) return size_t{0};
    const std::string& piece = pieces_[next_++];
    EXPECT_LE(piece.size(), len);
    piece.copy(buf, piece.size());
    return piece.size();
  }
  void Close() override {}

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

TEST_F(DebugLoggerTest, StreamsAreLoggedAsTheirPiecesArrive) {
  struct Case {
    std::string content_type;
    std::vector<std::string> pieces;
    // The records written after each read, the head included at first.
    std::vector<std::vector<std::string>> after_each;
  } cases[] = {
      {"text/event-stream; charset=utf-8",
       {"event: a\ndata: {\"secret\":\"s1\"}\n\n", "data: {\"te", "xt\":\"hi\"}\n\n"},
       {{"event: a\ndata: {\"secret\":\"<REDACTED>\"}\n\n"},
        {},  // half a line is held until the line is whole
        {"data: {\"text\":\"hi\"}\n\n"}}},
      {"application/x-ndjson", {"{\"n\":1}\n", "{\"n\":2}"}, {{"{\"n\":1}\n"}, {}}},
      // A long line is held however long it is, so the secret it carries is still hidden.
      {"text/event-stream",
       {"data: {\"pad\":\"" + std::string(100000, 'x'), "\",\"token\":\"t1\"}\n"},
       {{}, {"data: {\"pad\":\"" + std::string(100000, 'x') + "\",\"token\":\"<REDACTED>\"}\n"}}},
      // The binary framing of AWS has no lines: each read is written as it comes.
      {"application/vnd.amazon.eventstream", {"\x01\x02", "\x03"}, {{"\x01\x02"}, {"\x03"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    records_.clear();
    sdk::OutgoingRequest outgoing;
    outgoing.http.url = "https://h/v1/sessions/s1/events/stream?beta=true";
    auto reply = Logger().Middleware()(outgoing, [&](sdk::OutgoingRequest&) {
      http::Response response;
      response.status = 200;
      response.headers.Add("Content-Type", c.content_type);
      response.headers.Add("Set-Cookie", "c=secret-cookie");
      response.body = std::make_unique<PiecesBody>(c.pieces);
      return base::Result<http::Response>(std::move(response));
    });
    ASSERT_TRUE(reply);
    // The head is written before anything of the body has been read.
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_TRUE(records_[1].starts_with("Response Content:\nHTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(records_[1].ends_with("Set-Cookie: <REDACTED>\r\n\r\n\n")) << records_[1];
    std::string received;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      size_t before = records_.size();
      std::vector<char> buf(1 << 17);
      auto n = reply->body->Read(buf.data(), buf.size());
      ASSERT_TRUE(n);
      received.append(buf.data(), *n);
      std::vector<std::string> bodies;
      for (size_t r = before; r < records_.size(); ++r) {
        const std::string prefix = "Response Body (GET /v1/sessions/s1/events/stream):\n";
        ASSERT_TRUE(records_[r].starts_with(prefix)) << records_[r];
        bodies.push_back(records_[r].substr(prefix.size(), records_[r].size() - prefix.size() - 1));
      }
      EXPECT_EQ(bodies, c.after_each[i]) << "after read " << i;
    }
    char buf[16];
    auto end = reply->body->Read(buf, sizeof buf);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, 0u);
    // The caller gets every byte as sent; what was held back is written at the end.
    std::string all;
    for (const std::string& p : c.pieces) all += p;
    EXPECT_EQ(received, all);
    EXPECT_TRUE(
        records_.back().ends_with(c.pieces.back().substr(c.pieces.back().rfind('\n') + 1) + "\n"));
    for (const std::string& r : records_) EXPECT_EQ(r.find("secret-cookie"), std::string::npos);
  }
}

// A body of `size` bytes made as they are read, counting in `*handed` how many it has handed out
// (a count outside the body, which the logger may free once it has read it whole).
class CountingBody : public http::Body {
 public:
  explicit CountingBody(size_t size, size_t* handed = nullptr)
      : size_(size), handed_(handed ? handed : &own_) {}
  static char At(size_t i) { return static_cast<char>('a' + i % 26); }
  base::Result<size_t> Read(char* buf, size_t len) override {
    size_t n = std::min(len, size_ - *handed_);
    for (size_t i = 0; i < n; ++i) buf[i] = At(*handed_ + i);
    *handed_ += n;
    return n;
  }
  void Close() override {}

 private:
  size_t size_;
  size_t own_ = 0;
  size_t* handed_;
};

std::string Pattern(size_t size) {
  std::string out(size, ' ');
  for (size_t i = 0; i < size; ++i) out[i] = CountingBody::At(i);
  return out;
}

TEST_F(DebugLoggerTest, LongReplyIsLoggedUpToTheLimitAndReachesTheCallerWhole) {
  const size_t limit = kMaxLoggedBodyBytes;
  for (size_t size : {limit, limit + 1, 3 * limit + 5}) {
    SCOPED_TRACE(size);
    records_.clear();
    size_t handed = 0;
    sdk::OutgoingRequest outgoing;
    outgoing.http = Post("https://h/v1/t", "{}");
    auto reply = Logger().Middleware()(outgoing, [&](sdk::OutgoingRequest&) {
      http::Response response;
      response.status = 200;
      response.body = std::make_unique<CountingBody>(size, &handed);
      return base::Result<http::Response>(std::move(response));
    });
    ASSERT_TRUE(reply);
    // Read ahead no further than the log shows, give or take one read.
    EXPECT_LE(handed, limit + 65536);
    ASSERT_EQ(records_.size(), 2u);
    EXPECT_TRUE(records_[1].starts_with("Response Content:\nHTTP/1.1 200 OK\r\n\r\n"));
    EXPECT_TRUE(records_[1].ends_with("\r\n\r\n" + Pattern(std::min(size, limit)) + "\n"));
    auto read = http::ReadAll(*reply->body);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Pattern(size));
    if (size <= limit) {
      EXPECT_EQ(records_.size(), 2u);
      continue;
    }
    ASSERT_EQ(records_.size(), 3u);
    EXPECT_EQ(records_[2], "Response Body (POST /v1/t):\n[… " + std::to_string(size - limit) +
                               " more bytes not logged]\n");
  }
}

TEST_F(DebugLoggerTest, ReplyLetGoOfEarlyCountsWhatCame) {
  sdk::OutgoingRequest outgoing;
  outgoing.http.url = "https://h/v1/files/f/content";
  auto reply = Logger().Middleware()(outgoing, [&](sdk::OutgoingRequest&) {
    http::Response response;
    response.status = 200;
    response.body = std::make_unique<CountingBody>(size_t{1} << 30);
    return base::Result<http::Response>(std::move(response));
  });
  ASSERT_TRUE(reply);
  std::vector<char> buf(kMaxLoggedBodyBytes + 65536 + 10);
  ASSERT_TRUE(reply->body->Read(buf.data(), buf.size()));  // the part read ahead
  ASSERT_TRUE(reply->body->Read(buf.data(), 10));
  reply->body->Close();
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_EQ(records_[2], "Response Body (GET /v1/files/f/content):\n[… " +
                             std::to_string(65536 + 10) + " more bytes not logged]\n");
}

TEST_F(DebugLoggerTest, LongRequestBodyIsLoggedUpToTheLimit) {
  const size_t limit = kMaxLoggedBodyBytes;
  const std::string body = Pattern(3 * limit + 5);
  http::Request in_memory = Post("https://h/v1/files", body);
  http::Request from_source = Post("https://h/v1/files", "");
  from_source.body_source = http::NewSplicedBody(body, {});
  for (const http::Request& request : {in_memory, from_source}) {
    records_.clear();
    ASSERT_TRUE(Run(request, ""));
    const std::string& logged = records_[0];
    EXPECT_NE(logged.find("Content-Length: 3145733\r\n"), std::string::npos);
    EXPECT_TRUE(logged.ends_with("\r\n\r\n" + body.substr(0, limit) +
                                 "\n[… 2097157 more bytes not logged]\n"));
    EXPECT_EQ(sent_.body, request.body);
    EXPECT_EQ(sent_.body_source, request.body_source);
  }
}

TEST(SecretRedactTest, WholeBodiesAreRedactedByKey) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","token_type":"Bearer"})",
       R"({"access_token":"<REDACTED>","refresh_token":"<REDACTED>","token_type":"Bearer"})"},
      {R"({"client_secret":{"x":[1,"}"]},"Password":"p"})",
       R"({"client_secret":"<REDACTED>","Password":"<REDACTED>"})"},
      {R"({"signing_secret":"whsec","max_tokens":5})",
       R"({"signing_secret":"<REDACTED>","max_tokens":5})"},
      {R"({"otel":{"headers":{"Authorization":"Bearer x","n":{"a":1}},"name":"n"}})",
       R"({"otel":{"headers":{"Authorization":"<REDACTED>","n":"<REDACTED>"},"name":"n"}})"},
      {R"({"tok\u0065n":"x","text":"say \"token\": hi","esc":"a\"b","api_key":"k\"1"})",
       R"({"tok\u0065n":"<REDACTED>","text":"say \"token\": hi","esc":"a\"b","api_key":"<REDACTED>"})"},
      {"{\n  \"token\":\n    \"t\",\n  \"password\": hunter2 }",
       "{\n  \"token\":\n    \"<REDACTED>\",\n  \"password\": \"<REDACTED>\" }"},
      // Not one JSON text: followed by other bytes, behind a byte-order mark, cut short, or
      // inside another kind of text.
      {R"({"access_token":"a"} and then {"token":"b")",
       R"({"access_token":"<REDACTED>"} and then {"token":"<REDACTED>")"},
      {"\xEF\xBB\xBF{\"token\":\"t\"}", "\xEF\xBB\xBF{\"token\":\"<REDACTED>\"}"},
      {R"({"id":"x","refresh_token":"r-secr)", R"({"id":"x","refresh_token":"<REDACTED>")"},
      {R"({"client_secret":{"a":["b)", R"({"client_secret":"<REDACTED>")"},
      {R"(<pre>"api_key": "k1"</pre>)", R"(<pre>"api_key": "<REDACTED>"</pre>)"},
      {"not json {\"token\":\"x\"", "not json {\"token\":\"<REDACTED>\""},
      {"event: e\ndata: {\"secret\":\"s\"}\n\n", "event: e\ndata: {\"secret\":\"<REDACTED>\"}\n\n"},
      {"{\"token\":\"a\"}\n{\"token\":\"b\"}\n",
       "{\"token\":\"<REDACTED>\"}\n{\"token\":\"<REDACTED>\"}\n"},
      {R"({"token":,"secret":})", R"({"token":,"secret":})"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactBodySecrets(c.body, kRedactedMarker), c.want);
}

TEST(SecretRedactTest, StreamsAreRedactedPerEventOrLineAcrossPieces) {
  struct Case {
    TextFraming framing;
    std::string text, want;
  } cases[] = {
      // One event's JSON over two data lines, split between members or within one.
      {TextFraming::kEvents,
       "event: m\ndata: {\"token\":\"t1\",\ndata: \"access_token\":\"a1\"}\n\n",
       "event: m\ndata: {\"token\":\"<REDACTED>\",\ndata: \"access_token\":\"<REDACTED>\"}\n\n"},
      {TextFraming::kEvents, "data: {\"token\":\ndata:\"t2\"}\r\n\r\n",
       "data: {\"token\":\ndata:\"<REDACTED>\"}\r\n\r\n"},
      // Each event stands alone: one left open does not change how the next one reads.
      {TextFraming::kEvents, "id: 1\ndata: {\"headers\":{\"a\":\"1\"\n\ndata: {\"a\":\"seen\"}\n\n",
       "id: 1\ndata: {\"headers\":{\"a\":\"<REDACTED>\"\n\ndata: {\"a\":\"seen\"}\n\n"},
      {TextFraming::kEvents, "event: token\n: \"token\": c\ndata\ndata: \"x\"\n\n",
       "event: token\n: \"token\": c\ndata\ndata: \"x\"\n\n"},
      {TextFraming::kLines, "{\"headers\":{\"x\":\"1\"\n{\"x\":\"2\",\"secret\":[\"s\"]}\n",
       "{\"headers\":{\"x\":\"<REDACTED>\"\n{\"x\":\"2\",\"secret\":\"<REDACTED>\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SecretRedactor(c.framing, kRedactedMarker).Redact(c.text), c.want);
    // Cut anywhere, the pieces show what the whole text does.
    SecretRedactor byte_by_byte(c.framing, kRedactedMarker);
    std::string out;
    for (char ch : c.text) out += byte_by_byte.Redact(std::string_view(&ch, 1));
    EXPECT_EQ(out, c.want);
  }
}

TEST_F(DebugLoggerTest, EndlessStreamLineIsLoggedInCutPieces) {
  // A line that never ends is written a held MiB at a time, each piece redacted where the last
  // one left off: the secret across the first cut stays hidden, the one after it too.
  const std::string secret(kMaxHeldLineBytes, 'S');
  std::vector<std::string> pieces = {"event: m\ndata: {\"token\":\"" + secret.substr(0, 60000)};
  for (size_t at = 60000; at < secret.size(); at += 60000)
    pieces.push_back(secret.substr(at, 60000));
  pieces.push_back("SSSS\",\"pad\":\"" + std::string(kMaxHeldLineBytes + 10, 'p'));
  pieces.push_back("\",\"api_key\":\"k1\"}\n\n");
  sdk::OutgoingRequest outgoing;
  outgoing.http.url = "https://h/v1/sessions/s1/events/stream";
  auto reply = Logger().Middleware()(outgoing, [&](sdk::OutgoingRequest&) {
    http::Response response;
    response.status = 200;
    response.headers.Add("Content-Type", "text/event-stream");
    response.body = std::make_unique<PiecesBody>(pieces);
    return base::Result<http::Response>(std::move(response));
  });
  ASSERT_TRUE(reply);
  std::vector<char> buf(kMaxHeldLineBytes + 65536);
  for (;;) {
    auto n = reply->body->Read(buf.data(), buf.size());
    ASSERT_TRUE(n);
    if (*n == 0) break;
  }
  std::string body;
  size_t cuts = 0;
  const std::string prefix = "Response Body (GET /v1/sessions/s1/events/stream):\n";
  const std::string cut = "\n[line cut for the log]\n";
  for (size_t i = 2; i < records_.size(); ++i) {
    ASSERT_TRUE(records_[i].starts_with(prefix));
    EXPECT_LE(records_[i].size(), prefix.size() + kMaxHeldLineBytes + cut.size());
    std::string_view piece = std::string_view(records_[i]).substr(prefix.size());
    if (piece.ends_with(cut)) {
      ++cuts;
      piece.remove_suffix(cut.size());
    } else {
      piece.remove_suffix(1);
    }
    body += piece;
  }
  EXPECT_EQ(cuts, 2u);
  EXPECT_EQ(body, "event: m\ndata: {\"token\":\"<REDACTED>\",\"pad\":\"" +
                      std::string(kMaxHeldLineBytes + 10, 'p') +
                      "\",\"api_key\":\"<REDACTED>\"}\n\n");
}

TEST(StandardLoggerTest, PrefixesDateAndTime) {
  testing::internal::CaptureStderr();
  StandardLogger()("hello\n");
  std::string written = testing::internal::GetCapturedStderr();
  ASSERT_EQ(written.size(), std::string("2006/01/02 15:04:05 hello\n").size());
  EXPECT_EQ(written[4], '/');
  EXPECT_EQ(written[13], ':');
  EXPECT_TRUE(written.ends_with(" hello\n"));
}

}  // namespace
}  // namespace kiv::reqenc
