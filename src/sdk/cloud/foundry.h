// The service through Microsoft Foundry: a Foundry resource's endpoint (or an explicit base
// URL), with an API key in X-Api-Key or an Entra ID token from a caller-supplied provider.
#ifndef KIV_SDK_CLOUD_FOUNDRY_H_
#define KIV_SDK_CLOUD_FOUNDRY_H_

#include <functional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_core.h>

namespace kiv::sdk::cloud::foundry {

// The host suffix of Foundry resources: https://RESOURCE.<suffix>/quorvelid/.
inline constexpr std::string_view kServicesHostSuffix = "services.ai.azure.com";

using TokenProvider = std::function<base::Result<std::string>(const base::Context&)>;

struct ClientConfig {
  std::string api_key;
  TokenProvider azure_ad_token_provider;  // must be safe to call from several threads
  std::string resource;
  std::string base_url;
};

struct Resolved {
  std::string api_key;
  TokenProvider provider;
  std::string resource;
  std::string base_url;
};
// The settings of `config`, each one it leaves empty from its variable in `env`.
base::Result<Resolved> ResolveConfig(const ClientConfig& config, const base::Environment& env);

Middleware BearerMiddleware(TokenProvider provider);

// Foundry's client: neither the model catalogue nor organization administration.
using Client = FoundryClient;

// The option list NewClient builds its client over, for a caller that needs only the list, and
// the client; over the process's environment, read once, now.
base::Result<RequestOptions> CreateClientOptions(const ClientConfig& config,
                                                 RequestOptions options = {});
base::Result<Client> NewClient(const ClientConfig& config, RequestOptions options = {});
// The same over `env` (the command line's run, tests); its calls carry `env`.
base::Result<RequestOptions> CreateClientOptions(const ClientConfig& config, RequestOptions options,
                                                 const base::Environment& env);
base::Result<Client> NewClient(const ClientConfig& config, RequestOptions options,
                               const base::Environment& env);

}  // namespace kiv::sdk::cloud::foundry

#endif  // KIV_SDK_CLOUD_FOUNDRY_H_
