// The live connection against a scripted transport: the order of the first requests, history
// then live events, previews and their pacing, reconnects with their back-off and catch-up,
// fatal statuses, the session record, and sending.
#include "viewer/conn/conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/base/thread_start.h>
#include <kiv/http/url.h>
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
using testing::RouteReply;
using testing::Sse;

// Adds the header from which the connection learns its workspace; the first live test reads it
// back through WorkspaceID().
testing::RouteReply WithWorkspace(testing::RouteReply r) {
  r.workspace_header = "wrk_7";
  return r;
}

// The transport looks up routes by method and path without the query, so listings in either order
// are played from the one queue of kEventsPath.
constexpr char kSessionPath[] = "/v1/sessions/s1";
constexpr char kEventsPath[] = "/v1/sessions/s1/events";
constexpr char kStreamPath[] = "/v1/sessions/s1/events/stream";

// processed_at takes just the seconds: "05" becomes 2026-04-01T10:00:05Z. When it is empty the
// field is left out, and Describe then marks the event as pending.
std::string Ev(std::string_view id, std::string_view type, std::string_view processed_at = "") {
  std::string json = R"({"id":")" + std::string(id) + R"(","type":")" + std::string(type) + "\"";
  if (!processed_at.empty())
    json += R"(,"processed_at":"2026-04-01T10:00:)" + std::string(processed_at) + "Z\"";
  return json + "}";
}

// A null next_page ends the listing. An empty vector gives a valid page without events.
std::string Page(const std::vector<std::string>& events) {
  std::string json = R"({"data":[)";
  for (size_t i = 0; i < events.size(); ++i) json += (i ? "," : "") + events[i];
  return json + R"(],"next_page":null})";
}

std::string StartFrame(std::string_view id) {
  return R"({"type":"event_start","event":{"type":"agent.message","id":")" + std::string(id) +
         "\"}}";
}
// The text is put into the JSON unescaped, so callers must pass characters that need no escaping.
std::string DeltaFrame(std::string_view id, int index, std::string_view text) {
  return R"({"type":"event_delta","event_id":")" + std::string(id) +
         R"(","delta":{"type":"content_delta","index":)" + std::to_string(index) +
         R"(,"content":{"type":"text","text":")" + std::string(text) + "\"}}}";
}

// One update in a line, so a test compares whole sequences.
std::string Describe(const Update& u) {
  switch (u.kind) {
    case UpdateKind::kEvent: {
      // An update without an event reports a change to the list itself, such as a preview being
      // taken out. Returning here also keeps the lines below from dereferencing an empty event.
      if (!u.event) return "reorder";
      std::string text = "event " + (*u.event)->ID().value;
      if (!(*u.event)->ProcessedAt().field.Valid()) text += " pending";
      return text + (u.reordered ? " reordered" : "");
    }
    case UpdateKind::kSession:
      return "session " + (*u.session)->Status().value + " " + (*u.session)->Title().value;
    case UpdateKind::kConn:
      // "backfilled" tells the first connection, whose history has just been listed, from a later
      // reconnect, which gives a plain "up".
      if (u.connected) return std::string("up") + (u.backfilled ? " backfilled" : "");
      return "down: " + (u.err ? u.err->message() : "") + (u.reordered ? " reordered" : "");
    case UpdateKind::kThreads:
      return "threads";
  }
  return "";
}

