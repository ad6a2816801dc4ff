// Whole-file reads, crash-safe replacement of files that hold state, advisory locks between
// processes, and the user's home directory.
#ifndef KIV_BASE_FILES_H_
#define KIV_BASE_FILES_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>

namespace kiv::base {

// Payload of errors from the operating system; `code` is the errno value.
struct OsError : ErrorPayload {
  explicit OsError(int c) : code(c) {}
  int code;
};

// True when `error` (or a cause) is an OsError for a missing file or folder.
bool IsNotExist(const Error& error);

// The error Go would report for `op` on `path`: "open /a/b: no such file or directory".
Error PathError(std::string_view op, std::string_view path, int code);

Result<std::string> ReadFile(const std::string& path);

// Payloads of ReadRegularFile's refusals.
struct NotRegularFile : ErrorPayload {};
struct FileTooLarge : ErrorPayload {};

// Reads the regular file at `path` (a link followed) if it holds at most `max_bytes`. A device,
// FIFO or socket is refused without waiting on it, and so is a larger file, before reading and
// also when it grows while being read; the error names the size and the limit.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);

// "64 MiB" for a whole number of mebibytes, else "1234 bytes".
std::string ByteSize(uint64_t n);

// The names in folder `dir` without "." and "..", in byte order.
Result<std::vector<std::string>> ReadDirNames(const std::string& dir);

// Creates `path` and any missing parents with `mode`; succeeds when it already is a folder.
Status CreateDirectories(const std::string& path, mode_t mode);

// How the temporary file beside a file of `base_name` is named (a random part in it).
using TempNamer = std::string (*)(std::string_view base_name);

// "." + the base name + ".tmp-" + random digits.
std::string DotTmpName(std::string_view base_name);

// Replaces `path` with `data` so that a reader sees the old file or the new one, never a part:
// a temporary file beside it (named by `temp_name`) is written, flushed to disk and renamed
// over it, and the folder is flushed too; a failure, or a signal that ends the process, leaves
// no temporary file (base/staged_file.h). The file gets exactly `mode` (0600 for secrets); a
// missing folder is created with `dir_mode`. A `path` that is a symbolic link is refused rather
// than replaced.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       mode_t dir_mode = 0700, TempNamer temp_name = DotTmpName);

// An exclusive advisory lock (flock) on a lock file, held until the object is destroyed.
// Processes that cooperate take it before a read-modify-write of shared state.
class FileLock {
 public:
  // Waits for the lock; the lock file is created owner-only if missing.
  static Result<FileLock> Acquire(const std::string& path);
  // Takes the lock if it is free; nullopt when another holder has it.
  static Result<std::optional<FileLock>> TryAcquire(const std::string& path);
  // Waits at most `timeout` for the lock; nullopt when another holder kept it that long.
  static Result<std::optional<FileLock>> AcquireWithin(const std::string& path,
                                                       std::chrono::milliseconds timeout);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// The user's home directory from HOME in `env`, as Go's os.UserHomeDir: fails with
// "$HOME is not defined" when it is unset or empty.
Result<std::string> HomeDir(const Environment& env);

}  // namespace kiv::base

#endif  // KIV_BASE_FILES_H_
