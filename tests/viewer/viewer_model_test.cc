/*
 * Drives a ViewerModel by hand, with no terminal, network or second thread. A test puts updates
 * into the fake session's queue, hands them to the model as one batch, sends keys, and then reads
 * the calls the session recorded, the model's mode and composer, or the drawn text. Commands that
 * the model gives back for a key are run at once, so their effects are there when the key helper
 * returns. Time moves only when a test moves the fixture's clock, which the model reads through
 * its options.
 */
#include "viewer/timeline/viewer_model.h"

#include <gtest/gtest.h>

#include <deque>

#include "viewer_fixture.h"

namespace kiv::viewer::timeline {
namespace {

using testing::At;
using testing::E;

// Stands in for the session on the test's own thread, so it needs no lock and must not block: a
// wait that slept here would hang the test.
class FakeSession : public Session {
 public:
  base::Status Confirm(const base::Context&, const std::string& id, bool allow,
                       const std::string& message) override {
    // The verdict and the message follow the id, so a denial of t1 with the reason "not now" is
    // kept as "confirm t1 deny not now".
    calls.push_back("confirm " + id + " " + (allow ? "allow" : "deny") + " " + message);
    return {};
  }
  base::Status Interrupt(const base::Context&) override {
    calls.push_back("interrupt");
    return {};
  }
  base::Status SendMessage(const base::Context&, const std::string& text) override {
    calls.push_back("send " + text);
    // The call is recorded before it fails, so a refused send still counts in `calls`. The error
    // text carries an escape sequence to show what the flash does with it.
    if (fail_sends) return std::unexpected(base::Error("refused\x1b[2J here"));
    return {};
  }
  SessionRecord CurrentSession() override { return record; }
  std::vector<Event> Snapshot() override { return snapshot; }
  std::optional<SessionUpdate> WaitUpdate() override {
    // An empty queue gives nullopt whatever `closed` says, and the model takes that as the end of
    // the stream. A test therefore fills the queue before it delivers, unless it means the end.
    if (queue.empty()) return std::nullopt;
    SessionUpdate u = queue.front();
    queue.pop_front();
    return u;
  }
  Poll TryUpdate(SessionUpdate* out) override {
    // Unlike WaitUpdate, this tells an empty queue from a closed one. Updates still queued come
    // out first, and only then is the closing reported.
    if (queue.empty()) return closed ? Poll::kClosed : Poll::kEmpty;
    *out = queue.front();
    queue.pop_front();
    return Poll::kUpdate;
  }

  // The title holds a colour sequence, so the checks for stray escapes cover the session's title
  // as well.
  SessionRecord record{
      R"({"id":"sesn_1","title":"Fix\u001b[31m it","status":"idle","agent":{"name":"Bot"}})"};
  std::vector<Event> snapshot;
  std::deque<SessionUpdate> queue;
  bool closed = false;
  bool fail_sends = false;
  std::vector<std::string> calls;
};

SessionUpdate EventUpdate(std::string_view json) {
  SessionUpdate u;
  u.kind = UpdateKind::kEvent;
  u.event = E(json);
  return u;
}

// An update with `backfilled` true ends the loading of history. Tests that need the events drawn,
// or acted on as the current state, queue one behind them.
SessionUpdate ConnUpdate(bool connected, std::optional<base::Error> err, bool backfilled) {
  SessionUpdate u;
  u.kind = UpdateKind::kConn;
  u.connected = connected;
  u.err = std::move(err);
  u.backfilled = backfilled;
  return u;
}

// The view without the composer's cursor, the one mark drawn in reverse video even without
// colour, so that a check for escape sequences finds only those that should not be there.
std::string WithoutCursor(std::string view) {
  // Both sequences are four bytes long, hence the two erases of 4. Only the first reverse-video
  // mark and the first reset after it are removed, so a second mark would stay in the text and
  // fail the check.
  size_t at = view.find("\x1b[7m");
  if (at == std::string::npos) return view;
  view.erase(at, 4);
  size_t end = view.find("\x1b[0m", at);
  if (end != std::string::npos) view.erase(end, 4);
  return view;
}

class ViewerModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_shared<FakeSession>();
    Start();
  }
  void Start() {
    ViewerOptions options;
    options.console_link = "https://c/workspaces/w/sessions/sesn_1";
    // The function reads the fixture's `now` at each call, so Later() also moves the clock of a
    // model that is already built.
    options.now = [this] { return now; };
    model = std::make_unique<ViewerModel>(base::Context::Background(), session, options);
    model->Update(term::WindowSizeMsg{80, 24});
  }

