// A session followed with its child threads: the session's own connection, plus one connection
// per child thread, their updates merged into one queue tagged with the thread id.
//
// Thread lifecycle events in the session's log ask for a listing of the threads (debounced by
// 250 ms; a failed listing is retried after 5 s). Each listing is reported, opens a connection
// for every new child thread (a live stream for at most 8 at a time, polling for the rest, one
// read for a thread that has already ended) and lets the connection of a thread that has ended
// do a last catch-up and stop; a thread whose connection cannot start its threads is opened by a
// later listing, as after a failed one. Messages, interrupts and verdicts go to the session
// itself.
//
// A consumer reads Updates until it closes; Close cancels everything and waits for it, and must
// be called on every way out (the destructor does as a last resort).
#ifndef KIV_VIEWER_CONN_THREADS_H_
#define KIV_VIEWER_CONN_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/base/time.h>

#include "viewer/conn/bounded_queue.h"
#include "viewer/conn/conn.h"
#include "viewer/conn/session_service.h"

namespace kiv::viewer {

struct ThreadUpdate {
  std::string thread_id;  // empty for the session's own log
  // The connection's update unchanged, or for news of the thread list one of kind kThreads.
  Update update;
  std::vector<ThreadRecord> threads;  // with kThreads: the new thread list
};

struct ThreadLog {
  std::string id;  // empty for the session's own log
  std::vector<Event> events;
};

struct ThreadsSnapshot {
  std::vector<ThreadRecord> threads;
  // The session's own log first, then one per child thread by creation time, then id.
  std::vector<ThreadLog> logs;
};

class Threads {
 public:
  static constexpr size_t kMostStreams = 8;
  static constexpr std::chrono::milliseconds kListDelay{250};
  static constexpr std::chrono::seconds kListRetry{5};
  static constexpr size_t kUpdateQueue = 256;

  // Opens the session's own connection (failing as Conn::Open does) and starts following; fails
  // with base::kThreadStartFailed, nothing left running, when the set's threads cannot start.
  static base::Result<std::unique_ptr<Threads>> Open(const base::Context& ctx,
                                                     std::shared_ptr<SessionService> service,
                                                     ConnOptions options = {});

  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads();

  Receiver<ThreadUpdate> Updates() { return Receiver<ThreadUpdate>(&updates_); }
  SessionRecord Session() const { return primary_->Session(); }
  std::string WorkspaceID() const { return primary_->WorkspaceID(); }
  ThreadsSnapshot Snapshot() const;
  // The thread's events in store order; none for an unknown id.
  std::vector<Event> Events(const std::string& thread_id) const;

  base::Status SendMessage(const base::Context& ctx, const std::string& text) {
    return primary_->SendMessage(ctx, text);
  }
  base::Status Interrupt(const base::Context& ctx) { return primary_->Interrupt(ctx); }
  base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                       const std::string& deny_message) {
    return primary_->Confirm(ctx, tool_use_id, allow, deny_message);
  }

  // Cancels every connection of the set and waits until the set has stopped.
  void Close();

 private:
  struct Child {
    std::unique_ptr<Conn> conn;
    base::Time created_at;
    bool holds_stream = false;
    std::thread forwarder;
  };

  Threads(const base::Context& ctx, std::shared_ptr<SessionService> service, ConnOptions options);

  void Run();     // forwards the session's own updates, then shuts the set down
  void Lister();  // lists the threads on request
  bool AwaitListRequest();
  void Reconcile(std::vector<ThreadRecord> list);
  void Forward(std::string thread_id, Conn* conn);
  void RequestList();
  void Emit(ThreadUpdate update);

  std::shared_ptr<SessionService> api_;
  ConnOptions options_;
  base::Context ctx_;
  std::function<void()> cancel_;
  std::shared_ptr<void> ctx_hook_;
  std::unique_ptr<Conn> primary_;
  BoundedQueue<ThreadUpdate> updates_{kUpdateQueue};

  // The pending listing request (at most one) and the retry of a failed listing.
  std::mutex list_mu_;
  std::condition_variable list_cv_;
  bool list_requested_ = false;
  Clock::TimePoint retry_at_ = Clock::kNever;

  mutable std::mutex mu_;  // guards threads_, children_, streams_in_use_
  std::vector<ThreadRecord> threads_;
  std::map<std::string, Child> children_;
  size_t streams_in_use_ = 0;

  std::thread lister_;
  std::thread run_;
  std::once_flag join_once_;
};

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_THREADS_H_
