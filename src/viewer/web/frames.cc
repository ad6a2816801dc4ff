#include "viewer/web/frames.h"

#include "json/scanner.h"
#include "json/writer.h"
#include "viewer/timeline/sanitize.h"

namespace viewer::web {
namespace {

void AppendText(std::string& out, std::string_view text) { json::AppendString(out, text, true); }

void AppendThreadID(std::string& out, const std::string& thread_id) {
  if (thread_id.empty()) {
    out += "null";
  } else {
    AppendText(out, thread_id);
  }
}

// An event as received; one that is not valid JSON (never from a parsed reply) becomes null so
// that the frame stays one valid line.
void AppendEvent(std::string& out, const timeline::Event& event) {
  if (!json::AppendCompact(out, event.RawJSON(), /*escape_html=*/true)) out += "null";
}

std::string ConnData(bool connected, const std::string* error, bool final) {
  std::string out = connected ? "{\"connected\":true" : "{\"connected\":false";
  if (error != nullptr) {
    out += ",\"error\":";
    AppendText(out, *error);
  }
  if (final) out += ",\"final\":true";
  out += '}';
  return out;
}

}  // namespace

std::string SessionInfo(const timeline::SessionRecord& session) {
  std::string out = "{\"agent\":{\"name\":";
  AppendText(out, session->Agent().value.Name().value);
  out += "},\"id\":";
  AppendText(out, session->ID().value);
  out += ",\"status\":";
  AppendText(out, session->Status().value);
  out += ",\"title\":";
  AppendText(out, session->Title().value);
  out += '}';
  return out;
}

std::string ThreadLog(const std::string& thread_id, const std::vector<timeline::Event>& events) {
  std::string out = "{\"thread_id\":";
  AppendThreadID(out, thread_id);
  out += ",\"events\":[";
  for (size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ',';
    AppendEvent(out, events[i]);
  }
  out += "]}";
  return out;
}

Frame SnapshotFrame(const timeline::SessionRecord& session,
                    const std::vector<timeline::Event>& primary_events) {
  return {"snapshot", "{\"lanes\":[" + ThreadLog("", primary_events) +
                          "],\"session\":" + SessionInfo(session) + ",\"threads\":[]}"};
}

Frame ResetFrame(const std::string& thread_id, const std::vector<timeline::Event>& events) {
  return {"reset", ThreadLog(thread_id, events)};
}

Frame UpsertFrame(const std::string& thread_id, const timeline::Event& event) {
  std::string out = "{\"thread_id\":";
  AppendThreadID(out, thread_id);
  out += ",\"event\":";
  AppendEvent(out, event);
  out += '}';
  return {"upsert", std::move(out)};
}

Frame SessionFrame(const timeline::SessionRecord& session) {
  return {"session", SessionInfo(session)};
}

Frame ConnFrame(bool connected, const std::optional<base::Error>& err, bool final) {
  std::string text;
  if (err) text = timeline::Sanitize(err->message());
  return {"conn", ConnData(connected, err ? &text : nullptr, final)};
}

Frame FinalConnFrame(const std::string& closing_text) {
  std::string text = timeline::Sanitize(closing_text);
  return {"conn", ConnData(false, &text, true)};
}

}  // namespace viewer::web
