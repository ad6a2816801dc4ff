/*
 * Builds the option list and the client for the AWS-hosted gateway. Both NewClient overloads end
 * in the NewClientOptions that takes an Environment. It appends the guard middleware to the
 * caller's options, passes them with the gateway's resolve parameters to CreateClientOptions, and
 * then adds the environment at the front and the telemetry platform at the back. An error at any
 * step is returned instead of a list or a client.
 */
#include "kiv/sdk/cloud/aws_gateway.h"

#include <kiv/http/url.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::cloud::aws {

std::string GatewayBaseURL(const std::string& region) {
  return "https://aws-external-quorvelid." + region + ".api.aws/";
}

ResolveParams GatewayResolveParams() {
  ResolveParams p;
  p.api_key_env_vars = {"QUORVELID_AWS_API_KEY", ""};
  p.workspace_id_env_vars = {"QUORVELID_AWS_WORKSPACE_ID", ""};
  p.base_url_env_var = "QUORVELID_AWS_BASE_URL";
  p.base_url_from_region = GatewayBaseURL;
  p.service_name = "aws-external-quorvelid";
  return p;
}

Middleware RejectUserProfileActionURLs() {
  return [](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
    auto url = http::Url::Parse(r.http.url);
    // Both tests must hold: "/v1/user_profiles/p1/action_urls" is refused, "/v1/user_profiles/p1"
    // goes on to next. A URL that does not parse also goes on, since there is no path to judge.
    if (url && url->path.find("/v1/user_profiles/") != std::string::npos &&
        url->path.ends_with("/action_urls")) {
      return base::Fail(
          "aws: the AWS gateway does not serve user profile action URLs; create them with a "
          "first-party client");
    }
    return next(r);
  };
}

base::Result<RequestOptions> NewClientOptions(const base::Context& ctx,
                                              const AwsClientConfig& config,
                                              RequestOptions options) {
  // The library's edge: a program that builds its client this way gets the process's variables.
  return NewClientOptions(ctx, config, std::move(options), base::Environment::FromProcess());
}

base::Result<RequestOptions> NewClientOptions(const base::Context& ctx,
                                              const AwsClientConfig& config, RequestOptions options,
                                              const base::Environment& env) {
  options.push_back(option::WithMiddleware({RejectUserProfileActionURLs()}));
  // The list is not moved here, and the guard is already in it when CreateClientOptions runs.
  auto built = CreateClientOptions(ctx, config, GatewayResolveParams(), options, env);
  if (!built) return base::Fail(built.error());
  built->insert(built->begin(), ClientEnvironment(env));
  built->push_back(RequestOption::FromFunc([](RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "aws";
    return {};
  }));
  return built;
}

base::Result<Client> NewClient(const base::Context& ctx, const AwsClientConfig& config,
                               RequestOptions options) {
  return NewClient(ctx, config, std::move(options), base::Environment::FromProcess());
}

base::Result<Client> NewClient(const base::Context& ctx, const AwsClientConfig& config,
                               RequestOptions options, const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto built, NewClientOptions(ctx, config, std::move(options), env));
  return Client(std::move(built));
}

}  // namespace kiv::sdk::cloud::aws
