#include "kiv/base/in_place_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <kiv/base/files.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::base {

namespace {

// The call of a copy that failed and its errno, told without allocating.
struct CopyFailure {
  const char* call = nullptr;  // none: the copy was made
  bool of_source = false;
  int code = 0;
};

CopyFailure CopyWhole(int from, int to) {
  struct stat source;
  if (::fstat(from, &source) != 0) return {"stat", true, errno};
  // Room for the whole body before anything is written: a full disk then fails with the file
  // as it was. A file system that cannot reserve is written as it comes.
  if (source.st_size > 0) {
    int rc;
    do {
      rc = ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, source.st_size);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return {"allocate", false, errno};
  }
  // Written over from the start and cut to what was written after, so that the reserved room
  // is what the body takes.
  if (::lseek(to, 0, SEEK_SET) != 0) return {"seek", false, errno};
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"read", true, errno};
    if (n == 0) break;
    if (int code = WriteAllOrErrno(to, std::string_view(buf, static_cast<size_t>(n))); code != 0)
      return {"write", false, code};
    at += n;
  }
  if (::ftruncate(to, at) != 0) return {"truncate", false, errno};
  if (::fsync(to) != 0) return {"sync", false, errno};
  return {};
}

}  // namespace

Status CopyIntoFile(int from, std::string_view from_shown, int to, std::string_view shown) {
  CopyFailure failed;
  {
    WholeStep step;
    failed = CopyWhole(from, to);
  }
  if (failed.call == nullptr) return {};
  return Fail(PathError(failed.call, failed.of_source ? from_shown : shown, failed.code));
}

Result<Fd> UnnamedScratchFile(const std::string& folder) {
  const std::string dir = folder.empty() ? "/tmp" : folder;
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fail(PathError("open", dir, errno));
  return fd;
}

}  // namespace kiv::base
