// Google Cloud: the service-account JWT grant (checked with the openssl tool when present), the
// authorized-user refresh, the endpoint paths and the workspace requirement.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <kiv/base/ascii.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/cloud/google_credentials.h>
#include <kiv/sdk/cloud/googlecloud.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::cloud {
namespace {

namespace fs = std::filesystem;

// Returns what the command wrote to standard output. The exit status is not reported, and a
// command that can't be started gives an empty string, so callers judge success by looking for
// expected text in the output.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Escapes newlines and nothing else. That is enough for a PEM key, whose lines contain no quotes,
// backslashes or other control characters, but not for arbitrary text.
std::string JsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// JWT parts use the URL alphabet and drop the padding, so both are restored before the ordinary
// decoder runs: a part of 22 characters gets two equals signs to reach 24. Input that doesn't
// decode gives an empty string.
std::string FromBase64Url(std::string s) {
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4) s += '=';
  return json::Base64Decode(s).value_or("");
}

// Each test writes one credentials file, makes one API call through a Google Cloud client and
// reads back what the mock received. The token endpoint and the API are both on the mock, so the
// first recorded request is the token grant and the second shows whether the granted token was
// used.
class GoogleMockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ok());
    std::string tmpl = (fs::temp_directory_path() / "kiv-google-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Holds the parts of a request these tests compare; authorization stays empty if the header
  // wasn't sent.
  struct Seen {
    std::string path, body, authorization;
  };
  std::vector<Seen> Requests() {
    std::vector<Seen> out;
    auto doc = mock_.Requests();
    // If the log can't be fetched the result is an empty list.
    if (!doc) return out;
    for (json::View r : doc->root()) {
      // The log stores bodies in base64, so they are decoded here to let tests compare plain text.
      Seen s{r.Get("path").String(), json::Base64Decode(r.Get("body_b64").String()).value_or(""),
             ""};
      for (json::View h : r.Get("headers")) {
        // Each header is a name and value pair. Names are compared without regard to case, as HTTP
        // requires.
        if (base::EqualFold(h[0].String(), "Authorization")) s.authorization = h[1].String();
      }
      out.push_back(s);
    }
    return out;
  }

  // The client gets an environment with this single variable, so nothing else can supply
  // credentials. An error while building the client comes back as the status, the same as one from
  // the request.
  base::Status CallThroughGoogleClient(const std::string& credentials_json) {
    std::string path = dir_ + "/adc.json";
    std::ofstream(path) << credentials_json;
    KIV_ASSIGN_OR_RETURN(auto client,
                         googlecloud::NewClient(base::Context::Background(),
                                                {"proj", "", "ws", mock_.url(), nullptr, false},
                                                {{"GOOGLE_APPLICATION_CREDENTIALS", path}}));
    return client.Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  }

  mock::MockProcess mock_;
  std::string dir_;
};

// Checks the signed assertion from the outside: the test takes the JWT out of the recorded form,
// decodes its parts and lets the openssl tool verify the signature, instead of trusting the code
// that made it.
TEST_F(GoogleMockTest, ServiceAccountJwtGrant) {
  // A new key is made on each run, so no private key is kept in the sources.
  const std::string key = RunCommand("openssl genrsa 2048 2>/dev/null");
  // Looks for the words shared by the two PEM headings, with and without RSA, because openssl
  // versions differ in which one they print. No match means that there is no usable tool, and the
  // test is skipped.
  if (key.find("PRIVATE KEY") == std::string::npos) GTEST_SKIP() << "openssl tool not available";
  ASSERT_TRUE(mock_.Script(
      R"([{"method":"POST","path":"/token","body":{"access_token":"gtok","expires_in":3600,"token_type":"Bearer"}},
                               {"method":"GET","path":"/v1/models","body":{"data":[]}}])"));
  // The PEM text spans several lines and a JSON string can't hold raw newlines, hence the
  // escaping.
  auto s = CallThroughGoogleClient(
      R"({"type":"service_account","client_email":"sa@p.iam","private_key_id":"kid1",)"
      R"("project_id":"proj","private_key":")" +
      JsonEscape(key) + R"(","token_uri":")" + mock_.url() + R"(token"})");
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].authorization, "Bearer gtok");
  http::ParsedQuery form = http::ParseQuery(seen[0].body);
  EXPECT_EQ(form.values.Get("grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  std::string assertion(form.values.Get("assertion"));
  size_t dot1 = assertion.find('.'), dot2 = assertion.rfind('.');
  // A JWT has two dots. With one dot both searches find the same position, and with none both
  // return npos, so inequality is what makes the slicing below valid.
  ASSERT_NE(dot1, dot2);
  EXPECT_EQ(FromBase64Url(assertion.substr(0, dot1)),
            R"({"alg":"RS256","typ":"JWT","kid":"kid1"})");
  // The claims lie between the dots. For aaa.bbb.cc the dots are at 3 and 7, and 7 - 3 - 1 gives
  // the length 3.
  json::Document claims =
      json::Document::Parse(FromBase64Url(assertion.substr(dot1 + 1, dot2 - dot1 - 1)));
  EXPECT_EQ(claims.root().Get("iss").String(), "sa@p.iam");
  EXPECT_EQ(claims.root().Get("scope").String(), "https://www.googleapis.com/auth/cloud-platform");
  // The audience must be the token URI from the file, so it changes with the mock's port.
  EXPECT_EQ(claims.root().Get("aud").String(), mock_.url() + "token");

  // The signature verifies with the public half of the key.
  std::ofstream(dir_ + "/key.pem") << key;
  // A JWT signature covers the encoded header and claims with the dot between them, not the
  // decoded JSON, so the text is written just as it was sent.
  std::ofstream(dir_ + "/input", std::ios::binary) << assertion.substr(0, dot2);
  std::ofstream(dir_ + "/sig", std::ios::binary) << FromBase64Url(assertion.substr(dot2 + 1));
  // Derives the public key first and runs the check only if that succeeded. The dgst command's
  // error output is merged in, so a failed verification explains itself in the test message.
  std::string verdict = RunCommand("openssl pkey -in " + dir_ + "/key.pem -pubout -out " + dir_ +
                                   "/pub.pem && openssl dgst -sha256 -verify " + dir_ +
                                   "/pub.pem -signature " + dir_ + "/sig " + dir_ + "/input 2>&1");
  EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;
}

// The token reply leaves out token_type, yet the API call must still use the Bearer scheme.
TEST_F(GoogleMockTest, AuthorizedUserRefresh) {
  ASSERT_TRUE(mock_.Script(
      R"([{"method":"POST","path":"/token","body":{"access_token":"utok","expires_in":3600}},
                               {"method":"GET","path":"/v1/models","body":{"data":[]}}])"));
  auto s =
      CallThroughGoogleClient(R"({"type":"authorized_user","client_id":"cid","client_secret":"cs",)"
                              R"("refresh_token":"rt","token_uri":")" +
                              mock_.url() + R"(token"})");
  ASSERT_TRUE(s) << s.error().message();
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  // An exact match on the encoded form, which has its fields in alphabetical order.
  EXPECT_EQ(seen[0].body,
            "client_id=cid&client_secret=cs&grant_type=refresh_token&refresh_token=rt");
  EXPECT_EQ(seen[1].authorization, "Bearer utok");
}

