/*
 * Reads a descriptor or file whole into a string, refusing input over a byte limit. ReadFileUpTo
 * opens the path and leaves the rest to ReadFdUpTo, which checks a regular file's size first, then
 * reads through a counting source. That count outlives the buffer, so if memory runs out the
 * remaining input can still be measured for the error.
 */
#include "cli/reqenc/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/read_up_to.h>

#include "yaml/parser.h"

namespace kiv::reqenc {
namespace {

std::string SizeText(size_t limit) {
  // Only whole MiB are shortened: 268435456 gives "256 MiB", while 1572864 stays "1572864 bytes".
  if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) {
    return std::to_string(limit >> 20) + " MiB";
  }
  return std::to_string(limit) + " bytes";
}

// A source that counts what it hands on, so that a read cut short knows how far it got.
class CountingSource {
 public:
  explicit CountingSource(base::FdSource& in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t len) {
    base::Result<size_t> n = in_.Read(buf, len);
    // A failed read adds nothing, so the count covers only bytes delivered.
    if (n) count_ += *n;
    return n;
  }
  size_t count() const { return count_; }

 private:
  base::FdSource& in_;
  size_t count_ = 0;
};

}  // namespace

base::Error TooLargeError(std::string_view name, std::string_view what, size_t limit) {
  std::string size = SizeText(limit);
  return base::Error("read " + std::string(name) + ": more than " + size + "; " +
                     std::string(what) + " can bring at most " + size + " into a request");
}

base::Result<std::string> ReadFdUpTo(int fd, std::string_view name, std::string_view what,
                                     size_t limit, std::string_view shown) {
  struct stat st;
  // A file that reports size 0 may still yield data, as those under /proc do, so it is read like a
  // pipe. `st` is looked at only if fstat succeeded.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular && static_cast<uint64_t>(st.st_size) > limit) {
    return base::Fail(TooLargeError(name, what, limit));
  }
  // One byte past the limit is enough to know the source is too large.
  base::FdSource fd_in(fd, name);
  CountingSource in(fd_in);
  try {
    KIV_ASSIGN_OR_RETURN(
        std::string data,
        base::ReadUpTo(in, limit + 1, regular ? static_cast<size_t>(st.st_size) : 0));
    // Checked even for a regular file, which may have grown since fstat.
    if (data.size() > limit) return base::Fail(TooLargeError(name, what, limit));
    return data;
  } catch (const std::bad_alloc&) {
  }
  // What was read is given back by now; the rest is only counted.
  char buf[16384];
  // Goes on from where the failed read stopped. The length asked for is at least 1, so a result of
  // 0 means the end: with limit 10 and 8 counted, at most 3 bytes are requested.
  while (in.count() <= limit) {
    base::Result<size_t> n = in.Read(buf, std::min(sizeof buf, limit + 1 - in.count()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
  }
  if (in.count() > limit) return base::Fail(TooLargeError(name, what, limit));
  // The input ended within the limit, so memory was the only obstacle and the count is its full
  // size.
  return base::Fail(yaml::NoMemoryFor(shown.empty() ? name : shown, in.count()));
}

base::Result<std::string> ReadFileUpTo(const std::string& path, std::string_view what,
                                       size_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // The result is held rather than returned at once, so that the descriptor is closed after a
  // failed read too.
  base::Result<std::string> data = ReadFdUpTo(fd, path, what, limit);
  ::close(fd);
  return data;
}

}  // namespace kiv::reqenc
