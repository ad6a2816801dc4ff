// `auth logout`: revoke the stored tokens (best effort) and delete the stored credentials.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/sdk/auth/config_lock.h>

#include "cli/auth/commands.h"
#include "cli/auth/resolve.h"
#include "cli/auth/token_client.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {
namespace {

// One budget for both revocation requests of a profile, so an unreachable server holds up a logout
// only briefly.
constexpr auto kRevokeDeadline = std::chrono::seconds(5);

// Where the profile's tokens live: its settings name the file, else the default place.
std::string CredentialsPathOf(const std::string& dir, const std::string& profile,
                              const base::Environment& env) {
  // Settings that fail to load are not an error here: the default path is used, so a broken
  // profile can still be logged out.
  if (base::Result<sdk::auth::Config> config = sdk::auth::LoadProfile(dir, profile, env);
      config && config->authentication && !config->authentication->credentials_path.empty()) {
    return config->authentication->credentials_path;
  }
  return sdk::auth::ProfileCredentialsPath(dir, profile);
}

// Returns success when there is nothing to revoke, and otherwise the first failure met. It deletes
// nothing; the callers do that afterwards.
base::Status RevokeStoredTokens(const base::Context& ctx, const std::string& dir,
                                const std::string& profile,
                                const clientopts::BaseURLVariable& base_url_variable,
                                const base::Environment& env) {
  base::Result<std::string> data = base::ReadFile(CredentialsPathOf(dir, profile, env));
  if (!data) {
    // No credentials file means no tokens, so logging out twice raises no warning.
    if (base::IsNotExist(data.error())) return {};
    return std::unexpected(data.error());
  }
  base::Result<sdk::auth::Credentials> creds = sdk::auth::DecodeCredentials(*data);
  // The decoder's detail could quote the file's contents, tokens included.
  if (!creds) return base::Fail("the credentials file could not be parsed");
  KIV_ASSIGN_OR_RETURN(sdk::auth::Config settings,
                       clientopts::LoadProfile(dir, profile, base_url_variable, env));
  const auto& auth = settings.authentication;
  // Only profiles with user OAuth settings have tokens to revoke this way.
  if (!auth || !auth->user_oauth) return {};
  // With neither a client id nor a refresh token, no request is sent.
  if (auth->user_oauth->client_id.empty() && creds->refresh_token.empty()) return {};
  std::string base_url = ResolveBaseURL("", settings);
  // The same fallback as at login: a profile without its own client id got its tokens through the
  // built-in client.
  std::string client_id = !auth->user_oauth->client_id.empty()
                              ? auth->user_oauth->client_id
                              : std::string(clientopts::kBuiltInClientID);
  auto bounded = ctx.WithTimeout(kRevokeDeadline);
  // Starts as success and takes the first error only, since `first` tests false once it holds one.
  base::Status first;
  // A failed refresh token revocation does not stop the attempt on the access token. Both share
  // the one deadline, so a slow first request leaves less time for the second.
  for (auto [token, hint] : {std::pair{&creds->refresh_token, "refresh_token"},
                             std::pair{&creds->access_token, "access_token"}}) {
    if (token->empty()) continue;
    base::Status s = RevokeToken(bounded.context, base_url, client_id, *token, hint);
    if (!s && first) first = s;
  }
  bounded.cancel();
  return first;
}

// Turns a failure into a warning, so the caller goes on to remove the local credentials even when
// the server cannot be reached.
void RevokeProfileTokens(CommandRun& run, const std::string& dir, const std::string& profile,
                         const clientopts::BaseURLVariable& base_url_variable) {
  if (base::Status s =
          RevokeStoredTokens(run.context(), dir, profile, base_url_variable, run.env());
      !s) {
    run.io().err(term::Lines(fmt::format(
        "warning: could not revoke the tokens for profile {} on the server, so they stay valid "
        "until they expire: {}\n",
        base::Quote(profile), s.error().message())));
  }
}

// Finds profiles by their files in the credentials folder, not by their settings. A folder that
// cannot be listed ends the revocations but not the logout.
void RevokeAllTokens(CommandRun& run, const std::string& dir,
                     const clientopts::BaseURLVariable& base_url_variable) {
  std::string folder = sdk::auth::CredentialsDir(dir);
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      run.io().err(term::Lines(fmt::format(
          "warning: could not list the credentials whose tokens to revoke: open {}: {}\n", folder,
          ec.message())));
    }
    return;
  }
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    // A file named ".json" stands for the empty profile name; its revocation warns.
    if (entry.is_directory(ec) || name.size() <= 4 || !name.ends_with(".json")) continue;
    // Drops the five characters of ".json": "work.json" has nine and leaves "work".
    names.push_back(name.substr(0, name.size() - 5));
  }
  // Directory order is unspecified; sorting makes the warnings come out in the same order on each
  // run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) RevokeProfileTokens(run, dir, name, base_url_variable);
}

