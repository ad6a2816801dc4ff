/*
 * Runs one thread over the primary connection's updates, one that lists child threads on request,
 * and one forwarder per child, all pushing into updates_. Run passes each primary update on and
 * turns thread events into requests; Lister waits for them, reads the list from the service and
 * hands it to Reconcile, which opens the connections. list_mu_ covers the request flag and the
 * retry time, mu_ the list, the children and the stream count; where both are held, mu_ is taken
 * first. Once ctx_ is cancelled the loops end, and Run joins the other threads before it closes
 * the queue.
 */
#include "viewer/conn/threads.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <kiv/base/thread_start.h>

namespace kiv::viewer {
namespace {

bool Ended(const ThreadRecord& thread) {
  auto archived = thread->ArchivedAt();
  return thread->Status().value == "terminated" ||
         (archived.field.Valid() && !archived.value.IsZero());
}

// Matches by prefix, so "session.thread_created" and "session.thread_status_idle" both count,
// while "agent.thread_message_sent" does not.
bool IsThreadEvent(const Update& update) {
  return update.kind == UpdateKind::kEvent && update.event &&
         (*update.event)->Type().value.starts_with("session.thread_");
}

}  // namespace

Threads::Threads(const base::Context& ctx, std::shared_ptr<SessionService> service,
                 ConnOptions options)
    : api_(std::move(service)), options_(std::move(options)) {
  if (options_.clock == nullptr) options_.clock = Clock::Real();
  auto child = ctx.WithCancel();
  ctx_ = child.context;
  cancel_ = child.cancel;
}

base::Result<std::unique_ptr<Threads>> Threads::Open(const base::Context& ctx,
                                                     std::shared_ptr<SessionService> service,
                                                     ConnOptions options) {
  std::unique_ptr<Threads> set(new Threads(ctx, service, options));
  auto primary = Conn::Open(set->ctx_, std::move(service), std::move(options));
  if (!primary) {
    set->cancel_();
    return std::unexpected(primary.error());
  }
  set->primary_ = std::move(*primary);
  Threads* self = set.get();
  // Wakes Lister from its wait on cancellation. Taking list_mu_ first means the notice cannot fall
  // between Lister's check of ctx_ and the start of its wait, where it would be lost.
  set->ctx_hook_ = set->ctx_.OnDone([self] {
    { std::lock_guard lock(self->list_mu_); }
    self->list_cv_.notify_all();
  });
  KIV_ASSIGN_OR_RETURN(set->lister_, base::StartThread([self] { self->Lister(); }));
  base::Result<std::thread> run = base::StartThread([self] { self->Run(); });
  if (!run) {
    // Run would have joined the lister; the set stops before anyone sees it.
    set->cancel_();
    set->lister_.join();
    return std::unexpected(run.error());
  }
  set->run_ = std::move(*run);
  return set;
}

Threads::~Threads() {
  Close();
  // Members are destroyed in reverse order of declaration, list_mu_ and list_cv_ before ctx_hook_,
  // so the hook that uses them is dropped here by hand.
  ctx_hook_.reset();
}

void Threads::Close() {
  cancel_();
  // call_once also makes a second concurrent caller wait until the join is done. Joining run_ is
  // enough, since Run joins the lister and the forwarders.
  std::call_once(join_once_, [this] {
    if (run_.joinable()) run_.join();
  });
}

void Threads::Emit(ThreadUpdate update) { updates_.Push(std::move(update), ctx_); }

void Threads::RequestList() {
  {
    std::lock_guard lock(list_mu_);
    list_requested_ = true;
  }
  list_cv_.notify_all();
}

void Threads::Run() {
  bool pending = false;
  bool history_loaded = false;
  Receiver<Update> primary = primary_->Updates();
  while (std::optional<Update> update = primary.Receive()) {
    // Both tests must read the update before it is moved into the queue.
    bool thread_event = IsThreadEvent(*update);
    bool backfilled = update->kind == UpdateKind::kConn && update->backfilled;
    Emit(ThreadUpdate{"", std::move(*update), {}});
    if (thread_event) {
      // Thread news met while the history loads leads to one listing once it has loaded.
      if (history_loaded) {
        RequestList();
      } else {
        pending = true;
      }
    } else if (backfilled) {
      if (pending) RequestList();
      history_loaded = true;
    }
  }
  // The session's own connection stopped: so does everything else.
  cancel_();
  if (lister_.joinable()) lister_.join();
  // No child is added once the lister has ended; forwarders take mu_ on their way out, so they
  // are joined without it.
  std::vector<std::thread*> forwarders;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, child] : children_) forwarders.push_back(&child.forwarder);
  }
  for (std::thread* t : forwarders) {
    if (t->joinable()) t->join();
  }
  // Closed last, when no thread is left that could push.
  updates_.Close();
}

// Blocks until a listing is due, by request or by retry time, and returns false once ctx_ is done.
// The delay is a fixed window that later requests do not restart: requests at 0, 100 and 240 ms
// give one listing at 250 ms.
bool Threads::AwaitListRequest() {
  std::unique_lock lock(list_mu_);
  while (!ctx_.Done() && !list_requested_ && options_.clock->Now() < retry_at_) {
    options_.clock->WaitUntil(list_cv_, lock, retry_at_);
  }
  if (ctx_.Done()) return false;
  // Requests within the delay join this listing.
  Clock::TimePoint deadline = options_.clock->Now() + kListDelay;
  while (!ctx_.Done() && options_.clock->Now() < deadline) {
    options_.clock->WaitUntil(list_cv_, lock, deadline);
  }
  // Cleared before the listing starts, so a request that arrives while the service is being read
  // stays set and leads to another round.
  list_requested_ = false;
  retry_at_ = Clock::kNever;
  return !ctx_.Done();
}

