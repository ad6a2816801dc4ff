// The environment credential chain and the profile options, end to end against the mock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <kiv/base/ascii.h>
#include <kiv/base/environment.h>
#include <kiv/base/files.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::auth {
namespace {

namespace fs = std::filesystem;

// Gives each test its own mock process, so request counts start at zero, along with a fresh config
// folder and a variable set holding just that folder and the mock's URL. Tests add variables to
// env_ before they build a client from it.
class EnvironmentChainMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ok());
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string that it can turn into
    // the real folder name.
    std::string tmpl = (fs::temp_directory_path() / "kiv-chain-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    env_ = base::Environment({{"QUORVELID_CONFIG_DIR", dir_}, {"QUORVELID_BASE_URL", mock_.url()}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A client with the default options over the test's variables.
  Client NewClient() const { return sdk::NewClient({}, env_); }

  // Sends one GET with an empty decode target, so the tests look at the status and at what the
  // mock recorded, not at a decoded reply.
  base::Status Call(Client client, RequestOptions options = {}) {
    return client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget(), options);
  }

  struct Seen {
    std::string path, authorization, workspace, body;
  };
  // Reduces the mock's log to the fields the tests compare, in recorded order. A header that
  // wasn't sent stays "", which is how a test checks that no workspace header went out.
  std::vector<Seen> Requests() {
    std::vector<Seen> out;
    auto doc = mock_.Requests();
    if (!doc) return out;
    for (json::View r : doc->root()) {
      Seen s{r.Get("path").String(), "", "",
             json::Base64Decode(r.Get("body_b64").String()).value_or("")};
      for (json::View h : r.Get("headers")) {
        // Header names are compared without regard to case, so their spelling on the wire doesn't
        // matter.
        if (base::EqualFold(h[0].String(), "Authorization")) s.authorization = h[1].String();
        if (base::EqualFold(h[0].String(), "quorvelid-workspace-id")) s.workspace = h[1].String();
      }
      out.push_back(s);
    }
    return out;
  }

  // The temporary stream is destroyed at the end of its statement, so the text is written out
  // before the mode is set. Setting the mode afterwards gives the exact bits, whatever the umask.
  void WriteFile(const std::string& rel, const std::string& text, mode_t mode) {
    std::string p = dir_ + "/" + rel;
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }

  mock::MockProcess mock_;
  std::string dir_;
  base::Environment env_;
};

TEST_F(EnvironmentChainMockTest, NothingConfiguredListsEverySourceAndSendsNothing) {
  auto s = Call(NewClient());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is<NoCredentialsError>());
  EXPECT_TRUE(IsNoCredentials(s.error()));
  // The check must see through wrapping, yet further down a plain error with the very same text
  // fails it: the kind of error counts, not its message.
  EXPECT_TRUE(IsNoCredentials(base::Error::Wrap("listing models", s.error())));
  EXPECT_TRUE(IsNoCredentials(ErrNoCredentials()));
  EXPECT_EQ(ErrNoCredentials().message(), "no Quorvelid credentials found");
  EXPECT_FALSE(IsNoCredentials(base::Error("no Quorvelid credentials found")));
  EXPECT_NE(s.error().message().find(
                "  1. QUORVELID_API_KEY env var: not set\n"
                "  2. QUORVELID_AUTH_TOKEN env var: not set\n"
                "  3. env federation (QUORVELID_FEDERATION_RULE_ID + QUORVELID_ORGANIZATION_ID + "
                "QUORVELID_IDENTITY_TOKEN_FILE): not set\n"
                "  4. profile config file: not found (run `kiv auth login` to create one)\n"),
            std::string::npos)
      << s.error().message();
  EXPECT_TRUE(Requests().empty());

  // A key header given by hand is enough for the request to go out even though the chain found
  // nothing. The count of one also shows that the failed call above sent none.
  ASSERT_TRUE(mock_.Script(R"({"method":"GET","path":"/v1/models","body":{}})"));
  ASSERT_TRUE(Call(NewClient(), {option::WithHeader("X-Api-Key", "custom")}));
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(EnvironmentChainMockTest, NamedProfileThatFailsToLoadFailsEachRequest) {
  // Building the client can't report the bad name, so the error appears on the call. The slash
  // makes the name invalid before any profile of that name could be read.
  env_.Set("QUORVELID_PROFILE", "team/dev");
  auto s = Call(NewClient());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "QUORVELID_PROFILE=\"team/dev\": invalid profile \"team/dev\": profile name "
            "\"team/dev\" must not contain path separators");
}

