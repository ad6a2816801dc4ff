// The connection's background task: attach, catch-up, reconnects, polling and previews.
#include <algorithm>
#include <random>
#include <string_view>
#include <utility>

#include <kiv/base/thread_start.h>
#include <kiv/json/writer.h>

#include "viewer/conn/conn.h"

namespace kiv::viewer {
namespace {

// Waits for the pump task on every way out of an attach, after its context was cancelled.
class PumpTask {
 public:
  PumpTask(std::function<void()> cancel, std::thread thread)
      : cancel_(std::move(cancel)), thread_(std::move(thread)) {}
  ~PumpTask() { Stop(); }
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> cancel_;
  std::thread thread_;
};

}  // namespace

double Conn::Random() {
  if (options_.random) return options_.random();
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

bool Conn::WaitUntil(Clock::TimePoint deadline, const std::function<bool()>& ready) {
  std::unique_lock lock(wake_mu_);
  while (!ctx_.Done() && !(ready && ready()) && options_.clock->Now() < deadline) {
    options_.clock->WaitUntil(wake_cv_, lock, deadline);
  }
  return ctx_.Done();
}

void Conn::Run() {
  struct OnExit {
    Conn* conn;
    ~OnExit() {
      conn->cancel_();
      std::lock_guard lock(conn->emit_mu_);
      conn->closed_ = true;
      conn->updates_.Close();
    }
  } on_exit{this};

  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(kFirstReconnectDelay);
  for (;;) {
    Attempt attempt = Attach();
    if (ctx_.Done() || !attempt.err) return;
    bool removed = SweepPreviews();
    {
      std::lock_guard emit_lock(emit_mu_);
      Emit(Update::OfConn(/*connected=*/false, attempt.err, removed, /*backfilled=*/false));
    }
    if (attempt.last || IsFatal(*attempt.err)) return;
    if (attempt.connected) delay = kFirstReconnectDelay;
    auto wait = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(delay.count()) * (0.8 + 0.4 * Random())));
    if (WaitUntil(options_.clock->Now() + wait, nullptr)) return;
    delay = std::min<std::chrono::nanoseconds>(2 * delay, kLongestReconnectDelay);
  }
}

Conn::Attempt Conn::Attach() {
  if (!src_.stream || IsFinishing()) return Poll();
  auto stream_ctx = ctx_.WithCancel();
  auto pump = src_.stream(stream_ctx.context);
  if (!pump) {
    stream_ctx.cancel();
    return {.connected = false, .err = pump.error()};
  }

  // The stream was opened before the listing below, so what is published while the history is
  // listed waits here; what reaches the store twice is dropped there.
  BoundedQueue<Frame> frames(kFrameQueue, [this] { Wake(); });
  std::optional<base::Error> pump_err;
  base::Result<std::thread> pumping = base::StartThread([&] {
    if (auto s = (*pump)(frames); !s) pump_err = s.error();
    frames.Close();
  });
  if (!pumping) {
    // Without a reader the stream cannot be followed, and each retry would most likely meet the
    // same shortage again: the connection stops, saying why.
    stream_ctx.cancel();
    return {.connected = false, .err = pumping.error(), .last = true};
  }
  PumpTask pump_task(stream_ctx.cancel, std::move(*pumping));

  if (auto err = CatchUp()) return {.connected = false, .err = err};
  MarkConnected();

  Clock::TimePoint flush_at = Clock::kNever;  // armed while not kNever
  // Frames queued when the flush falls due are taken first, so a flush shows all of them, but
  // only so many: a stream that never pauses still gets its previews shown.
  constexpr int kFramesBeforeFlush = 64;
  int frames_while_due = 0;
  bool received = false;
  for (;;) {
    enum class Next { kCancelled, kFinishing, kFlush, kFrame, kEnded } next;
    std::optional<Frame> frame;
    {
      std::unique_lock lock(wake_mu_);
      for (;;) {
        if (ctx_.Done()) {
          next = Next::kCancelled;
        } else if (finishing_) {
          next = Next::kFinishing;
        } else if (bool due = flush_at != Clock::kNever && options_.clock->Now() >= flush_at;
                   due && frames_while_due >= kFramesBeforeFlush) {
          next = Next::kFlush;
        } else if (frame = frames.TryReceive(); frame) {
          next = Next::kFrame;
          if (due) ++frames_while_due;
        } else if (due) {
          next = Next::kFlush;
        } else if (frames.Drained()) {
          next = Next::kEnded;
        } else {
          options_.clock->WaitUntil(wake_cv_, lock, flush_at);
          continue;
        }
        break;
      }
    }
    switch (next) {
      case Next::kCancelled:
        return {.connected = received, .err = ctx_.Err()};
      case Next::kFinishing:
        return {.connected = received, .err = CatchUp()};
      case Next::kFlush:
        FlushPreviews();
        flush_at = Clock::kNever;
        frames_while_due = 0;
        break;
      case Next::kFrame:
        received = true;
        if (HandleFrame(*frame) && flush_at == Clock::kNever) {
          flush_at = options_.clock->Now() + kPreviewFlush;
        }
        break;
      case Next::kEnded:
        pump_task.Stop();
        return {.connected = received,
                .err = pump_err ? *pump_err : base::Error("event stream ended")};
    }
  }
}

Conn::Attempt Conn::Poll() {
  bool first = true;
  for (;;) {
    if (auto err = CatchUp()) return {.connected = !first, .err = err};
    if (first) MarkConnected();
    if (src_.once || IsFinishing()) return {.connected = true, .err = std::nullopt};
    // After Finish the next pass is the last.
    if (WaitUntil(options_.clock->Now() + kPollInterval, [this] { return finishing_; })) {
      return {.connected = true, .err = ctx_.Err()};
    }
    first = false;
  }
}

