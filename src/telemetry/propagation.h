// The W3C trace-context and baggage header formats.
#ifndef KIV_TELEMETRY_PROPAGATION_H_
#define KIV_TELEMETRY_PROPAGATION_H_

#include <optional>
#include <string>
#include <string_view>

#include <kiv/telemetry/provider.h>
#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

// "00-<trace id>-<span id>-<flags>" in lower-case hex.
std::string FormatTraceparent(const SpanContext& context);
// A remote context from a traceparent and tracestate; none when the traceparent is malformed or
// names an all-zero id.
std::optional<SpanContext> ParseTraceparent(std::string_view traceparent,
                                            std::string_view tracestate);

// The baggage header of `baggage`, values percent-encoded; empty for none.
std::string FormatBaggage(const Baggage& baggage);
// The entries of a baggage header; malformed entries are skipped, properties dropped.
Baggage ParseBaggage(std::string_view header);

std::string Hex(const uint8_t* bytes, size_t n);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_PROPAGATION_H_
