#include "kiv/base/in_place_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <kiv/base/files.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::base {

Status CopyIntoFile(int from, std::string_view from_shown, int to, std::string_view shown) {
  HoldCleanupSignals held;
  if (::ftruncate(to, 0) != 0) return Fail(PathError("truncate", shown, errno));
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("read", from_shown, errno));
    if (n == 0) break;
    if (int code = WriteAllOrErrno(to, std::string_view(buf, static_cast<size_t>(n))); code != 0)
      return Fail(PathError("write", shown, code));
    at += n;
  }
  if (::fsync(to) != 0) return Fail(PathError("sync", shown, errno));
  return {};
}

Result<Fd> UnnamedScratchFile(const std::string& folder) {
  const std::string dir = folder.empty() ? "/tmp" : folder;
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(PathError("open", dir, errno));
  return fd;
}

}  // namespace kiv::base
