// The fan-out of one session's live updates to every open event feed. One task runs the hub: it
// turns each update into a named frame and offers it to every subscriber without waiting. A
// subscriber holds at most 256 frames; one that falls further behind is dropped, and its feed
// ends (the browser reconnects and gets a fresh snapshot). A reorder does not copy the thread's
// log into every queue: it marks the thread for a reset, at most once per pending reset, and the
// log is read when the subscriber takes the mark, so the reset holds the newest order.
#ifndef KIV_VIEWER_WEB_HUB_H_
#define KIV_VIEWER_WEB_HUB_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <kiv/base/context.h>

#include "viewer/web/frames.h"
#include "viewer/web/session.h"

namespace kiv::viewer::web {

class Subscriber {
 public:
  static constexpr size_t kCapacity = 256;

  // The next frame; none once the queue is closed and drained or `ctx` ended. A reset mark is
  // built into its frame here, from the session's events as they are now.
  std::optional<Frame> Take(const base::Context& ctx);

 private:
  friend class Hub;
  struct Entry {
    std::optional<Frame> frame;
    std::string reset_thread;  // when `frame` is empty: the thread to reset
    // With an "upsert" frame: the thread whose event it carries. While that thread's reset is
    // pending the frame is dropped, as the reset is read later and already holds the event.
    std::optional<std::string> upsert_thread;
  };
  enum class Offer { kAdded, kMerged, kFull };

  explicit Subscriber(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Offer Push(Entry entry);  // called with the hub's lock held
  void Close();

  std::shared_ptr<Session> session_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> entries_;
  std::set<std::string> pending_resets_;
  bool closed_ = false;
};

class Hub {
 public:
  explicit Hub(std::shared_ptr<Session> session);

  // Reads the session's updates until the queue closes, then sends the final "conn" frame and
  // closes every subscriber's queue. Only the session's own connection state makes "conn"
  // frames; a child thread's is its own affair.
  void Run();

  // A new registered queue, and the "conn" frame last sent before it was registered: each later
  // one comes through the queue, so a feed that sends this one first sends none twice. The
  // queue is already closed when the hub has finished.
  struct Subscription {
    std::shared_ptr<Subscriber> queue;
    Frame conn;
  };
  Subscription Subscribe();
  // Removes the queue (closing it) when it is still registered.
  void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

  Frame BuildSnapshotFrame();

 private:
  void Broadcast(const Subscriber::Entry& entry);
  void BroadcastLocked(const Subscriber::Entry& entry);  // mu_ held
  void SetConn(Frame frame);

  std::shared_ptr<Session> session_;
  std::mutex mu_;  // guards subscribers_, last_conn_ and finished_
  std::set<std::shared_ptr<Subscriber>> subscribers_;
  Frame last_conn_;
  bool finished_ = false;
};

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_HUB_H_
