// The time source of a connection's task: what it reads as now and how it waits. Tests put a
// clock of their own here that moves only when told, so that pacing and back-off are checked
// without waiting.
#ifndef KIV_VIEWER_CONN_CLOCK_H_
#define KIV_VIEWER_CONN_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kiv::viewer {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Stands for "no deadline".
  static constexpr TimePoint kNever = TimePoint::max();

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Waits on `cv` with `lock` held, as std::condition_variable::wait_until: until notified
  // (or spuriously) or until `deadline` has passed. Callers check their condition again.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) = 0;

  // The steady clock of the process.
  static Clock* Real();
};

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_CLOCK_H_
