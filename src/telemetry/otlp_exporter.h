// The OTLP span exporter over HTTP with protobuf, or over gRPC, configured from the standard
// OTLP exporter variables. It sends with a libcurl handle of its own and nothing of the API's:
// no credential, no middleware, no tracing of itself.
#ifndef KIV_TELEMETRY_OTLP_EXPORTER_H_
#define KIV_TELEMETRY_OTLP_EXPORTER_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/telemetry/exporter.h>

namespace kiv::telemetry {

struct OtlpSettings {
  bool grpc = false;
  std::string url;  // the full URL posted to
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{10000};
  bool gzip = false;
  std::string ca_file, client_cert_file, client_key_file;
  Attributes resource;

  // From OTEL_EXPORTER_OTLP_* of `env` (the TRACES_ form of each first). Fails on an endpoint
  // that is not a URL or a compression it cannot do.
  static base::Result<OtlpSettings> FromEnvironment(const base::Environment& env);
};

// The URL with any user information and query left out, for messages.
std::string RedactedUrl(std::string_view url);

base::Result<std::unique_ptr<SpanExporter>> NewOtlpExporter(OtlpSettings settings);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_OTLP_EXPORTER_H_
