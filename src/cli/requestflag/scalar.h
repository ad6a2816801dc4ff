// Scalar readers with the exact syntax that flag values have always accepted: no
// trimming, integer base prefixes and underscores, and a distinct out-of-range failure.
#ifndef KIV_CLI_REQUESTFLAG_SCALAR_H_
#define KIV_CLI_REQUESTFLAG_SCALAR_H_

#include <cstdint>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::requestflag {

// Payload of the error a number reader gives when the value does not fit its type.
struct OutOfRangeError : base::ErrorPayload {};

// "1", "t", "T", "TRUE", "true", "True" and the matching false words; nothing else.
base::Result<bool> ParseBool(std::string_view s);

// A signed 64-bit integer: optional sign; decimal, 0x/0o/0b prefixes, a leading 0 for octal;
// underscores between digits and right after a base prefix.
base::Result<int64_t> ParseInt(std::string_view s);

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_SCALAR_H_
