/*
 * Renders the collected facts as the text report. StatusHeader stands apart because it needs only
 * the profile facts, while StatusSections needs the chosen credential as well and so must follow
 * GatherSources. Each section builds its own string from Row lines, which carry the active mark,
 * and Detail lines beneath them. Secrets pass through FormatSecret, so their length is shown and
 * not their text. The functions return strings and leave the printing to the caller.
 */
#include "cli/auth/status_text.h"

#include <fmt/format.h>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/saturate.h>
#include <kiv/base/time.h>
#include <kiv/sdk/cloud/googlecloud.h>

#include "cli/auth/commands.h"
#include "cli/auth/resolve.h"
#include "cli/clientopts/stdin_credential.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {
namespace {

using enum ActiveCredential;

// Both markers are 13 characters wide, so labels line up whether or not a row is active; a change
// to one needs the same change to the other.
constexpr std::string_view kActive = "  (active) * ";
constexpr std::string_view kInactive = "           * ";
constexpr std::string_view kAtRequestTime = "(determined at request time)";
constexpr std::string_view kSigning = "AWS credential chain (request signing)";

// Labels are padded to 46 columns but not cut, so a longer one pushes its value to the right.
std::string Row(bool active, std::string_view label, std::string_view value) {
  return fmt::format("{}{:<46} {}\n", active ? kActive : kInactive, label, value);
}

// The colon is part of the 15-column field. A long name such as federation_rule_id takes 19 with
// its colon, which moves its value four columns to the right.
std::string Detail(std::string_view field, std::string_view value) {
  return fmt::format("               {:<15} {}\n", std::string(field) + ":", value);
}

std::string Or(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// The length form: a route's key is never shown, even in part.
std::string Length(std::string_view secret) { return FormatSecret(secret, true); }

// The name is escaped because it is free text that goes to the terminal.
std::string OrganizationText(const clientopts::StoredCredentials& stored) {
  return fmt::format("{} ({})", term::Escape(stored.organization_name), stored.organization_uuid);
}

// Explains why no credential applies, from the earliest failure to the latest: config missing,
// config unreadable, credentials missing, credentials unreadable. A file that does not exist is
// told apart from one that cannot be read, since only the first is cured by logging in.
std::string NotLoggedInNote(const StatusFacts& facts) {
  const std::string name = base::Quote(facts.active.name);
  if (!facts.config && base::IsNotExist(facts.config.error())) {
    return fmt::format("  (profile {} not configured — run `kiv auth login` to set it up)\n", name);
  }
  if (!facts.config) {
    return fmt::format("  (profile config unreadable: {})\n", facts.config.error().message());
  }
  // Both config failures have returned by now, and LoadProfileFacts sets `read` whenever the
  // config loaded, so the dereference has a value.
  const base::Result<clientopts::StoredCredentials>& credentials = facts.read->credentials;
  if (!credentials && base::IsNotExist(credentials.error())) {
    return fmt::format("  (profile {} configured but not logged in — run `kiv auth login`)\n",
                       name);
  }
  if (!credentials) {
    return fmt::format("  (credentials unreadable: {})\n", credentials.error().message());
  }
  return "  (no credential configured — set QUORVELID_API_KEY or run `kiv auth login`)\n";
}

// Describes the stored login, which the caller has checked for. Its rows are printed even when
// another credential wins; then just the active mark is missing. A stored login implies a loaded
// config, so config can be dereferenced.
std::string ProfileRows(const StatusFacts& facts, const clientopts::StoredCredentials& stored) {
  const auto& auth = facts.config->authentication;
  std::string label = fmt::format(
      "Profile ({}){}", auth ? auth->type : "unknown",
      facts.is_explicit ? " [via --profile/QUORVELID_PROFILE]" : " [via active_config]");
  std::string out = Row(facts.ProfileActive(), label, FormatSecret(stored.access_token, true));
  if (stored.expires_at != 0) {
    base::Time at = base::Time::FromUnix(stored.expires_at).Local();
    // Negative once the expiry has passed, which FormatRemaining words as "expired ... ago". The
    // saturating form keeps extreme stored values from wrapping to the other sign.
    int64_t left = base::SubSaturating(stored.expires_at, base::Time::Now().UnixSeconds());
    out += Detail("expires", fmt::format("{} ({})", base::FormatTime(base::kRfc3339Layout, at),
                                         FormatRemaining(left)));
  }
  const sdk::auth::UserOAuth* oauth = facts.UserOAuth();
  // The scope granted with the token comes before the one in the profile settings, which may have
  // been edited since the login.
  std::string scope = !stored.scope.empty() ? stored.scope : oauth ? oauth->scope : "";
  if (!scope.empty()) out += Detail("scope", scope);
  if (!stored.organization_uuid.empty()) out += Detail("organization", OrganizationText(stored));
  if (oauth && !oauth->client_id.empty()) out += Detail("client_id", oauth->client_id);
  if (const sdk::auth::OIDCFederation* fed = facts.ProfileFederation()) {
    if (!fed->federation_rule_id.empty()) {
      out += Detail("federation_rule_id", fed->federation_rule_id);
    }
    if (!fed->service_account_id.empty()) {
      out += Detail("service_account_id", fed->service_account_id);
    }
    if (!fed->scope.empty()) out += Detail("scope", fed->scope);
  }
  return out;
}

// Lists each selected cloud platform, whether or not it won, and marks the one in use.
// Placeholders in brackets tell where a missing value will come from or that it is not set.
std::string CloudRows(const CommandRun& run, const StatusFacts& facts) {
  const ActiveCredential c = facts.credential;
  std::string out;
  if (facts.google.Selected()) {
    const clientopts::GoogleCloud& g = facts.google;
    out += Row(c == kGoogleCloud, "Google Cloud", "Application Default Credentials");
    out += Detail("project", Or(g.project, "(from GOOGLE_CLOUD_PROJECT or the credentials)"));
    out += Detail("location", Or(g.location, "global"));
    out += Detail("workspace_id", Or(g.workspace_id, "(not set)"));
  }
  if (facts.aws.Selected()) {
    const clientopts::AwsPlatform& aws = facts.aws;
    // With an API key the row shows its source and length; without one, requests are signed
    // through the credential chain and there is no single secret to measure.
    if (!aws.api_key.empty()) {
      out += Row(c == kAws, "AWS (API key, " + clientopts::AwsPlatform::APIKeySource(run) + ")",
                 Length(aws.api_key));
    } else {
      out += Row(c == kAws, "AWS", kSigning);
    }
    out += Detail("region", Or(aws.region, "(from AWS_REGION or AWS_DEFAULT_REGION)"));
    out += Detail("workspace_id", Or(aws.workspace_id, "(not set)"));
  }
  if (facts.foundry.Selected()) {
    const clientopts::FoundryPlatform& f = facts.foundry;
    // The same choice the Foundry client makes: the Entra ID token unless the key was piped.
    if (!f.api_key.empty()) {
      // With both a key and a token set, the token row is marked, unless the key was piped, in
      // which case the key row is. With a key alone the key row is marked, so the two rows are not
      // both active.
      out += Row(
          c == kFoundry && (f.auth_token.empty() || f.api_key_piped),
          "Foundry (API key, " + clientopts::CredentialSourceLabel(run, "foundry-api-key") + ")",
          Length(f.api_key));
    }
    if (!f.auth_token.empty()) {
      out += Row(c == kFoundry && !f.api_key_piped,
                 "Foundry (Entra ID token, " +
                     clientopts::CredentialSourceLabel(run, "foundry-auth-token") + ")",
                 Length(f.auth_token));
    }
    if (f.api_key.empty() && f.auth_token.empty()) {
      out += Row(c == kFoundry, "Foundry", "(no API key or Entra ID token set)");
    }
    out += Detail("resource", Or(f.resource, "(not set)"));
  }
  if (facts.bedrock.Selected()) {
    const clientopts::BedrockPlatform& b = facts.bedrock;
    if (!b.bearer_token.empty()) {
      out +=
          Row(c == kBedrock, "Bedrock (API key, AWS_BEARER_TOKEN_BEDROCK)", Length(b.bearer_token));
    } else {
      out += Row(c == kBedrock, "Bedrock", kSigning);
    }
    out += Detail("region", b.region);
  }
  return out;
}

// Lists all credentials found, marks the one in use, and ends with warnings about an overridden
// login and incomplete federation.
std::string CredentialsSection(const CommandRun& run, const StatusFacts& facts) {
  const ActiveCredential c = facts.credential;
  const clientopts::StoredCredentials* stored = facts.Stored();
  std::string out = "\nCredentials\n";
  // The summary line appears only when the profile is what a command would use, and the
  // explanatory note only when nothing is. With an API key in use neither is printed, and the rows
  // speak for themselves.
  if (facts.ProfileActive() && stored != nullptr) {
    if (std::string s = LoggedInSummary(stored->organization_name, stored->account_email);
        !s.empty()) {
      out += "  Logged in " + s + "\n";
    }
  } else if (c == kNone) {
    out += NotLoggedInNote(facts);
  }
  if (facts.api_key) {
    out += Row(c == kAPIKey, clientopts::CredentialSourceLabel(run, "api-key"),
               FormatSecret(*facts.api_key, true));
  }
  if (facts.auth_token) {
    out += Row(c == kAuthToken, clientopts::CredentialSourceLabel(run, "auth-token"),
               FormatSecret(*facts.auth_token, true));
  }
  if (stored != nullptr) out += ProfileRows(facts, *stored);
  // Complete federation may still lose to an earlier source, so its mark depends on the choice. A
  // partial setup is never chosen and is passed a plain false.
  if (facts.FederationComplete()) {
    out += Row(c == kFederation, "Federation (jwt-bearer)", "see 'Federation inputs' below");
  } else if (facts.federation.Any()) {
    out += Row(false, "Federation (jwt-bearer)", "partial — missing required inputs");
  }
  out += CloudRows(run, facts);

  // A piped credential was asked for on purpose; only a forgotten variable deserves a warning.
  std::string variable = facts.api_key      ? clientopts::CredentialEnvVar(run, "api-key")
                         : facts.auth_token ? clientopts::CredentialEnvVar(run, "auth-token")
                                            : "";
  // Warns only when there is a login to override; without one the variable hides nothing. The key
  // is looked at before the token, the same order as in GatherSources.
  if (!variable.empty() && stored != nullptr) {
    out += fmt::format(
        "\n⚠  {0} is set in your environment and overrides the logged-in profile.\n"
        "   Unset it to use the profile:  unset {0}\n",
        variable);
  }
  if (std::vector<std::string> missing = facts.federation.Missing(); !missing.empty()) {
    out += "\n⚠  Federation is partially configured and will not be used until fully set.\n";
    out += "   Missing:\n";
    for (const std::string& item : missing) out += "     - " + item + "\n";
  }
  return out;
}

// Gives the address rows for the cloud platform in use. An empty result means that no cloud
// platform was chosen, which BaseURLSection uses as its test.
std::string CloudBaseURLRows(const StatusFacts& facts) {
  switch (facts.credential) {
    case kGoogleCloud: {
      const std::string& url = facts.google.base_url;
      if (!url.empty()) {
        return Row(true, "--google-cloud-base-url / QUORVELID_GOOGLE_CLOUD_BASE_URL", url);
      }
      return Row(true, "Google Cloud gateway", sdk::cloud::googlecloud::kEndpointHost);
    }
    case kAws: {
      // The label tells whether the address was set by hand, while the value comes from Host() in
      // both cases. An empty host turns into a hint to set the region.
      const std::string& url = facts.aws.base_url;
      std::string label = !url.empty() ? "--aws-base-url / QUORVELID_AWS_BASE_URL" : "AWS gateway";
      return Row(true, label, Or(facts.aws.Host(), "(set --aws-region)"));
    }
    case kFoundry: {
      const std::string& url = facts.foundry.base_url;
      if (!url.empty()) return Row(true, "--foundry-base-url / QUORVELID_FOUNDRY_BASE_URL", url);
      return Row(true, "Foundry resource",
                 Or(facts.foundry.ResourceEndpoint(), "(set --foundry-resource)"));
    }
    case kBedrock: {
      const std::string& url = facts.bedrock.base_url;
      if (!url.empty()) return Row(true, "--bedrock-base-url / QUORVELID_BEDROCK_BASE_URL", url);
      // Without an override there are two hosts, one for the beta:bedrock commands and one for the
      // rest, and both are marked because each serves part of the commands.
      return Row(true, "Bedrock (beta:bedrock:* commands)", facts.bedrock.ControlPlaneHost()) +
             Row(true, "Bedrock (other commands)", facts.bedrock.Host());
    }
    default:
      return "";
  }
}

// Lists the configured addresses and marks the one that applies. The order is cloud platform,
// flag, environment, profile, built-in default.
std::string BaseURLSection(const CommandRun& run, const StatusFacts& facts) {
  requestflag::Flag* flag = run.RootFlag("base-url");
  const std::string flag_url = flag != nullptr ? flag->GetValue() : "";
  // Read after the variable was dropped for a named profile.
  const std::string env_url = facts.base_url_variable.UsedOrEmpty();
  const std::string profile_url = facts.config ? facts.config->base_url : "";
  const std::string cloud = CloudBaseURLRows(facts);
  enum Source { kFlag, kEnv, kProfile, kDefault, kCloud };
  Source chosen = kDefault;
  // A cloud platform has its own endpoint, so the ordinary settings do not count. With --base-url
  // set and AWS in use, the flag's row is still listed but unmarked, and the AWS row carries the
  // mark.
  if (!cloud.empty()) {
    chosen = kCloud;
  } else if (!flag_url.empty()) {
    chosen = kFlag;
  } else if (!env_url.empty()) {
    chosen = kEnv;
  } else if (!profile_url.empty()) {
    chosen = kProfile;
  }
  std::string out = "\nBase URL\n";
  if (!flag_url.empty()) out += Row(chosen == kFlag, "--base-url flag", flag_url);
  if (!env_url.empty()) out += Row(chosen == kEnv, "QUORVELID_BASE_URL env", env_url);
  if (!profile_url.empty()) out += Row(chosen == kProfile, "Profile base_url", profile_url);
  // The default is listed only when it applies, unlike the configured addresses, which are listed
  // whenever they are set.
  if (chosen == kDefault) out += Row(true, "SDK default", clientopts::kBuiltInAPIURL);
  return out + cloud;
}

// Shows the flag and the profile setting when they exist, with the flag winning. The organization
// stored with the token is mentioned only when both are absent.
std::string OrganizationSection(const CommandRun& run, const StatusFacts& facts) {
  std::string out = "\nOrganization\n";
  bool shown = false;
  if (requestflag::Flag* flag = run.RootFlag("organization-id"); flag != nullptr && flag->IsSet()) {
    out += Row(true, "--organization-id / QUORVELID_ORGANIZATION_ID", flag->GetValue());
    shown = true;
  }
  if (facts.config && !facts.config->organization_id.empty()) {
    // Marked only if no flag row came before it.
    out += Row(!shown, "Profile organization_id", facts.config->organization_id);
    shown = true;
  }
  if (shown) return out;
  const clientopts::StoredCredentials* stored = facts.Stored();
  if (stored != nullptr && !stored->organization_uuid.empty()) {
    return out + Row(true, "Token organization (from credentials)", OrganizationText(*stored));
  }
  // Nothing local names an organization, so the value is not known until a request is made.
  return out + Row(true, "Derived from credential (server-side)", kAtRequestTime);
}

// Compares up to four sources: the flag, the AWS setting, the workspace stored with the token and
// the one in the profile. Without AWS or a flag, the token's workspace beats the profile's.
std::string WorkspaceSection(const CommandRun& run, const StatusFacts& facts) {
  const clientopts::StoredCredentials* stored = facts.Stored();
  const std::string stored_id = stored != nullptr ? stored->workspace_id : "";
  // The display form adds the quoted name, for example ws1 ("Main"). Comparisons below use
  // stored_id, as the added name would make equal workspaces look different.
  std::string token_ws = stored_id;
  if (stored != nullptr && !stored->workspace_name.empty()) {
    token_ws += " (" + base::Quote(stored->workspace_name) + ")";
  }
  const std::string profile_ws = facts.config ? facts.config->workspace_id : "";
  requestflag::Flag* flag = run.RootFlag("workspace-id");
  const std::string flag_ws = flag != nullptr && flag->IsSet() ? flag->GetValue() : "";
  const bool aws = facts.credential == kAws;

  std::string out = "\nWorkspace\n";
  // The AWS gateway carries its own workspace; the flag does not reach it.
  if (!flag_ws.empty()) out += Row(!aws, "--workspace-id / QUORVELID_WORKSPACE_ID", flag_ws);
  if (aws) {
    out += Row(true, "AWS workspace", Or(facts.aws.workspace_id, "(not set)"));
  } else if (!flag_ws.empty()) {
    // The flag has the mark already, so what it overrides follows unmarked: the token's workspace,
    // or the profile's if the token has none.
    if (!stored_id.empty()) {
      out += Row(false, "Active token workspace", token_ws);
    } else if (!profile_ws.empty()) {
      out += Row(false, "Profile workspace_id", profile_ws);
    }
  } else if (!stored_id.empty() && stored_id == profile_ws) {
    // Token and profile agree, so a single row stands for both.
    out += Row(true, "Workspace", token_ws);
  } else if (!stored_id.empty() && !profile_ws.empty()) {
    // They disagree, for example after `profile set workspace_id` without a new login. Both are
    // shown, and the token's is marked because it stays in effect until the next login.
    out += Row(false, "Profile workspace_id", profile_ws);
    out += Row(true, "Active token workspace", token_ws + " — drift, re-login to reconcile");
  } else if (!stored_id.empty()) {
    out += Row(true, "Active token workspace", token_ws);
  } else if (!profile_ws.empty()) {
    out += Row(true, "Profile workspace_id", profile_ws);
  } else {
    out += Row(true, "Server-side default", kAtRequestTime);
  }
  return out;
}

// One federation setting: its flag, the matching environment variable, and whether only the length
// of its value may be shown.
struct FederationInput {
  std::string_view flag;
  std::string_view variable;
  bool secret;
};

// Printed in this order. The token itself is marked secret; the path of a token file is not, as it
// only says where the token lies.
constexpr FederationInput kFederationInputs[] = {
    {"identity-token", "QUORVELID_IDENTITY_TOKEN", true},
    {"identity-token-file", "QUORVELID_IDENTITY_TOKEN_FILE", false},
    {"federation-rule", "QUORVELID_FEDERATION_RULE_ID", false},
    {"organization-id", "QUORVELID_ORGANIZATION_ID", false},
    {"service-account-id", "QUORVELID_SERVICE_ACCOUNT_ID", false},
};

// Shows the inputs that are set, even if federation is incomplete or not in use. With none set it
// returns an empty string, so that no heading stands alone.
std::string FederationInputsSection(const CommandRun& run) {
  std::string rows;
  for (const FederationInput& input : kFederationInputs) {
    requestflag::Flag* flag = run.RootFlag(input.flag);
    // A flag the root command does not define is skipped in the same way as one that was not set.
    if (flag == nullptr || !flag->IsSet()) continue;
    std::string value = flag->GetValue();
    rows += fmt::format("  --{:<22} / {:<32} {}\n", input.flag, input.variable,
                        input.secret ? FormatSecret(value, true) : value);
  }
  return rows.empty() ? "" : "\nFederation inputs\n" + rows;
}

}  // namespace

// Where the profile and its files are expected. The paths are built from directory and name, so
// they are shown even when the files do not exist.
std::string StatusHeader(const StatusFacts& facts) {
  const clientopts::ActiveProfile& a = facts.active;
  // The default credentials path, even when the profile names another one.
  return fmt::format(
      "Active profile:  {} ({})\nConfig dir:      {}\nProfile config:  {}\nCredentials:     {}\n",
      a.name, a.source, a.dir, sdk::auth::ProfilePath(a.dir, a.name),
      sdk::auth::ProfileCredentialsPath(a.dir, a.name));
}

// Each section starts with its own blank line, so plain concatenation separates them, and an
// omitted federation section leaves no gap at the end.
std::string StatusSections(const CommandRun& run, const StatusFacts& facts) {
  return CredentialsSection(run, facts) + BaseURLSection(run, facts) +
         OrganizationSection(run, facts) + WorkspaceSection(run, facts) +
         FederationInputsSection(run);
}

}  // namespace kiv::cli::auth
