/*
 * Checks how a path, parameters and options become a request, without sending one. Paths are first
 * tested as plain strings: which segments are refused, how a segment is escaped and when it counts
 * as empty. Build then turns a path into a RequestConfig whose URL is still relative, and the
 * tests read its query, body, headers and retry limit. Prepare comes last, as it rewrites the URL
 * in that same config against the base URL. Most tests run a table of inputs through one function.
 */
#include "kiv/sdk/request_builder.h"

#include <gtest/gtest.h>

#include <kiv/sdk/options.h>

namespace kiv::sdk {
namespace {

// A segment is judged after percent-decoding and up to its first ";". So ".%3B" reads as ".;",
// leaves "." and is refused, while "...", ".x" and "a;b" pass. A segment that starts with ";" has
// its own message. Text after "?" is not checked, and the message quotes the segment as it was
// written, such as "%2E%2e".
TEST(ValidateRequestPath, RefusesDotAndSemicolonSegments) {
  struct Case {
    std::string_view path;
    std::string_view error;  // "" when the path passes
  } cases[] = {
      {"v1/agents/abc", ""},
      {"v1/.../x", ""},
      {"v1/.x", ""},
      {"v1/a;b", ""},
      {"v1/agents?after=..", ""},
      {"v1/../x", R"(constructed path "v1/../x" contains dot segment ".." which is not allowed)"},
      {"v1/.", R"(constructed path "v1/." contains dot segment "." which is not allowed)"},
      {"v1/%2E%2e/x",
       R"(constructed path "v1/%2E%2e/x" contains dot segment "%2E%2e" which is not allowed)"},
      {"v1/.%3B/x",
       R"(constructed path "v1/.%3B/x" contains dot segment ".%3B" which is not allowed)"},
      {"v1/.;x", R"(constructed path "v1/.;x" contains dot segment ".;x" which is not allowed)"},
      {"v1/..%3Bx",
       R"(constructed path "v1/..%3Bx" contains dot segment "..%3Bx" which is not allowed)"},
      {"v1/;x",
       R"(constructed path "v1/;x" contains segment ";x" which starts with ";" and is not allowed)"},
      {"v1/%3bx",
       R"(constructed path "v1/%3bx" contains segment "%3bx" which starts with ";" and is not allowed)"},
      {"//../x", R"(constructed path "//../x" contains dot segment ".." which is not allowed)"},
  };
  for (const Case& c : cases) {
    auto s = ValidateRequestPath(c.path);
    // An empty error marks a path that must pass. The failing rows compare the whole message, so
    // any change of wording has to be made here too.
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.path << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.path;
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

// Escaping works byte by byte with upper-case hex, so a two-byte UTF-8 character gives two
// escapes. A "%" in the input is escaped again, turning "%21!" into "%2521!", so a value that is
// already escaped must not be passed in. A space becomes "%20" here, not the "+" used in queries.
TEST(EscapePathSegment, KeepsExactlyTheSegmentCharacters) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"a/b c!", "a%2Fb%20c!"},
      {"x,y;z", "x,y;z"},
      {"\xc3\xa9", "%C3%A9"},
      {"!$&'()*+,;=:@-._~", "!$&'()*+,;=:@-._~"},
      {"?#%", "%3F%23%25"},
      {"%21!", "%2521!"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

// A segment with nothing before its ";" counts as empty, so ";x" is treated like "".
TEST(IsEmptySegment, TextBeforeSemicolon) {
  EXPECT_TRUE(IsEmptySegment(""));
  EXPECT_TRUE(IsEmptySegment(";x"));
  EXPECT_FALSE(IsEmptySegment("a;x"));
}

// Fixes the arguments these tests do not vary: a background context, the GET method and an empty
// decode target. The method stays GET even in the tests that set a body.
base::Result<RequestConfig> Build(std::string_view path, const RequestParams& params,
                                  const RequestOptions& options) {
  return NewRequestConfig(base::Context::Background(), "GET", path, params, DecodeTarget(),
                          options);
}

// The parameters are added as limit, then after, yet come out sorted by key. A query already in
// the path stays in front unsorted, and the new pairs follow it after "&".
TEST(NewRequestConfig, QueryParamsAddToPathWithoutBody) {
  RequestParams params;
  params.query = []() -> base::Result<http::Values> {
    http::Values v;
    v.Add("limit", "10");
    v.Add("after", "a b");
    return v;
  };
  for (auto [path, want] : {std::pair{"v1/models", "v1/models?after=a+b&limit=10"},
                            std::pair{"v1/models?x=1", "v1/models?x=1&after=a+b&limit=10"}}) {
    auto config = Build(path, params, {});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->request.url, want);
    EXPECT_FALSE(config->body);
    EXPECT_FALSE(config->request.headers.Has("Content-Type"));
  }
}

// The same params object is built three times and gains state on the way: JSON alone, then JSON
// with a multipart form, then a JSON encoder that fails.
TEST(NewRequestConfig, BodyChoiceAndEncoderFailures) {
  RequestParams params;
  params.json = []() -> base::Result<std::string> { return R"({"a":1})"; };
  auto config = Build("v1/x", params, {});
  ASSERT_TRUE(config);
  EXPECT_EQ(*config->body, R"({"a":1})");
  EXPECT_EQ(config->request.headers.Get("Content-Type"), "application/json");

  // With both encoders set, the form supplies the body and the Content-Type, and the JSON text is
  // dropped.
  params.multipart = []() -> base::Result<MultipartForm> {
    return MultipartForm{"--b--", "multipart/form-data; boundary=b"};
  };
  config = Build("v1/x", params, {});
  ASSERT_TRUE(config);
  EXPECT_EQ(*config->body, "--b--");
  EXPECT_EQ(config->request.headers.Get("Content-Type"), "multipart/form-data; boundary=b");

  // The form is still set and would win, but the JSON encoder runs all the same and its failure
  // fails the whole build.
  params.json = []() -> base::Result<std::string> { return base::Fail("bad json"); };
  config = Build("v1/x", params, {});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "bad json");
}

// With no options given, these are the defaults of a new config. Content-Type and the time-out
// header are absent because there is neither a body nor a time-out to describe.
TEST(NewRequestConfig, FixedHeaders) {
  auto config = Build("v1/x", {}, {});
  ASSERT_TRUE(config);
  const http::Headers& h = config->request.headers;
  EXPECT_EQ(h.Get("Accept"), "application/json");
  EXPECT_EQ(h.Get("X-Brakkenly-Retry-Count"), "0");
  EXPECT_EQ(h.Get("Quorvelid-Version"), "2026-10-21");
  EXPECT_EQ(h.Get("X-Brakkenly-Package-Version"), "2.19.0");
  EXPECT_TRUE(h.Get("User-Agent").starts_with("Quorvelid/"));
  EXPECT_FALSE(h.Has("X-Brakkenly-Timeout"));  // no time-out set
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(config->max_retries, 2);
}

// Milliseconds are cut down to whole seconds, not rounded: 1900 gives "1" and 500 gives "0". A
// header set by the caller is kept at "7", even though the time-out option comes after it.
TEST(NewRequestConfig, TimeoutHeaderInWholeSeconds) {
  using std::chrono::milliseconds;
  struct Case {
    RequestOptions options;
    std::string_view want;
  } cases[] = {
      {{option::WithRequestTimeout(milliseconds(1500))}, "1"},
      {{option::WithRequestTimeout(milliseconds(1900))}, "1"},
      {{option::WithRequestTimeout(milliseconds(500))}, "0"},
      {{option::WithHeader("X-Brakkenly-Timeout", "7"),
        option::WithRequestTimeout(milliseconds(1500))},
       "7"},
  };
  for (const Case& c : cases) {
    auto config = Build("v1/x", {}, c.options);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->request.headers.Get("X-Brakkenly-Timeout"), c.want);
  }
}

// The base counts as a directory with or without its final slash, so "prefix" is kept. A leading
// slash on the path does not reset to the host's root, and the colon in "a:b" is not read as a
// scheme. A path that is a full URL replaces the base.
TEST(Prepare, ResolvesAgainstBaseUrl) {
  struct Case {
    std::string_view base, path, want;
  } cases[] = {
      {"http://h/prefix", "v1/messages", "http://h/prefix/v1/messages"},
      {"http://h/prefix/", "/v1/messages?x=1", "http://h/prefix/v1/messages?x=1"},
      {"http://h", "v1/a:b", "http://h/v1/a:b"},
      {"http://h", "/a:b/c", "http://h/a:b/c"},
      {"http://h/p/", "https://other/x", "https://other/x"},
  };
  for (const Case& c : cases) {
    auto config = Build(c.path, {}, {option::WithBaseURL(c.base)});
    ASSERT_TRUE(config) << c.path;
    ASSERT_TRUE(Prepare(*config)) << c.path;
    EXPECT_EQ(config->request.url, c.want) << c.base << " + " << c.path;
  }
}

// Building succeeds without a base URL, and the lack of one is reported only by Prepare. The
// default base URL is enough on its own.
TEST(Prepare, NeedsBaseUrl) {
  auto config = Build("v1/x", {}, {});
  ASSERT_TRUE(config);
  auto s = Prepare(*config);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "requestconfig: base url is not set");

  config = Build("v1/x", {}, {WithDefaultBaseURL("http://d/")});
  ASSERT_TRUE(Prepare(*config));
  EXPECT_EQ(config->request.url, "http://d/v1/x");
}

}  // namespace
}  // namespace kiv::sdk
