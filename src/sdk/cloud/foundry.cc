/*
 * Sets up a client for a Foundry endpoint with either an API key or a token provider.
 * ResolveConfig merges the configuration with the environment and rejects missing or conflicting
 * settings; CreateClientOptions turns the result into an ordered option list, and NewClient builds
 * the client from it. A key becomes a fixed header, whereas a provider is asked by
 * BearerMiddleware as requests are sent.
 */
#include "kiv/sdk/cloud/foundry.h"

#include <fmt/format.h>

#include <kiv/sdk/options.h>

namespace kiv::sdk::cloud::foundry {
namespace {

// An explicitly configured value hides the variable; an empty one counts as not set.
std::string EnvOr(const base::Environment& env, const std::string& value, const char* name) {
  if (!value.empty()) return value;
  return env.Value(name);
}

}  // namespace

base::Result<Resolved> ResolveConfig(const ClientConfig& c, const base::Environment& env) {
  if (!c.api_key.empty() && c.azure_ad_token_provider) {
    return base::Fail(
        "foundry: ClientConfig.APIKey and ClientConfig.AzureADTokenProvider are mutually "
        "exclusive; set one or the other");
  }
  Resolved r;
  r.provider = c.azure_ad_token_provider;
  // With a provider the key variable is not read, so having it exported causes no conflict and
  // api_key stays empty.
  if (!r.provider) {
    r.api_key = EnvOr(env, c.api_key, "QUORVELID_FOUNDRY_API_KEY");
    if (r.api_key.empty()) {
      return base::Fail(
          "foundry: no credentials found; set ClientConfig.APIKey, "
          "ClientConfig.AzureADTokenProvider, or the QUORVELID_FOUNDRY_API_KEY environment "
          "variable");
    }
  }
  r.resource = EnvOr(env, c.resource, "QUORVELID_FOUNDRY_RESOURCE");
  r.base_url = EnvOr(env, c.base_url, "QUORVELID_FOUNDRY_BASE_URL");
  // Checked after the environment is merged in, so a configured resource also conflicts with a
  // base URL that comes from a variable.
  if (!r.base_url.empty() && !r.resource.empty()) {
    return base::Fail(
        "foundry: ClientConfig.BaseURL (or QUORVELID_FOUNDRY_BASE_URL) and ClientConfig.Resource "
        "(or QUORVELID_FOUNDRY_RESOURCE) are mutually exclusive; set one or the other");
  }
  if (r.base_url.empty() && r.resource.empty()) {
    return base::Fail(
        "foundry: no endpoint found; set ClientConfig.Resource, ClientConfig.BaseURL, or the "
        "QUORVELID_FOUNDRY_RESOURCE or QUORVELID_FOUNDRY_BASE_URL environment variable");
  }
  if (r.base_url.empty()) {
    r.base_url = fmt::format("https://{}.{}/quorvelid/", r.resource, kServicesHostSuffix);
  }
  return r;
}

// An Authorization header already on the request is kept and the provider is not called. Otherwise
// a failing provider or an empty token stops the request before it is sent.
Middleware BearerMiddleware(TokenProvider provider) {
  return [provider](OutgoingRequest& r,
                    const MiddlewareNext& next) -> base::Result<http::Response> {
    if (!r.http.headers.Has("Authorization")) {
      auto token = provider(r.context);
      if (!token) {
        return base::Fail(base::Error::Wrap("foundry: AzureADTokenProvider failed", token.error()));
      }
      if (token->empty())
        return base::Fail("foundry: AzureADTokenProvider returned an empty token");
      r.http.headers.Set("Authorization", "Bearer " + *token);
    }
    return next(r);
  };
}

base::Result<RequestOptions> CreateClientOptions(const ClientConfig& config,
                                                 RequestOptions options) {
  // The library's edge: a program that builds its client this way gets the process's variables.
  return CreateClientOptions(config, std::move(options), base::Environment::FromProcess());
}

base::Result<RequestOptions> CreateClientOptions(const ClientConfig& config, RequestOptions options,
                                                 const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto r, ResolveConfig(config, env));
  // Order matters in this list: the environment and base URL settings come ahead of the caller's
  // options.
  RequestOptions out = {ClientEnvironment(env), WithoutEnvironmentDefaults(),
                        option::WithBaseURL(r.base_url),
                        RequestOption::FromFunc([](RequestConfig& c) -> base::Status {
                          c.open_telemetry.platform = "foundry";
                          return {};
                        })};
  // The key header is placed before the caller's options and the bearer middleware after them.
  // Exactly one of the two is added, as ResolveConfig yields either a provider or a non-empty key.
  if (!r.provider) out.push_back(option::WithHeader("X-Api-Key", r.api_key));
  out.insert(out.end(), options.begin(), options.end());
  if (r.provider) out.push_back(option::WithMiddleware({BearerMiddleware(r.provider)}));
  return out;
}

base::Result<Client> NewClient(const ClientConfig& config, RequestOptions options) {
  return NewClient(config, std::move(options), base::Environment::FromProcess());
}

// Configuration errors surface here, before any client exists, rather than on the first request.
base::Result<Client> NewClient(const ClientConfig& config, RequestOptions options,
                               const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto out, CreateClientOptions(config, std::move(options), env));
  return Client(std::move(out));
}

}  // namespace kiv::sdk::cloud::foundry
