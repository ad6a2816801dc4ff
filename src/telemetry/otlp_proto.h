// A small protobuf encoder of the OTLP trace export request.
#ifndef KIV_TELEMETRY_OTLP_PROTO_H_
#define KIV_TELEMETRY_OTLP_PROTO_H_

#include <string>
#include <vector>

#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

// ExportTraceServiceRequest of one resource; spans are grouped by their scope, in order of first
// appearance.
std::string EncodeExportRequest(const Attributes& resource, const std::vector<SpanData>& spans);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_OTLP_PROTO_H_
