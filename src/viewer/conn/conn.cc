/*
 * Keeps a connection's event store and session record, and turns their changes into updates on one
 * bounded queue. Open or Start builds the connection and StartRun launches its background task;
 * Ingest stores an event, may fold it into the record through ApplySession, and emits the result.
 * Where both are needed, emit_mu_ is taken before mu_: the first keeps updates in order, the
 * second guards the data that Snapshot, Session and HasProcessed copy or read. wake_mu_ stands
 * apart, guarding finishing_ and the wake-ups. Close cancels the context, then joins the task.
 */
#include "viewer/conn/conn.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include <kiv/base/thread_start.h>
#include <kiv/json/editor.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/api_error.h>

namespace kiv::viewer {
namespace {

// The session state each status event stands for. "rescheduling" is what the session record
// itself calls the state that "session.status_rescheduled" announces.
const std::unordered_map<std::string_view, std::string_view>& StatusTable() {
  // Allocated once and never freed, so lookups stay valid even while the process is shutting down.
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"session.status_running", "running"},
      {"session.status_idle", "idle"},
      {"session.status_rescheduled", "rescheduling"},
      {"session.status_terminated", "terminated"},
  };
  return *table;
}

bool Before(const base::Time& a, const base::Time& b) {
  // Nanoseconds decide only within the same second: 10 s + 900 ns comes before 11 s + 0 ns.
  if (a.UnixSeconds() != b.UnixSeconds()) return a.UnixSeconds() < b.UnixSeconds();
  return a.Nanos() < b.Nanos();
}

base::Time ProcessedAt(const Event& event) {
  auto processed = event->ProcessedAt();
  return processed.field.Valid() ? processed.value : base::Time();
}

}  // namespace

Conn::Conn(const base::Context& ctx, std::shared_ptr<SessionService> service, Source source,
           ConnOptions options)
    : api_(std::move(service)), src_(std::move(source)), options_(std::move(options)) {
  auto child = ctx.WithCancel();
  ctx_ = child.context;
  cancel_ = child.cancel;
  if (options_.clock == nullptr) options_.clock = Clock::Real();
}

base::Result<std::unique_ptr<Conn>> Conn::Open(const base::Context& ctx,
                                               std::shared_ptr<SessionService> service,
                                               ConnOptions options) {
  KIV_ASSIGN_OR_RETURN(auto read, service->Session(ctx));
  // Taken before the pointer is moved below; the lambdas may hold it raw because the connection's
  // api_ keeps the service alive beside src_.
  SessionService* api = service.get();
  Source source{
      .list = [api](const base::Context& c,
                    bool newest_first) { return api->Events(c, newest_first); },
      .can_list_newest_first = true,
      .stream = [api](const base::Context& c) { return api->Stream(c); },
      .once = false,
      .primary = true,
  };
  std::unique_ptr<Conn> conn(
      new Conn(ctx, std::move(service), std::move(source), std::move(options)));
  // The record must be in place before StartRun, since the task may ingest an event at once and
  // ApplySession edits this text and compares against this time.
  conn->session_text_ = std::string(read.session.RawJSON());
  conn->session_as_of_ = read.session->UpdatedAt().value;
  conn->workspace_id_ = std::move(read.workspace_id);
  KIV_RETURN_IF_ERROR(conn->StartRun());
  return conn;
}

base::Result<std::unique_ptr<Conn>> Conn::Start(const base::Context& ctx,
                                                std::shared_ptr<SessionService> service,
                                                Source source, ConnOptions options) {
  std::unique_ptr<Conn> conn(
      new Conn(ctx, std::move(service), std::move(source), std::move(options)));
  KIV_RETURN_IF_ERROR(conn->StartRun());
  return conn;
}

base::Status Conn::StartRun() {
  ctx_hook_ = ctx_.OnDone([this] { Wake(); });
  KIV_ASSIGN_OR_RETURN(run_thread_, base::StartThread([this] { Run(); }));
  return {};
}

Conn::~Conn() {
  // The task is joined before the hook goes, so the hook can still wake it while it stops.
  Close();
  ctx_hook_.reset();
}

