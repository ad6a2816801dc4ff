#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/env.h"
#include "base/lexical_path.h"

namespace kiv::base {
namespace {

// Retries a system call interrupted by a signal.
template <class F>
auto Retry(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// Closes the descriptor when the scope ends, unless released.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status SyncDirectory(const std::string& dir) {
  ScopedFd fd(Retry([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (fd.get() < 0) return Fail(PathError("open", dir, errno));
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return Fail(PathError("sync", dir, errno));
  return {};
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = Retry([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return Fail(PathError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<int> OpenLockFile(const std::string& path) {
  int fd = Retry([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

}  // namespace

bool IsNotExist(const Error& error) {
  const OsError* os = error.As<OsError>();
  return os != nullptr && os->code == ENOENT;
}

Error PathError(std::string_view op, std::string_view path, int code) {
  // Go spells the system's messages in lower case.
  const char* text = ::strerrordesc_np(code);  // unlike strerror, safe from any thread
  std::string reason = text != nullptr ? text : "errno " + std::to_string(code);
  if (!reason.empty()) reason[0] = ToAsciiLower(reason[0]);
  return Error(std::string(op) + " " + std::string(path) + ": " + reason,
               std::make_shared<OsError>(code));
}

Result<std::string> ReadFile(const std::string& path) {
  ScopedFd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = Retry([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return Fail(PathError("read", path, errno));
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

std::string ByteSize(uint64_t n) {
  if (n >= (uint64_t{1} << 20) && n % (uint64_t{1} << 20) == 0) {
    return std::to_string(n >> 20) + " MiB";
  }
  return std::to_string(n) + " bytes";
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  ScopedFd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error(path + " is not a regular file", std::make_shared<NotRegularFile>()));
  }
  auto too_large = [&](uint64_t size) {
    return Fail(
        Error(path + " is " + ByteSize(size) + ", more than the limit of " + ByteSize(max_bytes),
              std::make_shared<FileTooLarge>()));
  };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large(st.st_size);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t n = Retry([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return Fail(PathError("read", path, errno));
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > max_bytes) return too_large(data.size() + n);
    data.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(PathError("open", dir, errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Status CreateDirectories(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  std::string parent = path::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    KIV_RETURN_IF_ERROR(CreateDirectories(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int code = errno;
    // Someone else may have made it meanwhile.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, code));
  }
  return {};
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       mode_t dir_mode) {
  const std::string dir = path::Dir(path);
  KIV_RETURN_IF_ERROR(CreateDirectories(dir, dir_mode));

  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail("refusing to replace " + path + ": it is a symbolic link");
  }

  std::string temp = path::Join({dir, "." + path::Base(path) + ".tmp-XXXXXX"});
  ScopedFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Fail(PathError("open", temp, errno));
  auto fail = [&](Error error) {
    ::unlink(temp.c_str());
    return Fail(std::move(error));
  };
  // fchmod, unlike open's mode, is not narrowed by the umask: the file gets exactly `mode`.
  if (::fchmod(fd.get(), mode) != 0) return fail(PathError("chmod", temp, errno));
  if (auto written = WriteAll(fd.get(), data, temp); !written) return fail(written.error());
  if (::fsync(fd.get()) != 0) return fail(PathError("sync", temp, errno));
  if (::close(fd.release()) != 0) return fail(PathError("close", temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(PathError("rename", path, errno));
  return SyncDirectory(dir);
}

Result<FileLock> FileLock::Acquire(const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto fd, OpenLockFile(path));
  ScopedFd owned(fd);
  if (Retry([&] { return ::flock(owned.get(), LOCK_EX); }) != 0) {
    return Fail(PathError("flock", path, errno));
  }
  return FileLock(owned.release());
}

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto fd, OpenLockFile(path));
  ScopedFd owned(fd);
  if (Retry([&] { return ::flock(owned.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return Fail(PathError("flock", path, errno));
  }
  return std::optional<FileLock>(FileLock(owned.release()));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> HomeDir() {
  auto home = GetEnv("HOME");
  if (!home || home->empty()) return Fail("$HOME is not defined");
  return *home;
}

}  // namespace kiv::base
