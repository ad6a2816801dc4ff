// The credential failures a caller tells apart by their type, from the installed headers alone.
// Usage: credential_errors BASE_URL EMPTY_CONFIG_DIR; one line per case: what the error is.
#include <cstdio>
#include <string>
#include <vector>

#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/auth/federation.h>
#include <kiv/sdk/auth/token_endpoint.h>
#include <kiv/sdk/credential.h>
#include <kiv/sdk/models.h>

namespace auth = kiv::sdk::auth;

namespace {

// Tests every type in turn instead of stopping at the first match, so one error can print several
// tags and the line shows each type it answers to. Each tag, like the fallback " other", begins
// with a space, which is why the callers' formats have none after the colon.
std::string Kind(const kiv::base::Error& e) {
  std::string kind;
  if (auto* none = e.As<auth::NoCredentialsError>()) {
    kind += " no-credentials(" + std::to_string(none->sources.size()) + " sources)";
  }
  if (auth::IsNoCredentials(e)) kind += " is-no-credentials";
  if (auto* token = e.As<auth::OAuthTokenError>()) {
    kind += " oauth-token(" + std::to_string(token->status_code) + ")";
  }
  if (e.Is<kiv::sdk::CredentialResolutionError>()) kind += " resolution";
  if (e.Is<kiv::sdk::ApiError>()) kind += " api";
  return kind.empty() ? " other" : kind;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::base::Environment env({{"QUORVELID_BASE_URL", argv[1]}, {"QUORVELID_CONFIG_DIR", argv[2]}});

  // The rule and organization ids only fill in the exchange; the token callback succeeds, so a
  // failure in that case comes after the identity token was obtained.
  auth::FederationOptions federation;
  federation.federation_rule_id = "fdrl_1";
  federation.organization_id = "org_1";
  auth::Config unknown;  // a profile whose kind of authentication no provider knows
  unknown.authentication.emplace().type = "carrier_pigeon";
  struct Case {
    const char* name;
    kiv::sdk::RequestOptions options;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"refused exchange",
       {auth::WithFederationTokenProvider(
           [](const kiv::base::Context&) -> kiv::base::Result<std::string> {
             return std::string("jwt");
           },
           federation)}},
      {"unknown profile kind", {auth::WithConfigQuiet(unknown)}},
  };
  // Each case gets a client of its own over the same variables, so no credential state passes from
  // one case to the next.
  for (const Case& c : cases) {
    auto model = kiv::sdk::NewClient(c.options, env).models().Get(ctx, "m-a");
    // The string Kind returns lives until the end of this full expression, so its c_str() is still
    // valid while printf reads it.
    std::printf("%s:%s\n", c.name, model ? " sent" : Kind(model.error()).c_str());
  }
  std::printf("sentinel:%s %s\n", Kind(auth::ErrNoCredentials()).c_str(),
              auth::ErrNoCredentials().message().c_str());
  return 0;
}
