/*
 * Assembles the options for an SDK client from root flags, environment variables and the stored
 * profile. BuildClientOptions settles the base URL variable first, then gathers credentials,
 * checks an explicitly chosen profile, prints at most one note about competing sources, and
 * finally adds credential, headers and base URL. It may remove the base URL variable from the
 * process environment, which code running later will see. ClientOptions wraps it for callers that
 * cannot go on without a client.
 */
#include "cli/root/client_options.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/env.h"
#include "base/gotext.h"
#include "cli/output/writer.h"
#include "cli/root/root.h"
#include "cli/version.h"
#include "http/headers.h"
#include "sdk/auth/profile.h"
#include "sdk/options.h"

namespace cli::root {
namespace {

// Its data() is handed to unsetenv, which needs a terminated string; that holds because the view
// covers a whole literal.
constexpr std::string_view kBaseURLVariable = "QUORVELID_BASE_URL";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

// Any stat failure, including a denied directory, counts as missing, and a directory at the path
// counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// An unknown flag or a value that is not a boolean reads as false, so callers need no check of
// their own. RootString does the same with an empty string.
bool RootBool(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  return flag != nullptr && flag->Get().IsBool() && flag->Get().AsBool();
}

std::string RootString(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  if (flag == nullptr || !flag->Get().IsString()) return "";
  return flag->Get().AsString();
}

bool RootIsSet(const CommandRun& run, std::string_view name) {
  requestflag::Flag* flag = run.RootFlag(name);
  return flag != nullptr && flag->IsSet();
}

// A profile was named with --profile and no piped credential overrides it.
bool ProfileFlagInUse(const CommandRun& run) {
  return !RootString(run, "profile").empty() && !RootBool(run, "api-key-stdin") &&
         !RootBool(run, "auth-token-stdin");
}

// Presence is what counts: the variable makes the choice explicit even when it is set to an empty
// string.
bool ProfileIsExplicit(const CommandRun& run) {
  return RootIsSet(run, "profile") || base::GetEnv("QUORVELID_PROFILE").has_value();
}

struct ActiveProfile {
  std::string name;
  std::string dir;
};

ActiveProfile FindActiveProfile(const CommandRun& run) {
  ActiveProfile out;
  out.dir = sdk::auth::DefaultDir();
  // A --profile that was set wins even when its value is empty; ResolveProfile is asked only when
  // the flag was not given.
  out.name =
      RootIsSet(run, "profile") ? RootString(run, "profile") : sdk::auth::ResolveProfile(out.dir);
  return out;
}

// The profile's settings when it can authenticate requests: it has an authentication block and,
// for a user login, a credentials file that exists.
std::optional<sdk::auth::Config> LoadProfileIfUsable(const ActiveProfile& profile) {
  if (profile.dir.empty()) return std::nullopt;
  base::Result<sdk::auth::Config> config = sdk::auth::LoadProfile(profile.dir, profile.name);
  // A profile that fails to load is treated as unusable here, without an error.
  // RequireNamedProfile loads it again to bring out the reason.
  if (!config || !config->authentication) return std::nullopt;
  const sdk::auth::AuthenticationInfo& auth = *config->authentication;
  if (auth.type == sdk::auth::kUserOAuth &&
      (auth.credentials_path.empty() || !FileExists(auth.credentials_path))) {
    return std::nullopt;
  }
  return *config;
}

base::Status RequireNamedProfile(const CommandRun& run, const ActiveProfile& profile) {
  // A profile that was merely the active one may be missing or unusable without stopping the
  // command.
  if (profile.name.empty() || !ProfileIsExplicit(run)) return {};
  if (!FileExists(sdk::auth::ProfilePath(profile.dir, profile.name))) {
    return base::Fail("profile " + base::Quote(profile.name) +
                      " doesn't exist. Run `kiv auth login --profile " + profile.name +
                      "` to create it");
  }
  // A profile chosen only through QUORVELID_PROFILE has to exist and no more. One named with
  // --profile must also load and be able to authenticate.
  if (RootString(run, "profile").empty()) return {};
  base::Result<sdk::auth::Config> config = sdk::auth::LoadProfile(profile.dir, profile.name);
  if (!config) return std::unexpected(config.error());
  // The load has just succeeded, so a refusal here points to an absent authentication block or an
  // absent credentials file.
  if (!LoadProfileIfUsable(profile)) {
    return base::Fail("profile " + base::Quote(profile.name) +
                      " isn't logged in. Run `kiv auth login --profile " + profile.name + "`");
  }
  return {};
}

// A credential from the environment; none while a named profile is in use.
std::optional<std::string> EnvironmentCredential(const CommandRun& run, const char* variable) {
  // Only the flag hides the variables. With a profile chosen through QUORVELID_PROFILE,
  // credentials from the environment still apply.
  if (ProfileFlagInUse(run)) return std::nullopt;
  return base::GetEnv(variable);
}

[[noreturn]] void ExitWith(const base::Error& error) {
  std::string text = error.message() + "\n";
  (void)output::SafeStderr().Write(text);
  // Exits through std::exit, which runs exit handlers and static destructors but does not unwind
  // the callers' local objects.
  std::exit(1);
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

// Reads one header per line and splits at the first colon, so a value may hold colons itself. With
// drop_credentials, the lines "X-Trace: a:b", "junk" and "authorization: k" yield just X-Trace
// with the value a:b.
std::vector<std::pair<std::string, std::string>> CustomHeaders(std::string_view value,
                                                               bool drop_credentials) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!value.empty()) {
    size_t nl = value.find('\n');
    std::string_view line = value.substr(0, nl);
    // The last line has no line break, so the rest becomes empty and ends the loop.
    value = nl == std::string_view::npos ? std::string_view() : value.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, colon));
    if (drop_credentials &&
        (http::EqualFold(name, "Authorization") || http::EqualFold(name, "X-Api-Key"))) {
      continue;
    }
    out.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return out;
}