void Threads::Lister() {
  while (AwaitListRequest()) {
    std::vector<ThreadRecord> list;
    PagerPtr<ThreadRecord> pager = api_->Threads(ctx_);
    while (pager->Next()) list.push_back(pager->Current());
    std::optional<base::Error> err = pager->Err();
    if (ctx_.Done()) return;
    if (err) {
      // Retried quietly; the last list stays.
      std::lock_guard lock(list_mu_);
      retry_at_ = options_.clock->Now() + kListRetry;
      continue;
    }
    Reconcile(std::move(list));
  }
}

void Threads::Reconcile(std::vector<ThreadRecord> list) {
  {
    // Stored before it is announced, so a consumer that answers the update with Snapshot finds
    // this list or a newer one. mu_ is released before Emit, so a push that has to wait for the
    // consumer does not block Snapshot.
    std::lock_guard lock(mu_);
    threads_ = list;
  }
  ThreadUpdate news;
  news.update.kind = UpdateKind::kThreads;
  news.threads = list;
  Emit(std::move(news));

  std::lock_guard lock(mu_);
  for (const ThreadRecord& thread : list) {
    // A thread without a parent is the session's own.
    if (thread->ParentThreadID().value.empty()) continue;
    std::string id = thread->ID().value;
    bool ended = Ended(thread);
    auto known = children_.find(id);
    if (known != children_.end()) {
      if (ended) known->second.conn->Finish();
      continue;
    }
    enum class Mode { kOnce, kStream, kPoll } mode = Mode::kPoll;
    if (ended) {
      mode = Mode::kOnce;
    } else if (streams_in_use_ < kMostStreams) {
      mode = Mode::kStream;
      ++streams_in_use_;
    }
    SessionService* api = api_.get();
    Source source;
    source.list = [api, id](const base::Context& c, bool) { return api->ThreadEvents(c, id); };
    source.can_list_newest_first = false;
    if (mode == Mode::kStream) {
      source.stream = [api, id](const base::Context& c) { return api->ThreadStream(c, id); };
    }
    source.once = mode == Mode::kOnce;
    source.primary = false;
    base::Result<std::unique_ptr<Conn>> conn = Conn::Start(ctx_, api_, std::move(source), options_);
    // Starts out as a failure, so a connection that did not start and a forwarder that did not
    // start take the same path below.
    base::Result<std::thread> forwarder = base::Fail(base::kThreadStartFailed);
    if (conn) {
      Conn* raw = conn->get();
      forwarder = base::StartThread([this, id, raw] { Forward(id, raw); });
    }
    if (!forwarder) {
      // The thread is left out of this round, its connection (if it started) closed, and is
      // opened on the next listing, tried as after a failed one.
      if (mode == Mode::kStream) --streams_in_use_;
      std::lock_guard retry_lock(list_mu_);
      retry_at_ = options_.clock->Now() + kListRetry;
      continue;
    }
    // mu_ has been held since before the forwarder started, so even one that finishes at once
    // waits in Forward until its child, with holds_stream, is recorded here.
    Child& child = children_[id];
    child.conn = std::move(*conn);
    child.created_at = thread->CreatedAt().value;
    child.holds_stream = mode == Mode::kStream;
    child.forwarder = std::move(*forwarder);
  }
}

void Threads::Forward(std::string thread_id, Conn* conn) {
  Receiver<Update> updates = conn->Updates();
  while (std::optional<Update> update = updates.Receive()) {
    Emit(ThreadUpdate{thread_id, std::move(*update), {}});
  }
  std::lock_guard lock(mu_);
  auto child = children_.find(thread_id);
  if (child != children_.end() && child->second.holds_stream) {
    child->second.holds_stream = false;
    --streams_in_use_;
  }
}

ThreadsSnapshot Threads::Snapshot() const {
  struct Lane {
    std::string id;
    base::Time created_at;
    Conn* conn;
  };
  ThreadsSnapshot out;
  std::vector<Lane> lanes;
  {
    // Only the list and the Conn pointers are taken under mu_. The pointers stay valid afterwards
    // because children are not erased while the set lives. The logs are then copied one by one and
    // need not show the same instant.
    std::lock_guard lock(mu_);
    out.threads = threads_;
    for (const auto& [id, child] : children_) {
      lanes.push_back({id, child.created_at, child.conn.get()});
    }
  }
  std::sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    return std::make_tuple(a.created_at.UnixSeconds(), a.created_at.Nanos(), a.id) <
           std::make_tuple(b.created_at.UnixSeconds(), b.created_at.Nanos(), b.id);
  });
  out.logs.push_back({"", primary_->Snapshot()});
  for (const Lane& lane : lanes) out.logs.push_back({lane.id, lane.conn->Snapshot()});
  return out;
}

std::vector<Event> Threads::Events(const std::string& thread_id) const {
  if (thread_id.empty()) return primary_->Snapshot();
  Conn* conn = nullptr;
  {
    std::lock_guard lock(mu_);
    auto child = children_.find(thread_id);
    if (child != children_.end()) conn = child->second.conn.get();
  }
  return conn ? conn->Snapshot() : std::vector<Event>{};
}

}  // namespace kiv::viewer