TEST_F(EnvironmentChainMockTest, ActiveProfileSettingsSurviveAPerRequestKey) {
  WriteFile("configs/work.json",
            R"({"authentication":{"type":"user_oauth"},"workspace_id":"wrk_9"})", 0644);
  WriteFile("credentials/work.json", R"({"access_token":"profile-token"})", 0600);
  // The trailing newline isn't part of the name: the marker still selects configs/work.json and
  // credentials/work.json.
  WriteFile("active_config", "work\n", 0644);
  ASSERT_TRUE(mock_.Script(R"({"method":"GET","path":"/v1/models","body":{}})"));
  Client client = NewClient();
  ASSERT_TRUE(Call(client));
  ASSERT_TRUE(Call(client, {option::WithAPIKey("sk-call")}));
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer profile-token");
  EXPECT_EQ(seen[0].workspace, "wrk_9");
  // The per-request key replaces the profile's token for this call, while the profile's workspace
  // still goes along.
  EXPECT_EQ(seen[1].authorization, "Bearer sk-call");
  EXPECT_EQ(seen[1].workspace, "wrk_9");
}

TEST_F(EnvironmentChainMockTest, FederationProfileUsesItsOnDiskCache) {
  // The spaces and newline around the token must be gone in the exchange, where the assertion is
  // exactly jwt-from-file.
  WriteFile("token.jwt", "  jwt-from-file\n", 0600);
  WriteFile("configs/ci.json",
            R"({"authentication":{"type":"oidc_federation","federation_rule_id":"rule",)"
            R"("identity_token":{"source":"file","path":")" +
                dir_ +
                R"(/token.jwt"}},)"
                R"("organization_id":"org","workspace_id":"wrk"})",
            0644);
  env_.Set("QUORVELID_PROFILE", "ci");
  // One call of the client leads to two requests, first the token exchange and then the models
  // request that carries x1, so both replies are scripted beforehand.
  ASSERT_TRUE(mock_.Script(
      R"([{"method":"POST","path":"/v1/oauth/token","body":{"access_token":"x1","expires_in":600}},
                               {"method":"GET","path":"/v1/models","body":{}}])"));
  ASSERT_TRUE(Call(NewClient()));
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/oauth/token");
  EXPECT_NE(seen[0].body.find(R"("assertion":"jwt-from-file")"), std::string::npos);
  EXPECT_NE(seen[0].body.find(R"("workspace_id":"wrk")"), std::string::npos);
  EXPECT_EQ(seen[1].authorization, "Bearer x1");
  EXPECT_EQ(seen[1].workspace, "");  // a federated profile sends its workspace in the exchange

  // The exchanged token is stored under the profile's name, ci, in the credentials folder.
  auto cached = base::ReadFile(dir_ + "/credentials/ci.json");
  ASSERT_TRUE(cached);
  EXPECT_NE(cached->find("\"access_token\": \"x1\""), std::string::npos);

  // A new client (another run) takes the cached token without an exchange.
  ASSERT_TRUE(Call(NewClient()));
  seen = Requests();
  // Two requests from the first client plus one from the second: an exchange would have made it
  // four. The token is good for 600 seconds, so it is still fresh here.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].path, "/v1/models");
  EXPECT_EQ(seen[2].authorization, "Bearer x1");
}

// A federation profile without an identity token of its own takes the one of its client's
// environment, which travels with each call, not the process's.
TEST_F(EnvironmentChainMockTest, FederationProfileTakesItsIdentityTokenFromTheClientsEnvironment) {
  // This profile names no identity_token source, which leaves the variable set below as the source
  // of the assertion.
  WriteFile("configs/ci.json",
            R"({"authentication":{"type":"oidc_federation","federation_rule_id":"rule"},)"
            R"("organization_id":"org"})",
            0644);
  env_.Set("QUORVELID_PROFILE", "ci");
  // Set in env_ alone and not in the test process, so finding jwt-from-env in the exchange shows
  // that the client's own variables were read.
  env_.Set("QUORVELID_IDENTITY_TOKEN", "jwt-from-env");
  ASSERT_TRUE(mock_.Script(
      R"([{"method":"POST","path":"/v1/oauth/token","body":{"access_token":"x2","expires_in":600}},
          {"method":"GET","path":"/v1/models","body":{}}])"));
  ASSERT_TRUE(Call(NewClient()));
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].body.find(R"("assertion":"jwt-from-env")"), std::string::npos) << seen[0].body;
  EXPECT_EQ(seen[1].authorization, "Bearer x2");
}

}  // namespace
}  // namespace kiv::sdk::auth
