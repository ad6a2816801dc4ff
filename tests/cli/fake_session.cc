// The program with a fake live session in place of the connection, for the black-box tests of
// the terminal view. KIV_FAKE_SESSION names a JSON file:
//   {"session": {...}, "workspace_id": "...", "events": [{...}, ...], "fail": "..."}
// The view gets every event as history, then the connected update; with "fail", the connection
// then breaks with that error and the update queue closes. Otherwise the queue stays open until
// the command closes the session; a verdict comes back as its confirmation event. What the view
// sends is appended, one line each, to the file KIV_FAKE_SESSION_LOG names, after a line naming the
// session opened.
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <kiv/json/document.h>

#include "cli/connect/connect.h"
#include "viewer/timeline/viewer_model.h"

namespace {

using kiv::viewer::timeline::Event;
using kiv::viewer::timeline::SessionRecord;
using kiv::viewer::timeline::SessionUpdate;

class FileSession : public kiv::viewer::timeline::Session {
 public:
  FileSession(SessionRecord record, std::vector<Event> events, std::string log_path)
      : record_(std::move(record)), events_(std::move(events)), log_path_(std::move(log_path)) {}

  kiv::base::Status Confirm(const kiv::base::Context&, const std::string& id, bool allow,
                            const std::string& message) override {
    Log("confirm " + id + " " + (allow ? "allow" : "deny") + " " + message);
    // As the connection does, the verdict is recorded locally, so the box moves on.
    SessionUpdate u;
    std::string verdict = allow ? "allow" : "deny";
    u.event = Event("{\"id\":\"conf_" + id + "\",\"type\":\"user.tool_confirmation\"," +
                    "\"tool_use_id\":\"" + id + "\",\"result\":\"" + verdict + "\"}");
    Push(std::move(u));
    return {};
  }
  kiv::base::Status Interrupt(const kiv::base::Context&) override {
    Log("interrupt");
    return {};
  }
  kiv::base::Status SendMessage(const kiv::base::Context&, const std::string& text) override {
    Log("send " + text);
    return {};
  }
  SessionRecord CurrentSession() override { return record_; }
  std::vector<Event> Snapshot() override { return events_; }

  std::optional<SessionUpdate> WaitUpdate() override {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return std::nullopt;
    SessionUpdate u = std::move(queue_.front());
    queue_.pop_front();
    return u;
  }
  Poll TryUpdate(SessionUpdate* out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return closed_ ? Poll::kClosed : Poll::kEmpty;
    *out = std::move(queue_.front());
    queue_.pop_front();
    return Poll::kUpdate;
  }

  void Push(SessionUpdate u) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(u));
    changed_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }
  void Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    std::ofstream(log_path_, std::ios::app) << line << "\n";
  }

 private:
  SessionRecord record_;
  std::vector<Event> events_;
  std::string log_path_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<SessionUpdate> queue_;
  bool closed_ = false;
};

kiv::base::Result<kiv::cli::connect::OpenedSession> OpenFake(
    const kiv::base::Context&, const kiv::cli::connect::SessionTarget& target) {
  std::string path = target.environment.Value("KIV_FAKE_SESSION");
  std::ifstream in(path);
  if (!in) return kiv::base::Fail("fake session: cannot read \"" + path + "\"");
  std::stringstream text;
  text << in.rdbuf();
  kiv::json::Document doc = kiv::json::Document::Parse(text.str());
  std::vector<Event> events;
  for (kiv::json::View e : doc.root().Get("events")) events.emplace_back(std::string(e.RawJSON()));
  auto session = std::make_shared<FileSession>(
      SessionRecord(std::string(doc.root().Get("session").RawJSON())), events,
      target.environment.Get("KIV_FAKE_SESSION_LOG").value_or("/dev/null"));
  session->Log("open " + target.session_id + (target.bedrock ? " bedrock" : " first-party"));
  for (Event& e : events) {
    SessionUpdate u;
    u.event = std::move(e);
    session->Push(std::move(u));
  }
  SessionUpdate connected;
  connected.kind = kiv::viewer::timeline::UpdateKind::kConn;
  connected.connected = true;
  connected.backfilled = true;
  session->Push(std::move(connected));
  if (kiv::json::View fail = doc.root().Get("fail"); fail.IsString()) {
    SessionUpdate lost;
    lost.kind = kiv::viewer::timeline::UpdateKind::kConn;
    lost.err = kiv::base::Error(fail.String());
    session->Push(std::move(lost));
    session->Close();
  }
  return kiv::cli::connect::OpenedSession{session, doc.root().Get("workspace_id").String(),
                                          [session] { session->Close(); }};
}

// Installed before main runs; the program's own code is unchanged.
const bool kInstalled = [] {
  kiv::cli::connect::SetSessionOpener(&OpenFake);
  return true;
}();

}  // namespace
