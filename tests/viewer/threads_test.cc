// The thread set against a scripted transport: when it lists the session's threads, which child
// threads stream, poll or are read once, and how their updates and logs come out.
#include "viewer/conn/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/thread_start.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>

#include "../base/fail_thread_starts.h"
#include "conn_fixture.h"

namespace kiv::viewer {
namespace {

using namespace std::chrono_literals;
using testing::FeedBody;
using testing::Held;
using testing::Json;

constexpr char kSessionPath[] = "/v1/sessions/s1";
constexpr char kEventsPath[] = "/v1/sessions/s1/events";
constexpr char kStreamPath[] = "/v1/sessions/s1/events/stream";
constexpr char kThreadsPath[] = "/v1/sessions/s1/threads";

std::string Ev(const std::string& id, const std::string& type) {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","processed_at":"2026-04-01T10:00:01Z"})";
}
std::string Page(const std::vector<std::string>& items) {
  std::string json = R"({"data":[)";
  for (size_t i = 0; i < items.size(); ++i) json += (i ? "," : "") + items[i];
  return json + R"(],"next_page":null})";
}
std::string Thread(const std::string& id, const std::string& parent, const std::string& status,
                   int minute) {
  return R"({"id":")" + id + R"(","type":"session_thread","parent_thread_id":")" + parent +
         R"(","status":")" + status + R"(","created_at":"2026-04-01T10:)" +
         (minute < 10 ? "0" : "") + std::to_string(minute) + R"(:00Z","agent":{"type":"agent"}})";
}

class ThreadsTest : public ::testing::Test {
 protected:
  std::shared_ptr<SessionService> Service() {
    return FirstParty(
        sdk::NewBetaSessionService(sdk::NewClient({sdk::WithoutEnvironmentDefaults(),
                                                   sdk::option::WithHTTPClient(&transport_),
                                                   sdk::option::WithBaseURL("http://api.test"),
                                                   sdk::option::WithMaxRetries(0)})
                                       .options()),
        "s1");
  }
  void Script(const std::vector<std::string>& history) {
    transport_.Add("GET", kSessionPath, Json(R"({"id":"s1","type":"session","status":"idle"})"));
    transport_.Add("GET", kStreamPath, Held(primary_feed_));
    transport_.Add("GET", kEventsPath, Json(Page(history)));
  }
  std::unique_ptr<Threads> OpenSet() {
    auto set = Threads::Open(base::Context::Background(), Service(),
                             ConnOptions{.clock = &clock_, .random = [] { return 0.5; }});
    EXPECT_TRUE(set) << set.error().message();
    return set ? std::move(*set) : nullptr;
  }
  // Reads updates until `done` says enough; each as "thread: what".
  std::vector<std::string> TakeUntil(Threads& set,
                                     const std::function<bool(const ThreadUpdate&)>& done) {
    std::vector<std::string> out;
    while (auto u = set.Updates().Receive()) {
      std::string what = u->update.kind == UpdateKind::kThreads ? "threads"
                         : u->update.kind == UpdateKind::kConn
                             ? (u->update.connected ? "up" : "down")
                         : u->update.event ? "event " + (*u->update.event)->ID().value
                                           : "reorder";
      out.push_back(u->thread_id + ": " + what);
      if (done(*u)) break;
    }
    return out;
  }

  // Waits until the lister waits out its delay; the polling threads wait 5 s meanwhile.
  void AwaitListTimer() {
    while (clock_.AwaitTimer() != Threads::kListDelay) std::this_thread::yield();
  }

  testing::RouteTransport transport_;
  testing::ManualClock clock_;
  std::shared_ptr<FeedBody> primary_feed_ = std::make_shared<FeedBody>();
};

TEST_F(ThreadsTest, ThreadNewsInTheHistoryListsOnceAndOpensEachChildInItsMode) {
  Script({Ev("e1", "session.thread_created"), Ev("e2", "session.thread_created")});
  // The session's own thread, one that has ended, and ten live ones: eight may stream.
  std::vector<std::string> threads = {Thread("t_main", "", "running", 0),
                                      Thread("t_done", "t_main", "terminated", 30)};
  std::vector<std::shared_ptr<FeedBody>> feeds;
  for (int i = 1; i <= 10; ++i) {
    std::string id = "t" + std::to_string(i);
    threads.push_back(Thread(id, "t_main", "running", 20 - i));
    transport_.Add("GET", std::string(kThreadsPath) + "/" + id + "/events",
                   Json(Page({Ev(id + "_e", "agent.message")})));
    feeds.push_back(std::make_shared<FeedBody>());
    transport_.Add("GET", std::string(kThreadsPath) + "/" + id + "/stream", Held(feeds.back()));
  }
  transport_.Add("GET", std::string(kThreadsPath) + "/t_done/events",
                 Json(Page({Ev("d_e", "agent.message")})));
  transport_.Add("GET", kThreadsPath, Json(Page(threads)));

  auto set = OpenSet();
  EXPECT_EQ(TakeUntil(*set, [](const ThreadUpdate& u) { return u.update.backfilled; }),
            (std::vector<std::string>{": event e1", ": event e2", ": up"}));
  EXPECT_TRUE(transport_.SeenOf("GET", kThreadsPath).empty());
  // Both thread events lead to one listing, 250 ms after the history has loaded.
  AwaitListTimer();
  clock_.Advance(Threads::kListDelay);
  std::set<std::string> up;
  std::vector<std::string> seen = TakeUntil(*set, [&](const ThreadUpdate& u) {
    if (u.update.kind == UpdateKind::kConn && u.update.connected) up.insert(u.thread_id);
    return up.size() == 11;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], ": threads");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "t_done: event d_e"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "t9: event t9_e"), 1);
  EXPECT_EQ(transport_.SeenOf("GET", kThreadsPath).size(), 1u);

  // The first eight live threads in list order stream; the others poll; the ended one and the
  // session's own thread open no stream.
  std::set<std::string> streamed;
  for (const auto& s : transport_.seen()) {
    if (s.path.ends_with("/stream") && s.path != kStreamPath) streamed.insert(s.path);
  }
  std::set<std::string> want;
  for (int i = 1; i <= 8; ++i)
    want.insert(std::string(kThreadsPath) + "/t" + std::to_string(i) + "/stream");
  EXPECT_EQ(streamed, want);
  EXPECT_TRUE(transport_.SeenOf("GET", std::string(kThreadsPath) + "/t_main/events").empty());

  // Logs: the session's own first, then by creation time (t10 was made first).
  ThreadsSnapshot snapshot = set->Snapshot();
  EXPECT_EQ(snapshot.threads.size(), 12u);
  ASSERT_EQ(snapshot.logs.size(), 12u);
  EXPECT_EQ(snapshot.logs[0].id, "");
  EXPECT_EQ(snapshot.logs[0].events.size(), 2u);
  EXPECT_EQ(snapshot.logs[1].id, "t10");
  EXPECT_EQ(snapshot.logs[11].id, "t_done");
  ASSERT_EQ(set->Events("t3").size(), 1u);
  EXPECT_EQ(set->Events("t3")[0]->ID().value, "t3_e");
  EXPECT_TRUE(set->Events("unknown").empty());

  // A later thread event asks again.
  primary_feed_->Feed(testing::Sse(Ev("e3", "session.thread_status_terminated")));
  TakeUntil(*set, [](const ThreadUpdate& u) { return u.thread_id.empty() && u.update.event; });
  AwaitListTimer();
  clock_.Advance(Threads::kListDelay);
  transport_.AwaitRequests("GET", kThreadsPath, 2);
  set->Close();
}

