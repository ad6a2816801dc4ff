/*
 * Hashes a lockfile's path into a file name under the cache folder and tries once to lock that
 * file, reporting the outcome as a state.
 */
#include "apply/apply_lock.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include <kiv/base/lexical_path.h>
#include <kiv/base/sha256.h>

namespace kiv::apply {

base::Result<std::string> UserCacheDir(const base::Environment& env) {
  std::optional<std::string> xdg = env.Get("XDG_CACHE_HOME");
  // A relative value is passed over for HOME, since it would name a different folder from each
  // working directory.
  if (xdg && base::path::IsAbs(*xdg)) return *xdg;
  std::string home = env.Value("HOME");
  if (home.empty()) return base::Fail("neither $XDG_CACHE_HOME nor $HOME are defined");
  return base::path::Join({home, ".cache"});
}

std::string ApplyLockPath(const std::string& cache_dir, const std::string& lockfile_path) {
  std::string folder = base::path::Dir(lockfile_path);
  std::string resolved = lockfile_path;
  char buf[PATH_MAX];
  // Only the folder is resolved, so the lockfile itself need not exist yet; if this fails, the
  // path is hashed as given.
  if (::realpath(folder.c_str(), buf) != nullptr) {
    resolved = base::path::Join({buf, base::path::Base(lockfile_path)});
  }
  return base::path::Join(
      {cache_dir, "quorvelid", "apply-locks", base::HexLower(base::Sha256Of(resolved))});
}

ApplyLock TakeApplyLock(const std::string& cache_dir, const std::string& lockfile_path) {
  ApplyLock out;
  std::string path = ApplyLockPath(cache_dir, lockfile_path);
  if (auto made = base::CreateDirectories(base::path::Dir(path), 0700); !made) {
    // The state keeps its default, kUnchecked, on both error returns.
    out.problem = made.error();
    return out;
  }
  auto taken = base::FileLock::TryAcquire(path);
  if (!taken) {
    out.problem = taken.error();
    return out;
  }
  // The attempt itself worked, but the lock is held elsewhere.
  if (!taken->has_value()) {
    out.state = ApplyLock::State::kBusy;
    return out;
  }
  out.state = ApplyLock::State::kHeld;
  out.lock = std::move(**taken);
  return out;
}

}  // namespace kiv::apply
