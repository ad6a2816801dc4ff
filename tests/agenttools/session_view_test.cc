#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/agenttools/session_view.h>

namespace kiv::agenttools {
namespace {

SessionEvent Event(const std::string& json) { return ParseSessionEvent(json); }

SessionEvent ToolUse(const std::string& id, const std::string& name,
                     const std::string& extra = R"(,"evaluated_permission":"allow")") {
  return Event(R"({"type":"agent.tool_use","id":")" + id + R"(","name":")" + name + "\"" + extra +
               "}");
}

std::vector<std::string> Ids(const SessionView::Ordered& calls) {
  std::vector<std::string> out;
  for (const auto& [seq, c] : calls) out.push_back(c->event->id);
  return out;
}

std::vector<std::string> StartIds(const SessionView& view, const std::string& thread) {
  auto it = view.ToStart().find(thread);
  return it == view.ToStart().end() ? std::vector<std::string>{} : Ids(it->second);
}

class SessionViewTest : public ::testing::Test {
 protected:
  SessionView view{nullptr, {{"read", true}}};
  SteadyTime now = std::chrono::steady_clock::now();
};

// A long session must not leave the runner a view that grows with every call it answered:
// the results may never come back (or come much later), and each pass would walk them all.
TEST_F(SessionViewTest, CallsTheRunIsDoneWithLeaveTheView) {
  std::string listed;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "tu_" + std::to_string(i);
    view.Apply(ToolUse(id, "read"), now);
    ASSERT_EQ(StartIds(view, ""), std::vector<std::string>{id});
    view.MarkHandled(id);
    EXPECT_TRUE(view.ToStart().empty());
    EXPECT_NE(view.Find(id), nullptr);  // still tracked while it runs
    view.Settle(id);
    EXPECT_EQ(view.Find(id), nullptr);
    listed += (i == 0 ? "\"" : ",\"") + id + "\"";
  }
  EXPECT_TRUE(view.calls().empty());
  // A listing that names them all again brings none back: they were seen.
  view.Apply(Event(R"({"type":"session.status_idle","id":"idle_1","stop_reason":)"
                   R"({"type":"requires_action","event_ids":[)" +
                   listed + "]}}"),
             now);
  EXPECT_TRUE(view.calls().empty());
  EXPECT_TRUE(view.ToStart().empty());
  EXPECT_TRUE(view.ToReport().empty());
}

TEST_F(SessionViewTest, EachCallIsFiledWhereTheDispatchPassLooksForIt) {
  view.Apply(ToolUse("ok", "read"), now);
  view.Apply(ToolUse("missing", "write"), now);
  view.Apply(ToolUse("denied", "read", R"(,"evaluated_permission":"deny")"), now);
  view.Apply(ToolUse("ask", "read", R"(,"evaluated_permission":"ask")"), now);
  view.Apply(ToolUse("ask_denied", "read", R"(,"evaluated_permission":"ask")"), now);
  view.Apply(ToolUse("other", "read", R"(,"session_thread_id":"th_2")"), now);
  EXPECT_EQ(StartIds(view, ""), std::vector<std::string>{"ok"});
  EXPECT_EQ(StartIds(view, "th_2"), std::vector<std::string>{"other"});
  EXPECT_EQ(Ids(view.ToReport()), (std::vector<std::string>{"missing", "denied"}));
  std::vector<std::string> unconfirmed;
  for (const SessionEvent* e : view.UnconfirmedCalls()) unconfirmed.push_back(e->id);
  EXPECT_EQ(unconfirmed, (std::vector<std::string>{"ask", "ask_denied"}));

  view.Apply(Event(R"({"type":"user.tool_confirmation","id":"c1","tool_use_id":"ask",)"
                   R"("result":"allow"})"),
             now);
  view.Apply(Event(R"({"type":"user.tool_confirmation","id":"c2","tool_use_id":"ask_denied",)"
                   R"("result":"nope"})"),
             now);
  EXPECT_EQ(StartIds(view, ""), (std::vector<std::string>{"ok", "ask"}));
  EXPECT_EQ(Ids(view.ToReport()), (std::vector<std::string>{"missing", "denied", "ask_denied"}));
  EXPECT_TRUE(view.UnconfirmedCalls().empty());

  // The service answered it elsewhere; a session gone idle for another reason waits for none.
  view.Apply(Event(R"({"type":"user.tool_result","id":"r1","tool_use_id":"ok"})"), now);
  EXPECT_EQ(view.Find("ok"), nullptr);
  view.Apply(Event(R"({"type":"session.status_idle","id":"i1","stop_reason":{"type":"end_turn"}})"),
             now);
  EXPECT_TRUE(view.ToStart().empty());
  EXPECT_EQ(Ids(view.ToReport()), (std::vector<std::string>{"denied", "ask_denied"}));
}

TEST_F(SessionViewTest, ACallWaitsBehindAnEarlierUnansweredOneOfItsThread) {
  // No thread and no permission: the session has not said yet whether it waits for "first".
  view.Apply(ToolUse("first", "read", ""), now);
  view.Apply(ToolUse("second", "read"), now);
  view.Apply(ToolUse("own_thread", "read", R"(,"session_thread_id":"th_2")"), now);
  ASSERT_EQ(StartIds(view, ""), std::vector<std::string>{"second"});
  EXPECT_TRUE(view.IsBehindUnansweredCall(*view.Find("second")));
  // A thread whose status was never seen is not held back.
  EXPECT_FALSE(view.IsBehindUnansweredCall(*view.Find("own_thread")));

  view.Apply(Event(R"({"type":"user.tool_result","id":"r1","tool_use_id":"first"})"), now);
  EXPECT_FALSE(view.IsBehindUnansweredCall(*view.Find("second")));
}

}  // namespace
}  // namespace kiv::agenttools
