#include "kiv/sdk/options.h"

#include <gtest/gtest.h>

#include <kiv/http/string_body.h>
#include <kiv/sdk/credential.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk {
namespace {

base::Result<RequestConfig> Build(const RequestOptions& options, std::string_view path = "v1/x",
                                  RequestParams params = {}) {
  return NewRequestConfig(base::Context::Background(), "POST", path, params, DecodeTarget(),
                          options);
}

TEST(WithBaseURL, AddsSlashToNonEmptyPath) {
  struct Case {
    std::string_view url, want_path;
  } cases[] = {{"http://h/prefix", "/prefix/"}, {"http://h/prefix/", "/prefix/"}, {"http://h", ""}};
  for (const Case& c : cases) {
    auto config = Build({option::WithBaseURL(c.url)});
    ASSERT_TRUE(config) << c.url;
    ASSERT_TRUE(config->base_url);
    EXPECT_EQ(config->base_url->path, c.want_path) << c.url;
  }
}

TEST(WithBaseURL, HidesUrlThatMayHoldPassword) {
  auto bad = Build({option::WithBaseURL("http://user:p%zz@host/")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "requestoption: WithBaseURL failed to parse url (the url and the reason are left out "
            "because the url may hold a password; percent-encode special characters in the "
            "password)");
  EXPECT_EQ(bad.error().cause(), nullptr);

  auto plain = Build({option::WithBaseURL("http://h/%zz")});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(
      plain.error().message().starts_with("requestoption: WithBaseURL failed to parse url "))
      << plain.error().message();
}

TEST(Options, LaterOptionsWin) {
  auto config = Build({WithQualifiers({{"beta", "true"}}), WithQualifiers({{"bedrock", "true"}}),
                       option::WithAPIKey("k"), option::WithHeader("authorization", "Custom")});
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->qualifiers);
  EXPECT_EQ(config->qualifiers->size(), 1u);
  EXPECT_EQ(config->qualifiers->count("bedrock"), 1u);
  EXPECT_EQ(config->request.headers.Get("Authorization"), "Custom");
  EXPECT_EQ(config->api_key, "k");
}

TEST(Options, HeaderAndQueryEdits) {
  auto config = Build(
      {option::WithHeaderAdd("x-a", "1"), option::WithHeaderAdd("X-A", "2"),
       option::WithHeaderDel("accept"), option::WithQuery("b", "x y"),
       option::WithQueryAdd("a", "1"), option::WithQueryAdd("a", "2"), option::WithQueryDel("zz")},
      "v1/x?zz=1");
  ASSERT_TRUE(config);
  auto values = config->request.headers.Values("X-A");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_FALSE(config->request.headers.Has("Accept"));
  EXPECT_EQ(config->request.url, "v1/x?a=1&a=2&b=x+y");
}

TEST(Options, FirstFailureStops) {
  bool later_ran = false;
  auto config = Build({option::WithHTTPClient(static_cast<http::Transport*>(nullptr)),
                       RequestOption::FromFunc([&](RequestConfig&) -> base::Status {
                         later_ran = true;
                         return {};
                       })});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(), "requestoption: custom http client cannot be nil");
  EXPECT_FALSE(later_ran);
}

TEST(WithJSONSet, EditsBufferBodies) {
  struct Case {
    std::optional<std::string> body;
    std::string want;
  } cases[] = {
      {std::nullopt, R"({"stream":true})"},
      {R"({"a":1, "stream":false,"b":2})", R"({"a":1, "stream":true,"b":2})"},
      {R"({"a":1})", R"({"a":1,"stream":true})"},
      {"{}", R"({"stream":true})"},
  };
  for (const Case& c : cases) {
    RequestParams params;
    params.bytes = c.body;
    auto config = Build({option::WithJSONSet("stream", "true")}, "v1/x", params);
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->body.value_or(""), c.want);
  }
}

TEST(WithJSONSet, RefusesReaderBody) {
  RequestParams params;
  params.reader = std::make_shared<http::StringBody>("{}");
  auto config = Build({option::WithJSONSet("stream", "true")}, "v1/x", params);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "cannot use WithJSONSet on a body that is not serialized as *bytes.Buffer");
}

TEST(Options, RequestBodyReplacesBodyAndContentType) {
  auto config = Build({option::WithRequestBody("text/plain", std::string("hi"))});
  ASSERT_TRUE(config);
  EXPECT_EQ(*config->body, "hi");
  EXPECT_EQ(config->request.headers.Get("Content-Type"), "text/plain");
  auto refused = Build({option::WithRequestBody("text/plain", std::shared_ptr<http::Body>())});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "body must be a byte slice or implement io.Reader");
}

TEST(OptionLists, Markers) {
  EXPECT_TRUE(SupportsMessageThreads({}));
  EXPECT_FALSE(
      SupportsMessageThreads({Join({option::WithMaxRetries(1), WithoutMessageThreads()})}));
  EXPECT_FALSE(HasWithoutEnvironmentDefaults({option::WithMaxRetries(1)}));
  EXPECT_TRUE(HasWithoutEnvironmentDefaults({Join({Join({WithoutEnvironmentDefaults()})})}));
}

TEST(PreRequestOptions, RunsOnlyTopLevelPreRequestOptions) {
  auto pre = PreRequestOptions({option::WithRequestTimeout(std::chrono::seconds(3)),
                                option::WithWebhookKey("wk"), option::WithHeader("a", "b")});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->request_timeout, std::chrono::seconds(3));
  EXPECT_EQ(pre->webhook_key, "wk");
  EXPECT_EQ(pre->max_retries, 0);

  auto joined = PreRequestOptions({Join({option::WithRequestTimeout(std::chrono::seconds(3))})});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->request_timeout.count(), 0);
}

TEST(RequestConfigClone, KeepsSettingsDropsCallState) {
  std::string sink;
  auto config =
      Build({option::WithBaseURL("http://h/"), option::WithMaxRetries(5),
             option::WithResponseBodyInto(DecodeTarget::Bytes(&sink)), option::WithAPIKey("k")});
  ASSERT_TRUE(config);
  ASSERT_TRUE(Prepare(*config));
  auto clone = config->Clone(base::Context::Background());
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->max_retries, 5);
  EXPECT_EQ(clone->api_key, "k");
  EXPECT_EQ(clone->request.url, config->request.url);
  EXPECT_EQ(clone->response_body_into.kind(), DecodeTarget::Kind::kNone);
  EXPECT_FALSE(clone->client_base_url);

  // A body that was read from a reader cannot be produced again.
  RequestParams params;
  params.reader = std::make_shared<http::StringBody>("once");
  auto once = Build({option::WithBaseURL("http://h/")}, "v1/x", params);
  ASSERT_TRUE(once);
  ASSERT_TRUE(Prepare(*once));
  EXPECT_FALSE(once->Clone(base::Context::Background()));
}

}  // namespace
}  // namespace kiv::sdk
