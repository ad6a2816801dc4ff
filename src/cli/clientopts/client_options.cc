/*
 * Turns a run's flags, environment and profile into the list of SDK request options for its API
 * calls. BuildOptions gathers every possible credential source, notes when several compete, then
 * applies exactly one branch of a fixed precedence chain. Direct routes then get the user's custom
 * headers and base URL, while cloud routes do not. The helpers above it parse header lines, word
 * the note and expand a profile into options; ClientOptions wraps it and reduces any error to its
 * message.
 */
#include "cli/clientopts/client_options.h"

#include <atomic>
#include <optional>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/http/headers.h>
#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/options.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/cloud_options.h"
#include "cli/clientopts/federation_options.h"
#include "cli/clientopts/login_hints.h"
#include "cli/clientopts/profiles.h"
#include "cli/clientopts/root_flags.h"
#include "cli/clientopts/stdin_credential.h"
#include "cli/version.h"

namespace kiv::cli::clientopts {

namespace {

// A profile was named with --profile and no piped credential overrides it.
bool ProfileFlagInUse(const CommandRun& run) {
  return !RootString(run, "profile").empty() && !StdinFlagSet(run, "api-key") &&
         !StdinFlagSet(run, "auth-token");
}

// Where this run's notes and hints go: its own standard error, not the process's.
HintWriter Notes(const CommandRun& run) {
  // Never returns an empty function, so callers can invoke the result without a check; with no
  // error stream the text is dropped.
  if (run.io().err) return run.io().err;
  return [](std::string_view) {};
}

// The options of a usable profile: its stored login on every request, and for a user login the
// OAuth beta and the hint about the organization scope.
void AppendProfileOptions(const sdk::auth::Config& config, const ActiveProfile& active,
                          const HintWriter& notes, sdk::RequestOptions& options) {
  options.push_back(sdk::auth::WithConfigQuiet(config));
  // Other authentication types need nothing beyond the stored login, so the beta header and scope
  // hint are left out for them.
  if (!config.authentication || config.authentication->type != sdk::auth::kUserOAuth) return;
  // Added rather than set, so that it can stand beside other values of the same header.
  options.push_back(sdk::option::WithHeaderAdd("quorvelid-beta", "oauth-2025-04-20"));
  const auto& user = config.authentication->user_oauth;
  // The scope is settled in three steps, later ones winning: the default, the profile's own, then
  // the one stored with the credentials. A profile scope of "a" with a stored scope of "b" gives
  // "b".
  std::string scope = user && !user->scope.empty() ? user->scope : std::string(kDefaultScope);
  // Credentials that cannot be read are not an error here; the hint then works from the profile's
  // scope or the default.
  CredentialsRead read = ReadCredentials(config, active.dir, active.name);
  if (read.credentials && !read.credentials->scope.empty()) scope = read.credentials->scope;
  options.push_back(sdk::option::WithMiddleware({OrgAdminScopeHint(scope, notes, active.name)}));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> IdentityHeaders(std::string_view full_name) {
  return {
      {"User-Agent", std::string("Quorvelid/CLI ") + kVersion},
      {"X-Brakkenly-Lang", "cli"},
      {"X-Brakkenly-Package-Version", kVersion},
      {"X-Brakkenly-Runtime", "cli"},
      {"X-Brakkenly-CLI-Command", std::string(full_name)},
  };
}

// Reads one "Name: value" header per line. "X-A: 1\nbad\nX-B:2:3" gives X-A with "1" and X-B with
// "2:3": a line without a colon is skipped, and only the first colon splits. Repeated names stay
// as separate entries, in input order.
std::vector<std::pair<std::string, std::string>> CustomHeaders(std::string_view value,
                                                               bool drop_credentials) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!value.empty()) {
    size_t nl = value.find('\n');
    // On the last line nl is npos, so this takes all that remains and the next statement empties
    // value, which ends the loop.
    std::string_view line = value.substr(0, nl);
    value = nl == std::string_view::npos ? std::string_view() : value.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = base::TrimSpace(line.substr(0, colon));
    // Compares the trimmed name without regard to case, so " authorization " is dropped as well.
    if (drop_credentials &&
        (base::EqualFold(name, "Authorization") || base::EqualFold(name, "X-Api-Key"))) {
      continue;
    }
    out.emplace_back(http::CanonicalHeaderKey(name),
                     std::string(base::TrimSpace(line.substr(colon + 1))));
  }
  return out;
}

// Expects labels in order of precedence, since labels[0] is reported as the source in use. Fewer
// than two labels mean no conflict and an empty result.
std::string MultipleSourcesNote(const std::vector<std::string>& labels, std::string_view variable,
                                bool variable_empty, bool usable_profile,
                                std::string_view profile_name) {
  if (labels.size() < 2) return "";
  // A usable profile always adds one label, so with two in all the other must be the credential
  // from the variable, and the note can name both. With three or more, or no variable, the general
  // form below lists them.
  if (labels.size() == 2 && !variable.empty() && usable_profile) {
    return "Note: " + std::string(variable) + " is " + (variable_empty ? "set but empty" : "set") +
           " in your environment and overrides profile " + base::Quote(profile_name) +
           ". Unset it to use the profile.\n";
  }
  std::string joined;
  for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
  return "Note: multiple auth sources configured (" + joined + "); using " + labels[0] +
         " per precedence. Run `kiv auth status` for details.\n";
}

namespace {

// Order matters throughout: the base URL decision precedes the profile load, and the labels are
// complete before the note and the Bedrock check use them. Any failure returns the error alone,
// without a partial list.
base::Result<sdk::RequestOptions> BuildOptions(CommandRun& run) {
  // A named profile brings its own base URL; the variable must not compete with it.
  BaseURLVariable base_url_variable = RunBaseURLVariable(run);
  // The one root value read through the command: a command's own --base-url hides the root's.
  std::string base_url_flag = run.String("base-url");
  if (std::optional<std::string> env = base_url_variable.Used()) {
    if (auto s = ValidateBaseURL(*env, kBaseURLVariable); !s) {
      // A flag that is empty or repeats the same bad value offers no replacement, so the
      // variable's error stands.
      if (base_url_flag.empty() || base_url_flag == *env) return std::unexpected(s.error());
      // A valid --base-url replaces it, for the profile loader too.
      base_url_variable.used = false;
    }
  }

  sdk::RequestOptions options;
  options.push_back(sdk::WithoutEnvironmentDefaults());
  for (auto& [name, value] : IdentityHeaders(run.FullName())) {
    options.push_back(sdk::option::WithHeader(std::move(name), std::move(value)));
  }
  // Comes before the credential reads below, so that a piped credential can be seen by them.
  KIV_RETURN_IF_ERROR(ApplyStdinCredential(run));

  std::optional<std::string> api_key = QuorvelidCredential(run, "api-key");
  std::optional<std::string> auth_token = QuorvelidCredential(run, "auth-token");
  UsableProfile profile = LoadProfileIfUsable(run, base_url_variable);
  ActiveProfile active = FindActiveProfile(run);
  Federation federation = FederationFromRoot(run);
  GoogleCloud google = GoogleCloudFromRoot(run);
  AwsPlatform aws = AwsFromRoot(run);
  FoundryPlatform foundry = FoundryFromRoot(run);
  BedrockPlatform bedrock = BedrockFromRoot(run);
  // The flag wins over the variable. If both are empty, no base URL option is added at the end,
  // and the address is left to the other options.
  std::string base_url = !base_url_flag.empty() ? base_url_flag : base_url_variable.UsedOrEmpty();
  std::string workspace = RootString(run, "workspace-id");
  // The auth token is tried first here although the API key wins below. That does not affect the
  // note: with both present and a usable profile there are at least three labels, and the
  // variable's name is not printed.
  std::string variable = auth_token ? CredentialEnvVar(run, "auth-token")
                         : api_key  ? CredentialEnvVar(run, "api-key")
                                    : "";

  // A named profile that cannot be found is fatal only when no API key or auth token takes its
  // place.
  if (auto s = RequireNamedProfile(run); !s && !api_key && !auth_token) {
    return std::unexpected(s.error());
  }

  // Separates the two ranks a profile can have: an explicit one comes ahead of federation and the
  // cloud platforms, an active one after them all.
  const bool explicit_profile = profile.config && profile.is_explicit;
  std::vector<std::string> labels;
  // These pushes must keep the same order as the credential branches below. If the two drift
  // apart, the note names a source other than the one used.
  if (api_key) labels.push_back(CredentialSourceLabel(run, "api-key"));
  if (auth_token) labels.push_back(CredentialSourceLabel(run, "auth-token"));
  if (explicit_profile) labels.emplace_back("profile from --profile / QUORVELID_PROFILE");
  if (federation.Any()) labels.emplace_back("federation env");
  if (google.Selected()) labels.emplace_back(kGoogleCloudLabel);
  if (aws.Selected()) labels.emplace_back(kAwsLabel);
  if (foundry.Selected()) labels.emplace_back(kFoundryLabel);
  if (bedrock.Selected()) labels.emplace_back(kBedrockLabel);
  if (profile.config && !profile.is_explicit) {
    labels.emplace_back("active profile (active_config)");
  }
  // Shared by the whole process, so the note appears once even if options are built repeatedly.
  // The exchange runs only for a note with text, so a build without a conflict does not use up
  // that one chance.
  static std::atomic<bool> noted{false};
  const bool variable_empty = !variable.empty() && run.env().Value(variable).empty();
  if (std::string note = MultipleSourcesNote(labels, variable, variable_empty,
                                             profile.config.has_value(), active.name);
      !note.empty() && !noted.exchange(true)) {
    Notes(run)(note);
  }
  KIV_RETURN_IF_ERROR(RequireBedrock(run, labels));

  if (RootIsSet(run, "webhook-key")) {
    options.push_back(sdk::option::WithWebhookKey(RootString(run, "webhook-key")));
  }

  // The credential, first match wins. A cloud route talks only to its own endpoint, so the
  // user's base URL and custom headers do not go with it.
  bool direct = true;
  // Clears direct only after the route's options are in; a failed route ends the build through the
  // caller's macro.
  auto append_route = [&](base::Result<sdk::RequestOptions> route) -> base::Status {
    if (!route) return std::unexpected(route.error());
    options.insert(options.end(), route->begin(), route->end());
    direct = false;
    return {};
  };
  // Tests presence, not content: a key that is set but empty still wins over every later source,
  // which is why the note has its "set but empty" wording.
  if (api_key) {
    options.push_back(sdk::option::WithAPIKey(*api_key));
  } else if (auth_token) {
    options.push_back(sdk::option::WithAuthToken(*auth_token));
  } else if (explicit_profile) {
    AppendProfileOptions(*profile.config, active, Notes(run), options);
  } else if (federation.Any()) {
    // Any federation input selects this branch, and an incomplete set stops the build instead of
    // falling through to a cloud route or the active profile.
    if (std::vector<std::string> missing = federation.Missing(); !missing.empty()) {
      std::string joined;
      for (const std::string& item : missing) joined += (joined.empty() ? "" : ", ") + item;
      return base::Fail("oauth: federation partially configured, missing: " + joined);
    }
    KIV_ASSIGN_OR_RETURN(std::optional<sdk::auth::IdentityTokenFunc> func,
                         federation.IdentityTokenFunc());
    if (func) {
      options.push_back(sdk::auth::WithFederationTokenProvider(
          std::move(*func),
          sdk::auth::FederationOptions{federation.rule, federation.organization_id,
                                       federation.service_account_id, ""}));
    }
  } else if (google.Selected()) {
    KIV_RETURN_IF_ERROR(append_route(google.RequestOptions(run.context(), run.env())));
    // Reached only once the route has been built, so a failed route reports its error without this
    // note.
    google.NoteIgnoredBaseURL(Notes(run), base_url);
  } else if (aws.Selected()) {
    KIV_RETURN_IF_ERROR(append_route(aws.RequestOptions(run.context(), run.env())));
    aws.NoteIgnoredBaseURL(Notes(run), base_url);
    workspace.clear();  // the gateway carries its own
  } else if (foundry.Selected()) {
    KIV_RETURN_IF_ERROR(append_route(foundry.RequestOptions(run.env())));
    foundry.NoteIgnoredAPIKey(Notes(run));
    foundry.NoteIgnoredBaseURL(Notes(run), base_url);
  } else if (bedrock.Selected()) {
    KIV_RETURN_IF_ERROR(append_route(bedrock.RequestOptions(run.env())));
    bedrock.NoteIgnoredBaseURL(Notes(run), base_url);
  } else if (!profile.config) {
    // Having no credential does not fail the build; the options are returned with a login hint
    // attached. For an explicitly chosen profile "dev" the suggested command is "kiv auth login
    // --profile dev".
    std::string login = "kiv auth login";
    if (ProfileIsExplicit(run) && !active.name.empty()) login += " --profile " + active.name;
    options.push_back(sdk::option::WithMiddleware({LoginHint(Notes(run), login)}));
  } else {
    AppendProfileOptions(*profile.config, active, Notes(run), options);
  }

  if (direct) {
    // With --profile in use and nothing piped, Authorization and X-Api-Key lines are left out, so
    // they cannot compete with the login of the profile the user named.
    std::string custom = run.env().Value("QUORVELID_CUSTOM_HEADERS");
    for (auto& [name, value] : CustomHeaders(custom, ProfileFlagInUse(run))) {
      options.push_back(sdk::option::WithHeader(std::move(name), std::move(value)));
    }
  }
  // Not limited to direct routes: a cloud route other than AWS, which cleared the value above,
  // sends this header too.
  if (!workspace.empty()) {
    options.push_back(sdk::option::WithHeader("quorvelid-workspace-id", workspace));
  }
  // Placed after the profile's options, so that an explicit address follows whatever the profile
  // brought.
  if (direct && !base_url.empty()) options.push_back(sdk::option::WithBaseURL(base_url));
  return options;
}

}  // namespace

base::Result<sdk::RequestOptions> ClientOptions(CommandRun& run) {
  base::Result<sdk::RequestOptions> options = BuildOptions(run);
  // Only the message: a cause (an API error among them) must not change how the run reports it.
  if (!options) return base::Fail(options.error().message());
  return options;
}

}  // namespace kiv::cli::clientopts
