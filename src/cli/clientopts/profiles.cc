/*
 * Picks the profile a run works with, loads its configuration, reads its stored login and edits
 * scope lists. FindActiveProfile settles the name and directory, and both LoadProfileIfUsable and
 * RequireNamedProfile start from its answer, so they agree on the choice. LoadProfileIfUsable
 * stays silent about what is lacking and just returns no config; RequireNamedProfile goes through
 * the checks one by one so that it can return an error for the first that fails.
 */
#include "cli/clientopts/profiles.h"

#include <sys/stat.h>

#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/warn_once.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>

#include "cli/clientopts/root_flags.h"

namespace kiv::cli::clientopts {
namespace {

// Any failure of stat counts as absent, including a parent directory that may not be searched. A
// directory at the path counts as existing.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool ProfileFlagSet(const CommandRun& run) { return RootIsSet(run, "profile"); }

// The items are views into the caller's text, which must outlive the result. Runs of spaces never
// give an empty item: "  a  b " yields a and b.
std::vector<std::string_view> Fields(std::string_view list) {
  std::vector<std::string_view> out;
  while (true) {
    size_t b = list.find_first_not_of(base::kAsciiSpace);
    if (b == std::string_view::npos) break;
    list.remove_prefix(b);
    size_t e = list.find_first_of(base::kAsciiSpace);
    // For the last item e is npos, and substr then takes all that remains.
    out.push_back(list.substr(0, e));
    if (e == std::string_view::npos) break;
    list.remove_prefix(e);
  }
  return out;
}

}  // namespace

ActiveProfile FindActiveProfile(const CommandRun& run) {
  ActiveProfile out;
  out.dir = sdk::auth::DefaultDir(run.env());
  if (ProfileFlagSet(run)) {
    out.name = RootString(run, "profile");
    out.source = "from --profile / QUORVELID_PROFILE";
  } else if (std::optional<std::string> env = run.env().Get("QUORVELID_PROFILE")) {
    // An empty variable still wins over active_config and gives an empty name, which
    // RequireNamedProfile lets pass.
    out.name = *env;
    out.source = "from --profile / QUORVELID_PROFILE";
  } else if (base::Result<std::string> active =
                 out.dir.empty() ? base::Result<std::string>(base::Fail("no directory"))
                                 : base::ReadFile(sdk::auth::ActiveConfigPath(out.dir));
             active && !base::TrimSpace(*active).empty()) {
    // Trimming keeps the newline that ends the file out of the name, and so out of the paths built
    // from it.
    out.name = std::string(base::TrimSpace(*active));
    out.source = "from active_config file";
  } else {
    // Reached when there is no directory, or when active_config can't be read or holds only white
    // space.
    out.name = "default";
    out.source = "fallback — no active_config set";
  }
  return out;
}

bool ProfileIsExplicit(const CommandRun& run) {
  return ProfileFlagSet(run) || run.env().Get("QUORVELID_PROFILE").has_value();
}

bool CredentialsCanRefresh(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  // Validation has to come before the parse, which takes the text over by move. Text that can't be
  // judged answers true, so LoadProfileIfUsable still fills in a missing client id.
  if (!data || !json::Validate(*data)) return true;
  json::Document doc = json::Document::Parse(std::move(*data));
  if (!doc.root().IsObject()) return true;
  json::View token = doc.root().Get("refresh_token");
  return token.IsString() && !token.String().empty();
}

UsableProfile LoadProfileIfUsable(const CommandRun& run, const BaseURLVariable& base_url_variable) {
  UsableProfile out;
  // Set before the first early return, so callers learn it even when no config comes back.
  out.is_explicit = ProfileIsExplicit(run);
  ActiveProfile active = FindActiveProfile(run);
  if (active.dir.empty()) return out;
  base::Result<sdk::auth::Config> config =
      LoadProfile(active.dir, active.name, base_url_variable, run.env());
  if (!config || !config->authentication) return out;
  sdk::auth::AuthenticationInfo& auth = *config->authentication;
  if (auth.type == sdk::auth::kUserOAuth) {
    // Only the presence of the file is checked here; an expired or malformed login still passes.
    if (auth.credentials_path.empty() || !FileExists(auth.credentials_path)) return out;
    if (auth.user_oauth && auth.user_oauth->client_id.empty() &&
        CredentialsCanRefresh(auth.credentials_path)) {
      // Set in memory only: the files stay as the user left them.
      auth.user_oauth->client_id = std::string(kBuiltInClientID);
      base::WarnOnce("cli:profile-missing-client-id",
                     "Note: profile is missing client_id; defaulting to kiv-cli prod client. Run "
                     "`kiv auth login` to persist.");
    }
  }
  // auth refers into *config, so a client id filled in above moves out with it.
  out.config = std::move(*config);
  return out;
}

CredentialsRead ReadCredentials(const sdk::auth::Config& config, std::string_view dir,
                                std::string_view profile) {
  // A path set in the configuration wins over the one derived from directory and profile name. It
  // is returned on failure too, so the caller can name the file.
  std::string path = config.authentication && !config.authentication->credentials_path.empty()
                         ? config.authentication->credentials_path
                         : sdk::auth::ProfileCredentialsPath(dir, profile);
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) return {path, std::unexpected(data.error())};
  base::Result<sdk::auth::Credentials> decoded = sdk::auth::DecodeCredentials(*data);
  if (!decoded) {
    return {path,
            base::Fail(base::Error::WithCause(
                "parse credentials " + path + ": " + decoded.error().message(), decoded.error()))};
  }
  StoredCredentials stored;
  stored.access_token = decoded->access_token;
  // A login without an expiry is stored as 0, so 0 must not be read as a time long past.
  stored.expires_at = decoded->expires_at.value_or(0);
  stored.scope = decoded->scope;
  stored.organization_uuid = decoded->organization_uuid;
  stored.organization_name = decoded->organization_name;
  stored.account_email = decoded->account_email;
  stored.workspace_id = decoded->workspace_id;
  stored.workspace_name = decoded->workspace_name;
  return {path, stored};
}

