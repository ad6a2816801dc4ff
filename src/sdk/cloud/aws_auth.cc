/*
 * Turns AWS-flavoured settings into the options of a client and signs its requests.
 * CreateClientOptions first has ResolveConfig settle region, base URL, workspace and kind of
 * authentication, then lists the options; only when signing is chosen does it build an AWS
 * configuration and append SigV4Middleware. At request time that middleware fetches credentials
 * from the configuration's provider, hashes the body and calls SignHTTP just before passing the
 * request on. Settings given in code win over environment variables throughout.
 */
#include "kiv/sdk/cloud/aws_auth.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/sha256.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::cloud {

std::string EnvLookup(const base::Environment& env, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    // Back-ends leave unused name slots blank, so a blank name is passed over. A variable set to
    // nothing counts as unset and the next name is tried.
    if (name.empty()) continue;
    if (auto v = env.Get(name); v && !v->empty()) return *v;
  }
  return "";
}

base::Result<ResolvedConfig> ResolveConfig(const AwsClientConfig& c, const ResolveParams& p,
                                           const base::Environment& env) {
  ResolvedConfig r;
  r.skip_auth = c.skip_auth;
  // Settled before the base URL, which may be derived from it.
  r.region =
      !c.aws_region.empty() ? c.aws_region : EnvLookup(env, {"AWS_REGION", "AWS_DEFAULT_REGION"});
  r.base_url = c.base_url;
  // The base URL comes from the settings, then the back-end's variable, then the region, the last
  // only when a region is known and the back-end has a function for it.
  if (r.base_url.empty() && !p.base_url_env_var.empty())
    r.base_url = EnvLookup(env, {p.base_url_env_var});
  if (r.base_url.empty() && !r.region.empty() && p.base_url_from_region) {
    r.base_url = p.base_url_from_region(r.region);
  }
  r.workspace_id = !c.workspace_id.empty()
                       ? c.workspace_id
                       : EnvLookup(env, {p.workspace_id_env_vars[0], p.workspace_id_env_vars[1]});
  // A back-end that names no first workspace variable does not need a workspace, nor does a client
  // that skips authentication.
  if (r.workspace_id.empty() && !c.skip_auth && !p.workspace_id_env_vars[0].empty()) {
    return base::Fail(fmt::format(
        "no workspace ID found; set WorkspaceID in ClientConfig or set the {} environment variable",
        p.workspace_id_env_vars[0]));
  }
  // An API key in the settings wins, then AWS keys or a profile in the settings, then an API key
  // from the environment; signing is the fallback. So a named profile beats an API key variable,
  // while an access key without its secret does not count as AWS keys.
  if (!c.skip_auth) {
    if (!c.api_key.empty()) {
      r.api_key = c.api_key;
    } else if ((!c.aws_access_key.empty() && !c.aws_secret_access_key.empty()) ||
               !c.aws_profile.empty()) {
      r.use_sigv4 = true;
    } else {
      r.api_key = EnvLookup(env, {p.api_key_env_vars[0], p.api_key_env_vars[1]});
      if (r.api_key.empty()) r.use_sigv4 = true;
    }
  }
  // The region is part of what is signed. With an API key it may stay empty as long as a base URL
  // was found.
  if (r.use_sigv4 && r.region.empty()) {
    return base::Fail(
        "no AWS region found; set AWSRegion in ClientConfig or set the AWS_REGION environment "
        "variable");
  }
  if (r.base_url.empty()) {
    return base::Fail(fmt::format(
        "no base URL found; set BaseURL or AWSRegion in ClientConfig, or set the {} or AWS_REGION "
        "environment variable",
        p.base_url_env_var.empty() ? "QUORVELID_AWS_BASE_URL" : p.base_url_env_var));
  }
  return r;
}

