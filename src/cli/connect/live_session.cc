/*
 * Opens a session's live connection and presents it through the interfaces the two viewers expect.
 * ServiceOf builds a client from the target and picks the session service, Conn or Threads opens
 * on it, and an adapter class takes ownership of the result. Calls from a view go straight through
 * to the connection, while updates come back through a receiver and are converted by ForView. The
 * returned record shares the adapter between its session pointer and its close callback.
 */
#include "cli/connect/live_session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/sdk/bedrock.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/services/sessions.h>

#include "cli/output/writer.h"
#include "viewer/conn/conn.h"
#include "viewer/conn/session_service.h"
#include "viewer/conn/threads.h"
#include "viewer/timeline/viewer_model.h"
#include "viewer/web/session.h"

namespace kiv::cli::connect {
namespace {

// Converts a connection's update into the terminal view's type; LiveThreads uses it too, for the
// update nested in each thread update. Takes its argument by value so that the event, session and
// error can be moved out.
viewer::timeline::SessionUpdate ForView(viewer::Update update) {
  viewer::timeline::SessionUpdate out;
  // The cast goes by number, so both enumerations must give each kind the same value. A kind
  // inserted into only one of them would still compile and could arrive as a different kind.
  out.kind = static_cast<viewer::timeline::UpdateKind>(static_cast<int>(update.kind));
  // An update without an event leaves out.event as it was default-constructed.
  if (update.event) out.event = std::move(*update.event);
  out.reordered = update.reordered;
  out.session = std::move(update.session);
  out.connected = update.connected;
  out.err = std::move(update.err);
  out.backfilled = update.backfilled;
  return out;
}

class LiveSession : public viewer::timeline::Session {
 public:
  // `conn` must not be null: the initialiser of updates_ calls through it at once.
  explicit LiveSession(std::unique_ptr<viewer::Conn> conn)
      : conn_(std::move(conn)), updates_(conn_->Updates()) {}

  base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                       const std::string& deny_message) override {
    return conn_->Confirm(ctx, tool_use_id, allow, deny_message);
  }
  base::Status Interrupt(const base::Context& ctx) override { return conn_->Interrupt(ctx); }
  base::Status SendMessage(const base::Context& ctx, const std::string& text) override {
    return conn_->SendMessage(ctx, text);
  }
  viewer::timeline::SessionRecord CurrentSession() override { return conn_->Session(); }
  std::vector<viewer::timeline::Event> Snapshot() override { return conn_->Snapshot(); }

  // An empty result from Receive is passed on as nullopt.
  std::optional<viewer::timeline::SessionUpdate> WaitUpdate() override {
    std::optional<viewer::Update> update = updates_.Receive();
    if (!update) return std::nullopt;
    return ForView(std::move(*update));
  }
  // Writes *out only when it returns kUpdate; on the other two results the caller's object is
  // unchanged.
  Poll TryUpdate(viewer::timeline::SessionUpdate* out) override {
    if (std::optional<viewer::Update> update = updates_.TryReceive()) {
      *out = ForView(std::move(*update));
      return Poll::kUpdate;
    }
    // Drained is asked only after TryReceive has come back empty, so an update that is ready is
    // handed over before kClosed can be reported.
    return updates_.Drained() ? Poll::kClosed : Poll::kEmpty;
  }

  std::string WorkspaceID() const { return conn_->WorkspaceID(); }
  void Close() { conn_->Close(); }

 private:
  // Must stay declared before updates_, which is initialised from conn_->Updates(). Destruction
  // runs in reverse, so the receiver goes before the connection.
  std::unique_ptr<viewer::Conn> conn_;
  viewer::Receiver<viewer::Update> updates_;
};

// The web view's counterpart of LiveSession, wrapping Threads in the same way. Its updates also
// carry a thread id and thread records, and events are fetched per thread.
class LiveThreads : public viewer::web::Session {
 public:
  explicit LiveThreads(std::unique_ptr<viewer::Threads> threads)
      : threads_(std::move(threads)), updates_(threads_->Updates()) {}