// Each test keeps its connection in a local variable, which is destroyed before the fixture's
// members. That order matters, because the connection works with pointers to transport_ and
// clock_.
class ConnTest : public ::testing::Test {
 protected:
  sdk::RequestOptions Options() {
    // The SDK's own retries are off, so each request the transport sees is one the connection
    // decided to make, and the back-off tests measure its waits alone.
    return sdk::NewClient(
               {sdk::WithoutEnvironmentDefaults(), sdk::option::WithHTTPClient(&transport_),
                sdk::option::WithBaseURL("http://api.test"), sdk::option::WithMaxRetries(0)})
        .options();
  }
  std::shared_ptr<SessionService> Service() {
    return FirstParty(sdk::NewBetaSessionService(Options()), "s1");
  }
  ConnOptions Timing() {
    // 0.5 is the middle of the jitter span: 0.8 + 0.4 * 0.5 = 1, so a wait of 250 ms stays exactly
    // 250 ms.
    return ConnOptions{.clock = &clock_, .random = [] { return 0.5; }};  // no jitter
  }
  // A session read, its stream held open and its history.
  std::shared_ptr<FeedBody> Script(const std::vector<std::string>& history) {
    auto feed = std::make_shared<FeedBody>();
    // updated_at is the time the record is valid as of. Status events are compared with it, so
    // history stamped 05 or earlier does not change the status.
    transport_.Add("GET", kSessionPath,
                   WithWorkspace(Json(R"({"id":"s1","type":"session","status":"idle","title":"t",
                                "updated_at":"2026-04-01T10:00:05Z"})")));
    transport_.Add("GET", kStreamPath, Held(feed));
    // The last reply of a route stays. A test that adds another page for this path after Script
    // therefore gets this history first and its own page for the listings after that.
    transport_.Add("GET", kEventsPath, Json(Page(history)));
    return feed;
  }
  std::unique_ptr<Conn> OpenConn() {
    auto conn = Conn::Open(ctx_, Service(), Timing());
    EXPECT_TRUE(conn) << conn.error().message();
    // A failed open has already been recorded by the check above; the caller then gets a null
    // pointer.
    return conn ? std::move(*conn) : nullptr;
  }
  // Blocks until n updates have come. A shorter result means that the channel was closed, so
  // comparing the whole vector checks for that too.
  std::vector<std::string> Take(Conn& conn, size_t n) {
    std::vector<std::string> out;
    while (out.size() < n) {
      auto u = conn.Updates().Receive();
      if (!u) break;
      out.push_back(Describe(*u));
    }
    return out;
  }
  // SIZE_MAX is never reached, so this returns only when the channel closes. Call it only where
  // the connection stops by itself or was told to.
  std::vector<std::string> Rest(Conn& conn) { return Take(conn, SIZE_MAX); }

  base::Context ctx_ = base::Context::Background();
  testing::RouteTransport transport_;
  testing::ManualClock clock_;
};

TEST_F(ConnTest, OpensTheStreamBeforeListingThenGoesLive) {
  auto feed = Script({Ev("e1", "user.message", "01"), Ev("e2", "agent.message", "02")});
  auto conn = OpenConn();
  // "up backfilled" comes after the history, so once it is here all three opening requests are in
  // the transport's record and can be checked without waiting.
  EXPECT_EQ(Take(*conn, 3), (std::vector<std::string>{"event e1", "event e2", "up backfilled"}));
  auto seen = transport_.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, kSessionPath);
  EXPECT_EQ(seen[1].path, kStreamPath);
  EXPECT_EQ(seen[2].path, kEventsPath);
  EXPECT_EQ(http::ParseQuery(seen[2].query).values.Get("order"), "asc");
  EXPECT_EQ(conn->WorkspaceID(), "wrk_7");

  // A repeat of a processed event is dropped without an update; the next one arrives.
  feed->Feed(Sse(Ev("e2", "agent.message", "02")) + Sse(Ev("e3", "agent.message", "03")));
  // The stream is read in order. With e3 as the very next update, the repeated e2 before it cannot
  // have made one.
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event e3"}));
  conn->Close();
  EXPECT_EQ(Rest(*conn), std::vector<std::string>{});
  EXPECT_TRUE(feed->closed());
  // The events stay readable after Close: e1, e2 and e3, with the repeat of e2 not counted again.
  ASSERT_EQ(conn->Snapshot().size(), 3u);
}

