// Where an apply run's resources live and who it signs in as: the back-end in use, the base URL
// it reaches, the profile it signs in with, the guard that keeps a lockfile to the organization
// and workspace it tracks (with a hint naming a stored profile that matches), the words of the
// first-run notice and the web-console links of the plan.
#ifndef KIV_CLI_APPLY_ORIGIN_H_
#define KIV_CLI_APPLY_ORIGIN_H_

#include <optional>
#include <string>

#include <kiv/sdk/auth/profile.h>

#include "apply/lockfile.h"
#include "cli/apply/renderer.h"
#include "cli/parser/parser.h"

namespace kiv::cli::apply_cmd {

struct Backends {
  bool direct = false;  // an API key or auth token is present
  bool bedrock = false;
  bool google = false;
  bool aws = false;
  bool foundry = false;
};
Backends BackendsInUse(const CommandRun& run);

struct ProfileInUse {
  std::string name;
  std::string dir;
  sdk::auth::Config config;
};
// The profile the run signs in with, or nullopt when a credential or a cloud route outranks it.
std::optional<ProfileInUse> FindProfileInUse(const CommandRun& run, const Backends& backends);

std::string CurrentBaseURL(const CommandRun& run, const Backends& backends,
                           const std::optional<ProfileInUse>& profile);

// The URL's host, or the text itself when it has none.
std::string HostOf(const std::string& url);

// The refusal when the lockfile tracks resources on another host, organization or workspace.
std::optional<std::string> CheckOrigin(const ::kiv::apply::Lockfile& lock,
                                       const ::kiv::apply::Origin& got);

// The one stored profile whose target passes CheckOrigin against the lockfile, or "".
std::string ProfileFor(const CommandRun& run, const ::kiv::apply::Lockfile& lock);

struct OriginText {
  std::string credentials, host, organization, workspace;
};
OriginText DescribeOrigin(const CommandRun& run, const Backends& backends,
                          const std::optional<ProfileInUse>& profile,
                          const ::kiv::apply::Origin& origin);

// The web console of the profile in use, or "".
std::string ConsoleURL(const std::optional<ProfileInUse>& profile);

// Links to the console's page of a resource; empty when there is no console address.
LinkFunc ConsoleLinks(const std::string& console_url, const std::string& workspace_id);

}  // namespace kiv::cli::apply_cmd

#endif  // KIV_CLI_APPLY_ORIGIN_H_
