#include "viewer/web/hub.h"

#include <utility>

namespace kiv::viewer::web {

std::optional<Frame> Subscriber::Take(const base::Context& ctx) {
  std::optional<Entry> entry;
  {
    // OnDone may run its callback at once, on this thread, so it comes before the lock; the
    // lock is released before the callback's handle goes.
    auto wake = ctx.OnDone([this] {
      std::lock_guard inner(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    while (entries_.empty() && !closed_ && !ctx.Done()) cv_.wait(lock);
    if (entries_.empty() || ctx.Done()) return std::nullopt;
    entry = std::move(entries_.front());
    entries_.pop_front();
    // A reorder of this thread from now on needs a reset of its own.
    if (!entry->frame) pending_resets_.erase(entry->reset_thread);
  }
  if (entry->frame) return std::move(entry->frame);
  return ResetFrame(entry->reset_thread, session_->Events(entry->reset_thread));
}

Subscriber::Offer Subscriber::Push(Entry entry) {
  std::lock_guard lock(mu_);
  if (closed_) return Offer::kMerged;
  if (!entry.frame && pending_resets_.contains(entry.reset_thread)) return Offer::kMerged;
  if (entry.upsert_thread && pending_resets_.contains(*entry.upsert_thread)) return Offer::kMerged;
  if (entries_.size() >= kCapacity) return Offer::kFull;
  if (!entry.frame) pending_resets_.insert(entry.reset_thread);
  entries_.push_back(std::move(entry));
  cv_.notify_all();
  return Offer::kAdded;
}

void Subscriber::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

Hub::Hub(std::shared_ptr<Session> session)
    : session_(std::move(session)), last_conn_(ConnFrame(false, std::nullopt)) {}

void Hub::Run() {
  std::optional<base::Error> last_err;
  while (std::optional<ThreadUpdate> next = session_->WaitUpdate()) {
    const timeline::SessionUpdate& update = next->update;
    if (update.reordered) Broadcast({std::nullopt, next->thread_id, std::nullopt});
    switch (update.kind) {
      case timeline::UpdateKind::kEvent:
        if (!update.reordered && update.event.RawJSON().size() > 0) {
          Broadcast({UpsertFrame(next->thread_id, update.event), "", next->thread_id});
        }
        break;
      case timeline::UpdateKind::kSession:
        Broadcast({SessionFrame(update.session ? *update.session : session_->CurrentSession()), "",
                   std::nullopt});
        break;
      case timeline::UpdateKind::kConn:
        if (!next->thread_id.empty()) break;
        last_err = update.err;
        SetConn(ConnFrame(update.connected, update.err));
        break;
      case timeline::UpdateKind::kThreads:
        Broadcast({ThreadsFrame(next->threads), "", std::nullopt});
        break;
    }
  }
  SetConn(FinalConnFrame(last_err ? last_err->message() : "session stream closed"));
  std::set<std::shared_ptr<Subscriber>> left;
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    left.swap(subscribers_);
  }
  // Each feed still sends what its queue holds, the final frame last, and then ends.
  for (const auto& subscriber : left) subscriber->Close();
}

Hub::Subscription Hub::Subscribe() {
  auto subscriber = std::shared_ptr<Subscriber>(new Subscriber(session_));
  std::lock_guard lock(mu_);
  if (finished_) {
    subscriber->Close();
  } else {
    subscribers_.insert(subscriber);
  }
  return {subscriber, last_conn_};
}

void Hub::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
  std::lock_guard lock(mu_);
  if (subscribers_.erase(subscriber) > 0) subscriber->Close();
}

Frame Hub::BuildSnapshotFrame() {
  std::vector<ThreadLog> logs;
  std::vector<ThreadRecord> threads = session_->Snapshot(&logs);
  return SnapshotFrame(session_->CurrentSession(), threads, logs);
}

void Hub::Broadcast(const Subscriber::Entry& entry) {
  std::lock_guard lock(mu_);
  BroadcastLocked(entry);
}

void Hub::BroadcastLocked(const Subscriber::Entry& entry) {
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    if ((*it)->Push(entry) == Subscriber::Offer::kFull) {
      (*it)->Close();
      it = subscribers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Hub::SetConn(Frame frame) {
  // Under one hold of the lock, so that a new subscriber gets either this frame or the one before
  // it together with this one's broadcast.
  std::lock_guard lock(mu_);
  last_conn_ = frame;
  BroadcastLocked({std::move(frame), "", std::nullopt});
}

}  // namespace kiv::viewer::web
