#include "kiv/http/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiv::http {
namespace {

using ::testing::ElementsAre;

struct ParseCase {
  const char* in;
  const char* scheme;
  const char* host;
  const char* path;
  const char* raw_query;
  const char* fragment;
  const char* string;  // what String gives back
};

TEST(UrlTest, Parse) {
  const ParseCase cases[] = {
      {"http://www.example.com", "http", "www.example.com", "", "", "", "http://www.example.com"},
      {"HTTP://www.example.com/", "http", "www.example.com", "/", "", "",
       "http://www.example.com/"},
      {"http://www.example.com/file%20one%26two", "http", "www.example.com", "/file one&two", "",
       "", "http://www.example.com/file%20one%26two"},
      {"http://www.example.com/?q=go+language", "http", "www.example.com", "/", "q=go+language", "",
       "http://www.example.com/?q=go+language"},
      {"http://www.example.com/?", "http", "www.example.com", "/", "", "",
       "http://www.example.com/?"},
      {"http://www.example.com/#frag%20x", "http", "www.example.com", "/", "", "frag x",
       "http://www.example.com/#frag%20x"},
      {"mailto:/webmaster@example.org", "mailto", "", "/webmaster@example.org", "", "",
       "mailto:/webmaster@example.org"},
      {"/foo?query=http://bad", "", "", "/foo", "query=http://bad", "", "/foo?query=http://bad"},
      {"//foo", "", "foo", "", "", "", "//foo"},
      {"///threeslashes", "", "", "///threeslashes", "", "", "///threeslashes"},
      {"http://192.168.0.1:8080/", "http", "192.168.0.1:8080", "/", "", "",
       "http://192.168.0.1:8080/"},
      {"http://[fe80::1%25en0]:8080/", "http", "[fe80::1%en0]:8080", "/", "", "",
       "http://[fe80::1%25en0]:8080/"},
      {"http://host/a%2Fb", "http", "host", "/a/b", "", "", "http://host/a%2Fb"},
      {"v1/messages?beta=true", "", "", "v1/messages", "beta=true", "", "v1/messages?beta=true"},
      {"*", "", "", "*", "", "", "*"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.in);
    auto url = Url::Parse(c.in);
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->raw_query, c.raw_query);
    EXPECT_EQ(url->fragment, c.fragment);
    EXPECT_EQ(url->String(), c.string);
  }
}

TEST(UrlTest, UserInfo) {
  auto url = Url::Parse("http://j@ne:pass%20word@example.com/x");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->user);
  EXPECT_EQ(url->user->username, "j@ne");
  EXPECT_EQ(url->user->password, "pass word");
  EXPECT_TRUE(url->user->password_set);
  EXPECT_EQ(url->String(), "http://j%40ne:pass%20word@example.com/x");

  auto no_password = Url::Parse("ftp://john%20doe@example.com/");
  ASSERT_TRUE(no_password);
  EXPECT_FALSE(no_password->user->password_set);
  EXPECT_EQ(no_password->String(), "ftp://john%20doe@example.com/");
}

TEST(UrlTest, OpaqueAndHostParts) {
  auto mail = Url::Parse("mailto:webmaster@example.org");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->opaque, "webmaster@example.org");
  EXPECT_EQ(mail->String(), "mailto:webmaster@example.org");

  auto v6 = Url::Parse("https://[::1]:4010/v1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Hostname(), "::1");
  EXPECT_EQ(v6->Port(), "4010");
  EXPECT_EQ(v6->RequestUri(), "/v1");
  auto bare = Url::Parse("http://example.com?a=1");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Port(), "");
  EXPECT_EQ(bare->RequestUri(), "/?a=1");
}

TEST(UrlTest, ParseErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"%gh&%ij", "parse \"%gh&%ij\": invalid URL escape \"%gh\""},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"1a:b", "parse \"1a:b\": first path segment in URL cannot contain colon"},
      {"http://x\n", "parse \"http://x\\n\": net/url: invalid control character in URL"},
      {"http://[::1]:namedport",
       "parse \"http://[::1]:namedport\": invalid port \":namedport\" "
       "after host"},
      {"http://%41:8080/", "parse \"http://%41:8080/\": invalid URL escape \"%41\""},
      {"http://[fe80::1/", "parse \"http://[fe80::1/\": missing ']' in host"},
      {"http://us er@host/", "parse \"http://us er@host/\": net/url: invalid userinfo"},
      {"http://host:port/", "parse \"http://host:port/\": invalid port \":port\" after host"},
      {"http://h/#%zz", "parse \"http://h/#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& [in, want] : cases) {
    auto url = Url::Parse(in);
    ASSERT_FALSE(url) << in;
    EXPECT_EQ(url.error().message(), want);
  }
}

