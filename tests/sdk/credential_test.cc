/*
 * Checks which credential a request ends up with when options come in segments divided by
 * CallBoundary. Layout arranges the segments, Build runs them through NewRequestConfig, and the
 * tests read the headers, API key and base URLs of the resulting config. What comes before the
 * first boundary may hold several kinds of credential, while a client segment with two kinds is an
 * error. A credential in the call segment beats one in the client segment.
 */
#include "kiv/sdk/credential.h"

#include <gtest/gtest.h>

#include <kiv/sdk/options.h>
#include <kiv/sdk/request_builder.h>

namespace kiv::sdk {
namespace {

// A stand-in profile option: settings set a base URL and workspace header.
RequestOption FakeProfile() {
  // The first function applies settings and the second the authorization. They are separate so
  // that a profile that loses to another credential can still apply its settings.
  return RequestOption::Credential(
      "WithConfig",
      [](RequestConfig& c) -> base::Status {
        // Fills the base URL just when none is set. The default from Layout does not count as set
        // here: LosingProfileKeepsItsSettings expects the host "profile", not "default".
        if (!c.base_url) c.base_url = *http::Url::Parse("http://profile/");
        c.request.headers.Set("Quorvelid-Workspace-Id", "ws");
        return {};
      },
      [](RequestConfig& c) -> base::Status {
        c.request.headers.Set("Authorization", "Bearer profile");
        return {};
      });
}

// Lays options out as a client does: defaults, boundary, client options, boundary, call options.
RequestOptions Layout(RequestOptions client, RequestOptions call) {
  // Both boundaries are present even when client or call is empty, so a segment's position always
  // tells its role.
  RequestOptions all = {WithDefaultBaseURL("http://default/"), CallBoundary()};
  all.insert(all.end(), client.begin(), client.end());
  all.push_back(CallBoundary());
  all.insert(all.end(), call.begin(), call.end());
  return all;
}

base::Result<RequestConfig> Build(const RequestOptions& options) {
  return NewRequestConfig(base::Context::Background(), "GET", "v1/x", {}, DecodeTarget(), options);
}

TEST(ResolveCredential, TwoKindsInOneSegmentConflict) {
  auto config = Build(Layout({option::WithAPIKey("k"), FakeProfile()}, {}));
  ASSERT_FALSE(config);
  // The second name is the string FakeProfile passes to RequestOption::Credential.
  EXPECT_EQ(config.error().message(),
            "option: pass at most one of WithAPIKey, WithAuthToken, WithConfig, WithConfigQuiet, "
            "WithProfile and WithFederationTokenProvider; got WithAPIKey and WithConfig");
}

TEST(ResolveCredential, SameKindTwiceUsesLater) {
  auto config = Build(Layout({option::WithAPIKey("a"), option::WithAPIKey("b")}, {}));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->request.headers.Get("Authorization"), "Bearer b");
  EXPECT_EQ(config->api_key, "b");
}

TEST(ResolveCredential, EnvironmentSegmentNeverConflicts) {
  // Both credentials stand before the first boundary, where two kinds are allowed and the later
  // one wins. The client and call segments are empty.
  RequestOptions all = {option::WithAPIKey("env"), option::WithAuthToken("env-token"),
                        CallBoundary(), CallBoundary()};
  auto config = Build(all);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->request.headers.Get("Authorization"), "Bearer env-token");
}

TEST(ResolveCredential, PerCallCredentialWinsAndClientBaseUrlStaysEmpty) {
  auto config = Build(Layout({option::WithAPIKey("k")}, {option::WithAuthToken("t")}));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->request.headers.Get("Authorization"), "Bearer t");
  // The client's key lost, so it must not linger in api_key beside the token that replaced it.
  EXPECT_EQ(config->api_key, "");
  // Stays empty although Layout sets a default URL; compare ClientBaseUrlRecordedAtLastBoundary,
  // where the call passes its own base URL and the field is filled.
  EXPECT_FALSE(config->client_base_url);
}

TEST(ResolveCredential, LosingProfileKeepsItsSettings) {
  auto config = Build(Layout({FakeProfile()}, {option::WithAPIKey("k")}));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->request.headers.Get("Authorization"), "Bearer k");
  EXPECT_EQ(config->request.headers.Get("Quorvelid-Workspace-Id"), "ws");
  ASSERT_TRUE(config->base_url);
  EXPECT_EQ(config->base_url->host, "profile");
}

TEST(ResolveCredential, ClientBaseUrlRecordedAtLastBoundary) {
  auto config = Build(Layout({}, {option::WithBaseURL("http://per-call/")}));
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->client_base_url);
  // The record holds the URL in force before the call's options, so the host is "default" and not
  // "per-call".
  EXPECT_EQ(config->client_base_url->host, "default");
}

TEST(CredentialResolutionError, Text) {
  EXPECT_EQ(MakeCredentialResolutionError("m", std::nullopt).message(),
            "credential resolution error: m");
  // The cause's text is appended after the message, and the cause itself stays reachable through
  // cause().
  auto e = MakeCredentialResolutionError("m", base::Error("cause"));
  EXPECT_EQ(e.message(), "credential resolution error: m: cause");
  EXPECT_TRUE(e.Is<CredentialResolutionError>());
  ASSERT_NE(e.cause(), nullptr);
}

}  // namespace
}  // namespace kiv::sdk
