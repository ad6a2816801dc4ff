// Text in the exact spellings of the Go original: quoted strings (%q), lists of strings (%v),
// and durations. Messages of the system embed these, so they must match byte for byte.
#ifndef KIV_BASE_GOTEXT_H_
#define KIV_BASE_GOTEXT_H_

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kiv::base {

// A double-quoted literal with Go's escapes (%q): \a \b \f \n \r \t \v, \" and \\, \xNN for
// each byte that is not valid UTF-8 and for ASCII controls, \uNNNN or \UNNNNNNNN for other
// runes that are not printable; printable runes are kept as they are.
std::string Quote(std::string_view text);

// A list of strings as %v prints it: "[a b c]", "[]" when empty.
std::string FormatList(std::span<const std::string> items);
std::string FormatList(std::span<const std::string_view> items);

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

// A value quoted as Go's time package does in its errors: controls and every byte of a
// non-ASCII rune as \xNN, with \" and \\.
std::string QuoteForTimeError(std::string_view text);

}  // namespace kiv::base

#endif  // KIV_BASE_GOTEXT_H_
