// Cancellation, deadlines and request-scoped values that travel with a call through every layer.
// A Context is a cheap handle to shared state; derived contexts end when their parent ends.
#ifndef KIV_BASE_CONTEXT_H_
#define KIV_BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base {

// Payloads of the errors a context reports once it is done.
struct CanceledError : ErrorPayload {};          // "context canceled"
struct DeadlineExceededError : ErrorPayload {};  // "context deadline exceeded"
struct TimerNotStartedError : ErrorPayload {};   // "could not start a thread"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Same as Background(), so a Context can be a plain member of a record.
  Context() = default;

  // The root context: never cancelled, no deadline, no values.
  static Context Background();

  // A child that is cancelled by `cancel()` on the returned handle or when this one ends.
  struct WithCancelResult;
  WithCancelResult WithCancel() const;
  // A child that also ends at `deadline` (the earlier of it and this context's own). The first
  // deadline of the process starts the thread that ends them all; when that thread cannot start,
  // the child is done from the outset, as though its deadline had passed, with the error "could
  // not start a thread" (TimerNotStartedError), and the next deadline tries again. Neither
  // throws.
  WithCancelResult WithDeadline(Clock::time_point deadline) const;
  WithCancelResult WithTimeout(Clock::duration timeout) const;
  // A child carrying `value` under `key`; lookups fall back to the ancestors. `key` is the
  // address of a variable the caller owns, never null.
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;
  // A child that keeps this context's values but not its cancellation or deadline: it never
  // ends by itself, and contexts derived from it end only by their own cancel or deadline.
  Context WithoutCancel() const;

  // The error this context ended with (CanceledError, DeadlineExceededError or
  // TimerNotStartedError), or nothing.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const;
  std::shared_ptr<const void> Value(const void* key) const;

  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;
  // Runs `callback` once when the context ends (at once if it already has), on the thread that
  // ends it. The returned handle unregisters it when destroyed; destroying it while the callback
  // runs on another thread waits for the callback to return. Background() returns a null handle.
  std::shared_ptr<void> OnDone(std::function<void()> callback) const;
  // A stop token that is requested when this context ends, for std::jthread-style workers.
  std::stop_token StopToken() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  // Null for Background().
  std::shared_ptr<const State> state_;
};

struct Context::WithCancelResult {
  Context context;
  std::function<void()> cancel;  // idempotent; safe from any thread
};

// Calls a derived context's cancel when the scope ends, so its timer and callbacks go with it.
class CancelOnExit {
 public:
  explicit CancelOnExit(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit() {
    if (cancel_) cancel_();
  }

 private:
  std::function<void()> cancel_;
};

}  // namespace kiv::base

#endif  // KIV_BASE_CONTEXT_H_
