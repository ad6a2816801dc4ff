#include "sdk/messages/beta_thread.h"

#include <utility>

#include "json/editor.h"

namespace sdk::messages {

api::BetaMessageParam BetaTurnFromJSON(const std::string& text) {
  api::BetaMessageParam m;
  if (!m.UnmarshalJSON(text)) {
    m = {};
    m.meta.SetOverride(text);
  }
  return m;
}

std::string BetaTurnJSON(const api::BetaMessageParam& turn) {
  std::string out;
  if (!turn.AppendJSON(&out)) return "";
  return out;
}

bool BetaThreadStream::Next() {
  if (!stream_.Next()) return false;
  current_ = Owned<api::BetaRawMessageStreamEventUnion>(std::string(stream_.Current().RawJSON()));
  return true;
}

std::vector<std::string> BetaMessageThread::TurnTexts(
    const std::vector<api::BetaMessageParam>& turns) {
  std::vector<std::string> out;
  out.reserve(turns.size());
  for (const auto& t : turns) out.push_back(BetaTurnJSON(t));
  return out;
}

base::Result<Owned<api::BetaMessage>> BetaMessageThread::Send(
    const base::Context& context, const std::vector<api::BetaMessageParam>& turns,
    const RequestOptions& options) {
  auto reply = engine_->Send(context, TurnTexts(turns), options);
  if (!reply) return std::unexpected(reply.error());
  return Owned<api::BetaMessage>(std::string(reply->RawJSON()));
}

BetaThreadStream BetaMessageThread::SendStreaming(const base::Context& context,
                                                  const std::vector<api::BetaMessageParam>& turns,
                                                  const RequestOptions& options) {
  return BetaThreadStream(engine_->SendStreaming(context, TurnTexts(turns), options));
}

api::BetaMessageNewParams BetaMessageThread::CreateParams() const {
  api::BetaMessageNewParams p;
  (void)p.UnmarshalJSON(engine_->settings().body);
  p.thread = {};
  auto& messages = p.messages.emplace();
  for (const std::string& turn : engine_->Messages()) messages.push_back(BetaTurnFromJSON(turn));
  if (!engine_->settings().betas.empty()) p.quorvelid_beta = engine_->settings().betas;
  for (const auto& [name, value] : engine_->settings().headers) {
    if (name == "quorvelid-user-profile-id") p.quorvelid_user_profile_id = value;
    if (name == "quorvelid-workspace-id") p.quorvelid_workspace_id = value;
  }
  return p;
}

void BetaMessageThread::SetCreateParams(const api::BetaMessageNewParams& params) {
  api::BetaMessageNewParams settings = params;
  settings.messages.reset();
  settings.thread = {};
  std::string body;
  if (!settings.AppendJSON(&body)) body = "{}";
  if (auto edited = json::DeleteMember(body, "messages")) body = std::move(*edited);
  engine_->settings().body = std::move(body);
  engine_->settings().betas = params.quorvelid_beta.value_or(std::vector<std::string>{});
  engine_->settings().headers.clear();
  params.AppendHeaders(&engine_->settings().headers);
  std::erase_if(engine_->settings().headers,
                [](const auto& h) { return h.first == "quorvelid-beta"; });
  engine_->SetHistory(TurnTexts(params.messages.value_or(std::vector<api::BetaMessageParam>{})));
}

}  // namespace sdk::messages