TEST_F(ConnTest, OpenFailsWithTheSessionReadError) {
  transport_.Add(
      "GET", kSessionPath,
      Json(R"({"type":"error","error":{"type":"not_found_error","message":"no"}})", 404));
  auto conn = Conn::Open(ctx_, Service(), Timing());
  ASSERT_FALSE(conn);
  EXPECT_TRUE(IsFatal(conn.error()));
  // The session read is the first request and its failure ends the open, so neither the stream nor
  // the listing was asked for.
  EXPECT_EQ(transport_.seen().size(), 1u);
}

TEST_F(ConnTest, AThreadThatCannotStartFailsTheOpenOrStopsTheConnectionSayingSo) {
  auto feed = Script({Ev("e1", "user.message", "01")});
  {
    // The task's own thread: nothing is started, and the stream was never asked for.
    kiv::testing::FailThreadStarts refused;
    auto conn = Conn::Open(ctx_, Service(), Timing());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message(), base::kThreadStartFailed);
    EXPECT_EQ(refused.refused(), 1);
  }
  // This one request is the session read, which Open makes before it starts its thread.
  EXPECT_EQ(transport_.seen().size(), 1u);
  {
    // The reader of the stream, once it is open: the connection stops at once, with no retry
    // and no listing.
    kiv::testing::FailThreadStarts refused(/*let_through=*/1);
    // The first thread start passes, so Open itself succeeds. The refusal of the second one can
    // then only be reported as an update.
    auto conn = OpenConn();
    EXPECT_EQ(Rest(*conn), (std::vector<std::string>{"down: could not start a thread"}));
    EXPECT_EQ(refused.refused(), 1);
  }
  EXPECT_TRUE(feed->closed());
  // The count covers both opens: the first never got as far as the stream, and the second asked
  // once.
  EXPECT_EQ(transport_.SeenOf("GET", kStreamPath).size(), 1u);
  EXPECT_TRUE(transport_.SeenOf("GET", kEventsPath).empty());
}

TEST_F(ConnTest, PreviewsArePacedAndReplacedByTheCompleteMessage) {
  auto feed = Script({Ev("u1", "user.message", "01")});
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 2), (std::vector<std::string>{"event u1", "up backfilled"}));

  // A delta before its start is ignored; the start shows an empty preview at once.
  feed->Feed(Sse(DeltaFrame("m1", 0, "x")) + Sse(StartFrame("m1")));
  // The ignored "x" must not turn up later either; the text compared below is "Hello" without it.
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event m1 pending"}));
  // Many deltas make one update when the flush timer fires, not one each.
  feed->Feed(Sse(DeltaFrame("m1", 0, "He")) + Sse(DeltaFrame("m1", 0, "ll")) +
             Sse(DeltaFrame("m1", 0, "o")));
  // Without this wait the clock could move while some of the three deltas are still unread, and
  // the flush would show only part of the text.
  feed->AwaitStarved();
  // The clock has not moved since the timer was set, so the time left is the whole flush period.
  EXPECT_EQ(clock_.AwaitTimer(), Conn::kPreviewFlush);
  clock_.Advance(Conn::kPreviewFlush);
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event m1 pending"}));
  auto preview = conn->Snapshot().back();
  EXPECT_EQ(preview->ID().value, "m1");
  // The preview is built from the start frame and the joined deltas "He", "ll" and "o". It has no
  // processed_at, which is why it is described as pending.
  EXPECT_EQ(std::string(preview.RawJSON()),
            R"({"id":"m1","type":"agent.message","content":[{"type":"text","text":"Hello"}]})");

  // The complete message takes the preview's place; later deltas and starts for it are ignored.
  feed->Feed(Sse(R"({"id":"m1","type":"agent.message","content":[{"type":"text","text":"Hello!"}],)"
                 R"("processed_at":"2026-04-01T10:00:09Z"})") +
             Sse(DeltaFrame("m1", 0, "late")) + Sse(StartFrame("m1")) +
             Sse(Ev("e9", "agent.thinking", "10")));
  // e9 serves as a marker: had the late delta or the repeated start made an update, it would stand
  // between these two.
  EXPECT_EQ(Take(*conn, 2), (std::vector<std::string>{"event m1", "event e9"}));
  ASSERT_EQ(conn->Snapshot().size(), 3u);
  EXPECT_NE(conn->Snapshot()[1].RawJSON().find("Hello!"), std::string_view::npos);
}

