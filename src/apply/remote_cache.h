// The folder remote sources are unpacked into: <user cache>/quorvelid/apply-remote (0700), kept
// between runs; or, when that cannot be made, a temporary folder removed when the run ends.
#ifndef KIV_APPLY_REMOTE_CACHE_H_
#define KIV_APPLY_REMOTE_CACHE_H_

#include <optional>
#include <string>
#include <utility>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/base/scratch_folder.h>

namespace kiv::apply {

class RemoteCache {
 public:
  // The folders as `env` (the run's environment) places them: the user cache, else the
  // temporary folder. Fails only when neither folder can be made.
  static base::Result<RemoteCache> Open(const base::Environment& env);

  RemoteCache(RemoteCache&& other) noexcept = default;
  RemoteCache& operator=(RemoteCache&&) = delete;
  RemoteCache(const RemoteCache&) = delete;
  ~RemoteCache() = default;  // a temporary folder goes with everything in it

  const std::string& dir() const { return temporary_ ? temporary_->path() : dir_; }

 private:
  explicit RemoteCache(std::string dir) : dir_(std::move(dir)) {}
  explicit RemoteCache(base::ScratchFolder temporary) : temporary_(std::move(temporary)) {}
  std::string dir_;
  std::optional<base::ScratchFolder> temporary_;
};

}  // namespace kiv::apply

#endif  // KIV_APPLY_REMOTE_CACHE_H_
