// Durations in the exact spellings of the Go original, and the arithmetic that keeps them in
// range. Messages of the system embed these texts, so they must match byte for byte.
#ifndef KIV_BASE_DURATION_H_
#define KIV_BASE_DURATION_H_

#include <chrono>
#include <ratio>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base {

// A time span as Go prints one: "1h2m3s", "4.999999999s", "1.5ms", "2µs", "0s", "-1m0s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Reads a sequence of decimal numbers with units (ns, us, µs, ms, s, m, h), each with an
// optional fraction, and an optional sign: "300ms", "-1.5h", "2h45m". Fails with texts such as
// `time: invalid duration "x"` or `time: unknown unit "d" in duration "1d"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Seconds as a duration, clamped to the representable range instead of overflowing; NaN is 0.
std::chrono::nanoseconds SecondsToDuration(double seconds);

// `d` in the unit `To`, clamped to its range instead of overflowing (for integer counts).
template <class To, class Rep, class Period>
To CastSaturating(std::chrono::duration<Rep, Period> d) {
  using From = std::chrono::duration<Rep, Period>;
  // Only a coarser unit can hold more than `To` does.
  if constexpr (std::ratio_greater_v<Period, typename To::period>) {
    if (d > std::chrono::duration_cast<From>(To::max())) return To::max();
    if (d < std::chrono::duration_cast<From>(To::min())) return To::min();
  }
  return std::chrono::duration_cast<To>(d);
}

// `t + d`, clamped at the ends of the clock instead of overflowing, and a `d` at the end of its
// unit's range gives that end of the clock: a caller's duration at its maximum means no limit,
// and a far-future expiry time from a file or server must not wrap into the past.
template <class Clock, class Unit, class Rep, class Period>
std::chrono::time_point<Clock, Unit> AddSaturating(std::chrono::time_point<Clock, Unit> t,
                                                   std::chrono::duration<Rep, Period> d) {
  using Point = std::chrono::time_point<Clock, Unit>;
  const Unit step = CastSaturating<Unit>(d);
  if (step == Unit::max()) return Point::max();
  if (step == Unit::min()) return Point::min();
  typename Unit::rep sum;
  if (__builtin_add_overflow(t.time_since_epoch().count(), step.count(), &sum)) {
    return step > Unit::zero() ? Point::max() : Point::min();
  }
  return Point(Unit(sum));
}

}  // namespace kiv::base

#endif  // KIV_BASE_DURATION_H_
