// What `auth login` decides from its inputs alone: the scope it asks for, what a new profile
// records, the notes for an existing profile, the activation and the summary.
#include <gtest/gtest.h>

#include <string>

#include "cli/auth/login_choices.h"
#include "cli/clientopts/profiles.h"

namespace kiv::cli::auth {
namespace {

constexpr std::string_view kDefault = clientopts::kDefaultScope;

// A non-empty flag wins over the stored scope, and an empty stored scope counts as none and gives
// the default. The admin scope is then appended unless it is already listed: "a" becomes "a
// org:admin", while "org:admin user:profile" stays as it is.
TEST(LoginChoicesTest, ScopeComesFromTheFlagThenTheProfileAndAdminAddsToIt) {
  sdk::auth::UserOAuth stored{.client_id = "c", .scope = "user:profile", .console_url = ""};
  sdk::auth::UserOAuth admin_stored{
      .client_id = "c", .scope = "org:admin user:profile", .console_url = ""};
  sdk::auth::UserOAuth blank{};
  struct Case {
    std::string_view flag;
    const sdk::auth::UserOAuth* stored;
    bool admin;
    std::string want;
  } cases[] = {
      {"a b", &stored, false, "a b"},
      {"", &stored, false, "user:profile"},
      {"", &blank, false, std::string(kDefault)},
      {"", nullptr, false, std::string(kDefault)},
      {"a", nullptr, true, "a org:admin"},
      {"", nullptr, true, std::string(kDefault) + " org:admin"},
      {"", &admin_stored, true, "org:admin user:profile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoginScope(c.flag, c.stored, c.admin), c.want) << c.flag << " admin=" << c.admin;
  }
}

TEST(LoginChoicesTest, NewProfileRecordsOnlyWhatTheLoginChose) {
  TokenResponse token;
  token.organization_uuid = "org-1";
  token.scope = "granted";
  // A login that chose nothing of its own: the default scope, no console address and the built-in
  // API address. The second half of the test copies it and changes only what a user would have
  // picked.
  NewProfileChoices plain{.client_id = "cid",
                          .scope = std::string(kDefault),
                          .scope_chosen = false,
                          .console_url = "",
                          .token_base = std::string(clientopts::kBuiltInAPIURL),
                          .workspace = "ws-asked"};
  sdk::auth::Config config = NewProfileSettings(plain, token);
  ASSERT_TRUE(config.authentication && config.authentication->user_oauth);
  EXPECT_EQ(config.authentication->type, "user_oauth");
  EXPECT_EQ(config.authentication->user_oauth->client_id, "cid");
  // The reply granted a scope, yet none is recorded because scope_chosen is false. An empty scope
  // in a profile means the default, as the blank case of the scope test shows.
  EXPECT_EQ(config.authentication->user_oauth->scope, "");
  EXPECT_EQ(config.authentication->user_oauth->console_url, "");
  // The built-in API address is not written down, so base_url is filled only when the login used
  // another one.
  EXPECT_EQ(config.base_url, "");
  EXPECT_EQ(config.organization_id, "org-1");
  EXPECT_EQ(config.workspace_id, "ws-asked");

  NewProfileChoices chosen = plain;
  chosen.scope = "asked";
  chosen.scope_chosen = true;
  chosen.console_url = "https://console.test";
  chosen.token_base = "https://api.test";
  config = NewProfileSettings(chosen, token);
  // For a chosen scope the profile keeps what the server granted, not what was asked for.
  EXPECT_EQ(config.authentication->user_oauth->scope, "granted");
  EXPECT_EQ(config.authentication->user_oauth->console_url, "https://console.test");
  EXPECT_EQ(config.base_url, "https://api.test");
  // A reply without a scope: the scope asked for is recorded.
  token.scope = "";
  EXPECT_EQ(NewProfileSettings(chosen, token).authentication->user_oauth->scope, "asked");
}

// There are two separate notes, one about the workspace and one about the admin scope. Either can
// appear alone, and when both apply the workspace note comes first, as in the row that wants
// elsewhere + admin.
TEST(LoginChoicesTest, ExistingProfileNotesTellHowToMakeTheLoginsChoicesLast) {
  TokenResponse token;
  token.workspace_name = "Main";
  // Builds a user_oauth profile in which only the workspace and the scope vary, the two settings
  // that the notes are compared against.
  auto settings_with = [](std::string workspace, std::string scope) {
    sdk::auth::Config config;
    config.workspace_id = std::move(workspace);
    config.authentication = sdk::auth::AuthenticationInfo{
        .type = "user_oauth",
        .credentials_path = "",
        .oidc_federation = std::nullopt,
        .user_oauth =
            sdk::auth::UserOAuth{.client_id = "c", .scope = std::move(scope), .console_url = ""}};
    return config;
  };
  // For a profile that has no workspace set: the note offers to make the token's workspace its
  // default.
  const std::string unbound =
      "→ Token bound to workspace \"Main\" (ws1).\n  To make this the default for profile "
      "\"work\": kiv profile set workspace_id ws1 --profile work\n";
  // For a profile set to a different workspace: the note warns and offers two ways out, since the
  // user may want to keep the profile as it is.
  const std::string elsewhere =
      "⚠ Token bound to workspace \"Main\" (ws1), but profile \"work\" targets ws0.\n  To "
      "retarget this profile:      kiv profile set workspace_id ws1 --profile work\n  Or create "
      "a separate profile:  kiv auth login --profile <new> --workspace-id ws1\n";
  // The scope in the suggested command is the last argument of ExistingProfileNotes, passed on
  // whole, which is why the row with an empty profile scope also shows "a org:admin".
  const std::string admin =
      "→ This login requested org:admin, but profile \"work\" does not: a later `kiv auth login` "
      "without --admin drops it.\n  To request it on every login: kiv profile set scope "
      "\"a org:admin\" --profile work\n";
  struct Case {
    std::string profile_workspace;
    std::string profile_scope;
    bool admin;
    std::string want;
  } cases[] = {
      {"ws1", "", false, ""},         {"", "", false, unbound},
      {"ws0", "", false, elsewhere},  {"ws1", "a", true, admin},
      {"ws1", "", true, admin},  // the default scope lacks it too
      {"ws1", "org:admin", true, ""}, {"ws0", "a", true, elsewhere + admin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExistingProfileNotes("work", settings_with(c.profile_workspace, c.profile_scope),
                                   token, "ws1", c.admin, "a org:admin"),
              c.want)
        << c.profile_workspace << " scope=" << c.profile_scope << " admin=" << c.admin;
  }
}

// When the profile was not named explicitly, it is activated only if no profile was active before.
// When it was, it is activated unless it is the active one already, so a repeated login to "work"
// reports no change.
TEST(LoginChoicesTest, ANamedProfileBecomesActiveWheneverItIsNotAlready) {
  struct Case {
    bool explicit_profile;
    std::string_view previous;
    bool want;
  } cases[] = {
      {false, "", true},     {false, "other", false}, {false, "work", false},
      {true, "other", true}, {true, "", true},        {true, "work", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShouldActivate(c.explicit_profile, "work", c.previous), c.want)
        << c.explicit_profile << " " << c.previous;
  }
}

TEST(LoginChoicesTest, SummaryNamesWhatTheTokenReaches) {
  TokenResponse full;
  full.organization_uuid = "org-1";
  // Names come from the server's reply. An escape sequence printed as it stands would be acted on
  // by the terminal, here to clear the screen, so the summary must not let the escape byte
  // through.
  full.organization_name = "Acme\x1b[2J";
  full.account_email = "dev@example.com";
  full.workspace_name = "Main";
  LoginSummaryFacts facts{.profile = "work",
                          .token_workspace = "ws1",
                          .made_active = true,
                          .previous = "old",
                          .profile_path = "/c/configs/work.json",
                          .credentials_path = "/c/credentials/work.json"};
  const std::string files =
      "  config:       /c/configs/work.json\n  credentials:  /c/credentials/work.json\n";
  std::string got = LoginSummary(facts, full);
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  // Compares from the workspace line to the end. The lines before it are checked only for the
  // escape byte, and substr throws if the workspace line is missing.
  EXPECT_EQ(got.substr(got.find("  workspace")),
            "  workspace:    \"Main\" (ws1)\n  → set as active profile (was \"old\")\n" + files);

  // With no names in the reply, the workspace line falls back to the bare id, and the organization
  // and account leave no empty lines behind. An empty previous profile drops the "was" part.
  TokenResponse bare;
  facts.previous = "";
  EXPECT_EQ(LoginSummary(facts, bare),
            "✓ Logged in as profile \"work\".\n  workspace:    ws1\n"
            "  → set as active profile\n" +
                files);
  // The facts carry over from the case above, so previous is still empty here. Without a workspace
  // the line turns into advice on how to pick one, and without activation its line is left out.
  facts.token_workspace = "";
  facts.made_active = false;
  EXPECT_EQ(LoginSummary(facts, bare),
            "✓ Logged in as profile \"work\".\n  workspace:    (none) — to target one: kiv profile "
            "set workspace_id <id> --profile work, or pass --workspace-id per command\n" +
                files);
}

}  // namespace
}  // namespace kiv::cli::auth
