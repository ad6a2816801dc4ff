#include "cli/reqenc/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/read_up_to.h>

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
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular && static_cast<uint64_t>(st.st_size) > limit) {
    return base::Fail(TooLargeError(name, what, limit));
  }
  // One byte past the limit is enough to know the source is too large.
  base::FdSource in(fd, name);
  KIV_ASSIGN_OR_RETURN(
      std::string data,
      base::ReadUpTo(in, limit + 1, regular ? static_cast<size_t>(st.st_size) : 0));
  if (data.size() > limit) return base::Fail(TooLargeError(name, what, limit));
  return data;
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
