/*
 * Queues ended spans and exports them in batches on a worker thread of its own. OnEnd only appends
 * under the lock and wakes the worker when a full batch is ready; WorkOn takes batches out and
 * calls the exporter with the lock released. Shutdown sets a flag and a deadline, waits for the
 * worker to drain the queue, and then joins or detaches it. Processor and worker meet only in the
 * shared State.
 */
#include "kiv/telemetry/batch_processor.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <kiv/base/duration.h>
#include <kiv/base/thread_start.h>

namespace kiv::telemetry {

// After construction `mu` guards all that changes here. The settings stay fixed, and the exporter
// is used by the worker alone, which is why it can be called without the lock.
struct BatchSpanProcessor::State {
  std::unique_ptr<SpanExporter> exporter;
  BatchSettings settings;
  std::mutex mu;
  std::condition_variable wake;
  std::condition_variable finished;
  std::deque<SpanData> queue;
  uint64_t dropped = 0;
  bool stopping = false;
  bool done = false;
  // Set by Shutdown; from then on it caps each new export and decides when the rest of the queue
  // is given up.
  std::optional<SpanExporter::Clock::time_point> deadline;
  std::optional<base::Error> first_error;
};

namespace {

std::optional<int64_t> PositiveEnv(const base::Environment& env, const char* name) {
  auto value = env.Get(name);
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  long long v = std::strtoll(value->c_str(), &end, 10);
  // The whole text must be a positive number: "100x", "0" and "-5" count as unset and leave the
  // default in place.
  if (*end != '\0' || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

BatchSettings BatchSettings::FromEnvironment(const base::Environment& env) {
  BatchSettings s;
  if (auto v = PositiveEnv(env, "OTEL_BSP_MAX_QUEUE_SIZE"))
    s.max_queue_size = static_cast<size_t>(*v);
  if (auto v = PositiveEnv(env, "OTEL_BSP_MAX_EXPORT_BATCH_SIZE")) {
    s.max_export_batch_size = static_cast<size_t>(*v);
  }
  // OnEnd refuses spans at the queue limit, so a larger batch size could never be reached and full
  // batches would never wake the worker. With a queue of 100 and a batch of 512, the batch becomes
  // 100.
  if (s.max_export_batch_size > s.max_queue_size) s.max_export_batch_size = s.max_queue_size;
  if (auto v = PositiveEnv(env, "OTEL_BSP_SCHEDULE_DELAY"))
    s.schedule_delay = std::chrono::milliseconds(*v);
  if (auto v = PositiveEnv(env, "OTEL_BSP_EXPORT_TIMEOUT"))
    s.export_timeout = std::chrono::milliseconds(*v);
  return s;
}

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                                       BatchSettings settings)
    : state_(std::make_shared<State>()) {
  state_->exporter = std::move(exporter);
  state_->settings = settings;
}

base::Result<std::shared_ptr<BatchSpanProcessor>> BatchSpanProcessor::Start(
    std::unique_ptr<SpanExporter> exporter, BatchSettings settings) {
  std::shared_ptr<BatchSpanProcessor> processor(
      new BatchSpanProcessor(std::move(exporter), settings));
  // The worker owns a reference, so a detached worker outlives the processor safely.
  KIV_ASSIGN_OR_RETURN(processor->worker_,
                       base::StartThread([state = processor->state_] { WorkOn(state); }));
  return processor;
}

BatchSpanProcessor::~BatchSpanProcessor() {
  // Not joinable after an earlier Shutdown or when the thread never started. Otherwise the
  // deadline is already due, so spans still queued are mostly given up; call Shutdown first to
  // have them exported.
  if (worker_.joinable()) {
    // A destructor has no one to tell; a caller that wants the outcome calls Shutdown itself.
    (void)Shutdown(SpanExporter::Clock::now());
  }
}

void BatchSpanProcessor::OnEnd(SpanData span) {
  std::unique_lock lock(state_->mu);
  // A full queue drops the new span rather than blocking the thread that ended it.
  if (state_->stopping || state_->queue.size() >= state_->settings.max_queue_size) {
    ++state_->dropped;
    return;
  }
  state_->queue.push_back(std::move(span));
  if (state_->queue.size() >= state_->settings.max_export_batch_size) state_->wake.notify_one();
}

uint64_t BatchSpanProcessor::dropped() const {
  std::lock_guard lock(state_->mu);
  return state_->dropped;
}

void BatchSpanProcessor::WorkOn(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mu);
  while (true) {
    // A smaller batch waits for the schedule delay and is then exported as it is; a full batch or
    // a shutdown skips the wait.
    if (!state->stopping && state->queue.size() < state->settings.max_export_batch_size) {
      const auto due =
          base::AddSaturating(std::chrono::steady_clock::now(), state->settings.schedule_delay);
      state->wake.wait_until(lock, due, [&] {
        return state->stopping || state->queue.size() >= state->settings.max_export_batch_size;
      });
    }
    while (!state->queue.empty()) {
      std::vector<SpanData> batch;
      while (!state->queue.empty() && batch.size() < state->settings.max_export_batch_size) {
        batch.push_back(std::move(state->queue.front()));
        state->queue.pop_front();
      }
      auto deadline =
          base::AddSaturating(SpanExporter::Clock::now(), state->settings.export_timeout);
      // An export already running when Shutdown is called keeps the deadline it was given; only
      // later ones are shortened.
      if (state->deadline && *state->deadline < deadline) deadline = *state->deadline;
      lock.unlock();
      base::Status s = state->exporter->Export(batch, deadline);
      lock.lock();
      // Only the first failure is kept for Shutdown to report. The failed batch is neither queued
      // again nor counted as dropped.
      if (!s && !state->first_error) state->first_error = s.error();
      if (state->deadline && SpanExporter::Clock::now() >= *state->deadline) {
        state->dropped += state->queue.size();
        state->queue.clear();
      }
      // A remainder below a full batch waits for the next round: of 1200 spans at a batch size of
      // 512, two batches go out and 176 stay. When stopping, the loop runs on until the queue is
      // empty.
      if (!state->stopping && state->queue.size() < state->settings.max_export_batch_size) break;
    }
    if (state->stopping && state->queue.empty()) break;
  }
  state->done = true;
  state->finished.notify_all();
}

base::Status BatchSpanProcessor::Shutdown(SpanExporter::Clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  if (!worker_.joinable()) return {};
  state_->stopping = true;
  state_->deadline = deadline;
  state_->wake.notify_one();
  bool done = state_->finished.wait_until(lock, deadline, [&] { return state_->done; });
  std::optional<base::Error> error = state_->first_error;
  // Read under the lock, since a worker that missed the deadline may still be changing the queue.
  uint64_t dropped = state_->dropped + state_->queue.size();
  lock.unlock();
  if (done) {
    worker_.join();
  } else {
    worker_.detach();
  }
  // An export failure outranks the timeout, and both outrank the count of dropped spans.
  if (error) return std::unexpected(*error);
  if (!done) return base::Fail("context deadline exceeded");
  if (dropped > 0) {
    return base::Fail(std::to_string(dropped) + " spans dropped: the export queue was full");
  }
  return {};
}

}  // namespace kiv::telemetry
