// The service on Google Cloud: requests go under a path naming the project, the location and
// the workspace (or, for administration and user profiles, the organization endpoint), and
// carry a Google OAuth 2 access token.
#ifndef KIV_SDK_CLOUD_GOOGLECLOUD_H_
#define KIV_SDK_CLOUD_GOOGLECLOUD_H_

#include <memory>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/cloud/google_credentials.h>

namespace kiv::sdk::cloud::googlecloud {

// The service's Google Cloud endpoint.
inline constexpr std::string_view kEndpointHost = "https://quorvelid.googleapis.com";

struct ClientConfig {
  std::string project;
  std::string location;
  std::string workspace_id;
  std::string base_url;
  std::shared_ptr<google::TokenSource> token_source;  // none: application default credentials
  bool skip_auth = false;
};

// `config` with each setting it leaves empty from its variable in `env`.
base::Result<ClientConfig> ResolveConfig(ClientConfig config, const base::Environment& env);
std::string DeriveBaseURL(const std::string& project, const std::string& location,
                          const std::string& workspace_id);
std::string OrganizationBaseURL(const std::string& project, const std::string& location);
bool IsOrganizationPath(std::string_view path);
Middleware BearerMiddleware(std::shared_ptr<google::TokenSource> source);

// The client's option list and the client, over the process's environment, read once, now.
base::Result<RequestOptions> CreateClientOptions(const base::Context& ctx, ClientConfig config);
base::Result<Client> NewClient(const base::Context& ctx, ClientConfig config);
// The same over `env` (the command line's run, tests); its calls carry `env`.
base::Result<RequestOptions> CreateClientOptions(const base::Context& ctx, ClientConfig config,
                                                 const base::Environment& env);
base::Result<Client> NewClient(const base::Context& ctx, ClientConfig config,
                               const base::Environment& env);

}  // namespace kiv::sdk::cloud::googlecloud

#endif  // KIV_SDK_CLOUD_GOOGLECLOUD_H_