  base::Status Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                       const std::string& deny_message) override {
    return threads_->Confirm(ctx, tool_use_id, allow, deny_message);
  }
  std::vector<viewer::timeline::Event> Events(const std::string& thread_id) override {
    return threads_->Events(thread_id);
  }
  base::Status Interrupt(const base::Context& ctx) override { return threads_->Interrupt(ctx); }
  base::Status SendMessage(const base::Context& ctx, const std::string& text) override {
    return threads_->SendMessage(ctx, text);
  }
  viewer::timeline::SessionRecord CurrentSession() override { return threads_->Session(); }
  // Appends to *logs without clearing it, so entries already there stay in front. The logs and the
  // returned thread records come from one Snapshot call on the connection.
  std::vector<viewer::web::ThreadRecord> Snapshot(
      std::vector<viewer::web::ThreadLog>* logs) override {
    viewer::ThreadsSnapshot snapshot = threads_->Snapshot();
    for (viewer::ThreadLog& log : snapshot.logs) {
      logs->push_back({std::move(log.id), std::move(log.events)});
    }
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the records would be copied.
    return std::move(snapshot.threads);
  }
  std::optional<viewer::web::ThreadUpdate> WaitUpdate() override {
    std::optional<viewer::ThreadUpdate> update = updates_.Receive();
    if (!update) return std::nullopt;
    return viewer::web::ThreadUpdate{std::move(update->thread_id),
                                     ForView(std::move(update->update)),
                                     std::move(update->threads)};
  }

  std::string WorkspaceID() const { return threads_->WorkspaceID(); }
  void Close() { threads_->Close(); }

 private:
  // The same declaration order as in LiveSession, for the same reason.
  std::unique_ptr<viewer::Threads> threads_;
  viewer::Receiver<viewer::ThreadUpdate> updates_;
};

// Either branch yields a SessionService, so Conn and Threads are opened the same way for both
// kinds of host. The client options include the command's flag options, and so reach the client as
// a whole.
std::shared_ptr<viewer::SessionService> ServiceOf(const SessionTarget& target) {
  sdk::Client client = sdk::NewClient(target.client_options, target.environment);
  if (target.bedrock) return viewer::Bedrock(client.beta().bedrock().sessions, target.session_id);
  return viewer::FirstParty(client.beta().sessions(), target.session_id);
}

}  // namespace

base::Result<OpenedWebSession> OpenLiveThreads(const base::Context& ctx,
                                               const SessionTarget& target) {
  // The page owns the browser, so the terminal is free for what the connections report.
  viewer::ConnOptions options;
  // The newline is added here, and the write's result is dropped, so a failed log write is not
  // reported to the connection.
  options.log = [](std::string_view line) {
    (void)output::ProcessStderr().Write(std::string(line) + "\n");
  };
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<viewer::Threads> threads,
                       viewer::Threads::Open(ctx, ServiceOf(target), std::move(options)));
  auto live = std::make_shared<LiveThreads>(std::move(threads));
  OpenedWebSession opened;
  opened.workspace_id = live->WorkspaceID();
  // The callback copies `live` before the next line moves from it; in the opposite order it would
  // hold a null pointer. Its copy keeps the adapter alive even after the view has dropped the
  // session.
  opened.close = [live] { live->Close(); };
  opened.session = std::move(live);
  return opened;
}

// Passes no log callback, unlike OpenLiveThreads: the terminal view occupies the screen, and lines
// written to standard error could land on top of it.
base::Result<OpenedSession> OpenLiveSession(const base::Context& ctx, const SessionTarget& target) {
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<viewer::Conn> conn,
                       viewer::Conn::Open(ctx, ServiceOf(target)));
  auto live = std::make_shared<LiveSession>(std::move(conn));
  OpenedSession opened;
  opened.workspace_id = live->WorkspaceID();
  opened.close = [live] { live->Close(); };
  opened.session = std::move(live);
  return opened;
}

}  // namespace kiv::cli::connect
