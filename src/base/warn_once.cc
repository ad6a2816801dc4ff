#include "kiv/base/warn_once.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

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
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
  return true;
}

}  // namespace kiv::base
