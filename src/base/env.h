// Environment lookups that tell an empty variable from one that is not set.
#ifndef KIV_BASE_ENV_H_
#define KIV_BASE_ENV_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace kiv::base {

// The value of `name`, "" when it is set but empty, nullopt when it is not set.
inline std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kiv::base

#endif  // KIV_BASE_ENV_H_
