#ifndef KIV_BASE_SATURATE_H_
#define KIV_BASE_SATURATE_H_

#include <cstdint>
#include <limits>

namespace kiv::base {

// a + b and a - b clamped to int64_t's range. Expiry seconds come from files and servers, and
// an overflow would turn a long-expired token into one with years left (or the reverse).
inline int64_t AddSaturating(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t SubSaturating(int64_t a, int64_t b) {
  int64_t diff;
  if (!__builtin_sub_overflow(a, b, &diff)) return diff;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace kiv::base

#endif  // KIV_BASE_SATURATE_H_