base::Status RequireProfile(std::string_view dir, std::string_view name) {
  if (FileExists(sdk::auth::ProfilePath(dir, name))) return {};
  return base::Fail("profile " + base::Quote(name) +
                    " doesn't exist. Run `kiv auth login --profile " + std::string(name) +
                    "` to create it");
}

base::Status RequireNamedProfile(const CommandRun& run) {
  ActiveProfile active = FindActiveProfile(run);
  // Without an explicit name there is nothing to insist on: a missing fallback profile is no
  // error.
  if (active.name.empty() || !ProfileIsExplicit(run)) return {};
  KIV_RETURN_IF_ERROR(RequireProfile(active.dir, active.name));
  // A profile named without a --profile text needs only to exist; the login checks below are
  // skipped.
  if (RootString(run, "profile").empty()) return {};
  const BaseURLVariable base_url_variable = RunBaseURLVariable(run);
  // Loaded here for its error alone, since LoadProfileIfUsable would drop it and a broken file
  // would be reported as not logged in.
  KIV_RETURN_IF_ERROR(LoadProfile(active.dir, active.name, base_url_variable, run.env()));
  if (!LoadProfileIfUsable(run, base_url_variable).config) {
    return base::Fail("profile " + base::Quote(active.name) +
                      " isn't logged in. Run `kiv auth login --profile " + active.name + "`");
  }
  return {};
}

// Compares whole items, so user:profile is not found in a list that holds only user:profiles.
bool HasScope(std::string_view list, std::string_view scope) {
  for (std::string_view item : Fields(list)) {
    if (item == scope) return true;
  }
  return false;
}

// A list that already has the scope comes back unchanged, spacing included. Otherwise it is
// rebuilt with single spaces: "a  b" plus c gives "a b c".
std::string AddScope(std::string_view list, std::string_view scope) {
  if (HasScope(list, scope)) return std::string(list);
  std::string out;
  for (std::string_view item : Fields(list)) {
    out += item;
    out += ' ';
  }
  return out + std::string(scope);
}

}  // namespace kiv::cli::clientopts
