// Durations in the exact spellings of the Go original, and the arithmetic that keeps them in
// range. Messages of the system embed these texts, so they must match byte for byte.
#ifndef KIV_BASE_DURATION_H_
#define KIV_BASE_DURATION_H_

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>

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

// `d` in the unit `To`, clamped to its range instead of overflowing, for integer counts of any
// sign and width up to 64 bits in any unit, one that is no whole multiple or part of `To`'s
// included. The count is scaled in 128 bits, where no such product overflows; the division
// truncates toward zero, as duration_cast does.
template <class To, class Rep, class Period>
To CastSaturating(std::chrono::duration<Rep, Period> d) {
  static_assert(std::is_integral_v<Rep> && sizeof(Rep) <= sizeof(int64_t) &&
                    std::is_integral_v<typename To::rep> &&
                    sizeof(typename To::rep) <= sizeof(int64_t),
                "integer counts of at most 64 bits");
  using Scale = std::ratio_divide<Period, typename To::period>;
  using Limits = std::numeric_limits<typename To::rep>;
  const __int128 count = static_cast<__int128>(d.count()) * Scale::num / Scale::den;
  if (count > Limits::max()) return To::max();
  if (count < Limits::min()) return To::min();
  return To(static_cast<typename To::rep>(count));
}

// `t + d`, clamped at the ends of the clock instead of overflowing, and a `d` at the end of its
// unit's range gives that end of the clock: a caller's duration at its maximum means no limit,
// and a far-future expiry time from a file or server must not wrap into the past. Any integer
// count in any unit; the clock's own count is signed.
template <class Clock, class Unit, class Rep, class Period>
std::chrono::time_point<Clock, Unit> AddSaturating(std::chrono::time_point<Clock, Unit> t,
                                                   std::chrono::duration<Rep, Period> d) {
  static_assert(std::is_signed_v<typename Unit::rep>, "a clock that counts both ways from 0");
  using Point = std::chrono::time_point<Clock, Unit>;
  using From = std::chrono::duration<Rep, Period>;
  const Unit step = CastSaturating<Unit>(d);
  if (d == From::max() || step == Unit::max()) return Point::max();
  if ((std::is_signed_v<Rep> && d == From::min()) || step == Unit::min()) return Point::min();
  typename Unit::rep sum;
  if (__builtin_add_overflow(t.time_since_epoch().count(), step.count(), &sum)) {
    return step > Unit::zero() ? Point::max() : Point::min();
  }
  return Point(Unit(sum));
}

}  // namespace kiv::base

#endif  // KIV_BASE_DURATION_H_
