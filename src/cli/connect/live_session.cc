#include "cli/connect/live_session.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/client.h"
#include "viewer/conn/conn.h"
#include "viewer/conn/session_service.h"

namespace cli::connect {
namespace {

viewer::timeline::SessionUpdate ForView(viewer::Update update) {
  viewer::timeline::SessionUpdate out;
  out.kind = static_cast<viewer::timeline::UpdateKind>(static_cast<int>(update.kind));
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

  std::optional<viewer::timeline::SessionUpdate> WaitUpdate() override {
    std::optional<viewer::Update> update = updates_.Receive();
    if (!update) return std::nullopt;
    return ForView(std::move(*update));
  }
  Poll TryUpdate(viewer::timeline::SessionUpdate* out) override {
    if (std::optional<viewer::Update> update = updates_.TryReceive()) {
      *out = ForView(std::move(*update));
      return Poll::kUpdate;
    }
    return updates_.Drained() ? Poll::kClosed : Poll::kEmpty;
  }

  std::string WorkspaceID() const { return conn_->WorkspaceID(); }
  void Close() { conn_->Close(); }

 private:
  std::unique_ptr<viewer::Conn> conn_;
  viewer::Receiver<viewer::Update> updates_;
};

}  // namespace

base::Result<OpenedSession> OpenLiveSession(const base::Context& ctx, const SessionTarget& target) {
  sdk::Client client = sdk::NewClient(target.client_options);
  std::shared_ptr<viewer::SessionService> service =
      target.bedrock ? viewer::Bedrock(client.beta.bedrock.sessions, target.session_id)
                     : viewer::FirstParty(client.beta.sessions, target.session_id);
  base::Result<std::unique_ptr<viewer::Conn>> conn = viewer::Conn::Open(ctx, std::move(service));
  if (!conn) return std::unexpected(conn.error());
  auto live = std::make_shared<LiveSession>(std::move(*conn));
  OpenedSession opened;
  opened.workspace_id = live->WorkspaceID();
  opened.close = [live] { live->Close(); };
  opened.session = std::move(live);
  return opened;
}

}  // namespace cli::connect