TEST_F(ConnTest, AnEndedModelRequestDropsItsUnfinishedPreview) {
  auto feed = Script({});
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"up backfilled"}));
  feed->Feed(Sse(StartFrame("m1")) + Sse(DeltaFrame("m1", 0, "half")) +
             Sse(Ev("r1", "span.model_request_end", "04")));
  // The delta "half" makes no update, because the clock stands still and the flush never comes
  // due. The end of the request first takes the preview out, seen as "reorder", and then shows its
  // own event.
  EXPECT_EQ(Take(*conn, 3), (std::vector<std::string>{"event m1 pending", "reorder", "event r1"}));
  ASSERT_EQ(conn->Snapshot().size(), 1u);
  EXPECT_EQ(conn->Snapshot()[0]->ID().value, "r1");
}

TEST_F(ConnTest, ReconnectCatchesUpEverythingHeldAsPendingOrPreview) {
  // u1 was sent before p1 was processed, and is processed after it: newest first, its processed
  // version lists below p1, the newest event already held.
  auto first = std::make_shared<FeedBody>();
  auto second = std::make_shared<FeedBody>();
  transport_.Add("GET", kSessionPath, Json(R"({"id":"s1","status":"idle"})"));
  // Replies of a route are played in order: the first connection gets `first`, the reconnect gets
  // `second`.
  transport_.Add("GET", kStreamPath, Held(first));
  transport_.Add("GET", kStreamPath, Held(second));
  transport_.Add("GET", kEventsPath,
                 Json(Page({Ev("p0", "agent.message", "00"), Ev("p1", "agent.message", "01"),
                            Ev("u1", "user.message")})));
  transport_.Add("GET", kEventsPath,
                 Json(Page({Ev("m1", "agent.message", "05"), Ev("p1", "agent.message", "01"),
                            Ev("u1", "user.message", "02"), Ev("p0", "agent.message", "00"),
                            Ev("zz", "agent.message", "00")})));
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 4), (std::vector<std::string>{"event p0", "event p1", "event u1 pending",
                                                      "up backfilled"}));

  // A preview in flight when the stream ends cleanly is swept, and the break reported.
  first->Feed(Sse(StartFrame("m1")) + Sse(DeltaFrame("m1", 0, "par")));
  first->End();
  // The delta "par" was never flushed, so it has no line here. "reordered" on the break stands for
  // the swept preview.
  EXPECT_EQ(Take(*conn, 2),
            (std::vector<std::string>{"event m1 pending", "down: event stream ended reordered"}));
  EXPECT_EQ(clock_.AwaitTimer(), 250ms);
  clock_.Advance(250ms);

  // The catch-up goes past p1 until u1 and m1 came back, and stops at the next known one, p0:
  // zz below it is never read.
  EXPECT_EQ(Take(*conn, 3), (std::vector<std::string>{"event u1", "event m1", "up"}));
  auto lists = transport_.SeenOf("GET", kEventsPath);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(http::ParseQuery(lists[1].query).values.Get("order"), "desc");
  std::vector<std::string> ids;
  for (const auto& e : conn->Snapshot()) ids.push_back(e->ID().value);
  // u1 was held at the end while it was pending; its time 02 now puts it between p1 at 01 and m1
  // at 05.
  EXPECT_EQ(ids, (std::vector<std::string>{"p0", "p1", "u1", "m1"}));

  // The live stream repeating what the catch-up brought shows nothing twice.
  second->Feed(Sse(Ev("m1", "agent.message", "05")) + Sse(Ev("e6", "agent.message", "06")));
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event e6"}));
}

