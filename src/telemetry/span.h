// Spans: the identity that travels in trace headers (SpanContext), the record a finished span
// leaves for export (SpanData), and the live span that code records on (Span).
#ifndef KIV_TELEMETRY_SPAN_H_
#define KIV_TELEMETRY_SPAN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <kiv/telemetry/attribute.h>

namespace kiv::telemetry {

using TraceId = std::array<uint8_t, 16>;
using SpanId = std::array<uint8_t, 8>;

struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  uint8_t flags = 0;  // W3C trace flags; 01 is sampled
  std::string trace_state;
  bool remote = false;

  bool IsValid() const;
  bool sampled() const { return (flags & 1) != 0; }
};

// Random ids from the system's CSPRNG; never all zero.
TraceId NewTraceId();
SpanId NewSpanId();

enum class SpanKind : uint8_t { kInternal = 1, kClient = 3 };
enum class StatusCode : uint8_t { kUnset = 0, kOk = 1, kError = 2 };

struct Scope {
  std::string name;
  std::string version;
};

struct SpanData {
  SpanContext context;
  SpanId parent_span_id{};  // all zero for a root span
  std::string name;
  SpanKind kind = SpanKind::kInternal;
  uint64_t start_unix_nano = 0;
  uint64_t end_unix_nano = 0;
  Attributes attributes;
  StatusCode status = StatusCode::kUnset;
  std::string status_message;
  Scope scope;
};

// Receives every recording span once it ends. OnEnd must never block.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(SpanData span) = 0;
};

uint64_t UnixNanoNow();

// A span. A non-recording span only carries its context (for propagation); all recording calls
// on it do nothing. Safe to use from several threads.
class Span {
 public:
  // A span that does not record, with `context` (possibly invalid).
  explicit Span(SpanContext context);
  // A recording span that goes to `processor` when it ends.
  Span(SpanData data, std::shared_ptr<SpanProcessor> processor);

  const SpanContext& context() const { return context_; }
  bool IsRecording() const { return processor_ != nullptr; }

  // A later value under the same key replaces the earlier one.
  void SetAttribute(Attribute attribute);
  void SetAttributes(Attributes attributes);
  // Ok is final; Unset never replaces anything.
  void SetStatus(StatusCode code, std::string description = {});
  // Only the first call does anything.
  void End();
  bool ended() const;

  // A copy of what is recorded so far (for tests).
  SpanData Snapshot() const;

 private:
  SpanContext context_;
  std::shared_ptr<SpanProcessor> processor_;
  mutable std::mutex mu_;
  SpanData data_;
  bool ended_ = false;
};

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_SPAN_H_