  // Runs a command's task at once, as the loop would on its own thread, and hands the message
  // it gives back to the model. Gives whether the command was a quit.
  bool Run(term::Cmd cmd) {
    if (cmd.kind() == term::Cmd::Kind::kQuit) return true;
    if (cmd.kind() != term::Cmd::Kind::kTask) return false;
    // The command that answers the message is run too, and so on until one is no task, gives no
    // message or quits. One Enter thus goes through the send and its result, even the return of a
    // refused text, before Key() is back.
    if (std::optional<term::Msg> msg = cmd.task()()) return Run(model->Update(*msg));
    return false;
  }
  bool Key(const std::string& key) { return Run(model->Update(term::KeyMsg{key})); }
  void Type(const std::string& text) {
    // Each byte becomes a key of its own, so this suits ASCII only. A wider character has to go to
    // Key() whole, as the ideographic space does below.
    for (char c : text) Key(std::string(1, c));
  }
  // Delivers the queued updates as one batch.
  bool Deliver() {
    term::Cmd wait = model->Init();
    std::optional<term::Msg> msg = wait.task()();
    // The command that comes back is looked at but not run: a further wait on the emptied queue
    // would give nullopt and look like the end of the stream.
    term::Cmd next = model->Update(*msg);
    return next.kind() == term::Cmd::Kind::kQuit;
  }
  void Later(int64_t millis) {
    now = base::Time::FromUnixNanos(now.UnixNanos() + millis * 1'000'000);
  }

