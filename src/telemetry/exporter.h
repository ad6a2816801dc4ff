// Where finished spans go: the interface the batch processor exports through.
#ifndef KIV_TELEMETRY_EXPORTER_H_
#define KIV_TELEMETRY_EXPORTER_H_

#include <chrono>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

class SpanExporter {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SpanExporter() = default;
  // Sends one batch, giving up at `deadline` (connection and retries included).
  virtual base::Status Export(const std::vector<SpanData>& spans, Clock::time_point deadline) = 0;
};

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_EXPORTER_H_
