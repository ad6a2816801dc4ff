// What `auth login` decides from its flags, the profile's settings and the token reply alone:
// the scope and client it asks for, the settings a new profile is saved with, the notes for an
// existing profile, whether the profile becomes the active one, and the closing summary.
#ifndef KIV_CLI_AUTH_LOGIN_CHOICES_H_
#define KIV_CLI_AUTH_LOGIN_CHOICES_H_

#include <string>
#include <string_view>

#include <kiv/sdk/auth/profile.h>

#include "cli/auth/token_client.h"

namespace kiv::cli::auth {

inline constexpr std::string_view kAdminScope = "org:admin";

// --scope, else the profile's scope, else the default one; --admin adds org:admin to it.
std::string LoginScope(std::string_view scope_flag, const sdk::auth::UserOAuth* stored, bool admin);
// --client-id, else the profile's client, else the built-in one.
std::string LoginClientID(std::string_view client_flag, const sdk::auth::UserOAuth* stored);

// What a new profile's settings record beyond the token's organization and workspace. Only
// what the user chose is written, so later changes to the built-in values still reach it.
struct NewProfileChoices {
  std::string client_id;
  std::string scope;          // the scope asked for
  bool scope_chosen = false;  // --scope or --admin: the granted scope is recorded
  std::string console_url;    // recorded when non-empty (--console-url or its variable given)
  std::string token_base;     // recorded unless it is the built-in API address
  std::string workspace;      // the token's workspace, else the one asked for
};
sdk::auth::Config NewProfileSettings(const NewProfileChoices& choices, const TokenResponse& token);

// The notes for an existing profile, whose settings a login never rewrites: a token bound to
// another workspace than the profile's, and an org:admin that the profile does not ask for.
// Empty when there is nothing to tell.
std::string ExistingProfileNotes(std::string_view profile, const sdk::auth::Config& settings,
                                 const TokenResponse& token, std::string_view token_workspace,
                                 bool admin, std::string_view scope);

// A named profile becomes active whenever it is not already; an unnamed one only on the first
// login of the machine (`previous`, the active_config content, empty).
bool ShouldActivate(bool explicit_profile, std::string_view profile, std::string_view previous);

struct LoginSummaryFacts {
  std::string profile;
  std::string token_workspace;
  bool made_active = false;
  std::string previous;  // the active profile before, when this one was made active
  std::string profile_path;
  std::string credentials_path;
};
// "✓ Logged in ..." and the lines under it: organization, workspace, activation, files.
std::string LoginSummary(const LoginSummaryFacts& facts, const TokenResponse& token);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_LOGIN_CHOICES_H_
