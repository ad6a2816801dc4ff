// A live connection to one event log of a managed-agent session: the session's own log, or the
// log of one of its child threads. It keeps every event it has seen in one ordered store (repeats
// dropped), keeps the session record current from the events that change it (the session's own
// log only), and tells exactly one consumer what changed through a queue of updates.
//
// One background task fills the store: it opens the live stream before listing the history, so
// nothing published meanwhile is lost; shows agent messages while they stream (previews, at most
// one emission per message every 33.3 ms); reconnects after a break with a growing, jittered
// delay and then lists only what is new; gives up on 401, 403 and 404, and when the stream's
// reader cannot start its thread; and polls every 5 s when the log has no stream.
//
// A consumer reads Updates until it closes, and reads Snapshot again whenever an update is marked
// reordered. Close cancels the connection's work and waits for it; it must be called on every
// way out (the destructor does as a last resort).
#ifndef KIV_VIEWER_CONN_CONN_H_
#define KIV_VIEWER_CONN_CONN_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/sdk/sessions/event_accumulator.h>

#include "viewer/conn/bounded_queue.h"
#include "viewer/conn/clock.h"
#include "viewer/conn/ordered_events.h"
#include "viewer/conn/session_service.h"

namespace kiv::viewer {

enum class UpdateKind { kEvent = 0, kSession = 1, kConn = 2, kThreads = 3 };

struct Update {
  UpdateKind kind = UpdateKind::kEvent;
  // kEvent: the event added or replaced; none in a bare reorder notice.
  std::optional<Event> event;
  // The stored order changed in a way that appending `event` cannot reproduce: read Snapshot.
  bool reordered = false;
  // kSession: the new session record.
  std::optional<SessionRecord> session;
  // kConn: attached and caught up (true), or the stream was lost (false, with `err`).
  bool connected = false;
  std::optional<base::Error> err;
  // kConn: true only on the first connected update, when the whole history has been loaded.
  bool backfilled = false;

  static Update OfEvent(std::optional<Event> event, bool reordered) {
    Update u;
    u.event = std::move(event);
    u.reordered = reordered;
    return u;
  }
  static Update OfSession(SessionRecord session) {
    Update u;
    u.kind = UpdateKind::kSession;
    u.session = std::move(session);
    return u;
  }
  static Update OfConn(bool connected, std::optional<base::Error> err, bool reordered,
                       bool backfilled) {
    Update u;
    u.kind = UpdateKind::kConn;
    u.connected = connected;
    u.err = std::move(err);
    u.reordered = reordered;
    u.backfilled = backfilled;
    return u;
  }
};

// Where a connection's events come from.
struct Source {
  // Lists the log's stored events, all pages.
  std::function<PagerPtr<Event>(const base::Context&, bool newest_first)> list;
  bool can_list_newest_first = false;
  // Opens the live stream; empty when the connection must poll.
  std::function<base::Result<StreamPump>(const base::Context&)> stream;
  bool once = false;     // read once and stop (a thread that has already ended)
  bool primary = false;  // the session's own log: session-changing events apply to its record
};

// What a connection's task waits with; tests replace both.
struct ConnOptions {
  Clock* clock = Clock::Real();
  // Uniform in [0, 1); the process-wide random source when empty.
  std::function<double()> random;
  // Takes a line about what a catch-up gave up on; such lines are dropped when empty.
  std::function<void(std::string_view)> log = nullptr;
};

class Conn {
 public:
  static constexpr size_t kUpdateQueue = 256;
  static constexpr size_t kFrameQueue = 1024;
  static constexpr std::chrono::nanoseconds kPreviewFlush{33'333'333};
  static constexpr std::chrono::milliseconds kFirstReconnectDelay{250};
  static constexpr std::chrono::milliseconds kLongestReconnectDelay{8000};
  static constexpr std::chrono::seconds kPollInterval{5};
  static constexpr std::chrono::seconds kSendTimeout{30};
  // How far a catch-up lists past the first event already held, for held events that may have
  // been processed since; those still missing then are given up on until the next catch-up.
  static constexpr size_t kCatchUpOverrun = 1000;