TEST_F(ConnTest, ACatchUpGivesUpOnAHeldEventThatNeverComesBack) {
  // u1 is held unprocessed and never listed again: the catch-up reads a bounded stretch past
  // the newest held event, p1, and says what it gave up on.
  auto first = std::make_shared<FeedBody>();
  auto second = std::make_shared<FeedBody>();
  transport_.Add("GET", kSessionPath, Json(R"({"id":"s1","status":"idle"})"));
  transport_.Add("GET", kStreamPath, Held(first));
  transport_.Add("GET", kStreamPath, Held(second));
  transport_.Add("GET", kEventsPath,
                 Json(Page({Ev("p0", "agent.message", "00"), Ev("p1", "agent.message", "01"),
                            Ev("u1", "user.message")})));
  // Cuts the null next_page off the end of Page's output and puts a cursor in its place, so that
  // pages can be chained. An empty cursor leaves the page as the last one.
  auto page = [](std::vector<std::string> events, std::string_view next) {
    std::string json = Page(events);
    if (next.empty()) return json;
    return json.substr(0, json.size() - std::string_view(R"("next_page":null})").size()) +
           R"("next_page":")" + std::string(next) + "\"}";
  };
  // Copies of an event already held, which would normally end the catch-up. Since u1 is still
  // missing they are counted instead: 600 on the first page and 400 of the second reach the limit
  // of 1000.
  const std::vector<std::string> older(600, Ev("p0", "agent.message", "00"));
  std::vector<std::string> newest = {Ev("p1", "agent.message", "01")};
  newest.insert(newest.end(), older.begin(), older.end());
  transport_.Add("GET", kEventsPath, Json(page(newest, "pa")));
  transport_.Add("GET", kEventsPath, Json(page(older, "pb")));
  transport_.Add("GET", kEventsPath, Json(page(older, "")));
  std::vector<std::string> logged;
  ConnOptions options = Timing();
  // `logged` is declared before the connection and so outlives the callback's owner. It is read
  // only after "up" has come, when the catch-up is over.
  options.log = [&](std::string_view line) { logged.emplace_back(line); };
  auto conn = Conn::Open(ctx_, Service(), std::move(options));
  ASSERT_TRUE(conn) << conn.error().message();
  EXPECT_EQ(Take(**conn, 4), (std::vector<std::string>{"event p0", "event p1", "event u1 pending",
                                                       "up backfilled"}));
  first->End();
  EXPECT_EQ(Take(**conn, 1), (std::vector<std::string>{"down: event stream ended"}));
  // Moves the clock by exactly the time left, so the retry comes due without the test naming the
  // back-off.
  clock_.Advance(clock_.AwaitTimer());
  EXPECT_EQ(Take(**conn, 1), (std::vector<std::string>{"up"}));
  EXPECT_EQ(transport_.SeenOf("GET", kEventsPath).size(), 3u);  // the third page never read
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "catch-up stopped 1000 events past the last one already shown; still not "
            "processed: u1");
}

TEST_F(ConnTest, FailuresBackOffWithJitterAndAFatalStatusStops) {
  transport_.Add("GET", kSessionPath, Json(R"({"id":"s1"})"));
  const std::string overloaded =
      R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})";
  // Seven busy replies are followed by the 404, which the route then keeps.
  for (int i = 0; i < 7; ++i) transport_.Add("GET", kStreamPath, Json(overloaded, 529));
  transport_.Add(
      "GET", kStreamPath,
      Json(R"({"type":"error","error":{"type":"not_found_error","message":"gone"}})", 404));
  auto conn = OpenConn();
  // The wait doubles from 250 ms and is capped at 8 s: the seventh would be 16 s and stays at 8 s.
  for (auto expected : {250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}) {
    auto down = conn->Updates().Receive();
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->connected);
    EXPECT_FALSE(IsFatal(*down->err));
    // AwaitTimer also makes sure that the wait has begun before the clock is moved to end it.
    EXPECT_EQ(clock_.AwaitTimer(), expected);
    clock_.Advance(expected);
  }
  auto last = conn->Updates().Receive();
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->err);
  EXPECT_TRUE(IsFatal(*last->err));
  EXPECT_FALSE(conn->Updates().Receive());  // closed right after the fatal error
  // Listing comes after an open stream, and here no stream ever opened.
  EXPECT_EQ(transport_.SeenOf("GET", kEventsPath).size(), 0u);
}

