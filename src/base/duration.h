// Durations in the exact spellings of the Go original, and the arithmetic that keeps them in
// range. Messages of the system embed these texts, so they must match byte for byte.
#ifndef KIV_BASE_DURATION_H_
#define KIV_BASE_DURATION_H_

#include <chrono>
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

// `t + d`, clamped at the ends of the clock instead of overflowing: expiry times come from
// files and servers, and a far-future one must not wrap into the past.
std::chrono::system_clock::time_point AddSaturating(std::chrono::system_clock::time_point t,
                                                    std::chrono::nanoseconds d);

}  // namespace kiv::base

#endif  // KIV_BASE_DURATION_H_
