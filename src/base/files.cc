/*
 * Reads, replaces and locks files through system calls, reporting their failures as Errors that
 * PathError builds with the errno inside, so that IsNotExist can test it later. Opened file
 * descriptors go into an Fd, which closes them on an early return; a lock's descriptor leaves its
 * Fd for a FileLock only once flock has succeeded. A replacement creates the folder, refuses a
 * symbolic link and opens the folder, in that order, then stages the new file relative to that
 * descriptor.
 */
#include "kiv/base/files.h"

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
#include <thread>
#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/read_up_to.h>
#include <kiv/base/staged_file.h>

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

// An existing lock file keeps its contents, and 0600 counts only when the file is created.
// O_CLOEXEC matters for the lock itself: a descriptor inherited by a started program would keep
// the lock after its owner closed its own.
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
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  FdSource in(fd.get(), path);
  return ReadUpTo(in, 0);
}

std::string ByteSize(uint64_t n) {
  // Zero is a multiple too, so the lower bound keeps it at "0 bytes"; 3145728 gives "3 MiB" and
  // 3145729 gives "3145729 bytes".
  if (n >= (uint64_t{1} << 20) && n % (uint64_t{1} << 20) == 0) {
    return std::to_string(n >> 20) + " MiB";
  }
  return std::to_string(n) + " bytes";
}

Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  struct stat st;
  // Asking the open descriptor, not the path, ties the checks to the very file that is read, even
  // if the path is replaced meanwhile.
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
  FdSource in(fd.get(), path);
  // One byte beyond the limit is asked for, so that a file of exactly max_bytes can be told from
  // one that outgrew it.
  KIV_ASSIGN_OR_RETURN(std::string data,
                       ReadUpTo(in, max_bytes + 1, static_cast<size_t>(st.st_size)));
  if (data.size() > max_bytes) return too_large(data.size());  // it grew while being read
  return data;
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
  // Parents come first: for /a/b/c with only /a present, the nested call for /a/b finds /a and
  // makes /a/b, and then c is made here.
  std::string parent = path::Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    KIV_RETURN_IF_ERROR(CreateDirectories(parent, mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Kept because the stat below may overwrite errno.
    int code = errno;
    // Someone else may have made it meanwhile.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, code));
  }
  return {};
}

std::string DotTmpName(std::string_view base_name) {
  return "." + std::string(base_name) + ".tmp-" +
         std::to_string(static_cast<uint32_t>(RandomBits()));
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, mode_t dir_mode,
                       TempNamer temp_name) {
  const std::string dir = path::Dir(path);
  KIV_RETURN_IF_ERROR(CreateDirectories(dir, dir_mode));

  struct stat st;
  // lstat looks at the link itself; a rename would replace the link and leave its target with the
  // old contents. A missing path fails lstat and goes on as a new file.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail("refusing to replace " + path + ": it is a symbolic link");
  }

  KIV_ASSIGN_OR_RETURN(Fd folder, OpenFolder(dir, /*follow_link=*/true));
  const std::string base_name = path::Base(path);
  return ReplaceFileAt(
      folder.get(), base_name, data, mode, [&] { return temp_name(base_name); }, dir);
}

// flock ties the lock to this one open of the file, so a caller that already holds a FileLock on
// the same path would wait here for itself.
Result<FileLock> FileLock::Acquire(const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto fd, OpenLockFile(path));
  Fd owned(fd);
  if (Retry([&] { return ::flock(owned.get(), LOCK_EX); }) != 0) {
    return Fail(PathError("flock", path, errno));
  }
  // Without release, the Fd would close the descriptor on return and drop the lock.
  return FileLock(owned.release());
}

Result<std::optional<FileLock>> FileLock::TryAcquire(const std::string& path) {
  KIV_ASSIGN_OR_RETURN(auto fd, OpenLockFile(path));
  Fd owned(fd);
  if (Retry([&] { return ::flock(owned.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return Fail(PathError("flock", path, errno));
  }
  return std::optional<FileLock>(FileLock(owned.release()));
}

Result<std::optional<FileLock>> FileLock::AcquireWithin(const std::string& path,
                                                        std::chrono::milliseconds timeout) {
  KIV_ASSIGN_OR_RETURN(auto fd, OpenLockFile(path));
  Fd owned(fd);
  // flock has no time limit of its own, so the wait polls; the pause grows to keep a long wait
  // cheap while a short one ends soon after the holder lets go.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(5);
  // The lock is tried before the clock is checked, so a zero timeout still gets one attempt. With
  // 50 ms the attempts fall at about 0, 5, 15, 35 and 50 ms, the last pause being cut to the 15 ms
  // left.
  while (Retry([&] { return ::flock(owned.get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) return Fail(PathError("flock", path, errno));
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::optional<FileLock>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  return std::optional<FileLock>(FileLock(owned.release()));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is released first; the other object is left at -1, so its
    // destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> HomeDir(const Environment& env) {
  auto home = env.Get("HOME");
  if (!home || home->empty()) return Fail("$HOME is not defined");
  return *home;
}

}  // namespace kiv::base
