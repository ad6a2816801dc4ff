// The lock that serialises the command line's writers of one configuration folder: of the
// profiles' settings, their credentials and active_config. A writer takes it before it reads
// what it rewrites and lets go once the new file is in place, so that concurrent changes of
// different fields all land. Readers take none: every file is replaced whole by a rename.
#ifndef KIV_SDK_AUTH_CONFIG_LOCK_H_
#define KIV_SDK_AUTH_CONFIG_LOCK_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/files.h>
#include <kiv/sdk/auth/profile.h>

namespace kiv::sdk::auth {

// How long a writer waits for another holder before it gives up.
inline constexpr std::chrono::seconds kConfigLockWait{10};

// `dir`/.lock. It is made on first use and never removed: a writer that locked a file since
// unlinked would exclude no one.
std::string ConfigLockPath(std::string_view dir);

// Takes the lock of `dir`, making the folder when it is missing. When another holder keeps it
// for kConfigLockWait, fails with one line that names the lock file.
base::Result<base::FileLock> LockConfigDir(std::string_view dir);

// Rewrites the credentials file at `path` under the lock of `dir` (none when `dir` is empty):
// `creds`, the file as read before, is replaced by the file as it is now when that can be read,
// `change` is applied, and the result written. `creds` holds the result even when the lock or
// the write fails, so that a caller can still use the new tokens.
base::Status RewriteCredentials(std::string_view dir, const std::string& path, Credentials& creds,
                                const std::function<void(Credentials&)>& change);

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_CONFIG_LOCK_H_
