// Collects ended spans in a capped queue and exports them in batches from a thread of its own,
// so recording never waits for the network. A full queue drops spans and counts them.
#ifndef KIV_TELEMETRY_BATCH_PROCESSOR_H_
#define KIV_TELEMETRY_BATCH_PROCESSOR_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/telemetry/exporter.h>

namespace kiv::telemetry {

struct BatchSettings {
  size_t max_queue_size = 2048;
  size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};

  // The defaults, with the standard OTEL_BSP_* variables of `env` applied where they hold a
  // valid value.
  static BatchSettings FromEnvironment(const base::Environment& env);
};

class BatchSpanProcessor : public SpanProcessor {
 public:
  // A processor whose worker runs, or the error base::kThreadStartFailed when the worker cannot
  // start (the exporter then goes with it).
  static base::Result<std::shared_ptr<BatchSpanProcessor>> Start(
      std::unique_ptr<SpanExporter> exporter, BatchSettings settings);
  ~BatchSpanProcessor() override;

  // Never blocks: a full queue drops the span.
  void OnEnd(SpanData span) override;

  // Exports what is queued and stops, within `deadline`. The first export error of the run (or
  // a note of dropped spans, or of the deadline passing) comes back. After a deadline the
  // worker is left to finish on its own; it holds nothing the caller owns.
  base::Status Shutdown(SpanExporter::Clock::time_point deadline);

  uint64_t dropped() const;

 private:
  struct State;
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter, BatchSettings settings);
  static void WorkOn(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread worker_;
};

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_BATCH_PROCESSOR_H_