// The labels must come in order of precedence, since the first one is named as the source in use.
// With fewer than two there is no conflict and the result is empty.
std::string MultipleSourcesNote(const std::vector<std::string>& labels, std::string_view variable,
                                bool variable_empty, bool usable_profile,
                                std::string_view profile_name) {
  if (labels.size() < 2) return "";
  // Two labels with a usable profile mean that exactly one variable is set, so the note can name
  // it. Two variables without a profile, or all three sources, get the general wording.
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

base::Result<sdk::RequestOptions> BuildClientOptions(CommandRun& run) {
  // A named profile brings its own base URL; the variable must not compete with it.
  if (ProfileFlagInUse(run)) ::unsetenv(kBaseURLVariable.data());
  std::string base_url_flag = run.String("base-url");
  std::optional<std::string> base_url_env = base::GetEnv(std::string(kBaseURLVariable));
  if (base_url_env) {
    if (auto s = ValidateBaseURL(*base_url_env, kBaseURLVariable); !s) {
      // A bad variable is fatal only if it would take effect or the flag repeats the same value.
      // With a different --base-url, the variable is dropped from the environment and the flag is
      // used.
      if (base_url_flag.empty() || base_url_flag == *base_url_env)
        return std::unexpected(s.error());
      ::unsetenv(kBaseURLVariable.data());
      base_url_env.reset();
    }
  }

  sdk::RequestOptions options;
  options.push_back(sdk::WithoutEnvironmentDefaults());
  for (auto& [name, value] : IdentityHeaders(run.FullName())) {
    options.push_back(sdk::option::WithHeader(std::move(name), std::move(value)));
  }

  for (std::string_view flag : {"api-key-stdin", "auth-token-stdin", "aws-api-key-stdin",
                                "foundry-api-key-stdin", "foundry-auth-token-stdin"}) {
    if (RootBool(run, flag)) {
      return base::Fail("--" + std::string(flag) +
                        ": reading a credential from standard input is not available yet");
    }
  }

  std::optional<std::string> api_key = EnvironmentCredential(run, "QUORVELID_API_KEY");
  std::optional<std::string> auth_token = EnvironmentCredential(run, "QUORVELID_AUTH_TOKEN");
  ActiveProfile active = FindActiveProfile(run);
  std::optional<sdk::auth::Config> profile = LoadProfileIfUsable(active);
  bool explicit_profile = ProfileIsExplicit(run);

  // A credential from the environment makes a failing profile irrelevant, so the error is passed
  // over. While --profile is in use, both credentials are none and the error always ends the
  // build.
  if (auto s = RequireNamedProfile(run, active); !s && !api_key && !auth_token) {
    return std::unexpected(s.error());
  }

  std::vector<std::string> labels;
  if (api_key) labels.emplace_back("QUORVELID_API_KEY");
  if (auth_token) labels.emplace_back("QUORVELID_AUTH_TOKEN");
  if (profile && explicit_profile)
    labels.emplace_back("profile from --profile / QUORVELID_PROFILE");
  if (profile && !explicit_profile) labels.emplace_back("active profile (active_config)");
  // The order of preference here differs from the one used for the request below, but the variable
  // is named only when just one of the two is set.
  const std::optional<std::string>& reported = auth_token ? auth_token : api_key;
  std::string variable = auth_token ? "QUORVELID_AUTH_TOKEN" : api_key ? "QUORVELID_API_KEY" : "";
  // Kept for the life of the process, so building several clients prints the note once.
  static bool noted = false;
  if (std::string note = MultipleSourcesNote(labels, variable, reported && reported->empty(),
                                             profile.has_value(), active.name);
      !note.empty() && !noted) {
    noted = true;
    (void)output::SafeStderr().Write(note);
  }

  if (requestflag::Flag* key = run.RootFlag("webhook-key"); key != nullptr && key->IsSet()) {
    options.push_back(sdk::option::WithWebhookKey(key->GetValue()));
  }
  // A variable that is set but empty still counts: an empty QUORVELID_API_KEY beats both the token
  // and the profile, which is the case the note words as "set but empty".
  if (api_key) {
    options.push_back(sdk::option::WithAPIKey(*api_key));
  } else if (auth_token) {
    options.push_back(sdk::option::WithAuthToken(*auth_token));
  }
  // A profile's stored login is applied by the credential chain of the SDK once it is built;
  // until then a profile adds nothing and the request goes out without a credential.

  std::string custom = base::GetEnv("QUORVELID_CUSTOM_HEADERS").value_or("");
  for (auto& [name, value] : CustomHeaders(custom, ProfileFlagInUse(run))) {
    options.push_back(sdk::option::WithHeader(std::move(name), std::move(value)));
  }
  if (std::string workspace = RootString(run, "workspace-id"); !workspace.empty()) {
    options.push_back(sdk::option::WithHeader("quorvelid-workspace-id", workspace));
  }
  // The flag comes before the variable, and an empty string on either side means not given. With
  // --profile in use the variable was removed above, so only the flag can outrank the profile's
  // own URL.
  std::string base_url = !base_url_flag.empty() ? base_url_flag : base_url_env.value_or("");
  if (!base_url.empty()) {
    options.push_back(sdk::option::WithBaseURL(base_url));
  } else if (profile && !api_key && !auth_token && !profile->base_url.empty()) {
    // The profile is the credential in force, so its base URL applies.
    options.push_back(sdk::option::WithBaseURL(profile->base_url));
  }
  return options;
}

// Callers never see a failure: the message goes to standard error and the process ends with status
// 1.
sdk::RequestOptions ClientOptions(CommandRun& run) {
  base::Result<sdk::RequestOptions> options = BuildClientOptions(run);
  if (!options) ExitWith(options.error());
  return std::move(*options);
}

}  // namespace cli::root
