/*
 * Works out which sign-in route and base URL an apply run uses, and compares them with the origin
 * stored in a lockfile. BackendsInUse reduces the run's options to at most one flag;
 * FindProfileInUse builds on it, and both results feed CurrentBaseURL and DescribeOrigin, so they
 * have to come from the same run and in that order. CheckOrigin compares a target with the
 * lockfile, and ProfileFor repeats that check over the stored profiles to find the one that fits.
 * ConsoleURL and ConsoleLinks turn the profile into page links for the plan. No state is kept
 * between calls.
 */
#include "cli/apply/origin.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/sdk/cloud/googlecloud.h>
#include <kiv/sdk/options.h>

#include "cli/clientopts/base_url.h"
#include "cli/clientopts/cloud_options.h"
#include "cli/clientopts/federation_options.h"
#include "cli/clientopts/profiles.h"
#include "cli/clientopts/root_flags.h"
#include "cli/clientopts/stdin_credential.h"

namespace kiv::cli::apply_cmd {
namespace {

// The comparable host of a base URL: lower case with its port, or the text less one "/".
std::string ComparableHost(const std::string& url) {
  // Only text with a scheme is lowered: a scheme followed by "Host:8443/v1" gives "host:8443",
  // while a bare "Host/" gives "Host". The port is compared as written, so a spelled-out default
  // port differs from none.
  if (url.find("://") != std::string::npos) {
    std::string h = HostOf(url);
    // HostOf returns its input when the host part is empty; such text falls through to the slash
    // rule below.
    if (h != url) return base::AsciiLower(h);
  }
  return url.ends_with('/') ? url.substr(0, url.size() - 1) : url;
}

// Percent-encodes byte by byte, so a "/" in an id becomes "%2F" and cannot add a path level, and a
// two-byte UTF-8 character becomes two escapes.
std::string EscapeSegment(std::string_view text) {
  static constexpr std::string_view kKept = "-_.~$&+:=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // std::isalnum is undefined for negative values, and the shift below needs a value of 0 to 255
    // to index kHex.
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace

// Sets at most one flag. When several clouds are selected the order is Google, AWS, Foundry,
// Bedrock, so Google and AWS together give only google. With no flag set, the run uses a profile,
// federation or nothing.
Backends BackendsInUse(const CommandRun& run) {
  Backends b;
  b.direct = clientopts::QuorvelidCredential(run, "api-key").has_value() ||
             clientopts::QuorvelidCredential(run, "auth-token").has_value();
  clientopts::UsableProfile usable =
      clientopts::LoadProfileIfUsable(run, clientopts::RunBaseURLVariable(run));
  // A profile counts against the cloud routes only when it was chosen explicitly; one that is
  // merely the default gives way to them.
  bool named_profile = usable.config && usable.is_explicit;
  bool federation = clientopts::FederationFromRoot(run).Any();
  bool g = clientopts::GoogleCloudFromRoot(run).Selected();
  bool a = clientopts::AwsFromRoot(run).Selected();
  bool f = clientopts::FoundryFromRoot(run).Selected();
  bool br = clientopts::BedrockFromRoot(run).Selected();
  bool other = b.direct || named_profile || federation;
  b.google = !other && g;
  b.aws = !other && a && !g;
  b.foundry = !other && f && !g && !a;
  b.bedrock = !other && br && !g && !a && !f;
  return b;
}

std::optional<ProfileInUse> FindProfileInUse(const CommandRun& run, const Backends& backends) {
  if (backends.direct) return std::nullopt;
  clientopts::UsableProfile usable =
      clientopts::LoadProfileIfUsable(run, clientopts::RunBaseURLVariable(run));
  if (!usable.config) return std::nullopt;
  // An implicit profile also yields to a complete federation setup or a selected cloud. An
  // explicit one skips these tests and loses only to a direct credential.
  if (!usable.is_explicit) {
    clientopts::Federation federation = clientopts::FederationFromRoot(run);
    if (federation.Any() && federation.Missing().empty()) return std::nullopt;
    if (clientopts::GoogleCloudFromRoot(run).Selected() ||
        clientopts::AwsFromRoot(run).Selected() || clientopts::FoundryFromRoot(run).Selected() ||
        clientopts::BedrockFromRoot(run).Selected()) {
      return std::nullopt;
    }
  }
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  // The config is moved out, so `usable` must not be read after this.
  return ProfileInUse{active.name, active.dir, std::move(*usable.config)};
}

// A cloud back-end settles the address first. Otherwise the flag wins over the variable, the
// variable over the profile, and the profile over the built-in default. The result may lack a
// scheme, which HostOf and ComparableHost both accept.
std::string CurrentBaseURL(const CommandRun& run, const Backends& b,
                           const std::optional<ProfileInUse>& profile) {
  if (b.google) {
    clientopts::GoogleCloud g = clientopts::GoogleCloudFromRoot(run);
    return !g.base_url.empty() ? g.base_url : std::string(sdk::cloud::googlecloud::kEndpointHost);
  }
  if (b.aws) return clientopts::AwsFromRoot(run).Host();
  if (b.foundry) {
    clientopts::FoundryPlatform f = clientopts::FoundryFromRoot(run);
    return !f.base_url.empty() ? f.base_url : f.ResourceEndpoint();
  }
  if (b.bedrock) return clientopts::BedrockFromRoot(run).ControlPlaneHost();
  if (std::string flag = clientopts::RootString(run, "base-url"); !flag.empty()) return flag;
  // The variable counts only where the client itself would send requests with it.
  if (std::string env = clientopts::RunBaseURLVariable(run).UsedOrEmpty(); !env.empty()) {
    return env;
  }
  if (profile && !profile->config.base_url.empty()) return profile->config.base_url;
  return std::string(sdk::kDefaultBaseURL);
}

// Keeps the port and the letter case: a scheme followed by "Host:8443/v1?x" gives "Host:8443".
// ComparableHost does the lowering.
std::string HostOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::string rest = url.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  // Without a path, query or fragment `end` is npos, and substr then takes the whole rest.
  std::string host = rest.substr(0, end);
  return host.empty() ? url : host;
}

// Returns nullopt when the target is acceptable. A lockfile with no resources or no recorded
// origin restricts nothing. Host, organization and workspace are tested in that order, and only
// the first difference is reported.
std::optional<std::string> CheckOrigin(const ::kiv::apply::Lockfile& lock,
                                       const ::kiv::apply::Origin& got) {
  if (lock.resources().empty() || !lock.origin()) return std::nullopt;
  const ::kiv::apply::Origin& want = *lock.origin();
  auto mismatch = [&](const char* what, const std::string& w, const std::string& g) {
    return DisplayPath(lock.path()) + " tracks resources on " + what + " " + w +
           ", but the credentials in use target " + g;
  };
  // An empty value on either side means unknown and passes; the same holds for the two ids below.
  if (!want.base_url.empty() && !got.base_url.empty() &&
      ComparableHost(want.base_url) != ComparableHost(got.base_url)) {
    return mismatch("API host", ComparableHost(want.base_url), ComparableHost(got.base_url));
  }
  if (!want.organization_id.empty() && !got.organization_id.empty() &&
      want.organization_id != got.organization_id) {
    return mismatch("organization", want.organization_id, got.organization_id);
  }
  if (!want.workspace_id.empty() && !got.workspace_id.empty() &&
      want.workspace_id != got.workspace_id) {
    return mismatch("workspace", want.workspace_id, got.workspace_id);
  }
  return std::nullopt;
}

std::string ProfileFor(const CommandRun& run, const ::kiv::apply::Lockfile& lock) {
  std::string dir = clientopts::FindActiveProfile(run).dir;
  if (dir.empty()) return "";
  std::error_code ec;
  // The error_code form turns a missing or unreadable directory into "no suggestion" instead of an
  // exception.
  std::filesystem::directory_iterator it(sdk::auth::ProfilesDir(dir), ec);
  if (ec) return "";
  std::vector<std::string> names;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // The size test drops a file named just ".json", whose profile name would be empty;
    // "work.json" gives "work".
    if (name.size() > 5 && name.ends_with(".json"))
      names.push_back(name.substr(0, name.size() - 5));
  }
  std::sort(names.begin(), names.end());
  std::string match;
  for (const std::string& name : names) {
    base::Result<sdk::auth::Config> config =
        sdk::auth::LoadProfile(dir, name, std::nullopt, run.env());
    // A profile that does not load is passed over, so it cannot hide another one that fits.
    if (!config) continue;
    ::kiv::apply::Origin target;
    // Uses the same default as CurrentBaseURL, so a profile without a URL is compared by the host
    // it would really reach.
    target.base_url =
        config->base_url.empty() ? std::string(sdk::kDefaultBaseURL) : config->base_url;
    target.organization_id = config->organization_id;
    target.workspace_id = config->workspace_id;
    // A value from CheckOrigin is a refusal. Ids missing from a profile count as unknown there, so
    // such a profile can still fit.
    if (CheckOrigin(lock, target)) continue;
    if (!match.empty()) return "";  // two profiles fit: no single answer
    match = name;
  }
  return match;
}

// Tests the credentials in order of precedence. The profile may come first because
// FindProfileInUse returns none when a direct credential is present; the last branch names
// federation by elimination.
OriginText DescribeOrigin(const CommandRun& run, const Backends& b,
                          const std::optional<ProfileInUse>& profile,
                          const ::kiv::apply::Origin& origin) {
  OriginText text;
  text.host = HostOf(origin.base_url);
  if (profile) {
    text.credentials = "profile " + profile->name;
  } else if (clientopts::QuorvelidCredential(run, "api-key")) {
    text.credentials = "API key (" + clientopts::CredentialSourceLabel(run, "api-key") + ")";
  } else if (clientopts::QuorvelidCredential(run, "auth-token")) {
    text.credentials = "auth token (" + clientopts::CredentialSourceLabel(run, "auth-token") + ")";
  } else if (b.google) {
    text.credentials = "Google Cloud (Application Default Credentials)";
  } else if (b.aws) {
    text.credentials = clientopts::AwsFromRoot(run).api_key.empty() ? "AWS (AWS credential chain)"
                                                                    : "AWS (API key)";
  } else if (b.foundry) {
    clientopts::FoundryPlatform f = clientopts::FoundryFromRoot(run);
    // The token is named only when no key was piped in; a piped key takes its place.
    text.credentials = !f.auth_token.empty() && !f.api_key_piped ? "Foundry (Entra ID token)"
                                                                 : "Foundry (API key)";
  } else if (b.bedrock) {
    text.credentials = clientopts::BedrockFromRoot(run).bearer_token.empty()
                           ? "Bedrock (AWS credential chain)"
                           : "Bedrock (API key)";
  } else {
    text.credentials = "workload identity federation";
  }
  text.organization = origin.organization_id;
  text.workspace = origin.workspace_id;
  if (profile) {
    clientopts::CredentialsRead read =
        clientopts::ReadCredentials(profile->config, profile->dir, profile->name);
    if (read.credentials) {
      const clientopts::StoredCredentials& c = *read.credentials;
      auto named = [](const std::string& id, const std::string& name) {
        // With an id the text reads like "Staging (ws_1)"; without one the name stands alone.
        return id.empty() ? name : name + " (" + id + ")";
      };
      // Stored names are used only when the stored id equals the origin's, since the file may
      // describe another organization or workspace than the one targeted.
      if (origin.organization_id == c.organization_uuid && !c.organization_name.empty()) {
        text.organization = named(origin.organization_id, c.organization_name);
      }
      if (origin.workspace_id == c.workspace_id && !c.workspace_name.empty()) {
        text.workspace = named(origin.workspace_id, c.workspace_name);
      }
    }
  }
  // Comes after the lookup so that a stored name can still fill an empty field.
  if (text.organization.empty()) text.organization = "(could not be determined)";
  if (text.workspace.empty()) text.workspace = "(could not be determined)";
  return text;
}

// Only a profile that signs in through user OAuth carries a console address; the other routes
// yield "" and so no links.
std::string ConsoleURL(const std::optional<ProfileInUse>& profile) {
  if (!profile || !profile->config.authentication || !profile->config.authentication->user_oauth) {
    return "";
  }
  return profile->config.authentication->user_oauth->console_url;
}

LinkFunc ConsoleLinks(const std::string& console_url, const std::string& workspace_id) {
  std::string base = console_url;
  while (base.ends_with('/')) base.pop_back();
  // An empty function tells Renderer::Id to print ids without links.
  if (base.empty()) return {};
  std::string workspace = EscapeSegment(workspace_id.empty() ? "default" : workspace_id);
  // Captures copies, because the function outlives the arguments it was built from.
  return [base, workspace](const ::kiv::apply::Kind& kind, const std::string& id) -> std::string {
    struct Segment {
      std::string_view kind, segment;
      bool per_resource;
    };
    static constexpr Segment kSegments[] = {
        {"agent", "agents", true},           {"environment", "environments", true},
        {"deployment", "deployments", true}, {"memory_store", "memory-stores", true},
        {"vault", "vaults", true},           {"skill", "skills", false},
    };
    // With base B and no workspace, agent "a 1" links to B/workspaces/default/agents/a%201, while
    // a skill links to the list page ending in /skills. An empty id or an unlisted kind gives "",
    // which Id shows as plain text.
    if (id.empty()) return "";
    for (const Segment& s : kSegments) {
      if (s.kind != kind) continue;
      std::string link = base + "/workspaces/" + workspace + "/" + std::string(s.segment);
      if (s.per_resource) link += "/" + EscapeSegment(id);
      return link;
    }
    return "";
  };
}

}  // namespace kiv::cli::apply_cmd
