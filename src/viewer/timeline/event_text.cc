/*
 * Turns an event into text by a dispatch on its type name. RawEventText picks the member that
 * carries the text and leaves content blocks to BlocksText and decisions to ConfirmationText;
 * EventText runs the outcome through Sanitize, which the other functions do not do. A type named
 * in none of the branches falls through to its JSON, so a kind of event not known here still shows
 * its content.
 */
#include "viewer/timeline/event_text.h"

#include <string_view>

#include <kiv/json/indent.h>

#include "viewer/timeline/sanitize.h"

namespace kiv::viewer::timeline {
namespace {

bool IsOneOf(std::string_view type, std::initializer_list<std::string_view> types) {
  for (std::string_view t : types) {
    if (t == type) return true;
  }
  return false;
}

std::string StringMember(const Event& event, std::string_view key) {
  json::View v = event->node().Get(key);
  return v.IsString() ? v.String() : std::string();
}

// The event's members other than its identity, compacted.
std::string PayloadText(const Event& event) {
  json::View root = event->node();
  // A root that is no object has no members to leave out and is written whole.
  if (!root.IsObject()) {
    std::string out;
    json::AppendCompacted(root, out);
    return out;
  }
  std::string out = "{";
  bool first = true;
  for (json::View member : root) {
    std::string key = member.key();
    if (key == "id" || key == "type" || key == "processed_at" || key == "session_thread_id") {
      continue;
    }
    if (!first) out += ',';
    first = false;
    out += member.raw_key();
    out += ':';
    json::AppendCompacted(member, out);
  }
  out += '}';
  // An event with nothing beyond its identity gives no text rather than a bare "{}".
  return out == "{}" ? std::string() : out;
}

}  // namespace

std::string BlocksText(json::View value) {
  switch (value.kind()) {
    case json::Kind::kString:
      return value.String();
    case json::Kind::kArray: {
      std::string out;
      for (json::View element : value) {
        std::string text = BlocksText(element);
        // Elements without text add no blank line: "a", the number 3 and an object whose text is
        // "b" give "a" and "b" on two lines.
        if (text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += text;
      }
      return out;
    }
    case json::Kind::kObject: {
      json::View text = value.Get("text");
      // A "text" string settles it even when empty; "content" is read only when "text" is no
      // string.
      if (text.IsString()) return text.String();
      return BlocksText(value.Get("content"));
    }
    default:
      return "";
  }
}

std::string ConfirmationText(const Event& confirmation) {
  std::string result = confirmation->AsUserToolConfirmation().Result().value;
  if (result == "allow") return "Allowed";
  if (result != "deny") return "";
  std::string message = confirmation->DenyMessage().value;
  return message.empty() ? "Denied" : "Denied — " + message;
}

std::string RawEventText(const Event& event) {
  std::string type = EventType(event);
  if (IsOneOf(type, {"user.message", "agent.message", "system.message", "user.tool_result",
                     "agent.tool_result", "agent.mcp_tool_result", "user.custom_tool_result",
                     "agent.thread_message_sent", "agent.thread_message_received"})) {
    return BlocksText(event->node().Get("content"));
  }
  if (type == "session.error") {
    json::View error = event->node().Get("error");
    json::View message = error.Get("message");
    return message.IsString() ? message.String() : std::string();
  }
  if (type == "user.define_outcome") return StringMember(event, "description");
  if (type == "span.outcome_evaluation_end") return StringMember(event, "explanation");
  if (type == "user.tool_confirmation") return ConfirmationText(event);
  // Types without text have to be named here, because the fallthrough below would print their
  // JSON.
  if (IsOneOf(type, {"agent.thinking", "user.interrupt", "session.deleted", "session.status_idle",
                     "session.status_running", "session.status_rescheduled",
                     "session.status_terminated", "span.model_request_start",
                     "span.model_request_end", "span.outcome_evaluation_start",
                     "span.outcome_evaluation_ongoing", "agent.thread_context_compacted"})) {
    return "";
  }
  return PayloadText(event);
}

std::string EventText(const Event& event) { return Sanitize(RawEventText(event)); }

}  // namespace kiv::viewer::timeline