TEST(UrlTest, ResolveReference) {
  // RFC 3986 section 5.4, and the base-with-prefix shapes the SDK resolves its paths against.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://a/b/c/d;p?q", "g:h", "g:h"},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"https://api.example.com/prefix/", "v1/messages",
       "https://api.example.com/prefix/v1/messages"},
      {"http://localhost:4010", "v1/models?limit=2", "http://localhost:4010/v1/models?limit=2"},
      {"https://api.example.com/", "v1/agents/a%2Fb", "https://api.example.com/v1/agents/a%2Fb"},
      {"https://api.example.com/", "./a:b", "https://api.example.com/a:b"},
      {"https://api.example.com/x/", "https://other.example.com/y/../z",
       "https://other.example.com/z"},
  };
  for (const auto& [base, ref, want] : cases) {
    SCOPED_TRACE(std::string(base) + " + " + ref);
    auto b = Url::Parse(base);
    auto r = Url::Parse(ref);
    ASSERT_TRUE(b && r);
    EXPECT_EQ(b->ResolveReference(*r).String(), want);
  }
}

TEST(UrlTest, Escaping) {
  const char* kAwkward = " ?&=#+%!<>#\"{}|\\^[]`\xE2\x98\xBA\t:/@$'()*,;";
  EXPECT_EQ(
      PathEscape(kAwkward),
      "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C"
      "%3B");
  EXPECT_EQ(
      QueryEscape(kAwkward),
      "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28"
      "%29%2A%2C%3B");
  EXPECT_EQ(PathEscape("a/b c!"), "a%2Fb%20c%21");
  EXPECT_EQ(PathEscape("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(QueryEscape("one two"), "one+two");
  EXPECT_EQ(PathEscape(""), "");

  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
  const std::pair<const char*, const char*> errors[] = {
      {"%", "invalid URL escape \"%\""},
      {"%a", "invalid URL escape \"%a\""},
      {"x%zzzzz", "invalid URL escape \"%zz\""},
  };
  for (const auto& [in, want] : errors) {
    auto out = QueryUnescape(in);
    ASSERT_FALSE(out) << in;
    EXPECT_EQ(out.error().message(), want);
  }
}

TEST(UrlTest, ValuesEncodeSortsKeys) {
  Values v;
  v.Add("q", "dogs");
  v.Add("q", "&");
  v.Add("oe", "utf 8");
  v.Add("B", "upper sorts first");
  EXPECT_EQ(v.Encode(), "B=upper+sorts+first&oe=utf+8&q=dogs&q=%26");
  v.Set("q", "cats");
  EXPECT_EQ(v.Get("q"), "cats");
  v.Del("oe");
  EXPECT_EQ(v.Encode(), "B=upper+sorts+first&q=cats");
  EXPECT_EQ(Values().Encode(), "");
}

TEST(UrlTest, ParseQuery) {
  auto ok = ParseQuery("a=1&a=2&b=x+y&c&&d=");
  EXPECT_FALSE(ok.error);
  EXPECT_THAT(*ok.values.Find("a"), ElementsAre("1", "2"));
  EXPECT_EQ(ok.values.Get("b"), "x y");
  EXPECT_THAT(*ok.values.Find("c"), ElementsAre(""));
  EXPECT_THAT(*ok.values.Find("d"), ElementsAre(""));

  auto semicolon = ParseQuery("a;b=1&c=2");
  ASSERT_TRUE(semicolon.error);
  EXPECT_EQ(semicolon.error->message(), "invalid semicolon separator in query");
  EXPECT_EQ(semicolon.values.Encode(), "c=2");

  auto bad_escape = ParseQuery("x=%zz&y=1");
  ASSERT_TRUE(bad_escape.error);
  EXPECT_EQ(bad_escape.values.Encode(), "y=1");
}

}  // namespace
}  // namespace kiv::http