  std::shared_ptr<FakeSession> session;
  std::unique_ptr<ViewerModel> model;
  base::Time now = base::Time::FromUnix(1'700'000'000);
};

TEST_F(ViewerModelTest, EnterSendsTheTrimmedMessage) {
  Type("  hi ");
  Key("enter");
  EXPECT_EQ(session->calls, (std::vector<std::string>{"send hi"}));
  EXPECT_EQ(model->ComposerValue(), "");
  Type("   ");
  Key("\u3000");  // an ideographic space is white space too
  Key("enter");
  EXPECT_EQ(session->calls.size(), 1u);
  // A draft of nothing but white space is not sent, and it stays as typed, without trimming.
  EXPECT_EQ(model->ComposerValue(), "   \u3000");
}

TEST_F(ViewerModelTest, APasteIsTypedIntoTheComposerWhole) {
  auto paste = [&](std::string text) {
    return Run(model->Update(term::KeyMsg{"paste", std::move(text)}));
  };
  // Text typed beforehand shows that a paste is added to the draft and does not replace it.
  Type("say ");
  // Its line breaks are line breaks of the draft, not presses of Enter; controls are dropped.
  paste("one\r\ntwo\rthree\n\tfour\x1b\x07");
  EXPECT_TRUE(session->calls.empty());
  // The pair \r\n makes one line break, not two, and a lone \r makes one as well. The tab stays,
  // while the escape and bell characters go.
  EXPECT_EQ(model->ComposerValue(), "say one\ntwo\nthree\n\tfour");
  Key("enter");
  EXPECT_EQ(session->calls, (std::vector<std::string>{"send say one\ntwo\nthree\n\tfour"}));
}

TEST_F(ViewerModelTest, AFailedSendFlashesAndGivesTheTextBack) {
  session->fail_sends = true;
  Type("hello");
  Key("enter");
  EXPECT_EQ(model->ComposerValue(), "hello");
  std::string view = model->View();
  // The sequence is taken out whole: "refused", the screen-clearing code and " here" are drawn as
  // "refused here", with no "[2J" left between.
  EXPECT_NE(view.find("refused here"), std::string::npos);
  EXPECT_EQ(WithoutCursor(view).find('\x1b'), std::string::npos);
  // Only the clock moves and no message reaches the model, so View() itself has to find that the
  // flash has run out.
  Later(4001);
  EXPECT_EQ(model->View().find("refused"), std::string::npos);
}

TEST_F(ViewerModelTest, EscAndCtrlD) {
  Type("x");
  Key("esc");  // not running: clears
  EXPECT_EQ(model->ComposerValue(), "");
  session->queue = {
      EventUpdate(R"({"id":"r","type":"session.status_running","processed_at":")" + At(1) + "\"}"),
      ConnUpdate(true, std::nullopt, true)};
  Deliver();
  Type("y");
  Key("esc");  // running: interrupts, keeps the text
  EXPECT_EQ(session->calls, (std::vector<std::string>{"interrupt"}));
  EXPECT_EQ(model->ComposerValue(), "y");
  Key("backspace");
  // One blank is enough to keep Ctrl-D from quitting; the composer has to be wholly empty.
  Key(" ");
  EXPECT_FALSE(Key("ctrl+d"));
  Key("backspace");
  EXPECT_TRUE(Key("ctrl+d"));
}

TEST_F(ViewerModelTest, ApprovalFlowWithGuardAndReason) {
  Type("draft");
  // It takes both events to make t1 pending: the tool use that asks for permission, and the idle
  // status whose stop reason names it.
  session->queue = {
      EventUpdate(
          R"({"id":"t1","type":"agent.tool_use","name":"bash","evaluated_permission":"ask","input":{"command":"rm -rf x"},"processed_at":")" +
          At(1) + "\"}"),
      EventUpdate(
          R"({"id":"i1","type":"session.status_idle","stop_reason":{"type":"requires_action","event_ids":["t1"]},"processed_at":")" +
          At(2) + "\"}"),
      ConnUpdate(true, std::nullopt, true)};
  Deliver();
  ASSERT_EQ(model->mode(), Mode::kApproval);
  // The box takes the composer's place, so the unfinished text is set aside in draft() until
  // nothing is pending.
  EXPECT_EQ(model->draft(), "draft");
  std::string view = model->View();
  EXPECT_NE(view.find("Allow tool call?  $ bash  rm -rf x"), std::string::npos) << view;
  EXPECT_NE(view.find("1 of 1"), std::string::npos);
  EXPECT_NE(view.find(" ❯ 1. Yes"), std::string::npos);

  // The clock has not moved since the box appeared, so both keys come at 0 ms and are ignored.
  // After the 600 ms below, keys count.
  Key("y");  // too soon after the box appeared
  Key("enter");
  EXPECT_TRUE(session->calls.empty());
  Later(600);
  Run(model->Update(term::KeyMsg{"paste", "y"}));  // the box takes keys, not pastes
  EXPECT_TRUE(session->calls.empty());
  Key("down");
  Key("down");
  EXPECT_EQ(model->selected(), 2);
  Key("M");
  ASSERT_EQ(model->mode(), Mode::kDenyReason);
  Type("not ");
  // The reason field takes a paste, unlike the box before it.
  Run(model->Update(term::KeyMsg{"paste", "now"}));
  Key("enter");
  EXPECT_EQ(session->calls, (std::vector<std::string>{"confirm t1 deny not now"}));
  // Sending the verdict does not settle the call. Until the confirmation event comes back t1 is
  // still pending, so the box returns with its first choice selected.
  EXPECT_EQ(model->mode(), Mode::kApproval);
  EXPECT_EQ(model->selected(), 0);

  // The confirmation arrives: nothing is pending and the draft comes back.
  session->queue = {EventUpdate(
      R"({"id":"c1","type":"user.tool_confirmation","tool_use_id":"t1","result":"deny"})")};
  Deliver();
  EXPECT_EQ(model->mode(), Mode::kCompose);
  EXPECT_EQ(model->ComposerValue(), "draft");
}

TEST_F(ViewerModelTest, AVerdictForACallNoLongerPendingSendsNothing) {
  session->queue = {
      EventUpdate(
          R"({"id":"t1","type":"agent.tool_use","name":"bash","evaluated_permission":"ask","processed_at":")" +
          At(1) + "\"}"),
      EventUpdate(
          R"({"id":"i1","type":"session.status_idle","stop_reason":{"type":"requires_action","event_ids":["t1"]},"processed_at":")" +
          At(2) + "\"}"),
      ConnUpdate(true, std::nullopt, true)};
  Deliver();
  Later(700);
  // The key opens the reason field directly, without moving the selection first, and works in
  // lower case as "M" did above.
  Key("m");
  ASSERT_EQ(model->mode(), Mode::kDenyReason);
  // Another viewer answered: the reason is dropped and the composer comes back.
  session->queue = {EventUpdate(
      R"({"id":"c1","type":"user.tool_confirmation","tool_use_id":"t1","result":"allow"})")};
  Deliver();
  EXPECT_EQ(model->mode(), Mode::kCompose);
  EXPECT_TRUE(session->calls.empty());
}