TEST_F(ConnTest, TheJitterSpansFourFifthsToSixFifths) {
  // The factor is 0.8 + 0.4 * r. For r = 0 that gives 0.8 * 250 = 200 ms, for r = 0.75 it gives
  // 1.1 * 250 = 275 ms.
  for (auto [r, expected] : {std::pair{0.0, 200ms}, std::pair{0.75, 275ms}}) {
    // Each round has its own transport and clock, so the first wait measured is always the first
    // back-off step. Both are declared before the connection, which points to them.
    testing::RouteTransport transport;
    transport.Add("GET", kSessionPath, Json(R"({"id":"s1"})"));
    transport.Add("GET", kStreamPath, Json("{}", 500));
    testing::ManualClock clock;
    auto service = FirstParty(
        sdk::NewBetaSessionService(sdk::NewClient({sdk::WithoutEnvironmentDefaults(),
                                                   sdk::option::WithHTTPClient(&transport),
                                                   sdk::option::WithBaseURL("http://api.test"),
                                                   sdk::option::WithMaxRetries(0)})
                                       .options()),
        "s1");
    auto conn = Conn::Open(ctx_, std::move(service),
                           ConnOptions{.clock = &clock, .random = [r = r] { return r; }});
    ASSERT_TRUE(conn);
    EXPECT_EQ(clock.AwaitTimer(), expected) << r;
    (*conn)->Close();
  }
}

TEST_F(ConnTest, OnlyAuthAndMissingStatusesAreFatalWhileListing) {
  struct Case {
    int status;
    bool fatal;
  } cases[] = {{401, true}, {403, true}, {404, true}, {500, false}, {429, false}};
  for (const auto& c : cases) {
    testing::RouteTransport transport;
    transport.Add("GET", kSessionPath, Json(R"({"id":"s1"})"));
    // The stream opens and stays open, so the status of the listing alone decides how the attempt
    // ends.
    transport.Add("GET", kStreamPath, Held(std::make_shared<FeedBody>()));
    transport.Add("GET", kEventsPath, Json("{}", c.status));
    auto service = FirstParty(
        sdk::NewBetaSessionService(sdk::NewClient({sdk::WithoutEnvironmentDefaults(),
                                                   sdk::option::WithHTTPClient(&transport),
                                                   sdk::option::WithBaseURL("http://api.test"),
                                                   sdk::option::WithMaxRetries(0)})
                                       .options()),
        "s1");
    testing::ManualClock clock;
    auto conn = Conn::Open(ctx_, std::move(service),
                           ConnOptions{.clock = &clock, .random = [] { return 0.5; }});
    ASSERT_TRUE(conn);
    auto down = (*conn)->Updates().Receive();
    ASSERT_TRUE(down && down->err) << c.status;
    EXPECT_EQ(IsFatal(*down->err), c.fatal) << c.status;
    // A fatal status closes the channel, so Receive gives nothing more. After any other the
    // channel stays open and Receive would block, so the retry timer is checked instead.
    if (c.fatal) {
      EXPECT_FALSE((*conn)->Updates().Receive()) << c.status;
    } else {
      EXPECT_EQ(clock.AwaitTimer(), 250ms) << c.status;  // a retry is due
    }
    (*conn)->Close();
  }
}

