/*
 * Checks how a client settles its base URL, credentials and headers, and how its option list
 * reaches the requests it sends. The request tests pass a FakeTransport to NewClient, make a call
 * and read the recorded request back from the transport's sent list, so the transport is declared
 * before the client that points at it. The other tests send nothing: client copies are compared by
 * the sizes of their option lists, and the timeout and helper header functions are called
 * directly.
 */
#include "kiv/sdk/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/sdk/helper_header.h>
#include <kiv/sdk/options.h>

#include "fake_transport.h"

namespace kiv::sdk {
namespace {

using testing::FakeReply;
using testing::FakeTransport;

// The defaults come from the environment the client is built over; the one without it takes
// the process's, which the package test's example covers.
TEST(NewClient, EnvironmentDefaultsThenCallerOptions) {
  // The base URL has a path and no trailing slash, so the request URL shows that "base" is kept
  // and a slash put before "v1/models". The custom headers are split by line and then at the
  // colon: "X-Team: core " gives "core" with the blanks trimmed, and the line without a colon is
  // passed over without failing the call.
  const base::Environment env(
      {{"QUORVELID_BASE_URL", "http://env.test/base"},
       {"QUORVELID_API_KEY", "env-key"},
       {"QUORVELID_CUSTOM_HEADERS", "X-Team: core \nno colon here\nAccept:text/plain"}});
  FakeTransport fake;
  fake.fallback = FakeReply(200);
  Client client = NewClient({option::WithHTTPClient(&fake)}, env);
  ASSERT_TRUE(client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget()));
  ASSERT_EQ(fake.sent.size(), 1u);
  const http::Request& r = fake.sent[0];
  EXPECT_EQ(r.url, "http://env.test/base/v1/models");
  EXPECT_EQ(r.headers.Get("Authorization"), "Bearer env-key");
  EXPECT_EQ(r.headers.Get("X-Team"), "core");
  EXPECT_EQ(r.headers.Get("Accept"), "text/plain");
}

TEST(NewClient, CallerCredentialKeepsEnvironmentCredentialOut) {
  const base::Environment env(
      {{"QUORVELID_BASE_URL", "http://env.test/"}, {"QUORVELID_API_KEY", "env-key"}});
  FakeTransport fake;
  fake.fallback = FakeReply(200);
  // Both the option and the environment offer a credential for the same Authorization header; the
  // option's token is the one sent, while the base URL still comes from the environment.
  Client client = NewClient({option::WithHTTPClient(&fake), option::WithAuthToken("mine")}, env);
  ASSERT_TRUE(client.Post(base::Context::Background(), "v1/x", {}, DecodeTarget()));
  EXPECT_EQ(fake.sent[0].headers.Get("Authorization"), "Bearer mine");
  EXPECT_EQ(fake.sent[0].url, "http://env.test/v1/x");
}

TEST(NewClient, WithoutEnvironmentDefaultsReadsNothing) {
  const base::Environment env(
      {{"QUORVELID_BASE_URL", "http://env.test/"}, {"QUORVELID_API_KEY", "env-key"}});
  FakeTransport fake;
  fake.fallback = FakeReply(200);
  // The environment is still handed over, so only the first option can account for its URL and key
  // being absent from the request.
  Client client = NewClient({WithoutEnvironmentDefaults(), option::WithHTTPClient(&fake)}, env);
  ASSERT_TRUE(client.Delete(base::Context::Background(), "v1/x", {}, DecodeTarget()));
  EXPECT_EQ(fake.sent[0].method, "DELETE");
  EXPECT_EQ(fake.sent[0].url, std::string(kDefaultBaseURL) + "v1/x");
  EXPECT_FALSE(fake.sent[0].headers.Has("Authorization"));
}

TEST(NewClient, ConflictingClientCredentialsFailEveryCall) {
  FakeTransport fake;
  // NewClient returns a plain Client and has no way to report the clash itself, so the error comes
  // out of the call. The transport gets no fallback reply because no request may reach it.
  Client client = NewClient({WithoutEnvironmentDefaults(), option::WithHTTPClient(&fake),
                             option::WithAPIKey("k"), option::WithAuthToken("t")});
  auto s = client.Get(base::Context::Background(), "v1/x", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("option: pass at most one of"));
  EXPECT_TRUE(fake.sent.empty());
}

// Every area of the client, at any depth, sends through the client's own option list.
TEST(NewClient, EveryAreaCallsThroughTheClientsOptions) {
  FakeTransport fake;
  // The typed calls below decode a reply, so the fallback carries a JSON content type and an empty
  // object.
  fake.fallback = FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  Client client = NewClient({WithoutEnvironmentDefaults(), option::WithHTTPClient(&fake),
                             option::WithBaseURL("http://api.test"),
                             option::WithHeader("X-Mine", "1"), option::WithMaxRetries(0)});
  base::Context ctx = base::Context::Background();
  // The calls capture the client and context by reference and run later in the loop, so both must
  // stay alive until it ends.
  struct Case {
    std::function<void()> call;  // what it returns is the record tests' matter
    std::string url;
  };
  std::vector<Case> cases = {
      {[&] { (void)client.models().Get(ctx, "m1"); }, "http://api.test/v1/models/m1"},
      {[&] { (void)client.user_profiles().action_urls.New(ctx, "up1"); },
       "http://api.test/v1/user_profiles/up1/action_urls"},
      {[&] { (void)client.organization().Get(ctx); }, "http://api.test/v1/organizations/me"},
      {[&] { (void)client.beta().user_profiles().providers.google.data_controls.Get(ctx, "up2"); },
       "http://api.test/v1/user_profiles/up2/providers/google/data_controls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Requests pile up in the list; clearing it makes the size check and index 0 refer to this
    // case alone.
    fake.sent.clear();
    c.call();
    ASSERT_EQ(fake.sent.size(), 1u);
    // Only the part before the query is compared: "/me?a=1" would count as "/me". Without a
    // question mark find gives npos, and substr then keeps the whole URL.
    EXPECT_EQ(fake.sent[0].url.substr(0, fake.sent[0].url.find('?')), c.url);
    EXPECT_EQ(fake.sent[0].headers.Get("X-Mine"), "1");
  }
  // The tree holds the client's list itself, not a filtered or reordered copy.
  EXPECT_EQ(client.messages().batches.options.size(), client.options().size());
  EXPECT_EQ(client.organization().workspaces.members.options.size(), client.options().size());
  EXPECT_EQ(client.beta().organization().plugins.shares.options.size(), client.options().size());
}

// A copy of a client holds services of its own, as a copy of a value would; a moved client's
// services move with it.
TEST(NewClient, ACopyHoldsItsOwnServices) {
  Client client = NewClient({WithoutEnvironmentDefaults(), option::WithMaxRetries(0)});
  Client copy = client;
  // One copied list grows and another is emptied; if the copy shared its services with the
  // original, the sizes checked on the client below would change too.
  copy.beta().sessions().options.push_back(option::WithHeader("X-Copy", "1"));
  copy.messages().batches.options.clear();
  EXPECT_EQ(client.beta().sessions().options.size(), client.options().size());
  EXPECT_EQ(client.messages().batches.options.size(), client.options().size());
  EXPECT_EQ(copy.beta().sessions().options.size(), client.options().size() + 1);

  // Assignment must replace the services as well as the options: the emptied batches list is full
  // again, and the extra X-Copy entry is gone from the sessions list that is then moved.
  copy = client;
  EXPECT_EQ(copy.messages().batches.options.size(), client.options().size());
  Client moved = std::move(copy);
  EXPECT_EQ(moved.beta().sessions().options.size(), client.options().size());
}

TEST(CalculateNonStreamingTimeout, Table) {
  // Stands in for the per-model token limits; nullopt means the model has no limit of its own.
  auto limits = [](std::string_view model) -> std::optional<int64_t> {
    if (model == "small-model") return 8192;
    return std::nullopt;
  };
  // With no model limit 21333 tokens pass and 21334 are refused. The small model's limit is
  // inclusive, so 8192 passes while 9000 is refused although it is below 21333. The largest int64
  // must be refused rather than overflow into a small estimate. A request timeout among the
  // options is returned as it is, even for 10000000 tokens, but the same option wrapped in Join
  // does not count, and 21334 is refused again.
  struct Case {
    int64_t max_tokens;
    std::string model;
    RequestOptions options;
    std::optional<std::chrono::nanoseconds> want;  // none: refused
  } cases[] = {
      {21333, "m", {}, std::chrono::minutes(10)},
      {21334, "m", {}, std::nullopt},
      {9000, "small-model", {}, std::nullopt},
      {8192, "small-model", {}, std::chrono::minutes(10)},
      {std::numeric_limits<int64_t>::max(), "m", {}, std::nullopt},
      {10000000,
       "m",
       {option::WithRequestTimeout(std::chrono::seconds(5))},
       std::chrono::seconds(5)},
      {21334, "m", {Join({option::WithRequestTimeout(std::chrono::seconds(5))})}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = CalculateNonStreamingTimeout(c.max_tokens, c.model, c.options, limits);
    if (c.want) {
      ASSERT_TRUE(got) << c.max_tokens;
      EXPECT_EQ(*got, *c.want) << c.max_tokens;
    } else {
      ASSERT_FALSE(got) << c.max_tokens;
      EXPECT_EQ(got.error().message(),
                "streaming is required for operations that may take longer than 10 minutes");
    }
  }
}

// The header's lines are split at commas, trimmed and joined into one line, each value kept where
// it first appeared: "a, b" and "b ,c" plus "d" give "a, b, c, d". Appending "a", which is already
// there, adds nothing but still folds the two lines into one. An empty value on empty headers
// leaves one empty line, not none.
TEST(HelperHeader, MergesOnce) {
  http::Headers h;
  h.Add("X-Brakkenly-Helper", "a, b");
  h.Add("X-Brakkenly-Helper", "b ,c");
  http::Headers h2 = h;
  helperheader::AppendHeaderValue(h, "d");
  EXPECT_EQ(h.Values("X-Brakkenly-Helper"), (std::vector<std::string_view>{"a, b, c, d"}));
  helperheader::AppendHeaderValue(h2, "a");
  EXPECT_EQ(h2.Values("X-Brakkenly-Helper"), (std::vector<std::string_view>{"a, b, c"}));
  http::Headers empty;
  helperheader::AppendHeaderValue(empty, "");
  EXPECT_EQ(empty.Values("X-Brakkenly-Helper"), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace kiv::sdk
