// A queue of fixed capacity between tasks. Producers wait while it is full, until there is room
// or their context ends (then the value is dropped); the consumer reads until it has been closed
// and drained. Only the producer that owns the queue closes it.
#ifndef KIV_VIEWER_CONN_BOUNDED_QUEUE_H_
#define KIV_VIEWER_CONN_BOUNDED_QUEUE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <kiv/base/context.h>

namespace kiv::viewer {

template <class T>
class BoundedQueue {
 public:
  // `on_change`, when given, runs after every push and after the close, without the queue's
  // lock held: a task that waits on several sources at once wakes through it.
  explicit BoundedQueue(size_t capacity, std::function<void()> on_change = nullptr)
      : capacity_(capacity), on_change_(std::move(on_change)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room; false, with the value dropped, when `ctx` ended first or the queue is closed.
  bool Push(T value, const base::Context& ctx) {
    Outcome outcome = TryPush(value, ctx, /*wait=*/false);
    if (outcome == Outcome::kFull) {
      // Wait, woken when the context ends. The hook is made without the lock held, since it
      // runs at once on this task when the context has already ended.
      std::shared_ptr<void> hook = ctx.OnDone([this] {
        std::lock_guard lock(mu_);
        room_.notify_all();
      });
      outcome = TryPush(value, ctx, /*wait=*/true);
    }
    if (outcome != Outcome::kPushed) return false;
    if (on_change_) on_change_();
    return true;
  }

  // Waits for an item; none once the queue is closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lock(mu_);
    items_ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    return PopLocked();
  }

  // An item if one is waiting, without waiting.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return PopLocked();
  }

  // Closed and nothing left to read.
  bool Drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

  // Further pushes fail; what was pushed can still be read.
  void Close() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      items_ready_.notify_all();
      room_.notify_all();
    }
    if (on_change_) on_change_();
  }

  size_t capacity() const { return capacity_; }

 private:
  enum class Outcome { kPushed, kFull, kRefused };

  // Pushes when there is room; with `wait`, first waits for room, the close or the end of `ctx`.
  Outcome TryPush(T& value, const base::Context& ctx, bool wait) {
    std::unique_lock lock(mu_);
    if (wait) {
      room_.wait(lock, [&] { return closed_ || items_.size() < capacity_ || ctx.Done(); });
    }
    if (closed_ || ctx.Done()) return Outcome::kRefused;
    if (items_.size() >= capacity_) return Outcome::kFull;
    items_.push_back(std::move(value));
    items_ready_.notify_one();
    return Outcome::kPushed;
  }

  std::optional<T> PopLocked() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  const size_t capacity_;
  const std::function<void()> on_change_;
  mutable std::mutex mu_;
  std::condition_variable items_ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The reading side of a queue, for its one consumer.
template <class T>
class Receiver {
 public:
  explicit Receiver(BoundedQueue<T>* queue) : queue_(queue) {}
  // Waits for the next item; none once the producer has closed the queue and it is drained.
  std::optional<T> Receive() const { return queue_->Receive(); }
  std::optional<T> TryReceive() const { return queue_->TryReceive(); }
  bool Drained() const { return queue_->Drained(); }

 private:
  BoundedQueue<T>* queue_;
};

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_BOUNDED_QUEUE_H_
