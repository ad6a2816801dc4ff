// The two credential sources of the machine a command runs on: the container credentials
// endpoint (ECS tasks, EKS pod identity) and the EC2 instance metadata service (IMDSv2, falling
// back to IMDSv1 where the token step is refused).
#ifndef KIV_SDK_CLOUD_AWS_METADATA_H_
#define KIV_SDK_CLOUD_AWS_METADATA_H_

#include <chrono>
#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/cloud/aws_credentials.h>

namespace kiv::sdk::cloud {

// Time-out and attempts of one metadata call: AWS_METADATA_SERVICE_TIMEOUT (seconds, default 1)
// and AWS_METADATA_SERVICE_NUM_ATTEMPTS (default 1), so a machine without metadata fails fast.
struct MetadataCallSettings {
  std::chrono::milliseconds timeout{1000};
  int attempts = 1;
};

// Whether AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or _FULL_URI is set in `env`.
bool ContainerCredentialsConfigured(const base::Environment& env);
// GETs the container endpoint of `env` with its authorization token
// (AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, read on every call, else
// AWS_CONTAINER_AUTHORIZATION_TOKEN). A full URI over plain http must name a loopback or the
// documented link-local hosts.
base::Result<TimedCredentials> ContainerCredentials(const base::Context& ctx,
                                                    const MetadataCallSettings& call,
                                                    const base::Environment& env);

struct InstanceMetadataSettings {
  bool disabled = false;      // AWS_EC2_METADATA_DISABLED=true
  bool v1_disabled = false;   // AWS_EC2_METADATA_V1_DISABLED / ec2_metadata_v1_disabled
  std::string endpoint;       // base URL; empty: by the endpoint mode
  std::string endpoint_mode;  // "IPv4" (default) or "IPv6"
  MetadataCallSettings call;
};

// The role's credentials from instance metadata: a session token, the role name, the keys.
base::Result<TimedCredentials> InstanceCredentials(const base::Context& ctx,
                                                   const InstanceMetadataSettings& settings);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_METADATA_H_
