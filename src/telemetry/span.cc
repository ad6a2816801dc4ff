/*
 * Draws random trace and span ids and holds the record of a live span until it ends. The setters
 * change data_ under mu_, and End moves that record out and hands it to the processor. A span
 * built from a context alone has no processor, so its setters return early and End only marks it
 * ended.
 */
#include "kiv/telemetry/span.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace kiv::telemetry {
namespace {

template <size_t N>
bool AllZero(const std::array<uint8_t, N>& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

template <size_t N>
std::array<uint8_t, N> RandomBytes() {
  std::array<uint8_t, N> out{};
  // IsValid treats an all-zero id as no id, so such a draw is thrown away and repeated.
  do {
    size_t got = 0;
    while (got < N) {
      // getrandom may deliver fewer bytes than asked for, so got tracks the progress; after EINTR
      // the loop simply asks again.
      ssize_t n = getrandom(out.data() + got, N - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        // No kernel source: fall back to the library's device, still not a seeded counter.
        std::random_device device;
        for (; got < N; ++got) out[got] = static_cast<uint8_t>(device());
      }
    }
  } while (AllZero(out));
  return out;
}

}  // namespace

bool SpanContext::IsValid() const { return !AllZero(trace_id) && !AllZero(span_id); }

TraceId NewTraceId() { return RandomBytes<16>(); }
SpanId NewSpanId() { return RandomBytes<8>(); }

uint64_t UnixNanoNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Span::Span(SpanContext context) : context_(std::move(context)) {}

// context_ is declared before data_ and so is copied out before data is moved from; swapping the
// members would read a moved-from context.
Span::Span(SpanData data, std::shared_ptr<SpanProcessor> processor)
    : context_(data.context), processor_(std::move(processor)), data_(std::move(data)) {}

void Span::SetAttribute(Attribute attribute) {
  if (!IsRecording()) return;
  std::lock_guard lock(mu_);
  if (ended_) return;
  for (Attribute& a : data_.attributes) {
    if (a.key == attribute.key) {
      a.value = std::move(attribute.value);
      return;
    }
  }
  data_.attributes.push_back(std::move(attribute));
}

void Span::SetAttributes(Attributes attributes) {
  for (Attribute& a : attributes) SetAttribute(std::move(a));
}

void Span::SetStatus(StatusCode code, std::string description) {
  if (!IsRecording() || code == StatusCode::kUnset) return;
  std::lock_guard lock(mu_);
  // An Error can still give way to Ok, which also clears its message.
  if (ended_ || data_.status == StatusCode::kOk) return;
  data_.status = code;
  data_.status_message = code == StatusCode::kError ? std::move(description) : std::string();
}

void Span::End() {
  SpanData done;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    ended_ = true;
    if (!IsRecording()) return;
    data_.end_unix_nano = UnixNanoNow();
    done = std::move(data_);
  }
  // Called after mu_ is released, so a processor that calls back into this span does not deadlock.
  processor_->OnEnd(std::move(done));
}

bool Span::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

SpanData Span::Snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace kiv::telemetry
