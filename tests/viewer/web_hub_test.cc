/*
 * Checks how the hub turns a session's updates into named frames and hands them to its
 * subscribers. A test that uses the hub subscribes, pushes updates and closes the fake session;
 * Run() then works through the queue and returns, after which the subscriber's frames can be taken
 * without waiting for more. Where subscriptions have to fall between frames, Run() gets a thread
 * of its own. The last test needs no hub and checks the session's JSON directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "viewer/web/hub.h"
#include "web_fixture.h"

namespace kiv::viewer::web::testing {
namespace {

TEST(WebHubTest, ReordersKeepOnePendingResetThatHoldsTheNewestLog) {
  auto session = std::make_shared<FakeSession>();
  Hub hub(session);
  // Subscribed before Run() but read only after it, so this is the slowest reader there can be:
  // every frame has to wait in its queue.
  auto slow = hub.Subscribe().queue;
  for (int i = 0; i < 1000; ++i) session->Push(EventUpdate(R"({"id":"e"})", /*reordered=*/true));
  session->Push(EventUpdate(R"({"id":"e2"})"));
  // As a live session does, the fake holds every event before its update comes.
  session->events = {timeline::Event(R"({"id":"newest"})"), timeline::Event(R"({"id":"e2"})")};
  session->Close();
  hub.Run();
  // A thousand reorders are one reset, read when taken; the subscriber was never dropped, and the
  // event that came while the reset waited is in it rather than sent again after it.
  std::vector<std::string> names;
  auto ctx = base::Context::Background();
  while (auto frame = slow->Take(ctx)) names.push_back(frame->name + " " + frame->data);
  ASSERT_EQ(names.size(), 2u);
  // The main log's empty thread id is written as null.
  EXPECT_EQ(names[0], R"(reset {"thread_id":null,"events":[{"id":"newest"},{"id":"e2"}]})");
  EXPECT_EQ(names[1], R"(conn {"connected":false,"error":"session stream closed","final":true})");
}

TEST(WebHubTest, SubscriberFallingBehindIsDropped) {
  auto session = std::make_shared<FakeSession>();
  Hub hub(session);
  auto slow = hub.Subscribe().queue;
  auto ctx = base::Context::Background();
  // The loop runs to kCapacity inclusive, so it pushes one event more than the queue holds.
  for (size_t i = 0; i <= Subscriber::kCapacity; ++i) {
    session->Push(EventUpdate(R"({"id":"e)" + std::to_string(i) + "\"}"));
  }
  session->Close();
  hub.Run();
  size_t got = 0;
  while (slow->Take(ctx)) ++got;
  EXPECT_EQ(got, Subscriber::kCapacity);  // the frame beyond the queue closed it, no final frame
  auto late = hub.Subscribe().queue;      // the hub has finished: a closed queue
  EXPECT_FALSE(late->Take(ctx));
}

TEST(WebHubTest, ChildThreadsGetTheirOwnLanesAndNoConnFrames) {
  auto session = std::make_shared<FakeSession>();
  // The records hold what the hub rewrites: an empty parent and a missing archive time become
  // null, ".120Z" is shortened to ".12Z", the advisor's name is left out, and its model object
  // comes down to the id.
  session->threads = {
      ThreadRecord(
          R"({"id":"th_main","parent_thread_id":"","status":"running",)"
          R"("created_at":"2026-01-01T10:00:00Z","agent":{"type":"agent","name":"Lead"}})"),
      ThreadRecord(
          R"({"id":"th_adv","parent_thread_id":"th_main","status":"terminated",)"
          R"("archived_at":"2026-01-01T10:05:00.120Z","created_at":"2026-01-01T10:01:00.5Z",)"
          R"("agent":{"type":"advisor","name":"x","model":{"id":"vorune-large"}}})"),
  };
  // Only the child has a log under its id. The main thread gets no second lane, as its events are
  // those of the lane with the null id.
  session->thread_events["th_adv"] = {timeline::Event(R"({"id":"c1"})")};
  Hub hub(session);
  // The snapshot holds every lane and the thread list.
  EXPECT_EQ(
      hub.BuildSnapshotFrame().data,
      R"({"lanes":[{"thread_id":null,"events":[]},{"thread_id":"th_adv","events":[{"id":"c1"}]}],)"
      R"("session":{"agent":{"name":"Bot"},"id":"sesn_1","status":"idle","title":"Fix \u003cit\u003e"},)"
      R"("threads":[{"id":"th_main","parent_thread_id":null,"status":"running","archived_at":null,)"
      R"("created_at":"2026-01-01T10:00:00Z","agent":{"type":"agent","name":"Lead"}},)"
      R"({"id":"th_adv","parent_thread_id":"th_main","status":"terminated",)"
      R"("archived_at":"2026-01-01T10:05:00.12Z","created_at":"2026-01-01T10:01:00.5Z",)"
      R"("agent":{"type":"advisor","model":"vorune-large"}}]})");
  auto feed = hub.Subscribe().queue;
  session->Push(EventUpdate(R"({"id":"c2"})"), "th_adv");
  // The reset takes the child's events from `thread_events`, so it holds c1 and not the c2 that
  // was pushed just before.
  session->Push(EventUpdate(R"({"id":"c1"})", /*reordered=*/true), "th_adv");
  // A child's lost connection makes no frame; the page hears only of the session's own connection.
  session->Push(ConnUpdate(false, base::Error("child lost")), "th_adv");
  ThreadUpdate listed;
  listed.update.kind = timeline::UpdateKind::kThreads;
  // The update lists one thread while the session holds two. The frame shows just the one, so it
  // is built from the update.
  listed.threads = {session->threads[0]};
  session->Push(listed);
  session->Push(ConnUpdate(true));
  session->Close();
  hub.Run();
  std::vector<std::string> got;
  auto ctx = base::Context::Background();
  while (auto frame = feed->Take(ctx)) got.push_back(frame->name + " " + frame->data);
  // Five updates and the closing give five frames, as the child's conn update is left out.
  EXPECT_EQ(got,
            (std::vector<std::string>{
                R"(upsert {"thread_id":"th_adv","event":{"id":"c2"}})",
                R"(reset {"thread_id":"th_adv","events":[{"id":"c1"}]})",
                R"(threads {"threads":[{"id":"th_main","parent_thread_id":null,"status":"running",)"
                R"("archived_at":null,"created_at":"2026-01-01T10:00:00Z",)"
                R"("agent":{"type":"agent","name":"Lead"}}]})",
                R"(conn {"connected":true})",
                R"(conn {"connected":false,"error":"session stream closed","final":true})",
            }));
}

