// The ordered event store: where each event lands, and when a change reads as a reorder.
#include "viewer/conn/ordered_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::viewer {
namespace {

// An event with its id and type, processed at the given second when one is given.
Event Ev(std::string_view id, std::string_view type, int second = -1) {
  std::string json = R"({"id":")" + std::string(id) + R"(","type":")" + std::string(type) + "\"";
  if (second >= 0) {
    json += R"(,"processed_at":"2026-04-01T10:00:)" + std::string(second < 10 ? "0" : "") +
            std::to_string(second) + "Z\"";
  }
  return Event(json + "}");
}

std::vector<std::string> Ids(const OrderedEvents& store) {
  std::vector<std::string> ids;
  for (const Event& e : store.events()) ids.push_back(e->ID().value);
  return ids;
}

TEST(OrderedEventsTest, ProcessedThenPreviewsThenPendingAndWhatCountsAsAReorder) {
  struct Step {
    Event event;
    bool is_new;
    bool reordered;
    std::vector<std::string> order;
  };
  const Step steps[] = {
      {Ev("a", "agent.message", 2), true, false, {"a"}},
      {Ev("u", "user.message"), true, false, {"a", "u"}},
      // Ahead of an unprocessed user event only: still an append.
      {Ev("p", "agent.message"), true, false, {"a", "p", "u"}},
      {Ev("b", "agent.message", 3), true, true, {"a", "b", "p", "u"}},  // ahead of a preview
      {Ev("early", "session.status_idle", 1), true, true, {"early", "a", "b", "p", "u"}},
      // The same key again: replaced in place.
      {Ev("p", "agent.message"), false, false, {"early", "a", "b", "p", "u"}},
      // The preview's processed version moves it from the previews to its processing time.
      {Ev("p", "agent.message", 4), false, false, {"early", "a", "b", "p", "u"}},
      {Ev("u", "user.message", 0), false, true, {"u", "early", "a", "b", "p"}},
      {Ev("late", "agent.message", 9), true, false, {"u", "early", "a", "b", "p", "late"}},
  };
  OrderedEvents store;
  for (const Step& s : steps) {
    OrderedEvents::PutResult put = store.Put(s.event);
    std::string id = s.event->ID().value;
    EXPECT_EQ(put.is_new, s.is_new) << id;
    EXPECT_EQ(put.reordered, s.reordered) << id;
    EXPECT_EQ(Ids(store), s.order) << id;
  }
  EXPECT_TRUE(store.HasProcessed("p"));
  EXPECT_FALSE(store.HasProcessed("missing"));
  store.Remove("early");
  store.Remove("missing");
  EXPECT_EQ(Ids(store), (std::vector<std::string>{"u", "a", "b", "p", "late"}));
}

}  // namespace
}  // namespace kiv::viewer
