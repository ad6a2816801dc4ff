// The folder remote sources are unpacked into: <user cache>/quorvelid/apply-remote (0700), kept
// between runs; or, when that cannot be made, a temporary folder removed when the run ends.
#ifndef KIV_APPLY_REMOTE_CACHE_H_
#define KIV_APPLY_REMOTE_CACHE_H_

#include <string>

#include "base/error.h"

namespace kiv::apply {

class RemoteCache {
 public:
  // Fails only when neither folder can be made.
  static base::Result<RemoteCache> Open();

  RemoteCache(RemoteCache&& other) noexcept;
  RemoteCache& operator=(RemoteCache&&) = delete;
  RemoteCache(const RemoteCache&) = delete;
  ~RemoteCache();  // removes a temporary folder and everything in it

  const std::string& dir() const { return dir_; }

 private:
  RemoteCache(std::string dir, bool temporary) : dir_(std::move(dir)), temporary_(temporary) {}
  std::string dir_;
  bool temporary_ = false;
};

}  // namespace kiv::apply

#endif  // KIV_APPLY_REMOTE_CACHE_H_
