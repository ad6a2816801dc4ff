/*
 * Reads and waits on the steady clock through one stateless instance shared by the process.
 */
#include "viewer/conn/clock.h"

namespace kiv::viewer {
namespace {

class RealClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) override {
    // kNever is the largest time point, so it takes the untimed wait and no time-out is computed
    // from it.
    if (deadline == kNever) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, deadline);
    }
  }
};

}  // namespace

Clock* Clock::Real() {
  static RealClock clock;
  return &clock;
}

}  // namespace kiv::viewer
