#include "kiv/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <kiv/base/duration.h>
#include <kiv/base/thread_start.h>

namespace kiv::base {
namespace {

using Clock = Context::Clock;

const Error& CanceledErr() {
  static const Error* error = new Error("context canceled", std::make_shared<CanceledError>());
  return *error;
}

const Error& DeadlineErr() {
  static const Error* error =
      new Error("context deadline exceeded", std::make_shared<DeadlineExceededError>());
  return *error;
}

const Error& TimerNotStartedErr() {
  static const Error* error =
      new Error(kThreadStartFailed, std::make_shared<TimerNotStartedError>());
  return *error;
}

// The part of a context that can end. Value contexts share their parent's.
struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // guarded by mu
  const std::optional<Clock::time_point> deadline;
  std::stop_source stop;
  // Ends this state when the parent ends; dropped once this state has ended.
  std::unique_ptr<std::stop_callback<std::function<void()>>> parent_link;  // guarded by mu
  std::optional<uint64_t> timer_id;                                        // guarded by mu

  explicit CancelState(std::optional<Clock::time_point> d) : deadline(d) {}

  std::optional<Error> Err() {
    std::lock_guard lock(mu);
    if (err) return err;
    // The timer may lag behind the clock; report the deadline as soon as it has passed.
    if (deadline && Clock::now() >= *deadline) return DeadlineErr();
    return std::nullopt;
  }

  void End(const Error& error);
};

// One thread for every deadline in the process. It holds only weak references, and it is
// deliberately leaked and detached so contexts in static storage can still use it at exit.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* timer = new DeadlineTimer;
    return *timer;
  }

  // The entry's id; none when the timer's thread cannot start, and then nothing is registered
  // and the next deadline tries again.
  std::optional<uint64_t> Add(Clock::time_point when, std::weak_ptr<CancelState> state) {
    std::lock_guard lock(mu_);
    if (!started_) {
      Result<std::thread> thread = StartThread([this] { Run(); });
      if (!thread) return std::nullopt;
      thread->detach();
      started_ = true;
    }
    uint64_t id = next_id_++;
    bool earliest = entries_.empty() || when < entries_.begin()->first.first;
    entries_.emplace(Key{when, id}, std::move(state));
    if (earliest) cv_.notify_one();
    return id;
  }

  void Remove(Clock::time_point when, uint64_t id) {
    std::lock_guard lock(mu_);
    entries_.erase(Key{when, id});
  }

 private:
  using Key = std::pair<Clock::time_point, uint64_t>;

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      // A copy: the entry may be removed while this thread waits.
      const Clock::time_point when = first->first.first;
      if (Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<CancelState> weak = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      if (auto state = weak.lock()) state->End(DeadlineErr());
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<CancelState>> entries_;
  uint64_t next_id_ = 0;
  bool started_ = false;
};

void CancelState::End(const Error& error) {
  std::unique_ptr<std::stop_callback<std::function<void()>>> link;
  {
    std::lock_guard lock(mu);
    if (err) return;
    // A cancel that races a passed deadline reports what Err() may already have said.
    err = (deadline && Clock::now() >= *deadline) ? DeadlineErr() : error;
    link = std::move(parent_link);
    if (timer_id) DeadlineTimer::Get().Remove(*deadline, *timer_id);
  }
  cv.notify_all();
  // Runs the OnDone callbacks, children's included, on this thread.
  stop.request_stop();
  // Destroying `link` may happen inside its own callback (the parent ended us); stop_callback
  // allows that.
}

}  // namespace

struct Context::State {
  std::shared_ptr<const State> parent;
  std::shared_ptr<CancelState> cancel;  // null when nothing above can end
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

Context Context::Background() { return Context(); }

Context::WithCancelResult Context::WithCancel() const {
  auto deadline = Deadline();
  return WithDeadline(deadline.value_or(Clock::time_point::max()));
}

Context::WithCancelResult Context::WithDeadline(Clock::time_point deadline) const {
  std::optional<Clock::time_point> own;
  auto inherited = Deadline();
  if (deadline != Clock::time_point::max()) own = deadline;
  bool needs_timer = own && (!inherited || *own < *inherited);
  if (!needs_timer) own = inherited;

  auto cancel = std::make_shared<CancelState>(own);
  if (state_ && state_->cancel) {
    std::weak_ptr<CancelState> weak_child = cancel;
    std::weak_ptr<CancelState> weak_parent = state_->cancel;
    auto on_parent_done = [weak_child, weak_parent] {
      auto child = weak_child.lock();
      auto parent = weak_parent.lock();
      if (child && parent) child->End(parent->Err().value_or(CanceledErr()));
    };
    // Registering may run the callback at once when the parent has already ended; it takes
    // the child's lock, so the link is installed outside it.
    auto link = std::make_unique<std::stop_callback<std::function<void()>>>(
        state_->cancel->stop.get_token(), std::move(on_parent_done));
    std::lock_guard lock(cancel->mu);
    if (!cancel->err) cancel->parent_link = std::move(link);
  }
  if (needs_timer) {
    bool timed = true;
    {
      std::lock_guard lock(cancel->mu);
      if (!cancel->err) {
        cancel->timer_id = DeadlineTimer::Get().Add(*own, cancel);
        timed = cancel->timer_id.has_value();
      }
    }
    // No thread would ever end it: it ends now, so that its users stop as at a passed deadline
    // rather than wait for one that never comes.
    if (!timed) cancel->End(TimerNotStartedErr());
  }

  auto state = std::make_shared<State>();
  state->parent = state_;
  state->cancel = cancel;
  WithCancelResult result{Context(std::move(state)), nullptr};
  result.cancel = [cancel] { cancel->End(CanceledErr()); };
  return result;
}

Context::WithCancelResult Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(AddSaturating(Clock::now(), timeout));
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  state->cancel = state_ ? state_->cancel : nullptr;
  state->key = key;
  state->value = std::move(value);
  return Context(std::move(state));
}

Context Context::WithoutCancel() const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  return Context(std::move(state));
}

std::optional<Error> Context::Err() const {
  if (!state_ || !state_->cancel) return std::nullopt;
  return state_->cancel->Err();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_ || !state_->cancel) return std::nullopt;
  return state_->cancel->deadline;
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    // A null value under a key still hides the ancestors' value for it.
    if (s->key != nullptr && s->key == key) return s->value;
  }
  return nullptr;
}

bool Context::WaitFor(Clock::duration timeout) const {
  auto until = AddSaturating(Clock::now(), timeout);
  if (!state_ || !state_->cancel) {
    // Nothing can end this context: the wait is the whole timeout, however long.
    while (Clock::now() < until)
      std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::hours(24)));
    return false;
  }
  CancelState& c = *state_->cancel;
  if (c.deadline && *c.deadline < until) until = *c.deadline;
  {
    std::unique_lock lock(c.mu);
    c.cv.wait_until(lock, until, [&c] { return c.err.has_value(); });
  }
  return c.Err().has_value();
}

std::shared_ptr<void> Context::OnDone(std::function<void()> callback) const {
  if (!state_ || !state_->cancel) return nullptr;
  return std::make_shared<std::stop_callback<std::function<void()>>>(
      state_->cancel->stop.get_token(), std::move(callback));
}

std::stop_token Context::StopToken() const {
  if (!state_ || !state_->cancel) return {};
  return state_->cancel->stop.get_token();
}

}  // namespace kiv::base