  // Reads the session record and starts following the session's own log. On failure the
  // record's error comes back unchanged and nothing is started; base::kThreadStartFailed when
  // the task's thread cannot start.
  static base::Result<std::unique_ptr<Conn>> Open(const base::Context& ctx,
                                                  std::shared_ptr<SessionService> service,
                                                  ConnOptions options = {});
  // Starts following `source` at once (a child thread's log, which holds no session record);
  // fails only with base::kThreadStartFailed.
  static base::Result<std::unique_ptr<Conn>> Start(const base::Context& ctx,
                                                   std::shared_ptr<SessionService> service,
                                                   Source source, ConnOptions options = {});

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // The one outlet of updates; it closes when the connection has stopped.
  Receiver<Update> Updates() { return Receiver<Update>(&updates_); }
  // A copy of the stored events in order.
  std::vector<Event> Snapshot() const;
  // A copy of the session record (empty for a child thread's connection).
  SessionRecord Session() const;
  // The workspace the session read named in its reply; empty when it named none.
  std::string WorkspaceID() const { return workspace_id_; }

  // Posts one event each, with a time-out of 30 s, and stores what the service echoes back at
  // once. A confirmation also shows a placeholder while it is in flight. The post's error comes
  // back unchanged.
  base::Status SendMessage(const base::Context& ctx, const std::string& text);
  base::Status Interrupt(const base::Context& ctx);
  base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                       const std::string& deny_message);

  // Asks for a last catch-up and an orderly stop.
  void Finish();
  bool IsFinishing() const;
  // Cancels the connection's work and waits until it has stopped; Updates is closed then.
  void Close();

  // Whether the id is stored in its processed version.
  bool HasProcessed(const std::string& id) const;

 private:
  Conn(const base::Context& ctx, std::shared_ptr<SessionService> service, Source source,
       ConnOptions options);

  struct Attempt {
    bool connected = false;  // the attempt made progress
    std::optional<base::Error> err;
    bool last = false;  // with `err`: no attempt is made after it
  };

  // Store and emission (conn.cc).
  void Ingest(const Event& event);
  bool ApplySession(const Event& event);  // with mu_ held
  void EmitReordered();
  void Emit(Update update);  // with emit_mu_ held
  void Retract(const std::string& id);

  // Starts the background task; fails, with nothing started, when its thread cannot start.
  base::Status StartRun();
  // The background task (conn_run.cc).
  void Run();
  Attempt Attach();
  Attempt Poll();
  std::optional<base::Error> CatchUp();
  void MarkConnected();
  bool HandleFrame(const Frame& frame);
  void EmitPreview(const std::string& id);
  void FlushPreviews();
  bool DropStalePreviews();
  bool SweepPreviews();
  // Waits until `ready` holds, the connection's context ends or `deadline` passes. True when
  // the context ended.
  bool WaitUntil(Clock::TimePoint deadline, const std::function<bool()>& ready);
  void Wake();
  double Random();

  // Sending (conn_send.cc).
  base::Status Send(const base::Context& ctx, const api::BetaManagedAgentsEventParamsUnion& event);
  base::Result<std::vector<Event>> Post(const base::Context& ctx,
                                        const api::BetaManagedAgentsEventParamsUnion& event);
  void IngestEchoes(const std::vector<Event>& events);

  std::shared_ptr<SessionService> api_;
  Source src_;
  base::Context ctx_;
  std::function<void()> cancel_;
  ConnOptions options_;

  BoundedQueue<Update> updates_{kUpdateQueue};

  // Wakes the task from any of its waits: the context ending, Finish, a frame or its end.
  mutable std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool finishing_ = false;  // guarded by wake_mu_
  std::shared_ptr<void> ctx_hook_;

  std::mutex emit_mu_;   // always taken before mu_
  bool closed_ = false;  // guarded by emit_mu_

  mutable std::mutex mu_;  // guards store_, session_text_, session_as_of_
  OrderedEvents store_;
  std::string session_text_;
  base::Time session_as_of_;
  std::string workspace_id_;

  // Touched by the run task only.
  sdk::sessions::BetaManagedAgentsEventAccumulator acc_;
  std::map<std::string, bool> previews_;  // message id -> deltas arrived since last shown
  bool backfilled_ = false;
  // Previews swept at a break: the catch-up after it lists until each has come back.
  std::set<std::string> swept_;

  std::once_flag join_once_;
  std::thread run_thread_;
};

// 401, 403 and 404 from the API cannot heal; everything else is retried.
bool IsFatal(const base::Error& err);

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_CONN_H_
