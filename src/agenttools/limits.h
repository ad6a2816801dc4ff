// The byte limits of the tool context: 0 selects a default, a negative value none.
#ifndef KIV_AGENTTOOLS_LIMITS_H_
#define KIV_AGENTTOOLS_LIMITS_H_

#include <cstdint>
#include <optional>

namespace kiv::agenttools {

inline std::optional<int64_t> EffectiveLimit(int64_t setting, int64_t fallback) {
  if (setting == 0) return fallback;
  if (setting < 0) return std::nullopt;
  return setting;
}

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_LIMITS_H_
