#include "kiv/sdk/environment_credential.h"

#include <utility>

#include <kiv/sdk/auth/environment.h>

namespace kiv::sdk {
namespace {

EnvironmentCredentialSource& Source() {
  // The full chain: API key, bearer token, named profile, federation variables, active profile.
  static EnvironmentCredentialSource source = [](const base::Environment& env) {
    return std::optional<RequestOption>(auth::EnvironmentCredential(env));
  };
  return source;
}

}  // namespace

void SetEnvironmentCredentialSource(EnvironmentCredentialSource source) {
  Source() = std::move(source);
}

std::optional<RequestOption> EnvironmentCredential(const base::Environment& env) {
  return Source()(env);
}

}  // namespace kiv::sdk