TEST_F(ConnTest, StatusAndUpdateEventsKeepTheSessionRecord) {
  // The record is valid as of 10:00:05; the running event before it says nothing new.
  auto feed = Script(
      {Ev("a", "session.status_running", "04"), Ev("b", "session.status_rescheduled", "06"),
       R"({"id":"c","type":"session.updated","title":"new","processed_at":"2026-04-01T10:00:07Z"})"});
  auto conn = OpenConn();
  // A change of the record follows the event that caused it. a at 04 is older than the record's 05
  // and shows as an event only; b at 06 sets the status and c at 07 the title.
  EXPECT_EQ(Take(*conn, 6),
            (std::vector<std::string>{"event a", "event b", "session rescheduling t", "event c",
                                      "session rescheduling new", "up backfilled"}));
  // Only the title was carried, so the rest of the record stays.
  EXPECT_EQ(conn->Session()->Status().value, "rescheduling");
  EXPECT_EQ(conn->Session()->ID().value, "s1");
  // A repeated unprocessed copy under a new id changes nothing about the record.
  feed->Feed(Sse(Ev("d", "session.status_idle")));
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event d pending"}));
  // The event d says idle but carries no processed_at, so the status set by b stays.
  EXPECT_EQ(conn->Session()->Status().value, "rescheduling");
}

TEST_F(ConnTest, AReadOnceSourceListsAndStopsWithoutAnError) {
  transport_.Add("GET", "/v1/sessions/s1/threads/t1/events",
                 Json(Page({Ev("x1", "agent.message", "01")})));
  std::shared_ptr<SessionService> service = Service();
  // The listing function borrows the service through this pointer. `service` is declared before
  // the connection and keeps it alive until the connection is gone.
  SessionService* api = service.get();
  auto conn = Conn::Start(
      ctx_, service,
      Source{.list = [api](const base::Context& c, bool) { return api->ThreadEvents(c, "t1"); },
             .can_list_newest_first = false,
             .stream = nullptr,
             .once = true,
             .primary = false},
      Timing());
  ASSERT_TRUE(conn);
  // Rest returns without a Close, because a source marked `once` ends after its listing. No "down"
  // line comes, since this end is no failure.
  EXPECT_EQ(Rest(**conn), (std::vector<std::string>{"event x1", "up backfilled"}));
  auto lists = transport_.SeenOf("GET", "/v1/sessions/s1/threads/t1/events");
  ASSERT_EQ(lists.size(), 1u);
  // The source cannot list newest first, so the request leaves the order out.
  EXPECT_FALSE(http::ParseQuery(lists[0].query).values.Has("order"));
}

TEST_F(ConnTest, FinishMakesALastCatchUpAndStops) {
  auto feed = Script({Ev("e1", "agent.message", "01")});
  // Queued behind the history from Script, so the catch-up made by Finish gets this page, newest
  // first.
  transport_.Add("GET", kEventsPath,
                 Json(Page({Ev("e2", "agent.message", "02"), Ev("e1", "agent.message", "01")})));
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 2), (std::vector<std::string>{"event e1", "up backfilled"}));
  conn->Finish();
  // The stream is still held open, so Finish itself must end the connection. e1 is already known
  // and e2 is the one update.
  EXPECT_EQ(Rest(*conn), (std::vector<std::string>{"event e2"}));
}

// ----- sending -----

