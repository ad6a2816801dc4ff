/*
 * Settles which console, API address and workspace apply when several places may name one. The
 * console and API resolvers share one order: explicit value, profile setting, built-in constant;
 * the workspace falls back to the environment instead. ProfileBaseURLVariable runs earlier,
 * deciding whether the environment's base URL counts before a profile is loaded with it.
 */
#include "cli/auth/resolve.h"

#include <kiv/base/ascii.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {

std::string TrimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

base::Result<clientopts::BaseURLVariable> ProfileBaseURLVariable(const CommandRun& run) {
  clientopts::BaseURLVariable variable = clientopts::StartingBaseURLVariable(run.env());
  requestflag::Flag* root_profile = run.RootFlag("profile");
  // An absent or empty --profile leaves the variable in force; a named profile switches it off.
  // This must be set before the validation, which looks at the variable only as used.
  variable.used = root_profile == nullptr || root_profile->GetValue().empty();
  KIV_RETURN_IF_ERROR(
      clientopts::ValidateBaseURL(variable.UsedOrEmpty(), clientopts::kBaseURLVariable));
  return variable;
}

std::string ResolveConsoleURL(std::string_view value, const OptConfig& settings) {
  if (!value.empty()) return TrimTrailingSlashes(value);
  if (settings && settings->authentication && settings->authentication->user_oauth &&
      !settings->authentication->user_oauth->console_url.empty()) {
    return TrimTrailingSlashes(settings->authentication->user_oauth->console_url);
  }
  return std::string(clientopts::kBuiltInConsoleURL);
}

std::string ResolveBaseURL(std::string_view value, const OptConfig& settings) {
  if (!value.empty()) return TrimTrailingSlashes(value);
  if (settings && !settings->base_url.empty()) return TrimTrailingSlashes(settings->base_url);
  return std::string(clientopts::kBuiltInAPIURL);
}

std::string ResolveWorkspaceID(std::string_view value, const OptConfig& settings,
                               const base::Environment& env) {
  // Trimmed before the test, so " ws1 " gives "ws1" and a value of blanks falls through to the
  // profile.
  if (std::string v(base::TrimSpace(value)); !v.empty()) return v;
  if (settings && !settings->workspace_id.empty()) return settings->workspace_id;
  return std::string(base::TrimSpace(env.Value("QUORVELID_WORKSPACE_ID")));
}

std::string LoggedInSummary(std::string_view org_name, std::string_view email) {
  std::string org = term::Escape(org_name);
  // With organization Acme and email a@b this gives "to Acme as a@b".
  if (!org.empty() && !email.empty()) return "to " + org + " as " + std::string(email);
  if (!email.empty()) return "as " + std::string(email);
  if (!org.empty()) return "to " + org;
  return "";
}

}  // namespace kiv::cli::auth
