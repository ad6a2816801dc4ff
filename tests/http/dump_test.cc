/*
 * Compares the text made by DumpRequest and DumpResponse byte for byte with literal HTTP messages,
 * then tests how bodies are read through StringBody and ReadAll. Requests are filled in by hand,
 * while MakeResponse wraps a string in a StringBody. Reading uses a body up, so the response tests
 * call ReadAll after a dump to prove the body is still whole. PiecesBody imitates a network stream
 * with short reads and an optional error at the end.
 */
#include "kiv/http/dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <kiv/http/string_body.h>

namespace kiv::http {
namespace {

TEST(DumpTest, Request) {
  struct Case {
    const char* name;
    Request request;
    bool include_body;
    const char* want;
  };
  Request post;
  post.method = "POST";
  post.url = "https://api.example.com/v1/messages?beta=true";
  post.headers.Add("Content-Type", "application/json");
  post.headers.Add("Authorization", "***");
  post.body = R"({"a":1})";
  post.has_body = true;

  Request get;
  get.url = "http://localhost:4010";
  get.headers.Add("X-Note", "line\r\nInjected: 1");

  // Keeps the URL of the GET but not X-Note. The lower-case "host" must replace localhost:4010 in
  // the Host line, and a request without a body gets no Content-Length line.
  Request host_override = get;
  host_override.headers = Headers();
  host_override.headers.Add("host", "gateway.internal");
  host_override.headers.Add("Content-Length", "99");  // stale: the body decides

  // The body {"a":1} is 7 bytes, and Content-Length stays 7 even when the body is left out of the
  // dump. CR and LF each become one space, hence two spaces after "line". A URL without a path is
  // dumped as "/".
  const Case cases[] = {
      {"post with body", post, true,
       "POST /v1/messages?beta=true HTTP/1.1\r\nHost: api.example.com\r\nContent-Length: 7\r\n"
       "Content-Type: application/json\r\nAuthorization: ***\r\n\r\n{\"a\":1}"},
      {"post without body", post, false,
       "POST /v1/messages?beta=true HTTP/1.1\r\nHost: api.example.com\r\nContent-Length: 7\r\n"
       "Content-Type: application/json\r\nAuthorization: ***\r\n\r\n"},
      {"get, value line breaks flattened", get, true,
       "GET / HTTP/1.1\r\nHost: localhost:4010\r\nX-Note: line  Injected: 1\r\n\r\n"},
      {"host header wins", host_override, true, "GET / HTTP/1.1\r\nHost: gateway.internal\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto dump = DumpRequest(c.request, c.include_body);
    ASSERT_TRUE(dump) << c.name;
    EXPECT_EQ(*dump, c.want) << c.name;
  }
  Request bad;
  bad.url = "http://a b/";
  EXPECT_FALSE(DumpRequest(bad, true));
}

Response MakeResponse(int status, std::string text, std::string proto, std::string body) {
  Response r;
  r.status = status;
  r.status_text = std::move(text);
  r.proto = std::move(proto);
  r.body = std::make_unique<StringBody>(std::move(body));
  return r;
}

TEST(DumpTest, ResponseKeepsTheBodyReadable) {
  Response r = MakeResponse(404, "Not Found", "HTTP/1.1", R"({"error":{}})");
  r.headers.Add("Content-Type", "application/json");
  r.headers.Add("Request-Id", "req_1");
  auto dump = DumpResponse(r, true);
  ASSERT_TRUE(dump);
  EXPECT_EQ(*dump,
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nRequest-Id: req_1\r\n\r\n"
            "{\"error\":{}}");
  // Printing the body meant reading it, so this succeeds only if DumpResponse left r with a body
  // that starts again at its first byte.
  auto again = ReadAll(*r.body);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, R"({"error":{}})");
}

TEST(DumpTest, ResponseStatusLines) {
  struct Case {
    int status;
    const char* text;
    const char* proto;
    const char* want;
  };
  // An empty status text is filled in from the code: 200 gives "OK", and 529, which has no
  // standard phrase, gives "status code 529". A text that is present wins over the standard one.
  const Case cases[] = {
      {200, "", "HTTP/2.0", "HTTP/2.0 200 OK\r\n\r\n"},
      {529, "", "HTTP/1.1", "HTTP/1.1 529 status code 529\r\n\r\n"},
      {503, "Slow Down", "HTTP/1.1", "HTTP/1.1 503 Slow Down\r\n\r\n"},
  };
  for (const Case& c : cases) {
    Response r = MakeResponse(c.status, c.text, c.proto, "unread");
    auto dump = DumpResponse(r, false);
    ASSERT_TRUE(dump);
    EXPECT_EQ(*dump, c.want);
    EXPECT_EQ(*ReadAll(*r.body), "unread");  // a dump without the body leaves it alone
  }
}

TEST(DumpTest, ChunkedResponseDumpsAsOneChunk) {
  Response r = MakeResponse(200, "OK", "HTTP/1.1", "data: x\n\n");
  r.headers.Add("Transfer-Encoding", "chunked");
  // The body is 9 bytes with its two line feeds, so the size line reads 9 and a zero-size chunk
  // ends the message.
  auto dump = DumpResponse(r, true);
  ASSERT_TRUE(dump);
  EXPECT_EQ(*dump,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\ndata: x\n\n\r\n0\r\n\r\n");
}

TEST(StringBodyTest, ReadsThenFailsAfterClose) {
  StringBody body("abcdef");
  EXPECT_TRUE(body.untouched());
  char buf[4];
  EXPECT_EQ(*body.Read(buf, 4), 4u);
  EXPECT_EQ(*body.Read(buf, 4), 2u);
  EXPECT_EQ(*body.Read(buf, 4), 0u);
  body.Close();
  auto closed = body.Read(buf, 4);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "http: read on closed response body");
}

// Hands out its text a few bytes at a time, as a network body does, then fails when `fails`.
class PiecesBody : public Body {
 public:
  PiecesBody(std::string text, bool fails) : text_(std::move(text)), fails_(fails) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    // With at most 1000 bytes a call, the large text needs at least 100 reads. Once at_ reaches
    // the end n is 0, which means end of body, or the error when fails_ is set.
    size_t n = std::min({len, text_.size() - at_, size_t{1000}});
    if (n == 0 && fails_) return base::Fail("connection reset");
    std::memcpy(buf, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string text_;
  bool fails_;
  size_t at_ = 0;
};

TEST(ReadAllTest, ReadsTheWholeBodyWhateverLengthIsStated) {
  std::string large;
  for (int i = 0; large.size() < 100000; ++i) large += std::to_string(i) + ",";
  for (const std::string& text : {std::string(), std::string("short"), large}) {
    const auto size = static_cast<int64_t>(text.size());
    // No length, the true one, one too short or too long, and one no sender could mean.
    for (int64_t stated : {int64_t{-1}, int64_t{0}, size, size - 1, size + 100, int64_t{1} << 40}) {
      PiecesBody body(text, false);
      auto got = ReadAll(body, stated);
      ASSERT_TRUE(got) << stated;
      EXPECT_EQ(*got, text) << "stated " << stated;
    }
  }
  // The whole text arrives before the failure and the stated length is exact, so ReadAll must read
  // once more after the last stated byte to see the error.
  PiecesBody broken(large, true);
  auto got = ReadAll(broken, static_cast<int64_t>(large.size()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "connection reset");
}

}  // namespace
}  // namespace kiv::http
