// The service through an AWS-hosted gateway: the gateway's endpoint, a gateway API key or SigV4
// signing under "aws-external-quorvelid", a mandatory workspace id, and a guard against the one
// API the gateway refuses.
#ifndef KIV_SDK_CLOUD_AWS_GATEWAY_H_
#define KIV_SDK_CLOUD_AWS_GATEWAY_H_

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/cloud/aws_auth.h>

namespace kiv::sdk::cloud::aws {

ResolveParams GatewayResolveParams();
std::string GatewayBaseURL(const std::string& region);

// Refuses creating user-profile action URLs before anything is signed or sent.
Middleware RejectUserProfileActionURLs();

// The gateway's client: the standard areas but organization administration.
using Client = AwsGatewayClient;
// The caller's settings: an API key or AWS credentials, the region, the workspace, the base URL.
using ClientConfig = AwsClientConfig;

// The option list NewClient builds its client over, for a caller that needs only the list, and
// the client; over the process's environment, read once, now. `ctx` is used only while
// building (loading AWS settings, checking credentials once).
base::Result<RequestOptions> NewClientOptions(const base::Context& ctx,
                                              const AwsClientConfig& config,
                                              RequestOptions options = {});
base::Result<Client> NewClient(const base::Context& ctx, const AwsClientConfig& config,
                               RequestOptions options = {});
// The same over `env` (the command line's run, tests); its calls carry `env`.
base::Result<RequestOptions> NewClientOptions(const base::Context& ctx,
                                              const AwsClientConfig& config, RequestOptions options,
                                              const base::Environment& env);
base::Result<Client> NewClient(const base::Context& ctx, const AwsClientConfig& config,
                               RequestOptions options, const base::Environment& env);

}  // namespace kiv::sdk::cloud::aws

#endif  // KIV_SDK_CLOUD_AWS_GATEWAY_H_
