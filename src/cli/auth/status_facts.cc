/*
 * Collects the facts behind the status report and picks the credential that counts.
 * LoadProfileFacts runs first and fills in the profile, its config and its stored login;
 * GatherSources then adds the other sources and walks them in order of precedence. The accessors
 * return null for whatever is absent, so callers test a pointer and need not repeat the chain of
 * optional checks.
 */
#include "cli/auth/status_facts.h"

#include "cli/clientopts/stdin_credential.h"

namespace kiv::cli::auth {

// Both profile cases share one name, so the JSON report does not tell how the profile was chosen.
std::string_view CredentialName(ActiveCredential credential) {
  switch (credential) {
    case ActiveCredential::kNone:
      return "";
    case ActiveCredential::kAPIKey:
      return "api_key";
    case ActiveCredential::kAuthToken:
      return "auth_token";
    case ActiveCredential::kNamedProfile:
    case ActiveCredential::kActiveProfile:
      return "profile";
    case ActiveCredential::kFederation:
      return "federation";
    case ActiveCredential::kGoogleCloud:
      return "google_cloud";
    case ActiveCredential::kAws:
      return "aws";
    case ActiveCredential::kFoundry:
      return "foundry";
    case ActiveCredential::kBedrock:
      return "bedrock";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

// A credentials file without an access token counts as no login. The pointer leads into this
// object and must not outlive it or a new value of `read`.
const clientopts::StoredCredentials* StatusFacts::Stored() const {
  if (!read || !read->credentials || read->credentials->access_token.empty()) return nullptr;
  return &*read->credentials;
}

const sdk::auth::UserOAuth* StatusFacts::UserOAuth() const {
  if (!config || !config->authentication || !config->authentication->user_oauth) return nullptr;
  return &*config->authentication->user_oauth;
}

const sdk::auth::OIDCFederation* StatusFacts::ProfileFederation() const {
  if (!config || !config->authentication || !config->authentication->oidc_federation) {
    return nullptr;
  }
  return &*config->authentication->oidc_federation;
}

StatusFacts LoadProfileFacts(const CommandRun& run) {
  StatusFacts facts;
  facts.active = clientopts::FindActiveProfile(run);
  // A named profile brings its own base URL, as it does for every command run.
  facts.base_url_variable = clientopts::RunBaseURLVariable(run);
  facts.config = clientopts::LoadProfile(facts.active.dir, facts.active.name,
                                         facts.base_url_variable, run.env());
  // Credentials are read only with a loaded config. Code that finds a config may therefore rely on
  // `read` being set, as NotLoggedInNote does.
  if (facts.config) {
    facts.read = clientopts::ReadCredentials(*facts.config, facts.active.dir, facts.active.name);
  }
  facts.is_explicit = clientopts::ProfileIsExplicit(run);
  return facts;
}

// Expects facts from LoadProfileFacts, because the choice uses the stored login and is_explicit.
// All sources are recorded, not just the winner, so that the report can list those that were
// passed over.
void GatherSources(const CommandRun& run, StatusFacts& facts) {
  facts.api_key = clientopts::QuorvelidCredential(run, "api-key");
  facts.auth_token = clientopts::QuorvelidCredential(run, "auth-token");
  facts.federation = clientopts::FederationFromRoot(run);
  facts.google = clientopts::GoogleCloudFromRoot(run);
  facts.aws = clientopts::AwsFromRoot(run);
  facts.foundry = clientopts::FoundryFromRoot(run);
  facts.bedrock = clientopts::BedrockFromRoot(run);

  const bool has_token = facts.Stored() != nullptr;
  using enum ActiveCredential;
  // An API key beats an auth token, and both beat any profile, even a named one.
  if (facts.api_key) {
    facts.credential = kAPIKey;
  } else if (facts.auth_token) {
    facts.credential = kAuthToken;
  } else if (!clientopts::RequireNamedProfile(run)) {
    // When the named-profile check fails the choice ends here, so the cloud sources below do not
    // stand in for the requested profile.
    facts.credential = kNone;
  } else if (has_token && facts.is_explicit) {
    // The stored login has two places in the order. With Google Cloud selected too, it wins when
    // the profile was named explicitly and loses when it is merely the active one.
    facts.credential = kNamedProfile;
  } else if (facts.FederationComplete()) {
    facts.credential = kFederation;
  } else if (facts.google.Selected()) {
    facts.credential = kGoogleCloud;
  } else if (facts.aws.Selected()) {
    facts.credential = kAws;
  } else if (facts.foundry.Selected()) {
    facts.credential = kFoundry;
  } else if (facts.bedrock.Selected()) {
    facts.credential = kBedrock;
  } else if (has_token) {
    facts.credential = kActiveProfile;
  } else {
    facts.credential = kNone;
  }
}

}  // namespace kiv::cli::auth