// The lock of the configuration folder `dir`, where there is one: a logout on a machine that
// never had a configuration has nothing to remove, and the lock would make the folder.
base::Result<std::optional<base::FileLock>> LockIfPresent(const std::string& dir) {
  // Only a missing folder skips the lock. Other access errors go on to the lock attempt, whose
  // failure is returned.
  if (::access(dir.c_str(), F_OK) != 0 && errno == ENOENT) return std::nullopt;
  KIV_ASSIGN_OR_RETURN(base::FileLock lock, sdk::auth::LockConfigDir(dir));
  return std::optional<base::FileLock>(std::move(lock));
}

}  // namespace

// Revocation comes before removal in both branches, because the tokens are read from the files
// about to be deleted. Failed revocations only warn, while a failed lock or removal fails the
// command.
base::Status AuthLogout(CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(clientopts::BaseURLVariable base_url_variable, ProfileBaseURLVariable(run));
  std::string dir = sdk::auth::DefaultDir(run.env());
  // Without a directory every path would be relative to the working directory.
  if (dir.empty()) {
    return base::Fail("config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)");
  }
  if (run.Bool("all")) {
    RevokeAllTokens(run, dir, base_url_variable);
    // Not across the revocations, which wait on the network; the lock file itself stays.
    KIV_ASSIGN_OR_RETURN(std::optional<base::FileLock> lock, LockIfPresent(dir));
    // The lock is held through this loop. The first path that cannot be removed ends it, leaving
    // the later ones in place; running the command again picks up from there, as missing paths are
    // accepted.
    for (const std::string& path : {sdk::auth::ProfilesDir(dir), sdk::auth::CredentialsDir(dir),
                                    sdk::auth::ActiveConfigPath(dir)}) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        return base::Fail(fmt::format("unlinkat {}: {}", path, ec.message()));
      }
    }
    run.io().err("✓ Removed all profiles and credentials.\n");
    return {};
  }
  std::string name = clientopts::FindActiveProfile(run).name;
  RevokeProfileTokens(run, dir, name, base_url_variable);
  KIV_ASSIGN_OR_RETURN(std::optional<base::FileLock> lock, LockIfPresent(dir));
  // Resolved again under the lock, since the settings may have changed while the revocation waited
  // on the network. Only the credentials file goes; the profile's settings stay for the next
  // login.
  std::string path = CredentialsPathOf(dir, name, run.env());
  if (::unlink(path.c_str()) != 0) {
    // A missing file is reported as not being logged in and still counts as success.
    if (errno == ENOENT) {
      run.io().err(fmt::format("Not logged in (profile {}).\n", base::Quote(name)));
      return {};
    }
    return std::unexpected(base::PathError("remove", path, errno));
  }
  run.io().err(fmt::format("✓ Logged out of profile {}.\n", base::Quote(name)));
  return {};
}

}  // namespace kiv::cli::auth
