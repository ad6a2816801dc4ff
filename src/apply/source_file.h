// How apply reads the files it is given or finds: declarations, includes and lockfiles.
#ifndef KIV_APPLY_SOURCE_FILE_H_
#define KIV_APPLY_SOURCE_FILE_H_

#include <cstddef>
#include <string>

#include <kiv/base/error.h>
#include <kiv/base/files.h>

namespace kiv::apply {

// The largest such file apply reads; each is held whole while it is parsed.
inline constexpr size_t kMaxSourceFileBytes = size_t{64} << 20;

// Reads a regular file of at most kMaxSourceFileBytes; a device or FIFO is refused at once.
inline base::Result<std::string> ReadSourceFile(const std::string& path) {
  return base::ReadRegularFile(path, kMaxSourceFileBytes);
}

}  // namespace kiv::apply

#endif  // KIV_APPLY_SOURCE_FILE_H_
