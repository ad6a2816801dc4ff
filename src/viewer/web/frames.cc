/*
 * Turns session, thread and event records into the named, one-line JSON frames of the event feed.
 * The JSON is built by hand: small helpers append one value each to a shared output string, and
 * their callers write the keys, commas and braces around them. SessionInfo, ThreadInfos and
 * WireThreadLog return complete JSON values, so a frame can send one alone or set it inside a
 * larger object. No state is kept between calls.
 */
#include "viewer/web/frames.h"

#include <kiv/base/time.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

#include "viewer/timeline/sanitize.h"

namespace kiv::viewer::web {
namespace {

// Writes the surrounding quotes as well as the escapes, so callers append only the key and its
// colon before it.
void AppendText(std::string& out, std::string_view text) { json::AppendString(out, text, true); }

// Serves both a thread's own id and its parent's: an empty id becomes a bare null, not the string
// "".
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

// A null `error` leaves the key out, while a pointer to an empty string still writes "error":"".
// With false, "gone" and true the result is {"connected":false,"error":"gone","final":true}.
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

// Up to nine fractional digits, trailing zeros dropped.
void AppendTime(std::string& out, const base::Time& t) {
  AppendText(out, base::FormatTime("2006-01-02T15:04:05.999999999Z07:00", t));
}

void AppendThreadInfo(std::string& out, const ThreadRecord& thread) {
  out += "{\"id\":";
  AppendText(out, thread->ID().value);
  out += ",\"parent_thread_id\":";
  AppendThreadID(out, thread->ParentThreadID().value);
  out += ",\"status\":";
  AppendText(out, thread->Status().value);
  out += ",\"archived_at\":";
  auto archived = thread->ArchivedAt();
  // A time that is absent and one that is present but zero both end up as null, so the page has a
  // single test for "not archived".
  if (archived.field.Valid() && !archived.value.IsZero()) {
    AppendTime(out, archived.value);
  } else {
    out += "null";
  }
  out += ",\"created_at\":";
  AppendTime(out, thread->CreatedAt().value);
  // The agent is read from the thread's text: an advisor names its model, which may come as a
  // plain string or as an object with an id.
  json::Document doc = json::Document::Parse(std::string(thread.RawJSON()));
  json::View agent = doc.root().Get("agent");
  if (agent.Get("type").IsString() && agent.Get("type").String() == "advisor") {
    out += ",\"agent\":{\"type\":\"advisor\"";
    json::View model = agent.Get("model");
    // Both forms end as one string: "m1" and {"id":"m1"} each give "model":"m1". With neither form
    // the key is left out.
    if (model.IsObject()) model = model.Get("id");
    if (model.IsString()) {
      out += ",\"model\":";
      AppendText(out, model.String());
    }
    // Closes the agent and then the thread, as this branch returns before the shared ending below.
    out += "}}";
    return;
  }
  // Every agent that is not an advisor is written with type "agent", also when the record has
  // another type or none. A name that is not a string becomes "".
  out += ",\"agent\":{\"type\":\"agent\",\"name\":";
  AppendText(out, agent.Get("name").IsString() ? agent.Get("name").String() : "");
  out += "}}";
}

}  // namespace

std::string ThreadInfos(const std::vector<ThreadRecord>& threads) {
  std::string out = "[";
  for (size_t i = 0; i < threads.size(); ++i) {
    if (i > 0) out += ',';
    AppendThreadInfo(out, threads[i]);
  }
  out += ']';
  return out;
}

std::string SessionInfo(const timeline::SessionRecord& session) {
  // The agent's model, effort and version, when the record has them, for the page's session
  // view; the model may come as a plain string or as an object with an id and an effort.
  json::Document doc = json::Document::Parse(std::string(session.RawJSON()));
  json::View agent = doc.root().Get("agent");
  json::View model = agent.Get("model");
  // The effort must be taken before `model` is narrowed to its id two steps below; after that the
  // object that holds it is out of reach.
  json::View effort = model.IsObject() ? model.Get("effort") : json::View();
  if (effort.IsObject()) effort = effort.Get("type");
  if (model.IsObject()) model = model.Get("id");
  json::View version = agent.Get("version");
  std::string out = "{\"agent\":{";
  // The optional keys here carry their own trailing comma, which is valid because "name" always
  // follows them. The version comes after the name and so brings a leading comma instead.
  if (effort.IsString()) {
    out += "\"effort\":";
    AppendText(out, effort.String());
    out += ',';
  }
  if (model.IsString()) {
    out += "\"model\":";
    AppendText(out, model.String());
    out += ',';
  }
  out += "\"name\":";
  AppendText(out, session->Agent().value.Name().value);
  if (version.IsNumber()) {
    out += ",\"version\":";
    // Copied as the raw number text, so no conversion can change its digits.
    out += version.RawJSON();
  }
  out += "},\"id\":";
  AppendText(out, session->ID().value);
  out += ",\"status\":";
  AppendText(out, session->Status().value);
  out += ",\"title\":";
  AppendText(out, session->Title().value);
  out += '}';
  return out;
}

// The snapshot's lanes and the reset frame share this shape. Events keep the order of the vector,
// and a thread without events gives "events":[].
std::string WireThreadLog(const std::string& thread_id,
                          const std::vector<timeline::Event>& events) {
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
                    const std::vector<ThreadRecord>& threads, const std::vector<ThreadLog>& logs) {
  std::string out = "{\"lanes\":[";
  for (size_t i = 0; i < logs.size(); ++i) {
    if (i > 0) out += ',';
    out += WireThreadLog(logs[i].thread_id, logs[i].events);
  }
  out += "],\"session\":" + SessionInfo(session) + ",\"threads\":" + ThreadInfos(threads) + "}";
  return {"snapshot", std::move(out)};
}

Frame ThreadsFrame(const std::vector<ThreadRecord>& threads) {
  return {"threads", "{\"threads\":" + ThreadInfos(threads) + "}"};
}

Frame ResetFrame(const std::string& thread_id, const std::vector<timeline::Event>& events) {
  return {"reset", WireThreadLog(thread_id, events)};
}

// Carries a single event under "event", where a reset carries the thread's list under "events".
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
  // Declared outside the condition because ConnData receives its address and reads it during the
  // call below.
  std::string text;
  if (err) text = timeline::Sanitize(err->message());
  return {"conn", ConnData(connected, err ? &text : nullptr, final)};
}

Frame FinalConnFrame(const std::string& closing_text) {
  std::string text = timeline::Sanitize(closing_text);
  return {"conn", ConnData(false, &text, true)};
}

}  // namespace kiv::viewer::web
