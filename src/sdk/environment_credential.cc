#include "sdk/environment_credential.h"

#include <utility>

#include "sdk/auth/environment.h"

namespace kiv::sdk {
namespace {

EnvironmentCredentialSource& Source() {
  // The full chain: API key, bearer token, named profile, federation variables, active profile.
  static EnvironmentCredentialSource source = [] {
    return std::optional<RequestOption>(auth::EnvironmentCredential());
  };
  return source;
}

}  // namespace

void SetEnvironmentCredentialSource(EnvironmentCredentialSource source) {
  Source() = std::move(source);
}

std::optional<RequestOption> EnvironmentCredential() { return Source()(); }

}  // namespace kiv::sdk
