#include "kiv/sdk/auth/config_lock.h"

#include <fmt/format.h>

#include <optional>

#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>

namespace kiv::sdk::auth {

std::string ConfigLockPath(std::string_view dir) { return base::path::Join({dir, ".lock"}); }

base::Result<base::FileLock> LockConfigDir(std::string_view dir) {
  // An empty folder would put the lock in whatever folder the process runs in.
  if (dir.empty()) {
    return base::Fail("config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)");
  }
  // The mode the profile writers give the folders they make.
  KIV_RETURN_IF_ERROR(base::CreateDirectories(std::string(dir), 0755));
  const std::string path = ConfigLockPath(dir);
  KIV_ASSIGN_OR_RETURN(std::optional<base::FileLock> lock,
                       base::FileLock::AcquireWithin(path, kConfigLockWait));
  if (!lock) {
    return base::Fail(
        fmt::format("configuration busy: another kiv command has held the lock file {} for {}s; "
                    "nothing was written",
                    base::Quote(path), kConfigLockWait.count()));
  }
  return std::move(*lock);
}

base::Status RewriteCredentials(std::string_view dir, const std::string& path, Credentials& creds,
                                const std::function<void(Credentials&)>& change) {
  std::optional<base::FileLock> lock;
  if (!dir.empty()) {
    base::Result<base::FileLock> taken = LockConfigDir(dir);
    if (!taken) {
      change(creds);
      return std::unexpected(taken.error());
    }
    lock = std::move(*taken);
    // Whatever another command wrote since the caller's read is kept.
    if (base::Result<std::string> text = base::ReadFile(path)) {
      if (base::Result<Credentials> now = DecodeCredentials(*text)) creds = std::move(*now);
    }
  }
  change(creds);
  return WriteCredentials(path, creds);
}

}  // namespace kiv::sdk::auth