void Conn::Close() {
  cancel_();
  // A second caller waits here until the first has finished joining, so each return from Close
  // means the task has ended.
  std::call_once(join_once_, [this] {
    if (run_thread_.joinable()) run_thread_.join();
  });
}

std::vector<Event> Conn::Snapshot() const {
  std::lock_guard lock(mu_);
  return store_.events();
}

SessionRecord Conn::Session() const {
  std::lock_guard lock(mu_);
  if (session_text_.empty()) return SessionRecord();
  return SessionRecord(session_text_);
}

bool Conn::HasProcessed(const std::string& id) const {
  std::lock_guard lock(mu_);
  return store_.HasProcessed(id);
}

void Conn::Finish() {
  {
    std::lock_guard lock(wake_mu_);
    finishing_ = true;
  }
  wake_cv_.notify_all();
}

bool Conn::IsFinishing() const {
  std::lock_guard lock(wake_mu_);
  return finishing_;
}

void Conn::Wake() {
  // Taking the lock orders the wake after the waiter's check of its condition.
  { std::lock_guard lock(wake_mu_); }
  wake_cv_.notify_all();
}

// Push blocks while the queue is full, so a slow consumer holds up whoever emits until it reads or
// ctx_ ends; after that the update is dropped.
void Conn::Emit(Update update) { updates_.Push(std::move(update), ctx_); }

void Conn::Ingest(const Event& event) {
  // Held from the store change to the queueing, so updates are queued in the order the store
  // changed. mu_ is released before Emit, which leaves Snapshot usable while the queue is full.
  std::lock_guard emit_lock(emit_mu_);
  if (closed_) return;
  std::optional<SessionRecord> session;
  OrderedEvents::PutResult put;
  {
    std::lock_guard lock(mu_);
    // Once the processed version is held, nothing that comes later for the id changes it.
    if (store_.HasProcessed(event->ID().value)) return;
    put = store_.Put(event);
    if (put.is_new && src_.primary && ApplySession(event)) session = SessionRecord(session_text_);
  }
  Emit(Update::OfEvent(event, put.reordered));
  if (session) Emit(Update::OfSession(std::move(*session)));
}

bool Conn::ApplySession(const Event& event) {
  base::Time processed = ProcessedAt(event);
  // An event older than the record, or not processed yet, says nothing new about it.
  if (Before(processed, session_as_of_)) return false;
  std::string type = event->Type().value;
  // Takes the value as JSON text, so a plain string has to be quoted first; a failed edit leaves
  // the record as it was.
  auto set = [this](std::string_view key, std::string_view value_json) {
    auto edited = json::SetMember(session_text_, key, value_json);
    if (edited) session_text_ = std::move(*edited);
  };
  if (auto status = StatusTable().find(type); status != StatusTable().end()) {
    std::string quoted;
    json::AppendString(quoted, status->second, /*escape_html=*/false);
    set("status", quoted);
  } else if (type == "session.updated") {
    // Only the fields the event carries are replaced; the others keep their value in the record.
    if (auto f = event->Title().field; f.Valid()) set("title", f.Raw());
    if (auto f = event->Agent().field; f.Valid()) set("agent", f.Raw());
    if (auto f = event->Metadata().field; f.Valid()) set("metadata", f.Raw());
  } else {
    // Returning here leaves session_as_of_ alone, so unrelated events don't move the record's
    // time.
    return false;
  }
  session_as_of_ = processed;
  return true;
}

void Conn::EmitReordered() {
  std::lock_guard emit_lock(emit_mu_);
  if (closed_) return;
  Emit(Update::OfEvent(std::nullopt, /*reordered=*/true));
}

void Conn::Retract(const std::string& id) {
  {
    // Both locks end with this block because EmitReordered takes emit_mu_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard emit_lock(emit_mu_);
    std::lock_guard lock(mu_);
    store_.Remove(id);
  }
  EmitReordered();
}

bool IsFatal(const base::Error& err) {
  const auto* api = err.As<sdk::ApiError>();
  // An error of another kind has no status code to judge, so it counts as one that may heal.
  if (api == nullptr) return false;
  return api->status_code == 401 || api->status_code == 403 || api->status_code == 404;
}

}  // namespace kiv::viewer
