// The credential the client takes from the environment when its caller gave none. It stands
// over sdk/auth, whose chain is the default, and under the clients that ask for it.
#ifndef KIV_SDK_ENVIRONMENT_CREDENTIAL_H_
#define KIV_SDK_ENVIRONMENT_CREDENTIAL_H_

#include <functional>
#include <optional>

#include <kiv/base/environment.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

// The credential of `env`: by default the full chain of sdk/auth/environment.h (API key, bearer
// token, named profile, federation variables, active profile, else the no-credentials
// sentinel). Tests may install another.
using EnvironmentCredentialSource =
    std::function<std::optional<RequestOption>(const base::Environment& env)>;
void SetEnvironmentCredentialSource(EnvironmentCredentialSource source);
std::optional<RequestOption> EnvironmentCredential(const base::Environment& env);

}  // namespace kiv::sdk

#endif  // KIV_SDK_ENVIRONMENT_CREDENTIAL_H_
