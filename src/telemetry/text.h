#ifndef KIV_TELEMETRY_TEXT_H_
#define KIV_TELEMETRY_TEXT_H_

#include <optional>
#include <string>
#include <string_view>

namespace kiv::telemetry {

// `s` without leading and trailing spaces and tabs: the blanks the OTLP variables and the W3C
// headers allow around their members.
std::string_view TrimBlanks(std::string_view s);

// `s` with each %XX replaced by its byte. Strict: an escape that is not two hex digits makes
// the whole text unreadable (nullopt). Lenient: such an escape is kept as written.
std::optional<std::string> PercentDecodeStrict(std::string_view s);
std::string PercentDecodeLenient(std::string_view s);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_TEXT_H_