// A feed sends the conn frame its subscription gave, then its queue: each conn frame once,
// however the subscription falls between the hub's frames, and nothing after the final one.
TEST(WebHubTest, EachConnFrameReachesAFeedOnce) {
  auto session = std::make_shared<FakeSession>();
  Hub hub(session);
  auto ctx = base::Context::Background();
  auto sent = [&](const Hub::Subscription& s) {
    // The subscription's own conn frame goes first, as in a real feed, so a frame that was also in
    // the queue would be counted twice.
    std::vector<std::string> got{s.conn.data};
    while (auto frame = s.queue->Take(ctx)) got.push_back(frame->data);
    return got;
  };
  Hub::Subscription before = hub.Subscribe();
  session->Push(ConnUpdate(true));
  std::thread run([&] { hub.Run(); });
  // Subscriptions taken while the hub sends its frames.
  std::vector<Hub::Subscription> during;
  for (int i = 0; i < 200; ++i) during.push_back(hub.Subscribe());
  // Closing only after the loop keeps the hub from finishing early, so each of the 200
  // subscriptions is made before the final frame is sent.
  session->Close();
  run.join();
  Hub::Subscription after = hub.Subscribe();
  const std::string initial = R"({"connected":false})";
  const std::string up = R"({"connected":true})";
  const std::string last = R"({"connected":false,"error":"session stream closed","final":true})";
  EXPECT_EQ(sent(before), (std::vector<std::string>{initial, up, last}));
  // A subscription made after the end is given the final frame directly, and its queue is closed
  // and empty.
  EXPECT_EQ(sent(after), (std::vector<std::string>{last}));
  for (const Hub::Subscription& s : during) {
    std::vector<std::string> got = sent(s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), last);
    EXPECT_EQ(std::count(got.begin(), got.end(), last), 1);
    // The connected frame comes either with the subscription or through the queue, depending on
    // which side of it the subscription fell, but not both ways.
    EXPECT_LE(std::count(got.begin(), got.end(), up), 1);
  }
}

TEST(WebHubTest, SessionInfoCarriesTheAgentsModelEffortAndVersion) {
  // `want` shows the flattening: the model may be an object or a plain string and ends up as its
  // id, the effort object becomes its type, and fields the agent lacks are left out, not set to
  // null. Keys come out in alphabetical order.
  struct Case {
    std::string agent, want;
  } cases[] = {
      {R"({"name":"Bot","version":7,"model":{"id":"vorune-large","effort":{"type":"high"}}})",
       R"({"effort":"high","model":"vorune-large","name":"Bot","version":7})"},
      {R"({"name":"Bot","model":"vorune-small"})", R"({"model":"vorune-small","name":"Bot"})"},
      {R"({"name":"Bot"})", R"({"name":"Bot"})"},
  };
  for (const Case& c : cases) {
    timeline::SessionRecord record(R"({"id":"s","status":"idle","title":"t","agent":)" + c.agent +
                                   "}");
    EXPECT_EQ(SessionInfo(record),
              R"({"agent":)" + c.want + R"(,"id":"s","status":"idle","title":"t"})");
  }
}

}  // namespace
}  // namespace kiv::viewer::web::testing
