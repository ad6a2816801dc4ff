/*
 * Tests RedirectedRequest, which builds the next request from an earlier one, a status and a
 * Location value, without any network traffic. The target's scheme, host and port decide whether
 * credential headers go along, while the status decides the method and whether the body survives.
 * A Location that cannot be followed gives an error carrying ProtocolErrorPayload. Each test
 * starts from Original, so the requests differ only in what a case changes.
 */
#include "kiv/http/redirect.h"

#include <gtest/gtest.h>

namespace kiv::http {
namespace {

// Carries three credential headers, one that describes the body and one that is neither, so the
// tests can tell which group a redirect drops.
Request Original(std::string url) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = "{}";
  r.has_body = true;
  r.follow_redirects = true;
  r.headers.Add("Authorization", "Bearer secret");
  r.headers.Add("X-Api-Key", "key");
  r.headers.Add("Cookie", "c=1");
  r.headers.Add("Content-Type", "application/json");
  r.headers.Add("Quorvelid-Version", "v1");
  return r;
}

TEST(RedirectTest, CredentialsStayWithTheFirstHost) {
  struct Case {
    const char* name;
    const char* from;
    const char* location;
    const char* want_url;
    bool keeps_credentials;
  };
  // Hosts compare without regard to case, and moving from http to https on the same host keeps
  // credentials although the default port changes from 80 to 443. The reverse loses them, since
  // they would travel unencrypted. Port 8000 to 9000 counts as another place, and so does a
  // subdomain of the first host.
  const Case cases[] = {
      {"relative path", "https://api.example.com/v1/a", "/v1/b", "https://api.example.com/v1/b",
       true},
      {"host case", "https://api.example.com/a", "https://API.example.com/b",
       "https://API.example.com/b", true},
      {"up to https", "http://api.example.com/a", "https://api.example.com/b",
       "https://api.example.com/b", true},
      {"down to http", "https://api.example.com/a", "http://api.example.com/b",
       "http://api.example.com/b", false},
      {"other host", "https://api.example.com/a", "https://evil.example.net/b",
       "https://evil.example.net/b", false},
      {"other port", "http://127.0.0.1:8000/a", "http://127.0.0.1:9000/b",
       "http://127.0.0.1:9000/b", false},
      {"subdomain", "https://example.com/a", "https://api.example.com/b",
       "https://api.example.com/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request original = Original(c.from);
    auto next = RedirectedRequest(original, original, 307, c.location);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->url, c.want_url);
    for (const char* secret : {"Authorization", "X-Api-Key", "Cookie"}) {
      EXPECT_EQ(next->headers.Has(secret), c.keeps_credentials) << secret;
    }
    EXPECT_EQ(next->headers.Get("Quorvelid-Version"), "v1");
    EXPECT_TRUE(next->follow_redirects);
  }
}

TEST(RedirectTest, StatusDecidesMethodAndBody) {
  struct Case {
    int status;
    const char* method;
    const char* want_method;
    bool keeps_body;
  };
  // 301, 302 and 303 turn POST or PUT into GET and drop the body, but HEAD stays HEAD. 307 and 308
  // repeat the method and body unchanged.
  const Case cases[] = {
      {301, "POST", "GET", false},  {302, "PUT", "GET", false},  {303, "POST", "GET", false},
      {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PATCH", "PATCH", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Request original = Original("https://api.example.com/a");
    original.method = c.method;
    auto next = RedirectedRequest(original, original, c.status, "/b");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->method, c.want_method);
    EXPECT_EQ(next->has_body, c.keeps_body);
    EXPECT_EQ(next->body, c.keeps_body ? "{}" : "");
    // Content-Type describes the body, so it must go when the body goes.
    EXPECT_EQ(next->headers.Has("Content-Type"), c.keeps_body);
  }
}

TEST(RedirectTest, OnlyHttpAndHttpsAreFollowed) {
  Request original = Original("https://api.example.com/a");
  for (const char* location : {"ftp://api.example.com/b", "file:///etc/passwd", "javascript:x"}) {
    SCOPED_TRACE(location);
    auto next = RedirectedRequest(original, original, 302, location);
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().Is<ProtocolErrorPayload>());
    EXPECT_NE(next.error().message().find("unsupported protocol scheme"), std::string::npos);
  }
  // The bracket of the IPv6 host is never closed, so the location cannot be parsed; this must give
  // the same error type as a refused scheme.
  auto bad = RedirectedRequest(original, original, 302, "http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is<ProtocolErrorPayload>());
}

}  // namespace
}  // namespace kiv::http
