// Tells when the peer of a socket goes away while nothing reads from it: one thread polls every
// watched socket for the peer's close or reset and then runs that socket's callback, once. A
// live reply that waits quietly for news would otherwise notice a closed tab only at its next
// write, and hold its connection until then.
#ifndef KIV_HTTP_HANGUP_WATCH_H_
#define KIV_HTTP_HANGUP_WATCH_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <kiv/base/error.h>

namespace kiv::http {

class HangupWatch {
 public:
  HangupWatch() = default;
  ~HangupWatch();  // stops the thread
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;

  base::Status Start();
  // Ends the thread; watches still open never fire. Idempotent.
  void Stop();

  // Runs `on_hangup` on the watch's thread once the peer of `fd` has closed its end or reset the
  // connection, until the returned handle is destroyed; data the peer sends is left unread. The
  // callback may still run just after the handle has gone, so it must own what it touches.
  std::shared_ptr<void> Watch(int fd, std::function<void()> on_hangup);

 private:
  struct Entry {
    int fd;
    std::function<void()> on_hangup;
  };

  void Run();
  void Unwatch(uint64_t id);
  void Wake();

  std::mutex mu_;
  std::map<uint64_t, Entry> entries_;  // guarded by mu_
  uint64_t next_id_ = 1;               // guarded by mu_
  bool stopping_ = false;              // guarded by mu_
  int wake_fd_ = -1;                   // an eventfd that breaks the poll when the set changes
  std::thread thread_;
};

}  // namespace kiv::http

#endif  // KIV_HTTP_HANGUP_WATCH_H_
