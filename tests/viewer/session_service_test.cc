// The session adapters: what each sends, the first-party streams' extra beta tag, the Bedrock
// twin's first-party body, and the stream pump's ways out.
#include "viewer/conn/session_service.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/http/url.h>
#include <kiv/sdk/bedrock.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>

#include "conn_fixture.h"

namespace kiv::viewer {
namespace {

using testing::FeedBody;
using testing::Held;
using testing::Json;
using testing::Sse;

// The services hold a raw pointer to `transport_` through their options. They are locals of the
// test bodies, so they are gone before the fixture's members are destroyed.
class SessionServiceTest : public ::testing::Test {
 protected:
  // With retries off, one call makes one request, which the tests need because they count requests
  // and go by their positions. Skipping the environment defaults keeps settings of the machine out
  // of the requests.
  sdk::RequestOptions Options() {
    return sdk::NewClient(
               {sdk::WithoutEnvironmentDefaults(), sdk::option::WithHTTPClient(&transport_),
                sdk::option::WithBaseURL("http://api.test"), sdk::option::WithMaxRetries(0)})
        .options();
  }
  base::Context ctx_ = base::Context::Background();
  testing::RouteTransport transport_;
};

TEST_F(SessionServiceTest, OnlyTheFirstPartyStreamsAddTheirBetaTag) {
  auto feed = std::make_shared<FeedBody>();
  feed->End();
  for (const char* path : {"/v1/sessions/s1/events/stream", "/v1/sessions/s1/threads/t1/stream"}) {
    transport_.Add("GET", path, Held(feed));
  }
  std::unique_ptr<SessionService> services[] = {
      FirstParty(sdk::NewBetaSessionService(Options()), "s1"),
      Bedrock(sdk::NewBetaBedrockSessionService(Options()), "s1")};
  // This order fixes the indexes checked below: requests 0 and 1 are the first-party session and
  // thread streams, 2 and 3 the Bedrock ones.
  for (auto& service : services) {
    ASSERT_TRUE(service->Stream(ctx_));
    ASSERT_TRUE(service->ThreadStream(ctx_, "t1"));
  }
  auto seen = transport_.seen();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) {
    auto query = http::ParseQuery(seen[i].query).values;
    EXPECT_EQ(query.Get("event_deltas[]"), "agent.message") << seen[i].path;
    std::string beta(seen[i].request.headers.Get("quorvelid-beta"));
    EXPECT_EQ(beta.find(std::string(kStreamBetaTag)) != std::string::npos, i < 2) << beta;
  }
}

TEST_F(SessionServiceTest, ListingOrderAndTheBedrockSendBody) {
  // A null `next_page` makes this the only page, so the second `Next` returns false and `Err`
  // stays empty.
  const std::string page = R"({"data":[{"id":"e1","type":"user.message"}],"next_page":null})";
  transport_.Add("GET", "/v1/sessions/s1/events", Json(page));
  transport_.Add("GET", "/v1/sessions/s1/threads/t1/events", Json(page));
  transport_.Add("POST", "/v1/sessions/s1/events",
                 Json(R"({"data":[{"id":"e2","type":"user.interrupt","processed_at":null}]})"));
  std::unique_ptr<SessionService> services[] = {
      FirstParty(sdk::NewBetaSessionService(Options()), "s1"),
      Bedrock(sdk::NewBetaBedrockSessionService(Options()), "s1")};
  api::BetaSessionEventSendParams params;
  params.events = std::vector<api::BetaManagedAgentsEventParamsUnion>(1);
  // No field is set here; the `type` in the body expected below comes from the parameter type
  // itself.
  params.events->at(0).of_user_interrupt = api::BetaManagedAgentsUserInterruptEventParams{};
  for (auto& service : services) {
    // Two listings per service give four requests whose `order` alternates: desc at indexes 0 and
    // 2, asc at 1 and 3.
    for (bool newest_first : {true, false}) {
      auto pager = service->Events(ctx_, newest_first);
      ASSERT_TRUE(pager->Next());
      EXPECT_EQ(pager->Current()->ID().value, "e1");
      EXPECT_FALSE(pager->Next());
      EXPECT_FALSE(pager->Err());
    }
    auto thread = service->ThreadEvents(ctx_, "t1");
    ASSERT_TRUE(thread->Next());
    auto sent = service->Send(ctx_, params);
    ASSERT_TRUE(sent) << sent.error().message();
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ((*sent)[0]->ID().value, "e2");
  }
  auto lists = transport_.SeenOf("GET", "/v1/sessions/s1/events");
  ASSERT_EQ(lists.size(), 4u);
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(http::ParseQuery(lists[i].query).values.Get("order"), i % 2 == 0 ? "desc" : "asc");
  }
  // `ThreadEvents` takes no direction, so its request must leave `order` out rather than send a
  // default.
  for (const auto& t : transport_.SeenOf("GET", "/v1/sessions/s1/threads/t1/events")) {
    EXPECT_FALSE(http::ParseQuery(t.query).values.Has("order"));
  }
  auto posts = transport_.SeenOf("POST", "/v1/sessions/s1/events");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].request.body, R"({"events":[{"type":"user.interrupt"}]})");
  // The Bedrock adapter must send the same bytes as the first-party one.
  EXPECT_EQ(posts[1].request.body, posts[0].request.body);
}

TEST_F(SessionServiceTest, ThePumpEndsCleanlyFailsOnOpenAndStopsOnCancel) {
  auto service = FirstParty(sdk::NewBetaSessionService(Options()), "s1");
  // A stream that fails to open gives its error and no pump.
  transport_.Add(
      "GET", "/v1/sessions/s1/events/stream",
      Json(R"({"type":"error","error":{"type":"not_found_error","message":"gone"}})", 404));
  auto ended = std::make_shared<FeedBody>();
  auto open = std::make_shared<FeedBody>();
  transport_.Add("GET", "/v1/sessions/s1/events/stream", Held(ended));
  transport_.Add("GET", "/v1/sessions/s1/events/stream", Held(open));
  // Replies for one path are used in the order they were added, so this first open takes the 404.
  EXPECT_FALSE(service->Stream(ctx_));
  // An empty session id must fail without using up a reply: the next `Stream` still has to receive
  // `ended`.
  EXPECT_FALSE(FirstParty(sdk::NewBetaSessionService(Options()), "")->Stream(ctx_));

  // A stream that ends after its frames ends its pump without an error.
  ended->Feed(Sse(R"({"id":"e1","type":"user.message"})"));
  // The pump runs on this thread, so the frame and the end must both be in place before it is
  // called; otherwise it would wait for input the test could no longer feed.
  ended->End();
  auto pump = service->Stream(ctx_);
  ASSERT_TRUE(pump);
  BoundedQueue<Frame> frames(4);
  EXPECT_TRUE((*pump)(frames));
  auto first = frames.TryReceive();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->ID().value, "e1");
  EXPECT_TRUE(ended->closed());

  // Cancelled while the queue is full: the context's error, and the stream is closed.
  open->Feed(Sse(R"({"id":"a","type":"x"})") + Sse(R"({"id":"b","type":"x"})"));
  auto stream_ctx = ctx_.WithCancel();
  auto held = service->Stream(stream_ctx.context);
  ASSERT_TRUE(held);
  // With one place and no reader, frame `a` fills the queue and `b` has to wait; the cancel from
  // the callback is what lets the pump return.
  BoundedQueue<Frame> one(1, [&] { stream_ctx.cancel(); });  // cancel once the first frame is in
  auto err = (*held)(one);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "context canceled");
  EXPECT_TRUE(open->closed());
}

}  // namespace
}  // namespace kiv::viewer
