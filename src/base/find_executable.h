// Finding a program the way a shell does: a name without a slash is looked up along a search
// path (PATH's value), which callers take from the environment of whatever they start.
#ifndef KIV_BASE_FIND_EXECUTABLE_H_
#define KIV_BASE_FIND_EXECUTABLE_H_

#include <string>

#include <kiv/base/error.h>

namespace kiv::base {

// `name` itself when it holds a slash, else the first runnable "<dir>/<name>" of `path` (an
// empty entry is the current folder, but an empty `path` has no entry). Fails with the errno of the
// failed start (ENOENT, EACCES) as an OsError for a path, or "exec: "name": executable file not
// found in $PATH".
Result<std::string> FindExecutable(const std::string& name, const std::string& path);

}  // namespace kiv::base

#endif  // KIV_BASE_FIND_EXECUTABLE_H_
