/*
 * Tries the folders of the search path in order with stat and access, and starts nothing itself; a
 * name with a slash skips the search.
 */
#include "kiv/base/find_executable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>

namespace kiv::base {

Result<std::string> FindExecutable(const std::string& name, const std::string& path) {
  auto runnable = [](const std::string& path) -> int {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return EACCES;
    return 0;
  };
  if (name.find('/') != std::string::npos) {
    if (int e = runnable(name); e != 0) return Fail(PathError("fork/exec", name, e));
    return name;
  }
  // An empty entry of a longer PATH is the current folder, but an empty PATH names no folder.
  size_t start = path.empty() ? 1 : 0;
  // The test is <= so that a trailing colon counts: in "/bin:" start reaches 5, the length, and
  // the last, empty entry stands for the current folder. An empty path starts at 1 and skips the
  // loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (runnable(candidate) == 0) return candidate;
    start = end + 1;
  }
  return Fail("exec: " + Quote(name) + ": executable file not found in $PATH");
}

}  // namespace kiv::base
