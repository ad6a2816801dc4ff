/*
 * Turns login flags, saved settings and the token reply into values and text; printing and saving
 * are left to the caller. The scope and client are picked by falling from flag to stored setting
 * to built-in value, so they need no token, while the new settings, the notes and the summary are
 * built from the reply. The notes apply the same scope fallback to tell whether a later login
 * would still ask for admin rights.
 */
#include "cli/auth/login_choices.h"

#include <fmt/format.h>

#include <kiv/base/quote.h>

#include "cli/auth/resolve.h"
#include "cli/clientopts/profiles.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {

// `stored` may be null, so it is tested before its scope is read; an empty stored scope counts as
// none.
std::string LoginScope(std::string_view scope_flag, const sdk::auth::UserOAuth* stored,
                       bool admin) {
  std::string scope = !scope_flag.empty()                ? std::string(scope_flag)
                      : stored && !stored->scope.empty() ? stored->scope
                                                         : std::string(clientopts::kDefaultScope);
  // Added after the choice, so --admin extends an explicit --scope as well as a stored or default
  // one.
  if (admin) scope = clientopts::AddScope(scope, kAdminScope);
  return scope;
}

std::string LoginClientID(std::string_view client_flag, const sdk::auth::UserOAuth* stored) {
  return !client_flag.empty()                   ? std::string(client_flag)
         : stored && !stored->client_id.empty() ? stored->client_id
                                                : std::string(clientopts::kBuiltInClientID);
}

sdk::auth::Config NewProfileSettings(const NewProfileChoices& choices, const TokenResponse& token) {
  sdk::auth::Config config;
  sdk::auth::AuthenticationInfo info;
  info.type = std::string(sdk::auth::kUserOAuth);
  sdk::auth::UserOAuth oauth;
  oauth.client_id = choices.client_id;
  // The scope the server reports wins over the one asked for, and the latter fills in when the
  // reply names none. With neither flag given the field stays empty, and LoginScope falls back to
  // the default next time.
  if (choices.scope_chosen) oauth.scope = !token.scope.empty() ? token.scope : choices.scope;
  oauth.console_url = choices.console_url;
  info.user_oauth = oauth;
  config.authentication = info;
  config.organization_id = token.organization_uuid;
  config.workspace_id = choices.workspace;
  // A login against the built-in address leaves base_url unset; another address is stored so that
  // later commands reach the same server.
  if (choices.token_base != clientopts::kBuiltInAPIURL) config.base_url = choices.token_base;
  return config;
}

std::string ExistingProfileNotes(std::string_view profile, const sdk::auth::Config& settings,
                                 const TokenResponse& token, std::string_view token_workspace,
                                 bool admin, std::string_view scope) {
  std::string notes;
  // Two empty values are equal, so a token without a workspace gives no note for a profile without
  // one.
  if (token_workspace != settings.workspace_id) {
    if (settings.workspace_id.empty()) {
      notes += fmt::format(
          "→ Token bound to workspace {0} ({1}).\n  To make this the default for profile {2}: "
          "kiv profile set workspace_id {1} --profile {3}\n",
          base::Quote(token.workspace_name), token_workspace, base::Quote(profile), profile);
    } else {
      notes += fmt::format(
          "⚠ Token bound to workspace {0} ({1}), but profile {2} targets {3}.\n  To retarget "
          "this profile:      kiv profile set workspace_id {1} --profile {4}\n  Or create a "
          "separate profile:  kiv auth login --profile <new> --workspace-id {1}\n",
          base::Quote(token.workspace_name), token_workspace, base::Quote(profile),
          settings.workspace_id, profile);
    }
  }
  if (admin) {
    const sdk::auth::UserOAuth* stored =
        settings.authentication && settings.authentication->user_oauth
            ? &*settings.authentication->user_oauth
            : nullptr;
    // This is the scope LoginScope would pick with no flags, so the check below predicts what a
    // plain `kiv auth login` requests.
    std::string stored_scope =
        stored && !stored->scope.empty() ? stored->scope : std::string(clientopts::kDefaultScope);
    // A profile that already lists org:admin keeps it on the next login and needs no note.
    if (!clientopts::HasScope(stored_scope, kAdminScope)) {
      notes += fmt::format(
          "→ This login requested {0}, but profile {1} does not: a later `kiv auth login` "
          "without --admin drops it.\n  To request it on every login: kiv profile set scope {2} "
          "--profile {3}\n",
          kAdminScope, base::Quote(profile), base::Quote(scope), profile);
    }
  }
  return notes;
}

// With --profile work and previous "work" the result is false, with previous "home" it is true.
// Without a named profile, previous "home" gives false and an empty previous gives true.
bool ShouldActivate(bool explicit_profile, std::string_view profile, std::string_view previous) {
  return explicit_profile ? profile != previous : previous.empty();
}

std::string LoginSummary(const LoginSummaryFacts& facts, const TokenResponse& token) {
  std::string summary = LoggedInSummary(token.organization_name, token.account_email);
  std::string out =
      summary.empty()
          ? fmt::format("✓ Logged in as profile {}.\n", base::Quote(facts.profile))
          : fmt::format("✓ Logged in {} (profile {}).\n", summary, base::Quote(facts.profile));
  // The line depends on the organization's id, not its name. The name comes from the server's
  // reply, so it is escaped before it reaches the terminal.
  if (!token.organization_uuid.empty()) {
    out += fmt::format("  organization: {} ({})\n", term::Escape(token.organization_name),
                       token.organization_uuid);
  }
  // Three cases: no workspace prints how to choose one, a named workspace prints name and id, and
  // one without a name prints the id alone.
  if (facts.token_workspace.empty()) {
    out += fmt::format(
        "  workspace:    (none) — to target one: kiv profile set workspace_id <id> --profile {}, "
        "or pass --workspace-id per command\n",
        facts.profile);
  } else if (!token.workspace_name.empty()) {
    out += fmt::format("  workspace:    {} ({})\n", base::Quote(token.workspace_name),
                       facts.token_workspace);
  } else {
    out += fmt::format("  workspace:    {}\n", facts.token_workspace);
  }
  if (facts.made_active) {
    // An empty `previous` means no profile was active before, so there is no old name to show.
    out += facts.previous.empty()
               ? std::string("  → set as active profile\n")
               : fmt::format("  → set as active profile (was {})\n", base::Quote(facts.previous));
  }
  out += fmt::format("  config:       {}\n  credentials:  {}\n", facts.profile_path,
                     facts.credentials_path);
  return out;
}

}  // namespace kiv::cli::auth
