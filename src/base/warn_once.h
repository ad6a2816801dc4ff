// Notes and warnings that a process prints once per kind, however often the cause recurs.
#ifndef KIV_BASE_WARN_ONCE_H_
#define KIV_BASE_WARN_ONCE_H_

#include <string_view>

namespace kiv::base {

// Writes `line` and a newline to stderr the first time `key` is seen in this process; later
// calls with the same key write nothing. Returns whether it wrote. Safe from any thread.
bool WarnOnce(std::string_view key, std::string_view line);

}  // namespace kiv::base

#endif  // KIV_BASE_WARN_ONCE_H_