TEST_F(ThreadsTest, OpenFailsWhenAnyOfTheSetsThreadsCannotStart) {
  // The session's stream is refused, so its connection starts no reader and waits to retry:
  // the set's starts are the connection's task, the lister and the forwarder of the session's
  // own updates, in that order.
  transport_.Add("GET", kSessionPath, Json(R"({"id":"s1","type":"session","status":"idle"})"));
  for (int let_through : {0, 1, 2}) {
    kiv::testing::FailThreadStarts refused(let_through);
    auto set = Threads::Open(base::Context::Background(), Service(),
                             ConnOptions{.clock = &clock_, .random = [] { return 0.5; }});
    ASSERT_FALSE(set) << let_through;
    EXPECT_EQ(set.error().message(), base::kThreadStartFailed) << let_through;
    EXPECT_EQ(refused.refused(), 1) << let_through;
  }
}

// With the starts that go ahead before the refused one: an ended child is read once, so its
// connection starts its task and then the set its forwarder, and no reader of a stream.
class ChildStartTest : public ThreadsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChildStartTest, AChildWhoseThreadsCannotStartIsOpenedByTheNextListing) {
  Script({Ev("e1", "session.thread_created")});
  transport_.Add("GET", kThreadsPath,
                 Json(Page({Thread("t_main", "", "running", 0),
                            Thread("t_done", "t_main", "terminated", 1)})));
  transport_.Add("GET", std::string(kThreadsPath) + "/t_done/events",
                 Json(Page({Ev("d_e", "agent.message")})));
  auto set = OpenSet();
  TakeUntil(*set, [](const ThreadUpdate& u) { return u.update.backfilled; });
  {
    kiv::testing::FailThreadStarts refused(GetParam());
    AwaitListTimer();
    clock_.Advance(Threads::kListDelay);
    EXPECT_EQ(TakeUntil(*set, [](const ThreadUpdate&) { return true; }),
              (std::vector<std::string>{": threads"}));
    // Tried again as after a failed listing.
    EXPECT_EQ(clock_.AwaitTimer(), Threads::kListRetry);
    EXPECT_EQ(refused.refused(), 1);
  }
  EXPECT_TRUE(set->Events("t_done").empty());
  clock_.Advance(Threads::kListRetry);
  AwaitListTimer();
  clock_.Advance(Threads::kListDelay);
  EXPECT_EQ(
      TakeUntil(*set, [](const ThreadUpdate& u) { return u.update.kind == UpdateKind::kConn; }),
      (std::vector<std::string>{": threads", "t_done: event d_e", "t_done: up"}));
  EXPECT_EQ(transport_.SeenOf("GET", kThreadsPath).size(), 2u);
  set->Close();
}

INSTANTIATE_TEST_SUITE_P(LetThrough, ChildStartTest, ::testing::Values(0, 1));

TEST_F(ThreadsTest, WithoutThreadNewsTheThreadsAreNeverListed) {
  Script({Ev("e1", "user.message")});
  auto set = OpenSet();
  TakeUntil(*set, [](const ThreadUpdate& u) { return u.update.backfilled; });
  primary_feed_->Feed(testing::Sse(Ev("e2", "agent.message")));
  TakeUntil(*set, [](const ThreadUpdate& u) { return u.update.event.has_value(); });
  ThreadsSnapshot snapshot = set->Snapshot();
  EXPECT_TRUE(snapshot.threads.empty());
  ASSERT_EQ(snapshot.logs.size(), 1u);
  EXPECT_EQ(snapshot.logs[0].events.size(), 2u);
  clock_.Advance(Threads::kListRetry);
  set->Close();
  // Closed: the queue has ended, and nothing was ever listed.
  while (set->Updates().Receive()) {
  }
  EXPECT_TRUE(transport_.SeenOf("GET", kThreadsPath).empty());
}

}  // namespace
}  // namespace kiv::viewer
