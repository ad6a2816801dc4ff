// Sending: one event per request, to the session itself, with the echoes stored at once.
#include <utility>

#include <kiv/json/editor.h>
#include <kiv/json/writer.h>

#include "viewer/conn/conn.h"

namespace kiv::viewer {
namespace {

// Must keep starting with "local:": Conn::CatchUp leaves ids with that start out of the ones it
// waits for, and would otherwise list on for an id the service never returns.
constexpr std::string_view kConfirmPlaceholderPrefix = "local:confirm:";

// An event of our own making: the payload's JSON with the given id.
Event LocalEvent(const std::string& id, const std::string& payload_json) {
  std::string quoted;
  json::AppendString(quoted, id, /*escape_html=*/false);
  auto with_id = json::SetMember(payload_json, "id", quoted);
  // When the id cannot be set, the payload goes on unchanged, without the placeholder id.
  if (with_id) return Event(std::move(*with_id));
  return Event(payload_json);
}

}  // namespace

// Only sends, and leaves the store to its callers, so Confirm can order the echoes against its
// placeholder. The derived context adds kSendTimeout to the caller's own limits and is released on
// return.
base::Result<std::vector<Event>> Conn::Post(const base::Context& ctx,
                                            const api::BetaManagedAgentsEventParamsUnion& event) {
  auto timed = ctx.WithTimeout(kSendTimeout);
  base::CancelOnExit release(timed.cancel);
  api::BetaSessionEventSendParams params;
  params.events = std::vector<api::BetaManagedAgentsEventParamsUnion>{event};
  return api_->Send(timed.context, params);
}

void Conn::IngestEchoes(const std::vector<Event>& events) {
  for (const auto& e : events) {
    // The store keys events by id, so echoes without one would all replace each other under the
    // empty id.
    if (!e->ID().value.empty()) Ingest(e);
  }
}

base::Status Conn::Send(const base::Context& ctx,
                        const api::BetaManagedAgentsEventParamsUnion& event) {
  // A failed post returns here with nothing stored. An echo that also arrives by the stream has
  // the same id and replaces this copy.
  KIV_ASSIGN_OR_RETURN(auto echoes, Post(ctx, event));
  IngestEchoes(echoes);
  return {};
}

base::Status Conn::SendMessage(const base::Context& ctx, const std::string& text) {
  api::BetaManagedAgentsTextBlockParam block;
  block.text = text;
  api::BetaManagedAgentsUserMessageEventParams message;
  message.content = std::vector<api::BetaManagedAgentsUserMessageEventParamsContentUnion>(1);
  message.content->at(0).of_text = block;
  api::BetaManagedAgentsEventParamsUnion event;
  event.of_user_message = std::move(message);
  return Send(ctx, event);
}

base::Status Conn::Interrupt(const base::Context& ctx) {
  api::BetaManagedAgentsEventParamsUnion event;
  event.of_user_interrupt = api::BetaManagedAgentsUserInterruptEventParams{};
  return Send(ctx, event);
}

// For tool use "t1" the placeholder is "local:confirm:t1", so a repeated decision on it replaces
// the first one's placeholder instead of adding a second.
base::Status Conn::Confirm(const base::Context& ctx, const std::string& tool_use_id, bool allow,
                           const std::string& deny_message) {
  api::BetaManagedAgentsUserToolConfirmationEventParams confirmation;
  confirmation.result = std::string(allow ? "allow" : "deny");
  confirmation.tool_use_id = tool_use_id;
  if (!allow && !deny_message.empty()) confirmation.deny_message = deny_message;

  // The decision shows at once, while the post is in flight.
  std::string payload;
  // Encoded before the confirmation is moved into the union below; a failure here leaves no
  // placeholder behind.
  KIV_RETURN_IF_ERROR(confirmation.AppendJSON(&payload));
  std::string placeholder_id = std::string(kConfirmPlaceholderPrefix) + tool_use_id;
  Ingest(LocalEvent(placeholder_id, payload));

  api::BetaManagedAgentsEventParamsUnion event;
  event.of_user_tool_confirmation = std::move(confirmation);
  auto echoes = Post(ctx, event);
  // Echoes go in before the placeholder comes out, so the decision does not vanish from view in
  // between.
  if (echoes) IngestEchoes(*echoes);
  // Gone whether the post succeeded or not.
  Retract(placeholder_id);
  if (!echoes) return std::unexpected(echoes.error());
  return {};
}

}  // namespace kiv::viewer
