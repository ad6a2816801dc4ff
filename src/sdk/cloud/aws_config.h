// The AWS settings a signed client needs: a region and a credentials provider, found the way
// AWS tools find them (explicit values, the environment, the shared config and credentials
// files with AWS_PROFILE, roles, web identity, SSO, the container endpoint, instance
// metadata), and an optional bearer-token provider.
#ifndef KIV_SDK_CLOUD_AWS_CONFIG_H_
#define KIV_SDK_CLOUD_AWS_CONFIG_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/cloud/sigv4.h>

namespace kiv::sdk::cloud {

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

struct ChainOptions {
  std::string region;            // of the STS calls; empty: the profile's region
  std::function<int64_t()> now;  // seconds since the epoch; empty: the system clock
};

// The default chain for `profile` (AWS_PROFILE, else "default" when empty), reading the
// variables of `env` (and starting a credential_process with it); first source that has
// credentials wins: the AWS_ACCESS_KEY_ID variables; the profile's role (role_arn with
// source_profile or credential_source, through STS AssumeRole); a web identity token
// (AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN, or the profile's web_identity_token_file);
// the profile's SSO sign-in; its keys in the credentials file; its credential_process; its keys
// in the config file; the container endpoint; instance metadata. Temporary credentials are
// kept and renewed five minutes before they lapse, one renewal at a time: a caller waits for
// the renewal under way no longer than its context allows, and one still waiting when that
// renewal ends without credentials makes the next one, under its own context.
//
// A credential_process runs as long as the context of the call that started it allows, and
// no time limit of its own applies: when that context ends (its deadline, a cancel), the
// command's whole process group is ended and reaped, and the call returns the context's
// error; a call whose context has ended already starts no command and returns that error at
// once (credentials the chain holds still serve it). Under a context that never ends, a
// command that never ends holds the chain for ever.
// The group is out of reach of the signals sent to the caller's group, and is ended with the
// caller only where the caller installed the signal clean-up (base/signal_cleanup.h): a caller
// that did not keeps its commands running when it is killed, as does any killed by SIGKILL.
//
// A credential_process takes part in the caller's job on its controlling terminal
// (base/child_job.h): it is handed the terminal when it reads it or changes its modes, one
// such command of the process at a time, and not before; when it stops (Ctrl-Z at its
// prompt), the caller's process group is stopped too; an interrupt typed at its prompt is
// passed on to that group; and one that wants the terminal where the caller's group cannot
// have it is ended, with an error that says so. In a caller that ignores SIGCHLD or reaps
// every child itself, the command's exit status is lost and taken as 0: a command that prints
// credentials and then fails is accepted.
std::shared_ptr<AwsCredentialsProvider> DefaultCredentialsChain(std::string profile,
                                                                base::Environment env,
                                                                ChainOptions options = {});

// Region from `region`, AWS_REGION, AWS_DEFAULT_REGION or the profile's "region"; credentials
// from the default chain; both over `env`. A profile named explicitly that neither file has is
// an error.
base::Result<AwsConfig> LoadDefaultAwsConfig(std::string region, std::string profile,
                                             const base::Environment& env);

// One INI file of the AWS kind: section name -> key -> value. Config-file sections are named
// "profile NAME" except "default"; a nested setting is the key "parent.child".
using IniFile = std::map<std::string, std::map<std::string, std::string>>;
IniFile ParseIni(std::string_view text);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_CONFIG_H_
