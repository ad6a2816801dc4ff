// The AWS settings a signed client needs: a region and a credentials provider, found the way
// AWS tools find them (explicit values, the environment, the shared config and credentials
// files with AWS_PROFILE, credential_process), and an optional bearer-token provider.
#ifndef KIV_SDK_CLOUD_AWS_CONFIG_H_
#define KIV_SDK_CLOUD_AWS_CONFIG_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sdk/cloud/sigv4.h"

namespace sdk::cloud {

class AwsCredentialsProvider {
 public:
  virtual ~AwsCredentialsProvider() = default;
  virtual base::Result<AwsCredentials> Retrieve(const base::Context& ctx) = 0;
};

using BearerTokenProvider = std::function<base::Result<std::string>(const base::Context&)>;

struct AwsConfig {
  std::string region;
  std::shared_ptr<AwsCredentialsProvider> credentials;  // may be null
  BearerTokenProvider bearer_token;                     // may be empty
  std::vector<std::string> auth_scheme_preference;      // "sigv4", "httpBearerAuth", ...
};

std::shared_ptr<AwsCredentialsProvider> StaticCredentials(AwsCredentials credentials);

// The default chain for `profile` (AWS_PROFILE, else "default" when empty): the AWS_ACCESS_KEY_ID
// variables, then the profile in the shared credentials file, then in the config file, with its
// credential_process. Results are cached until they expire.
std::shared_ptr<AwsCredentialsProvider> DefaultCredentialsChain(std::string profile);

// Region from `region`, AWS_REGION, AWS_DEFAULT_REGION or the profile's "region"; credentials
// from the default chain. A profile named explicitly that neither file has is an error.
base::Result<AwsConfig> LoadDefaultAwsConfig(std::string region, std::string profile);

// One INI file of the AWS kind: section name -> key -> value. Config-file sections are named
// "profile NAME" except "default".
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
IniFile ParseIni(std::string_view text);

}  // namespace sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_CONFIG_H_
