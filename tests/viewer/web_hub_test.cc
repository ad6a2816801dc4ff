#include <gtest/gtest.h>

#include "viewer/web/hub.h"
#include "web_fixture.h"

namespace viewer::web::testing {
namespace {

TEST(WebHubTest, ReordersKeepOnePendingResetThatHoldsTheNewestLog) {
  auto session = std::make_shared<FakeSession>();
  Hub hub(session);
  auto slow = hub.Subscribe();
  for (int i = 0; i < 1000; ++i) session->Push(EventUpdate(R"({"id":"e"})", /*reordered=*/true));
  session->Push(EventUpdate(R"({"id":"e2"})"));
  session->events = {timeline::Event(R"({"id":"newest"})")};
  session->Close();
  hub.Run();
  // A thousand reorders are one reset, read when taken; the subscriber was never dropped.
  std::vector<std::string> names;
  auto ctx = base::Context::Background();
  while (auto frame = slow->Take(ctx)) names.push_back(frame->name + " " + frame->data);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], R"(reset {"thread_id":null,"events":[{"id":"newest"}]})");
  EXPECT_EQ(names[1], R"(upsert {"thread_id":null,"event":{"id":"e2"}})");
  EXPECT_EQ(names[2], R"(conn {"connected":false,"error":"session stream closed","final":true})");
}

TEST(WebHubTest, SubscriberFallingBehindIsDropped) {
  auto session = std::make_shared<FakeSession>();
  Hub hub(session);
  auto slow = hub.Subscribe();
  auto ctx = base::Context::Background();
  for (size_t i = 0; i <= Subscriber::kCapacity; ++i) {
    session->Push(EventUpdate(R"({"id":"e)" + std::to_string(i) + "\"}"));
  }
  session->Close();
  hub.Run();
  size_t got = 0;
  while (slow->Take(ctx)) ++got;
  EXPECT_EQ(got, Subscriber::kCapacity);  // the frame beyond the queue closed it, no final frame
  auto late = hub.Subscribe();            // the hub has finished: a closed queue
  EXPECT_FALSE(late->Take(ctx));
}

}  // namespace
}  // namespace viewer::web::testing
