// Owned descriptors, whole writes and open folders: the few descriptor calls every writer of
// files needs, written once so that interrupted calls, short writes, a full disk and the
// file-size limit are handled alike everywhere.
#ifndef KIV_BASE_FD_H_
#define KIV_BASE_FD_H_

#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/error.h>

namespace kiv::base {

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all of `data` to `fd`, retrying interrupted and short writes. Gives 0, or the errno of
// the write that failed: ENOSPC on a full disk, EFBIG past the file-size limit (kiv ignores
// SIGXFSZ, so the limit fails the write rather than ending the process).
int WriteAllOrErrno(int fd, std::string_view data);

// The same with the failure as "write <shown>: <reason>".
Status WriteAll(int fd, std::string_view data, std::string_view shown);

// An open descriptor read as a stream, for ReadUpTo (base/read_up_to.h): an interrupted read
// is retried, and a failure is "read <shown>: <reason>". The descriptor stays its owner's.
class FdSource {
 public:
  FdSource(int fd, std::string_view shown) : fd_(fd), shown_(shown) {}
  Result<size_t> Read(char* buf, size_t len);

 private:
  int fd_;
  std::string_view shown_;
};

// Opens the folder at `path` for calls relative to it. With `follow_link` false a folder that
// is a symbolic link is refused (ELOOP or ENOTDIR). A folder this process may enter but not
// list is opened for path calls only (its flush is then skipped).
Result<Fd> OpenFolder(const std::string& path, bool follow_link);

// Opens the folder `name` inside `dir` without following a link.
Result<Fd> OpenFolderAt(int dir, const std::string& name, std::string_view shown);

// Flushes the folder's entries (a rename in it) to disk. A folder or file system that cannot
// be flushed is no failure.
Status SyncFolder(int dir, std::string_view shown);

}  // namespace kiv::base

#endif  // KIV_BASE_FD_H_