TEST_F(ViewerModelTest, QueueClosingEndsOrClosesTheView) {
  // The error holds a whole title-setting sequence and a line break. On the screen the first
  // vanishes and the second becomes a blank, which gives "stream gone now".
  session->queue = {ConnUpdate(false, base::Error("stream \x1b]0;x\x07gone\nnow"), false)};
  EXPECT_FALSE(Deliver());
  EXPECT_EQ(model->conn_state(), "reconnecting…");
  session->closed = true;
  EXPECT_FALSE(Deliver());  // closed after an error: the view stays
  EXPECT_EQ(model->mode(), Mode::kClosed);
  ASSERT_TRUE(model->ExitError().has_value());
  std::string view = model->View();
  EXPECT_NE(view.find("Disconnected: stream gone now — Ctrl-C to exit"), std::string::npos);
  // The closed view has no composer and so no cursor, which is why it is searched without
  // WithoutCursor().
  EXPECT_EQ(view.find('\x1b'), std::string::npos);
  EXPECT_FALSE(Key("y"));
  EXPECT_TRUE(Key("ctrl+c"));

  // A new session and a new model are built by hand, so the error of the first half cannot decide
  // how the second one ends.
  SetUp();
  session->queue = {ConnUpdate(true, std::nullopt, true)};
  EXPECT_FALSE(Deliver());
  session->closed = true;
  EXPECT_TRUE(Deliver());  // closed without an error: the program ends
  EXPECT_FALSE(model->ExitError().has_value());
}

TEST_F(ViewerModelTest, TextsFromTheServiceReachTheScreenSafe) {
  session->record = SessionRecord(
      R"({"id":"sesn_\u001b[2J1","title":"","status":"odd\u001b]0;pwn\u0007state","agent":{"name":"B\u202eot"}})");
  // The model from SetUp() was built with the old record, so another is built now that the record
  // has changed.
  Start();
  session->queue = {
      EventUpdate(R"({"id":"w","type":"workflow\u001b[31m.x","processed_at":")" + At(1) + "\"}"),
      ConnUpdate(true, std::nullopt, true)};
  Deliver();
  std::string view = model->View();
  EXPECT_EQ(WithoutCursor(view).find('\x1b'), std::string::npos) << view;
  // The status loses its escape sequence whole, while the direction override in the agent's name
  // and the escape in the event type are written out as visible text.
  EXPECT_NE(view.find("■ oddstate"), std::string::npos) << view;
  EXPECT_NE(view.find("sesn_1"), std::string::npos);
  EXPECT_NE(view.find("B\\u202eot"), std::string::npos);
  EXPECT_NE(view.find("· workflow\\x1b[31m.x"), std::string::npos);
}

TEST_F(ViewerModelTest, HistoryIsCountedThenDrawn) {
  session->queue = {
      EventUpdate(R"({"id":"u1","type":"user.message","content":"hello there","processed_at":")" +
                  At(1) + "\"}")};
  Deliver();
  // No backfilled update has come yet, so the event is counted but not drawn. It is not queued
  // again below, which shows that the model kept it.
  EXPECT_EQ(model->conn_state(), "loading history… 1 events");
  EXPECT_EQ(model->View().find("hello there"), std::string::npos);
  session->queue = {ConnUpdate(true, std::nullopt, true)};
  Deliver();
  EXPECT_EQ(model->conn_state(), "live");
  std::string view = model->View();
  EXPECT_NE(view.find("● User"), std::string::npos);
  EXPECT_NE(view.find("│ hello there"), std::string::npos);
  EXPECT_NE(view.find("https://c/workspaces/w/sessions/sesn_1"), std::string::npos);
}

TEST_F(ViewerModelTest, AReorderRebuildsFromTheSnapshot) {
  // The snapshot has the right order, a before b, while the queue brings b first and then a marked
  // as reordered.
  session->snapshot = {
      E(R"({"id":"a","type":"user.message","content":"first","processed_at":")" + At(1) + "\"}"),
      E(R"({"id":"b","type":"user.message","content":"second","processed_at":")" + At(2) + "\"}")};
  SessionUpdate reorder = EventUpdate(
      R"({"id":"a","type":"user.message","content":"first","processed_at":")" + At(1) + "\"}");
  reorder.reordered = true;
  session->queue = {
      EventUpdate(R"({"id":"b","type":"user.message","content":"second","processed_at":")" + At(2) +
                  "\"}"),
      reorder, ConnUpdate(true, std::nullopt, true)};
  Deliver();
  // Two nodes with a in front show that the snapshot replaced what was there. Adding to the old
  // fold would have left b first or held it twice.
  ASSERT_EQ(model->fold().Nodes().size(), 2u);
  EXPECT_EQ(EventID(model->fold().Nodes()[0].event), "a");
}

}  // namespace
}  // namespace kiv::viewer::timeline
