#include "cli/reqenc/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"

namespace kiv::reqenc {
namespace {

std::string SizeText(size_t limit) {
  if (limit >= (size_t{1} << 20) && limit % (size_t{1} << 20) == 0) {
    return std::to_string(limit >> 20) + " MiB";
  }
  return std::to_string(limit) + " bytes";
}

}  // namespace

base::Error TooLargeError(std::string_view name, std::string_view what, size_t limit) {
  std::string size = SizeText(limit);
  return base::Error("read " + std::string(name) + ": more than " + size + "; " +
                     std::string(what) + " can bring at most " + size + " into a request");
}

base::Result<std::string> ReadFdUpTo(int fd, std::string_view name, std::string_view what,
                                     size_t limit) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) > limit) {
    return base::Fail(TooLargeError(name, what, limit));
  }
  std::string data;
  char buffer[65536];
  for (;;) {
    // One byte past the limit is enough to know the source is too large.
    size_t want = std::min(sizeof buffer, limit + 1 - data.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", name, errno));
    if (n == 0) return data;
    size_t got = static_cast<size_t>(n);
    // Growth stops at the bound, so reading up to it costs no more than the bound itself.
    if (data.size() + got > data.capacity()) {
      size_t capacity = std::max(data.capacity() * 2, data.size() + got);
      if (capacity > limit / 2) capacity = limit + 1;
      data.reserve(capacity);
    }
    data.append(buffer, got);
    if (data.size() > limit) return base::Fail(TooLargeError(name, what, limit));
  }
}

base::Result<std::string> ReadFileUpTo(const std::string& path, std::string_view what,
                                       size_t limit) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  base::Result<std::string> data = ReadFdUpTo(fd, path, what, limit);
  ::close(fd);
  return data;
}

}  // namespace kiv::reqenc
