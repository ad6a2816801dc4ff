// The elements of Go-style time layouts ("2006-01-02T15:04:05Z07:00"), shared by the
// reader and the writer of times.
#ifndef KIV_BASE_TIME_LAYOUT_H_
#define KIV_BASE_TIME_LAYOUT_H_

#include <cstddef>
#include <string_view>

namespace kiv::base::time_internal {

enum class Elem {
  kEnd,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kFracZeros,     // .000: exactly that many digits
  kFracNines,     // .999: up to that many, trailing zeros trimmed
  kZoneIsoColon,  // Z07:00
  kZoneIso,       // Z0700
  kZoneColon,     // -07:00
  kZone,          // -0700
};

struct Chunk {
  std::string_view prefix;  // literal text before the element
  Elem elem = Elem::kEnd;
  std::string_view text;  // the element as written in the layout
  int digits = 0;         // fraction digits
};

inline bool IsDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// The next element of `layout` and the literal before it; consumes both.
Chunk NextChunk(std::string_view& layout);

}  // namespace kiv::base::time_internal

#endif  // KIV_BASE_TIME_LAYOUT_H_
