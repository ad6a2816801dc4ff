// What the AWS-based back-ends share: resolving a caller's AWS-flavoured settings and the
// environment into one configuration, the option list of a client built on it, and signing each
// outgoing request with Signature Version 4.
#ifndef KIV_SDK_CLOUD_AWS_AUTH_H_
#define KIV_SDK_CLOUD_AWS_AUTH_H_

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/cloud/aws_config.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::cloud {

struct AwsClientConfig {
  std::string api_key;
  std::string aws_access_key;
  std::string aws_secret_access_key;
  std::string aws_session_token;
  std::string aws_profile;
  std::string aws_region;
  std::string workspace_id;
  std::string base_url;
  bool skip_auth = false;
};

// Fixed per back-end.
struct ResolveParams {
  std::array<std::string, 2> api_key_env_vars;       // an empty name is skipped
  std::array<std::string, 2> workspace_id_env_vars;  // the first also makes a workspace required
  std::string base_url_env_var;
  std::function<std::string(const std::string& region)> base_url_from_region;
  std::string service_name;  // the SigV4 signing name
};

struct ResolvedConfig {
  std::string region;
  std::string base_url;
  std::string workspace_id;
  std::string api_key;
  bool use_sigv4 = false;
  bool skip_auth = false;
};

// The settings of `config`, each one it leaves empty from its variable in `env`.
base::Result<ResolvedConfig> ResolveConfig(const AwsClientConfig& config,
                                           const ResolveParams& params,
                                           const base::Environment& env);
// The first non-empty value among the named variables of `env`.
std::string EnvLookup(const base::Environment& env, std::initializer_list<std::string> names);

base::Result<AwsConfig> BuildAWSConfig(const base::Context& ctx, const std::string& region,
                                       const AwsClientConfig& config, const base::Environment& env);

// The options of a client over `config`, its settings and credentials completed from `env`.
base::Result<RequestOptions> CreateClientOptions(const base::Context& ctx,
                                                 const AwsClientConfig& config,
                                                 const ResolveParams& params,
                                                 const RequestOptions& caller_options,
                                                 const base::Environment& env);

// Buffers the body, retrieves credentials and signs every attempt afresh.
Middleware SigV4Middleware(AwsConfig config, std::string signing_name);

// Signs `request` in place; trace-context headers are kept out of the signature and put back.
base::Status SignHTTP(http::Request& request, std::string_view payload_hash,
                      std::string_view signing_name, const AwsCredentials& credentials,
                      std::string_view region, std::chrono::system_clock::time_point when);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_AUTH_H_
