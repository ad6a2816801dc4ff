#include <gtest/gtest.h>

#include <memory>

#include <kiv/http/string_body.h>

#include "cli/clientopts/login_hints.h"

namespace kiv::cli::clientopts {
namespace {

sdk::MiddlewareNext Answer(int status) {
  return [status](sdk::OutgoingRequest&) -> base::Result<http::Response> {
    http::Response r;
    r.status = status;
    r.body = std::make_unique<http::StringBody>("");
    return r;
  };
}

sdk::OutgoingRequest To(std::string url, std::string_view header = "") {
  sdk::OutgoingRequest req;
  req.http.url = std::move(url);
  if (!header.empty()) req.http.headers.Set(header, "x");
  return req;
}

// The once-guards are per process, so each hint is exercised in one test.
TEST(LoginHintsTest, LoginHintOnlyWithoutCredentialAndOnce) {
  std::string out;
  sdk::Middleware hint = LoginHint([&](std::string_view s) { out += s; }, "kiv auth login");
  auto keyed = To("https://a/v1/models", "X-Api-Key");
  ASSERT_TRUE(hint(keyed, Answer(401)));
  auto plain = To("https://a/v1/models");
  ASSERT_TRUE(hint(plain, Answer(403)));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(hint(plain, Answer(401)));
  ASSERT_TRUE(hint(plain, Answer(401)));
  EXPECT_EQ(out, "You aren't logged in. Run: kiv auth login\n");
}

TEST(LoginHintsTest, ScopeHintOnlyForOrganizationPathsWithoutAdmin) {
  std::string out;
  auto sink = [&](std::string_view s) { out += s; };
  sdk::Middleware admin = OrgAdminScopeHint("user:profile org:admin", sink, "p");
  auto org = To("https://a/v1/organizations/users?x=1");
  ASSERT_TRUE(admin(org, Answer(403)));
  sdk::Middleware hint = OrgAdminScopeHint("user:profile", sink, "p");
  auto bare = To("https://a/v1/organizations");
  ASSERT_TRUE(hint(bare, Answer(403)));
  ASSERT_TRUE(hint(org, Answer(401)));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(hint(org, Answer(404)));
  ASSERT_TRUE(hint(org, Answer(403)));
  EXPECT_EQ(out,
            "Hint: the organization commands need the org:admin scope, which profile \"p\" was "
            "not granted at login. Run: kiv auth login --admin --profile p\n");
}

}  // namespace
}  // namespace kiv::cli::clientopts
