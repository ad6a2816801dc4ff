// Profiles on disk and the token-endpoint rules: names, both file formats, the atomic
// owner-only writers, file safety checks, the https rule and error redaction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <kiv/base/environment.h>
#include <kiv/base/files.h>
#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/auth/token_endpoint.h>
#include <kiv/sdk/auth/user_oauth.h>

namespace kiv::sdk::auth {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of a scope. The destructor removes the whole tree, also
// when a failed ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // string literal.
    std::string tmpl = (fs::temp_directory_path() / "kiv-auth-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Creates missing parent directories, replaces earlier content and returns the full path. The
  // mode is set by a separate chmod, so the umask does not change it.
  std::string Write(const std::string& name, const std::string& text, mode_t mode) const {
    std::string p = path_ + "/" + name;
    fs::create_directories(fs::path(p).parent_path());
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // text is on disk before the mode changes or a reader opens the file.
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string path_;
};

// A file that cannot be read yields a marker text, so a comparison fails with a readable
// difference.
std::string Slurp(const std::string& path) { return base::ReadFile(path).value_or("<missing>"); }

// The order of the rules shows where a name breaks several. "a/b" also holds a character outside
// the allowed set, yet the separator message wins. In messages the name is quoted and escaped, so
// the three characters a\b appear with two backslashes. A leading '-' is accepted.
TEST(ProfileNameTest, RefusesWithTheFirstRuleBroken) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "profile name is empty"},
      {"..", "profile name \"..\" is not allowed"},
      {".", "profile name \".\" is not allowed"},
      {"a/b", "profile name \"a/b\" must not contain path separators"},
      {"a\\b", "profile name \"a\\\\b\" must not contain path separators"},
      {"a b",
       "profile name \"a b\" contains disallowed characters (allowed: letters, digits, '_', '.', "
       "'-')"},
      {"-work", ""},
      {"my.profile_x", ""},
  };
  for (const auto& c : cases) {
    auto s = ValidateProfileName(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

// QUORVELID_CONFIG_DIR is taken as it stands, while the other two get a suffix: /xdg becomes
// /xdg/quorvelid and /h becomes /h/.config/quorvelid. An empty XDG_CONFIG_HOME counts as unset and
// falls through to HOME. With nothing set the result is an empty string, which callers have to
// treat as "no directory".
TEST(ConfigDirTest, VariableThenXdgThenHome) {
  struct Case {
    base::Environment env;
    std::string dir;
  } cases[] = {
      {{{"QUORVELID_CONFIG_DIR", "/x/conf"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/x/conf"},
      {{{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/quorvelid"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/quorvelid"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultDir(c.env), c.dir);
}

TEST(ConfigDirTest, EmptyDirectoryIsRefusedByReadersAndWriters) {
  // The profile name is valid here, so the directory is the one thing left to refuse.
  const base::Environment env({{"QUORVELID_CONFIG_DIR", ""}, {"QUORVELID_PROFILE", "default"}});
  const std::string text =
      "config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)";
  auto loaded = LoadConfig(env);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), text);
  Config c;
  c.authentication = AuthenticationInfo{"user_oauth", "", std::nullopt, UserOAuth{}};
  // Both writers report the same text as the reader, with their own name in front.
  EXPECT_EQ(SaveProfile("", "p", c).error().message(), "SaveProfile: " + text);
  EXPECT_EQ(SetActiveProfile("", "p").error().message(), "SetActiveProfile: " + text);
}

// The steps build on each other. Without an active_config file the name is "default"; the file
// then supplies "work", with the spaces and newline around it trimmed; and QUORVELID_PROFILE
// overrides the file.
TEST(ConfigDirTest, ActiveProfileResolution) {
  TempDir dir;
  EXPECT_EQ(ResolveProfile(dir.path(), {}), "default");
  dir.Write("active_config", "  work\n", 0644);
  EXPECT_EQ(ResolveProfile(dir.path(), {}), "work");
  EXPECT_EQ(ResolveProfile(dir.path(), {{"QUORVELID_PROFILE", "ci"}}), "ci");
  // A profile variable that is set but empty does not fall back to the "work" still in
  // active_config. It is taken as the name and fails validation, unlike an empty XDG_CONFIG_HOME,
  // which is skipped.
  auto loaded = LoadConfig({{"QUORVELID_CONFIG_DIR", dir.path()}, {"QUORVELID_PROFILE", ""}});
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "invalid profile name from resolution: profile name is empty");
}

// The credentials path given here equals the one derived from the directory and profile name, so
// the file leaves it out. Loading must then fill it in again, which is checked further down. The
// expected text also fixes key order, two-space indent and the lack of a final newline.
TEST(ProfileFileTest, SaveWritesExactFormAndDropsDefaultCredentialsPath) {
  TempDir dir;
  Config c;
  c.authentication =
      AuthenticationInfo{"user_oauth", ProfileCredentialsPath(dir.path(), "work"), std::nullopt,
                         UserOAuth{"client-1", "user:inference", "https://console.example"}};
  c.base_url = "https://api.example/";
  c.workspace_id = "wrk_1";
  ASSERT_TRUE(SaveProfile(dir.path(), "work", c));
  EXPECT_EQ(Slurp(ProfilePath(dir.path(), "work")),
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"authentication\": {\n"
            "    \"type\": \"user_oauth\",\n"
            "    \"client_id\": \"client-1\",\n"
            "    \"scope\": \"user:inference\",\n"
            "    \"console_url\": \"https://console.example\"\n"
            "  },\n"
            "  \"base_url\": \"https://api.example/\",\n"
            "  \"workspace_id\": \"wrk_1\"\n"
            "}");
  struct stat st;
  ASSERT_EQ(::stat(ProfilePath(dir.path(), "work").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The saved profile has no organization id, so the loaded value can come from the environment
  // alone.
  auto loaded = LoadProfile(dir.path(), "work", {{"QUORVELID_ORGANIZATION_ID", "org-env"}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->authentication->credentials_path, ProfileCredentialsPath(dir.path(), "work"));
  EXPECT_EQ(loaded->organization_id, "org-env");
  EXPECT_EQ(loaded->authentication->user_oauth->client_id, "client-1");
}

// Counterpart to the dropped default path: this credentials path differs from the derived one, so
// it has to be written. The two empty strings in the federation block leave no key behind, and
// neither do the unset base_url and workspace_id.
TEST(ProfileFileTest, FederationProfileRoundTrips) {
  TempDir dir;
  Config c;
  OIDCFederation f{"rule-1", "", IdentityTokenConfig{"file", "/var/run/token"}, ""};
  c.authentication =
      AuthenticationInfo{"oidc_federation", "/elsewhere/creds.json", f, std::nullopt};
  c.organization_id = "org-1";
  ASSERT_TRUE(SaveProfile(dir.path(), "ci", c));
  EXPECT_EQ(Slurp(ProfilePath(dir.path(), "ci")),
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"authentication\": {\n"
            "    \"type\": \"oidc_federation\",\n"
            "    \"credentials_path\": \"/elsewhere/creds.json\",\n"
            "    \"federation_rule_id\": \"rule-1\",\n"
            "    \"identity_token\": {\n"
            "      \"source\": \"file\",\n"
            "      \"path\": \"/var/run/token\"\n"
            "    }\n"
            "  },\n"
            "  \"organization_id\": \"org-1\"\n"
            "}");
}

// Where an error arises decides its wording. A wrong JSON kind for "type" or for the block itself
// gives a plain json error naming the key, while a fault in the fields of a known type is prefixed
// with that type. An unknown type such as "magic" is refused and not ignored.
TEST(ProfileFileTest, AuthenticationBlockErrors) {
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"authentication":{}})", "authentication.type is required"},
      {R"({"authentication":{"type":"magic"}})",
       "authentication.type \"magic\" is not a known authentication type"},
      {R"({"authentication":{"type":7}})", "json: \"type\": expected a string, got a number"},
      {R"([{"authentication":{}}])", "json: expected an object, got a list"},
      {R"({"authentication":"user_oauth"})",
       "json: \"authentication\": expected an object, got a string"},
      {R"({"authentication":{"type":"oidc_federation","identity_token":true}})",
       "authentication.type \"oidc_federation\": json: \"identity_token\": expected an object, "
       "got a boolean"},
  };
  for (const auto& c : cases) {
    auto parsed = DecodeConfig(c.json);
    ASSERT_FALSE(parsed) << c.json;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
  Config bad;
  // The type string and the optional member for it must agree. Here the type says user_oauth but
  // neither member is filled, so encoding fails and no half-described profile is produced.
  bad.authentication = AuthenticationInfo{"user_oauth", "", std::nullopt, std::nullopt};
  EXPECT_EQ(EncodeConfig(bad).error().message(),
            "AuthenticationInfo.Type=\"user_oauth\" requires UserOAuth");
}

// Listing goes by directory entry and not by content. "none" is listed although it has no
// authentication block and fails when loaded. Left out are b.txt for its ending, ".json" because
// no name remains before the ending, and c.json because it is a directory.
TEST(ProfileFileTest, MissingAuthenticationAndListing) {
  TempDir dir;
  dir.Write("configs/a.json", R"({"authentication":{"type":"user_oauth"}})", 0644);
  dir.Write("configs/b.txt", "", 0644);
  dir.Write("configs/.json", "", 0644);
  dir.Write("configs/none.json", R"({"version":"1.0"})", 0644);
  fs::create_directories(dir.path() + "/configs/c.json");
  auto names = ListProfiles(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "none"}));
  auto none = LoadProfile(dir.path(), "none", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "config file \"" + ProfilePath(dir.path(), "none") + "\" is missing authentication");
  auto missing = LoadProfile(dir.path(), "ghost", {});
  ASSERT_FALSE(missing);
  // The error for an absent profile keeps its not-found kind, so a caller can tell it from a
  // broken file without comparing text.
  EXPECT_TRUE(base::IsNotExist(missing.error()));
}

// The access token is written even when empty, whereas an unset field such as the expiry leaves no
// key. WriteCredentials also has to create the credentials directory, since nothing in this test
// does so beforehand, and the directory must be closed to group and others just like the file.
TEST(CredentialsFileTest, ExactFormOwnerOnlyAndNoTemporaryLeft) {
  TempDir dir;
  Credentials c;
  c.access_token = "";
  c.refresh_token = "r";
  c.account_email = "a@b.c";
  const std::string path = dir.path() + "/credentials/p.json";
  ASSERT_TRUE(WriteCredentials(path, c));
  EXPECT_EQ(Slurp(path),
            "{\n  \"version\": \"1.0\",\n  \"type\": \"oauth_token\",\n  \"access_token\": \"\",\n"
            "  \"refresh_token\": \"r\",\n  \"account_email\": \"a@b.c\"\n}");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() + "/credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path() + "/credentials")) ++entries;
  // A single entry shows that the writer left no temporary file beside the target.
  EXPECT_EQ(entries, 1);
}

// The link itself must be refused. Following it would overwrite the target, and replacing it would
// silently turn the link into a regular file.
TEST(CredentialsFileTest, WritingOntoSymlinkIsRefusedAndChangesNothing) {
  TempDir dir;
  std::string target = dir.Write("real.json", "original", 0600);
  std::string link = dir.path() + "/link.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto w = WriteCredentials(link, Credentials{});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "WriteCredentials: write \"" + link + "\": refusing to write " +
                                     link + ": target is a symlink");
  EXPECT_EQ(Slurp(target), "original");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The two entries are real.json and link.json, so the refused write left nothing else behind.
  EXPECT_EQ(entries, 2);
}

TEST(CredentialsFileTest, SafetyCheck) {
  TempDir dir;
  // The order matters: the second round reopens the file that the first left at 0600. With 0400
  // first, an owner without root rights could not open it again for writing.
  for (mode_t ok : {0600, 0400}) {
    std::string p = dir.Write("ok.json", R"({"access_token":"t"})", ok);
    EXPECT_TRUE(CheckCredentialsFileSafety(p)) << ok;
  }
  // The content is the same as in the accepted file, so the group and other read bits of 0644
  // alone cause the refusal.
  std::string loose = dir.Write("loose.json", R"({"access_token":"t"})", 0644);
  auto s = CheckCredentialsFileSafety(loose);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "credentials file \"" + loose +
                "\" has unsafe permissions 0644; refusing to read (must not be accessible by group "
                "or other; chmod 600 " +
                loose + ")");
  std::string target = dir.Write("target.json", R"({"access_token":"t"})", 0600);
  std::string link = dir.path() + "/link.json";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  s = CheckCredentialsFileSafety(link);
  ASSERT_FALSE(s);
  // With a start position of 0, rfind can match at the beginning of the text alone, so this is a
  // prefix test that leaves the rest of the message open.
  EXPECT_EQ(s.error().message().rfind(
                "credentials file \"" + link + "\" is a symlink; refusing to read", 0),
            0u);
  EXPECT_EQ(s.error().message().find("QUORVELID_CREDENTIALS_PATH"), std::string::npos);
}

// The time handed in is rebuilt from whole seconds, because a leftover fraction would blur the
// boundary: 31 seconds ahead is fresh and 30 is not. A token without an expiry counts as fresh,
// but an empty token does not, even without an expiry.
TEST(CredentialsFileTest, FreshnessWindow) {
  const auto now = Clock::now();
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  CredentialsTokenData d;
  d.access_token = "t";
  d.expires_at = now_s + 31;
  EXPECT_TRUE(FreshAccessToken(d, Clock::time_point(std::chrono::seconds(now_s))));
  d.expires_at = now_s + 30;
  EXPECT_FALSE(FreshAccessToken(d, Clock::time_point(std::chrono::seconds(now_s))));
  d.expires_at.reset();
  EXPECT_TRUE(FreshAccessToken(d));
  d.access_token.clear();
  EXPECT_FALSE(FreshAccessToken(d));
}

// The three stages share one path. The profile keeps pointing at c.json while the test rewrites
// its content, so each stage resolves the file as it stands at that moment.
TEST(UserOAuthProfileTest, ResolutionFailures) {
  TempDir dir;
  Config p;
  p.authentication =
      AuthenticationInfo{"user_oauth", dir.Write("c.json", R"({"access_token":"t"})", 0600),
                         std::nullopt, UserOAuth{"cid", "", ""}};
  // A client id announces that the profile can refresh, so a missing refresh token is an error
  // even though the access token has no expiry and could be used as it is.
  auto r = ResolveCredentials(p, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "credential resolution error: user_oauth credentials in \"" +
                                     p.authentication->credentials_path +
                                     "\" has client_id in config but missing refresh_token");
  // Without a client id the file is a plain stored token. An expiry of 1000 seconds after the
  // epoch is long past and nothing can renew it, so resolving fails at once and not at the first
  // request.
  p.authentication->user_oauth->client_id.clear();
  dir.Write("c.json", R"({"access_token":"t","expires_at":1000})", 0600);
  r = ResolveCredentials(p, {});
  ASSERT_FALSE(r);
  EXPECT_NE(
      r.error().message().find("access_token is expired or missing and no refresh is available"),
      std::string::npos);
  dir.Write("c.json", R"({"access_token":"forever"})", 0600);
  r = ResolveCredentials(p, {});
  ASSERT_TRUE(r);
  // The null handler is enough because this token has no expiry and no refresh is made. The result
  // carries no expiry either.
  auto token = r->provider(base::Context::Background(), "https://x", nullptr);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token, "forever");
  EXPECT_FALSE(token->expires_at);
}

TEST(TokenEndpointTest, HttpsRule) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"", ""},
      {"https://api.example", ""},
      {"http://LOCALHOST:8080", ""},
      {"http://127.0.0.1:9", ""},
      {"http://[::1]:9", ""},
      {"http://api.example",
       "refusing to send credential over non-https token endpoint \"http://api.example\""},
      {"http://user:pw@api.example",
       "refusing to send credential over non-https token endpoint (the url is left out because "
       "the url may hold a password)"},
      {"ftp://127.0.0.1",
       "refusing to send credential over non-https token endpoint \"ftp://127.0.0.1\""},
  };
  for (const auto& c : cases) {
    auto s = RequireSecureTokenEndpoint(c.url);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << c.url;
    } else {
      ASSERT_FALSE(s) << c.url;
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

// Redaction keeps the known OAuth error fields and drops the rest, so a token in an error reply
// does not reach a message. The kept fields come out in a fixed order: "error" precedes
// "error_uri" although the body has them the other way round. A body that is not JSON is replaced
// as a whole.
TEST(TokenEndpointTest, RedactsErrorBodies) {
  EXPECT_EQ(
      RedactOAuthErrorBody(R"({"error":"e","access_token":"secret","error_description":"d"})"),
      R"({"error":"e","error_description":"d"})");
  EXPECT_EQ(RedactOAuthErrorBody("<html>down</html>"), "[redacted; not a JSON error response]");
  // Written again compact, with the characters of markup escaped.
  EXPECT_EQ(RedactOAuthErrorBody(R"({"error_uri": "https://x/?a=1&b=<2>", "error": [1, 2]})"),
            R"({"error":[1,2],"error_uri":"https://x/?a=1\u0026b=\u003c2\u003e"})");
  std::string long_body = R"({"error_description":")" + std::string(5000, 'x') + "\"}";
  std::string redacted = RedactOAuthErrorBody(long_body);
  // The cut falls after 2000 bytes and the 14-byte marker is added on top, giving 2014. A
  // shortened body is therefore no longer valid JSON and should be used as display text.
  EXPECT_EQ(redacted.size(), 2000u + std::string("...[truncated]").size());
  EXPECT_TRUE(redacted.ends_with("...[truncated]"));
}

// The text is put together from parts that may be absent. With an empty request id its part
// disappears along with the separator. The login advice follows the invalid_grant reply, and the
// 500 with an unreadable body gets none, as the body says nothing about the login.
TEST(TokenEndpointTest, OAuthErrorText) {
  OAuthTokenError e;
  e.status_code = 400;
  e.request_id = "req_1";
  e.body = R"({"error":"invalid_grant","error_description":"expired"})";
  EXPECT_EQ(OAuthTokenErrorText(e),
            "oauth token request failed (status 400); request id req_1; invalid_grant: expired"
            " \u2014 re-run `kiv auth login` to re-authenticate");
  e.status_code = 500;
  e.request_id.clear();
  e.body = "<html>";
  EXPECT_EQ(OAuthTokenErrorText(e),
            "oauth token request failed (status 500); [redacted; not a JSON error response]");
}

TEST(EnvironmentChainTest, NoCredentialsListsEverySource) {
  TempDir dir;
  // The organization id alone is enough to make the federation settings count as partial. The
  // detail then names what is still needed, and treats the token file and the token variable as
  // alternatives for one missing item.
  EnvFederation f = EnvCredentials({{"QUORVELID_API_KEY", ""},
                                    {"QUORVELID_ORGANIZATION_ID", "org"},
                                    {"QUORVELID_CONFIG_DIR", dir.path()}});
  EXPECT_EQ(f.state, CredentialSourceState::kPartial);
  EXPECT_EQ(f.detail,
            "partial configuration, missing: QUORVELID_FEDERATION_RULE_ID, "
            "QUORVELID_IDENTITY_TOKEN_FILE (or QUORVELID_IDENTITY_TOKEN)");
  // Sources are numbered from 1 in the order given. The remark in parentheses appears when the
  // detail is not empty, so the first line ends after "not set".
  EXPECT_EQ(
      NoCredentialsErrorText({{"QUORVELID_API_KEY env var", CredentialSourceState::kNotSet, ""},
                              {"profile config file", CredentialSourceState::kNotFound,
                               "run `kiv auth login` to create one"}}),
      "no Quorvelid credentials found. The SDK tried these sources in order:\n"
      "  1. QUORVELID_API_KEY env var: not set\n"
      "  2. profile config file: not found (run `kiv auth login` to create one)\n"
      "To fix:\n"
      "  - run `kiv auth login` to interactively authenticate, or\n"
      "  - set QUORVELID_API_KEY, or\n"
      "  - configure workload identity federation with QUORVELID_FEDERATION_RULE_ID, "
      "QUORVELID_ORGANIZATION_ID, and QUORVELID_IDENTITY_TOKEN_FILE");
}

}  // namespace
}  // namespace kiv::sdk::auth
