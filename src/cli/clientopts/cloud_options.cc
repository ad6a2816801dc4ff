/*
 * Gathers the settings of each cloud route from the root flags and the environment, then turns
 * them into SDK request options. The FromRoot functions fill plain structs. Each RequestOptions
 * method checks the route's own base URL, hands the fields to the SDK, and adds advice on
 * credentials and settings to an error that comes back. The base URL and API key notes share
 * process-wide guards, so a second client stays quiet. RequireBedrock works from the caller's
 * ordered labels, not from the structs, and compares them with the label constants of the header.
 */
#include "cli/clientopts/cloud_options.h"

#include <atomic>

#include <kiv/sdk/cloud/aws_config.h>
#include <kiv/sdk/cloud/aws_gateway.h>
#include <kiv/sdk/cloud/bedrock.h>
#include <kiv/sdk/cloud/foundry.h>
#include <kiv/sdk/cloud/googlecloud.h>
#include <kiv/sdk/options.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/root_flags.h"
#include "cli/clientopts/stdin_credential.h"

namespace kiv::cli::clientopts {
namespace {

// One guard per note: each prints at most once per process, however many clients are built.
std::atomic<bool> aws_noted{false};
std::atomic<bool> bedrock_noted{false};
std::atomic<bool> foundry_key_noted{false};
std::atomic<bool> foundry_url_noted{false};
std::atomic<bool> google_noted{false};

// The exchange sets the flag and reads its old value in one atomic step, so when threads race,
// only the one that saw false writes. Callers build the text before the guard is looked at.
void NoteOnce(std::atomic<bool>& guard, const HintWriter& w, const std::string& text) {
  if (!guard.exchange(true)) w(text);
}

std::string IgnoredBaseURLNote(std::string_view credentials, std::string_view target,
                               std::string_view override_names) {
  // With "Bedrock" and "Amazon Bedrock in us-east-1" the middle reads "is not used with Bedrock
  // credentials; requests go to Amazon Bedrock in us-east-1."
  return "Note: --base-url / QUORVELID_BASE_URL is not used with " + std::string(credentials) +
         " credentials; requests go to " + std::string(target) +
         ". To send them elsewhere: " + std::string(override_names) + ".\n";
}

// The original error stays attached as the cause. The hints passed in start with a newline and two
// spaces, so the advice sits on its own lines below the first message.
base::Error WithHint(const base::Error& error, std::string_view hint) {
  return base::Error::WithCause(error.message() + std::string(hint), error);
}

// Resource "res1" becomes the host label in front of the services suffix. An empty name is not
// checked here; both callers test for it first.
std::string FoundryEndpoint(const std::string& resource) {
  return "https://" + resource + "." + std::string(sdk::cloud::foundry::kServicesHostSuffix) +
         "/quorvelid";
}

}  // namespace

AwsPlatform AwsFromRoot(const CommandRun& run) {
  std::string environment_region = run.env().Value("AWS_REGION");
  // An empty AWS_REGION counts as unset: with AWS_DEFAULT_REGION=eu-west-1 the result is
  // eu-west-1.
  if (environment_region.empty()) environment_region = run.env().Value("AWS_DEFAULT_REGION");
  // The values are matched to the struct by position and are all strings, so a reordered field
  // would still compile and land in the wrong place. A missing API key becomes "", which
  // Selected() reads as not given.
  return AwsPlatform{RootString(run, "aws-region"), RootString(run, "aws-workspace-id"),
                     DirectCredential(run, "aws-api-key").value_or(""),
                     RootString(run, "aws-base-url"), std::move(environment_region)};
}

BedrockPlatform BedrockFromRoot(const CommandRun& run) {
  return BedrockPlatform{RootString(run, "bedrock-region"),
                         run.env().Value("AWS_BEARER_TOKEN_BEDROCK"),
                         RootString(run, "bedrock-base-url")};
}

FoundryPlatform FoundryFromRoot(const CommandRun& run) {
  FoundryPlatform out;
  out.resource = RootString(run, "foundry-resource");
  // Recorded before the fallback below fills the resource. Taken afterwards,
  // QUORVELID_FOUNDRY_RESOURCE alone would make Selected() true.
  out.resource_from_flag = !out.resource.empty();
  if (out.resource.empty()) out.resource = run.env().Value("QUORVELID_FOUNDRY_RESOURCE");
  out.api_key = DirectCredential(run, "foundry-api-key").value_or("");
  // The piped marks are kept beside the values because they change the outcome later: either one
  // silences NoteIgnoredAPIKey, and a piped key wins over the token in RequestOptions.
  out.api_key_piped = StdinFlagSet(run, "foundry-api-key");
  out.auth_token = DirectCredential(run, "foundry-auth-token").value_or("");
  out.auth_token_piped = StdinFlagSet(run, "foundry-auth-token");
  out.base_url = RootString(run, "foundry-base-url");
  return out;
}

GoogleCloud GoogleCloudFromRoot(const CommandRun& run) {
  // Filled by position, in the order the struct declares its fields.
  return GoogleCloud{
      RootString(run, "google-cloud-project"), RootString(run, "google-cloud-location"),
      RootString(run, "google-cloud-workspace-id"), RootString(run, "google-cloud-base-url")};
}

// Names where a key comes from without checking that there is one: without the stdin flag the
// answer is the variable's name.
std::string AwsPlatform::APIKeySource(const CommandRun& run) {
  return StdinFlagSet(run, "aws-api-key") ? "--aws-api-key-stdin" : "QUORVELID_AWS_API_KEY";
}

// The explicit URL wins, then the flag's region, then the environment's: region us-west-2 with
// environment_region us-east-1 gives the us-west-2 gateway. Without any of them the result is
// empty, and the note below falls back to general words.
std::string AwsPlatform::Host() const {
  if (!base_url.empty()) return base_url;
  const std::string& r = !region.empty() ? region : environment_region;
  return r.empty() ? "" : sdk::cloud::aws::GatewayBaseURL(r);
}

void AwsPlatform::NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const {
  // Returning before NoteOnce keeps the single print available for a later call that does have a
  // URL to report.
  if (user_base_url.empty()) return;
  std::string host = Host();
  NoteOnce(aws_noted, w,
           IgnoredBaseURLNote("AWS", host.empty() ? "the regional gateway" : host,
                              "--aws-base-url / QUORVELID_AWS_BASE_URL"));
}

base::Result<sdk::RequestOptions> AwsPlatform::RequestOptions(const base::Context& ctx,
                                                              const base::Environment& env) const {
  // Checked ahead of the SDK call, so a bad URL is reported under its flag and variable names,
  // without the credential advice.
  KIV_RETURN_IF_ERROR(ValidateBaseURL(base_url, "--aws-base-url / QUORVELID_AWS_BASE_URL"));
  sdk::cloud::AwsClientConfig config;
  config.api_key = api_key;
  // Only the flag's region is passed on; a region from the environment reaches the SDK through
  // `env`.
  config.aws_region = region;
  config.workspace_id = workspace_id;
  config.base_url = base_url;
  base::Result<sdk::RequestOptions> options =
      sdk::cloud::aws::NewClientOptions(ctx, config, {}, env);
  if (!options) {
    return base::Fail(WithHint(
        options.error(),
        "\n  Credentials come from the AWS default credential chain (AWS_PROFILE, environment "
        "keys, an IAM role),\n  or from an AWS API key in QUORVELID_AWS_API_KEY / "
        "--aws-api-key-stdin.\n  Region:    --aws-region / AWS_REGION / AWS_DEFAULT_REGION\n  "
        "Workspace: --aws-workspace-id / QUORVELID_AWS_WORKSPACE_ID"));
  }
  return options;
}

std::string BedrockPlatform::Host() const {
  return !base_url.empty() ? base_url : sdk::cloud::bedrock::RuntimeBaseURL(region);
}

// An explicit base URL serves both this and Host(). Without one the two differ: Host() takes the
// runtime URL of the region, while this takes the regional host with the /quorvelid path.
std::string BedrockPlatform::ControlPlaneHost() const {
  return !base_url.empty() ? base_url
                           : "https://" + sdk::cloud::bedrock::RegionalHost(region) + "/quorvelid";
}

void BedrockPlatform::NoteIgnoredBaseURL(const HintWriter& w,
                                         std::string_view user_base_url) const {
  if (user_base_url.empty()) return;
  NoteOnce(
      bedrock_noted, w,
      IgnoredBaseURLNote("Bedrock", !base_url.empty() ? base_url : "Amazon Bedrock in " + region,
                         "--bedrock-base-url / QUORVELID_BEDROCK_BASE_URL"));
}

base::Result<sdk::RequestOptions> BedrockPlatform::RequestOptions(
    const base::Environment& env) const {
  KIV_RETURN_IF_ERROR(ValidateBaseURL(base_url, "--bedrock-base-url / QUORVELID_BEDROCK_BASE_URL"));
  base::Result<sdk::cloud::AwsConfig> config = sdk::cloud::LoadDefaultAwsConfig(region, "", env);
  if (!config) {
    return base::Fail(WithHint(
        config.error(),
        "\n  Credentials come from the AWS default credential chain (AWS_PROFILE, environment "
        "keys, an IAM role).\n  If AWS_BEARER_TOKEN_BEDROCK is set, its value is sent as a "
        "bearer token and requests aren't signed.\n  Region: --bedrock-region / "
        "QUORVELID_BEDROCK_REGION"));
  }
  // The loaded config is moved from here and must not be read afterwards. The base URL option
  // follows it in the list and is added only when set.
  sdk::RequestOptions out{sdk::cloud::bedrock::WithConfig(std::move(*config), env)};
  if (!base_url.empty()) out.push_back(sdk::option::WithBaseURL(base_url));
  return out;
}

std::string FoundryPlatform::ResourceEndpoint() const {
  return resource.empty() ? "" : FoundryEndpoint(resource);
}

void FoundryPlatform::NoteIgnoredAPIKey(const HintWriter& w) const {
  // The note speaks of two environment variables, so both values must be present and neither
  // piped. In that case RequestOptions does use the token, as the text says.
  if (api_key.empty() || auth_token.empty() || api_key_piped || auth_token_piped) return;
  NoteOnce(foundry_key_noted, w,
           "Note: QUORVELID_FOUNDRY_API_KEY and QUORVELID_FOUNDRY_AUTH_TOKEN are both set in your "
           "environment; using QUORVELID_FOUNDRY_AUTH_TOKEN. Run `kiv auth status` for "
           "details.\n");
}

void FoundryPlatform::NoteIgnoredBaseURL(const HintWriter& w,
                                         std::string_view user_base_url) const {
  if (user_base_url.empty()) return;
  // Same precedence as elsewhere: an explicit base URL hides the resource's endpoint.
  std::string target = !base_url.empty()   ? base_url
                       : !resource.empty() ? FoundryEndpoint(resource)
                                           : "";
  NoteOnce(
      foundry_url_noted, w,
      IgnoredBaseURLNote("Foundry", target, "--foundry-base-url / QUORVELID_FOUNDRY_BASE_URL"));
}

base::Result<sdk::RequestOptions> FoundryPlatform::RequestOptions(
    const base::Environment& env) const {
  KIV_RETURN_IF_ERROR(ValidateBaseURL(base_url, "--foundry-base-url / QUORVELID_FOUNDRY_BASE_URL"));
  sdk::cloud::foundry::ClientConfig config;
  config.resource = resource;
  config.base_url = base_url;
  // Just one of the two credentials enters the config. A key and a token both from the environment
  // give the token; once the key is piped, the key is used and the token left out. With neither,
  // the empty key goes to the SDK.
  if (auth_token.empty() || api_key_piped) {
    config.api_key = api_key;
  } else {
    // The provider holds its own copy of the token, so it does not depend on this struct staying
    // alive.
    config.azure_ad_token_provider =
        [token = auth_token](const base::Context&) -> base::Result<std::string> { return token; };
  }
  base::Result<sdk::RequestOptions> options =
      sdk::cloud::foundry::CreateClientOptions(config, {}, env);
  if (!options) {
    return base::Fail(WithHint(
        options.error(),
        "\n  Set one credential and one endpoint.\n  API key:        QUORVELID_FOUNDRY_API_KEY / "
        "--foundry-api-key-stdin\n  Entra ID token: QUORVELID_FOUNDRY_AUTH_TOKEN / "
        "--foundry-auth-token-stdin\n  Resource:       --foundry-resource / "
        "QUORVELID_FOUNDRY_RESOURCE\n  Base URL:       --foundry-base-url / "
        "QUORVELID_FOUNDRY_BASE_URL"));
  }
  return options;
}

void GoogleCloud::NoteIgnoredBaseURL(const HintWriter& w, std::string_view user_base_url) const {
  if (user_base_url.empty()) return;
  // Without an override the note names a fixed endpoint host, whatever the project or location.
  NoteOnce(google_noted, w,
           IgnoredBaseURLNote(
               "Google Cloud",
               !base_url.empty() ? base_url : std::string(sdk::cloud::googlecloud::kEndpointHost),
               "--google-cloud-base-url / QUORVELID_GOOGLE_CLOUD_BASE_URL"));
}

base::Result<sdk::RequestOptions> GoogleCloud::RequestOptions(const base::Context& ctx,
                                                              const base::Environment& env) const {
  KIV_RETURN_IF_ERROR(
      ValidateBaseURL(base_url, "--google-cloud-base-url / QUORVELID_GOOGLE_CLOUD_BASE_URL"));
  sdk::cloud::googlecloud::ClientConfig config;
  config.project = project;
  config.location = location;
  config.workspace_id = workspace_id;
  config.base_url = base_url;
  base::Result<sdk::RequestOptions> options =
      sdk::cloud::googlecloud::CreateClientOptions(ctx, std::move(config), env);
  if (!options) {
    return base::Fail(WithHint(
        options.error(),
        "\n  Credentials come from Google Application Default Credentials: run `gcloud auth "
        "application-default login`,\n  or set GOOGLE_APPLICATION_CREDENTIALS to a service "
        "account key file.\n  Project:   --google-cloud-project / "
        "QUORVELID_GOOGLE_CLOUD_PROJECT\n  Workspace: --google-cloud-workspace-id / "
        "QUORVELID_GOOGLE_CLOUD_WORKSPACE_ID"));
  }
  return options;
}

bool IsBedrockCommand(const CommandRun& run) {
  // The lineage is searched so that a subcommand below a Bedrock command counts too. The prefix
  // ends in a colon, so a command named just "beta:bedrock" does not match.
  for (const CommandSpec* command : run.Lineage()) {
    if (command->name.starts_with("beta:bedrock:")) return true;
  }
  return false;
}

base::Status RequireBedrock(const CommandRun& run, const std::vector<std::string>& labels) {
  if (!IsBedrockCommand(run)) return {};
  // Only the front label is the route in force. Bedrock further down the list does not pass,
  // because an earlier source takes the run.
  if (!labels.empty() && labels.front() == kBedrockLabel) return {};
  // Without a cloud route in force the run reaches --base-url itself.
  const bool cloud_route =
      !labels.empty() && (labels.front() == kGoogleCloudLabel || labels.front() == kAwsLabel ||
                          labels.front() == kFoundryLabel);
  // A base URL is accepted with no labels, or with a front label that is not a cloud route. With
  // kAwsLabel in front the same URL is refused, since that route sends requests to its own host.
  if (!run.String("base-url").empty() && !cloud_route) return {};
  std::string how =
      labels.empty() ? "no credentials are configured" : "this run signs in with " + labels.front();
  return base::Fail(
      run.FullName() + " runs only on Amazon Bedrock, and " + how +
      ".\n  Region: --bedrock-region / QUORVELID_BEDROCK_REGION\n  An API key, an auth token, a "
      "profile named with --profile, federation, Google Cloud, AWS and Foundry settings\n  take "
      "precedence over the region, so unset them. `kiv auth status` shows which is in use.");
}

}  // namespace kiv::cli::clientopts
