#include "kiv/base/warn_once.h"

#include <mutex>
#include <set>
#include <string>

#include <kiv/base/pipe_signal.h>

namespace kiv::base {

bool WarnOnce(std::string_view key, std::string_view line) {
  // Never freed: warnings may come from code that runs during exit.
  static auto* mu = new std::mutex;
  static auto* seen = new std::set<std::string, std::less<>>;
  std::lock_guard lock(*mu);
  if (!seen->emplace(key).second) return false;
  // Under the lock, so two warnings never interleave.
  std::string text(line);
  text += '\n';
  // A warning that cannot be written has nowhere else to go.
  WriteToStderr(text);
  return true;
}

}  // namespace kiv::base