// The refresh token would travel unencrypted to this host, so the call has to fail before sending
// it. The empty log shows that the API wasn't called without a token either.
TEST_F(GoogleMockTest, PlainHttpTokenUriIsRefused) {
  auto s = CallThroughGoogleClient(
      R"({"type":"authorized_user","refresh_token":"rt","token_uri":"http://tokens.example/token"})");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("refusing to send credential over non-https token endpoint"),
            std::string::npos);
  EXPECT_TRUE(Requests().empty());
}

TEST(GoogleCloudTest, PathsAndWorkspaceRequirement) {
  // The project is escaped as a path segment, so its space becomes %20. The URL ends in a slash,
  // which lets a relative path such as v1/messages be added to it.
  EXPECT_EQ(googlecloud::DeriveBaseURL("my proj", "global", "ws"),
            "https://quorvelid.googleapis.com/v1/projects/my%20proj/locations/global/workspaces/ws/"
            "invoke/");
  // None, one or two leading slashes make no difference. The user_profiles path matches both alone
  // and with something below it, whereas organizations needs a further segment.
  for (auto [path, org] : {std::pair{"v1/organizations/me", true},
                           {"/v1/user_profiles", true},
                           {"//v1/user_profiles/x", true},
                           {"/v1/organizations", false},
                           {"/v1/messages", false}}) {
    EXPECT_EQ(googlecloud::IsOrganizationPath(path), org) << path;
  }
  // Supplies a constant token without an expiry, so the cases below need neither a credentials
  // file nor a token server.
  class Fixed : public google::TokenSource {
   public:
    base::Result<google::OAuthToken> Token(const base::Context&) override {
      return google::OAuthToken{"t", "Bearer", std::nullopt};
    }
  };
  auto client = googlecloud::NewClient(base::Context::Background(),
                                       {"proj", "", "", "", std::make_shared<Fixed>(), false}, {});
  // Building a client without a workspace succeeds; the requirement is enforced when a request is
  // made, as the next call shows.
  ASSERT_TRUE(client) << client.error().message();
  auto s = client->Post(base::Context::Background(), "v1/messages", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "googlecloud: no workspace ID found; set WorkspaceID or the "
            "QUORVELID_GOOGLE_CLOUD_WORKSPACE_ID environment variable");
  // A token source and the last flag set to true exclude each other, and resolving the config
  // reports it. The calls around this one pass the same kind of source with the flag false.
  auto both = googlecloud::ResolveConfig({"p", "", "", "", std::make_shared<Fixed>(), true}, {});
  ASSERT_FALSE(both);

  // A project or location that would make a dot segment is refused while building, naming the
  // endpoint URL; one that only looks escaped is taken literally and passes.
  auto dots = googlecloud::NewClient(base::Context::Background(),
                                     {"..", "", "ws", "", std::make_shared<Fixed>(), false});
  ASSERT_FALSE(dots);
  // The location was left empty, so the message also shows the default, global, filled in before
  // the path is checked.
  EXPECT_EQ(dots.error().message(),
            "googlecloud: constructed path "
            "\"https://quorvelid.googleapis.com/v1/projects/../locations/global/workspaces/ws/"
            "invoke/\" contains dot segment \"..\" which is not allowed");
  EXPECT_TRUE(googlecloud::NewClient(base::Context::Background(),
                                     {"%2e", "", "ws", "", std::make_shared<Fixed>(), false}));
}

}  // namespace
}  // namespace kiv::sdk::cloud