TEST_F(ConnTest, SendsPostOneEventEachAndStoreTheEcho) {
  Script({});
  // As the route's only reply it answers every post below, the interrupt and the confirmations
  // included.
  transport_.Add(
      "POST", kEventsPath,
      Json(
          R"({"data":[{"id":"ev_u","type":"user.message","content":[]},{"id":"","type":"user.message"}]})"));
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"up backfilled"}));

  ASSERT_TRUE(conn->SendMessage(ctx_, "hi \"there\""));
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event ev_u pending"}));  // empty ids skipped
  ASSERT_TRUE(conn->Interrupt(ctx_));
  // The echo has the same id as the one before, so it takes that event's place instead of adding a
  // second.
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"event ev_u pending"}));  // replaced in place

  // A reason is sent as deny_message only with a refusal and only when it is not empty; with an
  // allow it is dropped.
  struct Case {
    bool allow;
    std::string reason;
    std::string body;
  } cases[] = {
      {true, "ignored",
       R"({"events":[{"result":"allow","tool_use_id":"tu","type":"user.tool_confirmation"}]})"},
      {false, "",
       R"({"events":[{"result":"deny","tool_use_id":"tu","type":"user.tool_confirmation"}]})"},
      {false, "no",
       R"({"events":[{"result":"deny","tool_use_id":"tu","deny_message":"no","type":"user.tool_confirmation"}]})"},
  };
  for (const auto& c : cases) ASSERT_TRUE(conn->Confirm(ctx_, "tu", c.allow, c.reason));

  auto posts = transport_.SeenOf("POST", kEventsPath);
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(
      posts[0].request.body,
      R"({"events":[{"content":[{"text":"hi \"there\"","type":"text"}],"type":"user.message"}]})");
  EXPECT_EQ(posts[1].request.body, R"({"events":[{"type":"user.interrupt"}]})");
  // posts[0] is the message and posts[1] the interrupt, so the confirmations start at 2.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(posts[2 + i].request.body, cases[i].body);
  // Each post has its own 30 s time-out.
  for (const auto& p : posts) {
    // ctx_ is a background context without a deadline, so the one seen here was set by the
    // connection.
    ASSERT_TRUE(p.deadline);
    auto left = *p.deadline - base::Context::Clock::now();
    // Deadlines follow the real clock and not the manual one. The lower bound leaves the test a
    // second between the post and this check.
    EXPECT_GT(left, 29s);
    EXPECT_LE(left, 30s);
  }
}

TEST_F(ConnTest, AConfirmationShowsItsPlaceholderOnlyWhileInFlight) {
  Script({});
  transport_.Add("POST", kEventsPath,
                 Json(R"({"type":"error","error":{"type":"api_error","message":"boom"}})", 500));
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 1), (std::vector<std::string>{"up backfilled"}));
  std::vector<std::string> during;
  // Set after "up backfilled", when the opening requests are through, because OnSend stores the
  // hook without taking the transport's lock.
  transport_.OnSend([&](const http::Request& r) {
    if (r.method != "POST") return;
    // Runs while Confirm waits for its reply. It would hang if Confirm posted while holding the
    // lock that Snapshot needs.
    for (const auto& e : conn->Snapshot()) during.push_back(std::string(e.RawJSON()));
  });
  auto sent = conn->Confirm(ctx_, "tu_1", false, "why");
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message().find("boom"), std::string::npos);
  // The placeholder is the posted event with a local id added, made of "local:confirm:" and the
  // tool use id.
  EXPECT_EQ(
      during,
      (std::vector<std::string>{
          R"({"result":"deny","tool_use_id":"tu_1","deny_message":"why","type":"user.tool_confirmation","id":"local:confirm:tu_1"})"}));
  // The failed post has taken its placeholder out again; the "reorder" below is the update for
  // that.
  EXPECT_TRUE(conn->Snapshot().empty());
  EXPECT_EQ(Take(*conn, 2),
            (std::vector<std::string>{"event local:confirm:tu_1 pending", "reorder"}));
}

TEST_F(ConnTest, AfterCloseTheLastEventsStayAndLateChangesDoNothing) {
  Script({Ev("e1", "agent.message", "01")});
  transport_.Add("POST", kEventsPath, Json(R"({"data":[{"id":"late","type":"user.message"}]})"));
  auto conn = OpenConn();
  EXPECT_EQ(Take(*conn, 2), (std::vector<std::string>{"event e1", "up backfilled"}));
  conn->Close();
  EXPECT_FALSE(conn->Updates().Receive());
  // Sending does not depend on the live connection: the post goes out and succeeds after Close.
  ASSERT_TRUE(conn->SendMessage(ctx_, "still posted"));
  EXPECT_EQ(transport_.SeenOf("POST", kEventsPath).size(), 1u);
  // Only e1 is held. The echo "late" came after Close and was not stored.
  ASSERT_EQ(conn->Snapshot().size(), 1u);
}

}  // namespace
}  // namespace kiv::viewer
