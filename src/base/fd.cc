#include "kiv/base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <kiv/base/files.h>

namespace kiv::base {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int WriteAllOrErrno(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Nothing written and no error: trying again would loop for ever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status WriteAll(int fd, std::string_view data, std::string_view shown) {
  if (int code = WriteAllOrErrno(fd, data); code != 0) return Fail(PathError("write", shown, code));
  return {};
}

Result<size_t> FdSource::Read(char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(PathError("read", shown_, errno));
  }
}

Result<Fd> OpenFolder(const std::string& path, bool follow_link) {
  const int nofollow = follow_link ? 0 : O_NOFOLLOW;
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
  if (fd.get() < 0 && errno == EACCES) {
    // Creating, renaming and removing entries need search and write permission only.
    fd = Fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow));
  }
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  return fd;
}

Result<Fd> OpenFolderAt(int dir, const std::string& name, std::string_view shown) {
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", shown, errno));
  return fd;
}

Status SyncFolder(int dir, std::string_view shown) {
  // EBADF: a folder opened for path calls only; EINVAL: a file system without the call.
  if (::fsync(dir) != 0 && errno != EINVAL && errno != EBADF) {
    return Fail(PathError("sync", shown, errno));
  }
  return {};
}

}  // namespace kiv::base
