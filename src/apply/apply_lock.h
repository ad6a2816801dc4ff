// One apply run per lockfile at a time: an exclusive, non-blocking advisory lock on a file
// under the user cache folder, named by the SHA-256 of the lockfile's path with its folder's
// links resolved, so two spellings of one lockfile share the lock.
#ifndef KIV_APPLY_APPLY_LOCK_H_
#define KIV_APPLY_APPLY_LOCK_H_

#include <optional>
#include <string>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/base/files.h>

namespace kiv::apply {

// The user cache folder: XDG_CACHE_HOME of `env` when it is an absolute path, else ~/.cache.
base::Result<std::string> UserCacheDir(const base::Environment& env);

// <cache>/quorvelid/apply-locks/<hex SHA-256 of the resolved lockfile path>.
std::string ApplyLockPath(const std::string& cache_dir, const std::string& lockfile_path);

struct ApplyLock {
  enum class State { kHeld, kBusy, kUnchecked };
  State state = State::kUnchecked;
  std::optional<base::FileLock> lock;  // kHeld: released when this is destroyed
  base::Error problem;                 // kUnchecked: why the lock could not be tested
};

// Takes the lock of `lockfile_path`. kBusy: another process holds it (the run must stop);
// kUnchecked: it could not be tested (the run warns and goes on; each save of the lockfile
// merges with the file on disk, so overlapping runs keep each other's entries).
ApplyLock TakeApplyLock(const std::string& cache_dir, const std::string& lockfile_path);

}  // namespace kiv::apply

#endif  // KIV_APPLY_APPLY_LOCK_H_
