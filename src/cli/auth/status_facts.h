// What `auth status` reports, gathered once: the active profile and its stored login, every
// credential source that is configured, and the one a command run would authenticate with. The
// precedence is the one the client options apply, so the report never disagrees with a run.
#ifndef KIV_CLI_AUTH_STATUS_FACTS_H_
#define KIV_CLI_AUTH_STATUS_FACTS_H_

#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/sdk/auth/profile.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/cloud_options.h"
#include "cli/clientopts/federation_options.h"
#include "cli/clientopts/profiles.h"
#include "cli/parser/parser.h"

namespace kiv::cli::auth {

// In precedence order; the first that applies is the one a command run takes.
enum class ActiveCredential {
  kNone,
  kAPIKey,
  kAuthToken,
  kNamedProfile,  // --profile or QUORVELID_PROFILE
  kFederation,
  kGoogleCloud,
  kAws,
  kFoundry,
  kBedrock,
  kActiveProfile,  // active_config or the fallback name
};

// The "credential" value of the JSON report; empty for kNone.
std::string_view CredentialName(ActiveCredential credential);

struct StatusFacts {
  clientopts::ActiveProfile active;
  base::Result<sdk::auth::Config> config = base::Fail("profile not loaded");
  std::optional<clientopts::CredentialsRead> read;  // only when the profile loaded
  bool is_explicit = false;
  // QUORVELID_BASE_URL as this run uses it: not with a profile named by --profile.
  clientopts::BaseURLVariable base_url_variable;

  std::optional<std::string> api_key;
  std::optional<std::string> auth_token;
  clientopts::Federation federation;
  clientopts::GoogleCloud google;
  clientopts::AwsPlatform aws;
  clientopts::FoundryPlatform foundry;
  clientopts::BedrockPlatform bedrock;

  ActiveCredential credential = ActiveCredential::kNone;

  // The stored login when it holds an access token, else null.
  const clientopts::StoredCredentials* Stored() const;
  bool ProfileActive() const {
    return credential == ActiveCredential::kNamedProfile ||
           credential == ActiveCredential::kActiveProfile;
  }
  bool FederationComplete() const { return federation.Any() && federation.Missing().empty(); }
  // The profile's user login settings, else null.
  const sdk::auth::UserOAuth* UserOAuth() const;
  const sdk::auth::OIDCFederation* ProfileFederation() const;
};

// The active profile and its files; reads nothing from standard input.
StatusFacts LoadProfileFacts(const CommandRun& run);
// The credential sources, once a piped credential has been applied, and the choice among them.
void GatherSources(const CommandRun& run, StatusFacts& facts);

}  // namespace kiv::cli::auth

#endif  // KIV_CLI_AUTH_STATUS_FACTS_H_