std::optional<base::Error> Conn::CatchUp() {
  if (backfilled_ && src_.can_list_newest_first) {
    // Only what is new: newest first, down to the first event already held as processed. An
    // event held as a preview or unprocessed may have been processed since, and its processed
    // version then lists below that point, so the listing goes on until each of those came back,
    // the list ends, or kCatchUpOverrun more events came: one that never comes back must not
    // make every reconnect read the whole history.
    std::set<std::string> awaited = swept_;
    {
      std::lock_guard lock(mu_);
      for (const auto& e : store_.events()) {
        const std::string& id = e->ID().value;
        // Local placeholders never come back from the service.
        if (store_.GroupOf(id) != 0 && !std::string_view(id).starts_with("local:")) {
          awaited.insert(id);
        }
      }
    }
    std::vector<Event> taken;
    auto pager = src_.list(ctx_, /*newest_first=*/true);
    std::optional<size_t> past_held;  // events listed since the first one already held
    bool gave_up = false;
    while (pager->Next()) {
      if (past_held && ++*past_held > kCatchUpOverrun) {
        gave_up = true;
        break;
      }
      Event e = pager->Current();
      const std::string& id = e->ID().value;
      awaited.erase(id);
      if (HasProcessed(id)) {
        if (awaited.empty()) break;
        if (!past_held) past_held = 0;
        continue;
      }
      taken.push_back(std::move(e));
    }
    // A failed listing stores nothing, so the next attempt lists the same stretch again.
    if (auto err = pager->Err()) return err;
    if (gave_up && options_.log) {
      std::string ids;
      for (const std::string& id : awaited) ids += (ids.empty() ? "" : ", ") + id;
      options_.log("catch-up stopped " + std::to_string(kCatchUpOverrun) +
                   " events past the last one already shown; still not processed: " + ids);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) Ingest(*it);
    swept_.clear();
    return std::nullopt;
  }
  auto pager = src_.list(ctx_, /*newest_first=*/false);
  while (pager->Next()) Ingest(pager->Current());
  if (auto err = pager->Err()) return err;
  swept_.clear();
  return std::nullopt;
}

void Conn::MarkConnected() {
  bool first = !backfilled_;
  backfilled_ = true;
  std::lock_guard emit_lock(emit_mu_);
  if (closed_) return;
  Emit(Update::OfConn(/*connected=*/true, std::nullopt, /*reordered=*/false, first));
}

bool Conn::HandleFrame(const Frame& frame) {
  std::string type = frame->Type().value;
  if (type == "event_delta") {
    std::string id = frame->AsEventDelta().EventID().value;
    auto preview = previews_.find(id);
    if (preview == previews_.end()) return false;
    sdk::sessions::Accumulate(&acc_, *frame);
    preview->second = true;
    return true;
  }
  if (type == "event_start") {
    auto started = frame->AsEventStart().Event().value;
    std::string id = started.ID().value;
    if (!previews_.contains(id) && started.Type().value == "agent.message" && !HasProcessed(id)) {
      sdk::sessions::Accumulate(&acc_, *frame);
      EmitPreview(id);
    }
    return false;
  }
  sdk::sessions::Accumulate(&acc_, *frame);
  Event event(std::string(frame.RawJSON()));
  if (type == "span.model_request_end" && DropStalePreviews()) EmitReordered();
  Ingest(event);
  if (type == "agent.message") {
    std::string id = event->ID().value;
    previews_.erase(id);
    if (acc_.agent_messages) acc_.agent_messages->erase(id);
  }
  return false;
}

namespace {

// A session event standing for a message still being streamed: its id, its type and one text
// block per block so far. It has no processed_at, so it sorts among the previews.
Event PreviewEvent(const api::BetaManagedAgentsAgentMessageEvent& message) {
  std::string json = "{\"id\":";
  json::AppendString(json, message.ID().value, false);
  json += ",\"type\":";
  json::AppendString(json, message.Type().value, false);
  json += ",\"content\":[";
  const auto blocks = message.Content().value;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"type\":";
    json::AppendString(json, blocks[i].Type().value, false);
    json += ",\"text\":";
    json::AppendString(json, blocks[i].Text().value, false);
    json += '}';
  }
  json += "]}";
  return Event(std::move(json));
}

}  // namespace

void Conn::EmitPreview(const std::string& id) {
  previews_[id] = false;
  if (!acc_.agent_messages) return;
  auto message = acc_.agent_messages->find(id);
  if (message == acc_.agent_messages->end()) return;
  // Same id each time: each emission replaces the last, and the complete message replaces it.
  Ingest(PreviewEvent(*message->second));
}

void Conn::FlushPreviews() {
  std::vector<std::string> dirty;
  for (const auto& [id, is_dirty] : previews_) {
    if (is_dirty) dirty.push_back(id);
  }
  for (const auto& id : dirty) EmitPreview(id);
}

bool Conn::DropStalePreviews() {
  std::lock_guard lock(mu_);
  bool removed = false;
  for (auto it = previews_.begin(); it != previews_.end();) {
    bool assembling = acc_.agent_messages && acc_.agent_messages->contains(it->first);
    if (assembling) {
      ++it;
      continue;
    }
    if (!store_.HasProcessed(it->first)) {
      store_.Remove(it->first);
      removed = true;
    }
    it = previews_.erase(it);
  }
  return removed;
}

bool Conn::SweepPreviews() {
  for (const auto& [id, dirty] : previews_) {
    if (!HasProcessed(id)) swept_.insert(id);
  }
  if (acc_.agent_messages) acc_.agent_messages->clear();
  return DropStalePreviews();
}

}  // namespace kiv::viewer