base::Result<AwsConfig> BuildAWSConfig(const base::Context& ctx, const std::string& region,
                                       const AwsClientConfig& c, const base::Environment& env) {
  // A full key pair is used as it is: no shared file is read and nothing is retrieved. The session
  // token may be empty.
  if (!c.aws_access_key.empty() && !c.aws_secret_access_key.empty()) {
    AwsConfig config;
    config.region = region;
    config.credentials =
        StaticCredentials({c.aws_access_key, c.aws_secret_access_key, c.aws_session_token});
    return config;
  }
  auto config = LoadDefaultAwsConfig(region, c.aws_profile, env);
  if (!config) return base::Fail(base::Error::Wrap("failed to load AWS config", config.error()));
  // Missing credentials fail when the client is built rather than on its first request.
  if (auto found = config->credentials->Retrieve(ctx); !found) {
    return base::Fail(base::Error::Wrap("failed to resolve AWS credentials", found.error()));
  }
  return config;
}

base::Result<RequestOptions> CreateClientOptions(const base::Context& ctx,
                                                 const AwsClientConfig& config,
                                                 const ResolveParams& params,
                                                 const RequestOptions& caller_options,
                                                 const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto resolved, ResolveConfig(config, params, env));
  RequestOptions out;
  if (!resolved.base_url.empty()) out.push_back(option::WithBaseURL(resolved.base_url));
  // Without authentication the client gets only the base URL and the caller's options; a resolved
  // workspace is not sent.
  if (resolved.skip_auth) {
    out.insert(out.end(), caller_options.begin(), caller_options.end());
    return out;
  }
  if (!resolved.api_key.empty()) out.push_back(option::WithAPIKey(resolved.api_key));
  if (!resolved.workspace_id.empty()) {
    out.push_back(option::WithHeader("quorvelid-workspace-id", resolved.workspace_id));
  }
  out.insert(out.end(), caller_options.begin(), caller_options.end());
  // Files are read and credentials fetched only when signing is chosen; an API key client never
  // gets here. The signer goes in after the caller's options.
  if (resolved.use_sigv4) {
    KIV_ASSIGN_OR_RETURN(auto aws, BuildAWSConfig(ctx, resolved.region, config, env));
    out.push_back(option::WithMiddleware({SigV4Middleware(aws, params.service_name)}));
  }
  return out;
}

base::Status SignHTTP(http::Request& request, std::string_view payload_hash,
                      std::string_view signing_name, const AwsCredentials& credentials,
                      std::string_view region, std::chrono::system_clock::time_point when) {
  // Tracing may rewrite these between attempts; they must not be part of the signature.
  std::vector<std::pair<std::string, std::string>> removed;
  // The headers are rebuilt without the trace ones, since SignV4 works on the request as it
  // stands.
  http::Headers kept;
  for (const auto& [name, value] : request.headers.fields()) {
    std::string lower = base::AsciiLower(name);
    if (lower == "traceparent" || lower == "tracestate" || lower == "baggage") {
      removed.emplace_back(name, value);
    } else {
      kept.Add(name, value);
    }
  }
  request.headers = kept;
  auto signed_parts = SignV4(request, credentials, payload_hash, signing_name, region, when);
  // Put back before the result is checked, so that a failed signing does not lose them either.
  // They now stand after the other headers, with their names' original case.
  for (const auto& [name, value] : removed) request.headers.Add(name, value);
  if (!signed_parts) return base::Fail(signed_parts.error());
  return {};
}

Middleware SigV4Middleware(AwsConfig config, std::string signing_name) {
  return [config, signing_name](OutgoingRequest& r,
                                const MiddlewareNext& next) -> base::Result<http::Response> {
    // The signature covers a hash of the whole body, so the body must be in memory before it is
    // hashed.
    KIV_RETURN_IF_ERROR(http::HoldBodyInMemory(r.http));
    // Asked for on each pass, so that a provider that renews its credentials is followed. The
    // request's context bounds the wait.
    auto credentials = config.credentials
                           ? config.credentials->Retrieve(r.context)
                           : base::Result<AwsCredentials>(base::Fail("no credentials provider"));
    if (!credentials) {
      return base::Fail(
          base::Error::Wrap("failed to retrieve AWS credentials", credentials.error()));
    }
    const std::string hash = base::HexLower(base::Sha256Of(r.http.body));
    if (auto s = SignHTTP(r.http, hash, signing_name, *credentials, config.region,
                          std::chrono::system_clock::now());
        !s) {
      return base::Fail(base::Error::Wrap("failed to sign request", s.error()));
    }
    // The signature covers the request as it is now; changing the body after this point would make
    // it no longer match.
    return next(r);
  };
}

}  // namespace kiv::sdk::cloud
