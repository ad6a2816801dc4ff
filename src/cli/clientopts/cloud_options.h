// The four cloud routes that carry the same API (the AWS gateway, Amazon Bedrock, Microsoft
// Foundry, Google Cloud), read from the root flags and the environment: whether each is
// selected, the options that point a client at it, where it sends requests, the one-time notes
// about settings it ignores, and the check that Bedrock-only commands run on Bedrock.
#ifndef KIV_CLI_CLIENTOPTS_CLOUD_OPTIONS_H_
#define KIV_CLI_CLIENTOPTS_CLOUD_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/request_option.h>

#include "cli/clientopts/login_hints.h"
#include "cli/parser/parser.h"

namespace kiv::cli::clientopts {

// How the several-sources note and the Bedrock check name each route.
inline constexpr std::string_view kGoogleCloudLabel =
    "Google Cloud (--google-cloud-* / QUORVELID_GOOGLE_CLOUD_*)";
inline constexpr std::string_view kAwsLabel = "AWS (--aws-* / QUORVELID_AWS_*)";
inline constexpr std::string_view kFoundryLabel = "Foundry (--foundry-* / QUORVELID_FOUNDRY_*)";
inline constexpr std::string_view kBedrockLabel = "Bedrock (--bedrock-* / QUORVELID_BEDROCK_*)";

struct AwsPlatform {
  std::string region;  // --aws-region only; AWS_REGION alone selects nothing
  std::string workspace_id;
  std::string api_key;
  std::string base_url;
  std::string environment_region;  // AWS_REGION, else AWS_DEFAULT_REGION

  bool Selected() const { return !region.empty() || !workspace_id.empty() || !api_key.empty(); }
  static std::string APIKeySource(const CommandRun& run);
  std::string Host() const;
  void NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const;
  // The route's options; the SDK completes the settings and credentials from `env`.
  base::Result<sdk::RequestOptions> RequestOptions(const base::Context& ctx,
                                                   const base::Environment& env) const;
};

struct BedrockPlatform {
  std::string region;
  std::string bearer_token;
  std::string base_url;

  bool Selected() const { return !region.empty(); }
  std::string Host() const;
  std::string ControlPlaneHost() const;
  void NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const;
  base::Result<sdk::RequestOptions> RequestOptions(const base::Environment& env) const;
};

struct FoundryPlatform {
  std::string resource;
  bool resource_from_flag = false;
  std::string api_key;
  bool api_key_piped = false;
  std::string auth_token;
  bool auth_token_piped = false;
  std::string base_url;

  bool Selected() const { return resource_from_flag || !api_key.empty() || !auth_token.empty(); }
  // The resource's own endpoint; empty without a resource.
  std::string ResourceEndpoint() const;
  void NoteIgnoredAPIKey(const HintWriter& w) const;
  void NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const;
  base::Result<sdk::RequestOptions> RequestOptions(const base::Environment& env) const;
};

struct GoogleCloud {
  std::string project;
  std::string location;
  std::string workspace_id;
  std::string base_url;

  bool Selected() const { return !project.empty() || !location.empty() || !workspace_id.empty(); }
  void NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const;
  base::Result<sdk::RequestOptions> RequestOptions(const base::Context& ctx,
                                                   const base::Environment& env) const;
};

AwsPlatform AwsFromRoot(const CommandRun& run);
BedrockPlatform BedrockFromRoot(const CommandRun& run);
FoundryPlatform FoundryFromRoot(const CommandRun& run);
GoogleCloud GoogleCloudFromRoot(const CommandRun& run);

// The command or one of its ancestors is named "beta:bedrock:...".
bool IsBedrockCommand(const CommandRun& run);
// Bedrock-only commands need Bedrock to be the route taken; `labels` are the configured
// credential sources in precedence order.
base::Status RequireBedrock(const CommandRun& run, const std::vector<std::string>& labels);

}  // namespace kiv::cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_CLOUD_OPTIONS_H_
