/*
 * Builds small JSON events, feeds them one at a time to a Fold through Upsert, and compares the
 * resulting nodes with a short text picture. In a picture a word stands for a node, brackets hold
 * a turn's blocks, tools:n counts the calls in one run, and a star marks a user message that is
 * still queued. Several tests keep one Fold and go on changing it, because the outcome depends on
 * what came before: a second delivery of an id, the final version of a preview, or an earlier
 * TakeDirty, which clears the mark it reports.
 */
#include "viewer/timeline/fold.h"

#include <gtest/gtest.h>

#include "viewer_fixture.h"

namespace kiv::viewer::timeline {
namespace {

using testing::At;
using testing::E;
using testing::Picture;

// Compact event builders: every processed event gets a time from its second.
std::string Ev(std::string_view id, std::string_view type, int second,
               std::string_view extra = "") {
  // The id, type and extra text are pasted in without escaping, so each must already be valid
  // inside JSON.
  std::string json = "{\"id\":\"" + std::string(id) + "\",\"type\":\"" + std::string(type) + "\"";
  // A negative second leaves processed_at out, which is how the tests make a preview or a queued
  // message. Second 0 is a real time.
  if (second >= 0) json += ",\"processed_at\":\"" + At(second) + "\"";
  // The extra text is a run of JSON members with neither outer braces nor a leading comma, since
  // both are added here.
  if (!extra.empty()) json += "," + std::string(extra);
  return json + "}";
}

// The vector gives the order of arrival, which need not follow the seconds: a result from second 4
// can be fed in ahead of its tool use from second 1.
Fold FoldOf(const std::vector<std::string>& events) {
  Fold fold;
  for (const std::string& e : events) fold.Upsert(E(e));
  return fold;
}

// Two cases fix how the idle gap is measured. With idle at 0 and 20 and running at 30, the gap
// runs from the first idle, 30 - 0 = 30 s, and adds an idle node; measured from the second it
// would be only 10 s. With idle at 1 and running at 30 it is 29 s, so no node is added. An idle
// event in the middle of an open request leaves no trace, while one after the request's end closes
// the turn.
TEST(FoldTest, SequencesGiveNodes) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string want;
  } cases[] = {
      {"turn with text and tools",
       {Ev("s1", "span.model_request_start", 1), Ev("m1", "agent.message", 2),
        Ev("t1", "agent.tool_use", 3, R"("name":"bash")"),
        Ev("t2", "agent.tool_use", 4, R"("name":"bash")"),
        Ev("e1", "span.model_request_end", 5, R"("model_request_start_id":"s1")")},
       "turn[text,tools:2,request_end]"},
      {"text splits tool runs",
       {Ev("t1", "agent.tool_use", 1), Ev("m1", "agent.message", 2), Ev("t2", "agent.tool_use", 3)},
       "turn[tools:1,text,tools:1]"},
      {"implicit turn ended by an unknown start id",
       {Ev("m1", "agent.message", 1),
        Ev("e1", "span.model_request_end", 2, R"("model_request_start_id":"nope")")},
       "turn[text,request_end]"},
      {"empty turn is dropped by the next start",
       {Ev("s1", "span.model_request_start", 1), Ev("s2", "span.model_request_start", 2),
        Ev("m1", "agent.message", 3)},
       "turn[text]"},
      {"user message closes the turn",
       {Ev("m1", "agent.message", 1), Ev("u1", "user.message", 2), Ev("m2", "agent.message", 3)},
       "turn[text] user turn[text]"},
      {"running is skipped inside a turn, idle after the request ended closes it",
       {Ev("s1", "span.model_request_start", 1), Ev("r1", "session.status_running", 2),
        Ev("i0", "session.status_idle", 3), Ev("m1", "agent.message", 4),
        Ev("e1", "span.model_request_end", 5, R"("model_request_start_id":"s1")"),
        Ev("i1", "session.status_idle", 6)},
       "turn[text,request_end] silent"},
      {"silent markers outside a turn, one per event",
       {Ev("r1", "session.status_running", 1), Ev("x1", "session.updated", 2)},
       "silent silent"},
      {"error inside and outside a turn",
       {Ev("x1", "session.error", 1), Ev("m1", "agent.message", 2), Ev("x2", "session.error", 3)},
       "error turn[text,error]"},
      {"status markers and unknown types close the turn",
       {Ev("m1", "agent.message", 1), Ev("r1", "session.status_rescheduled", 2),
        Ev("w1", "workflow_run.created", 3), Ev("t1", "session.status_terminated", 4)},
       "turn[text] rescheduled unknown terminated"},
      {"outcome start and end pair; an end without start makes its own node",
       {Ev("o1", "span.outcome_evaluation_start", 1),
        Ev("o2", "span.outcome_evaluation_ongoing", 2),
        Ev("o3", "span.outcome_evaluation_end", 3, R"("outcome_evaluation_start_id":"o1")"),
        Ev("o4", "span.outcome_evaluation_end", 4, R"("outcome_evaluation_start_id":"zz")")},
       "outcome outcome"},
      {"idle gap of exactly 30 s",
       {Ev("i1", "session.status_idle", 0), Ev("i2", "session.status_idle", 20),
        Ev("r1", "session.status_running", 30)},
       "silent silent idle silent"},
      {"idle gap just under 30 s",
       {Ev("i1", "session.status_idle", 1), Ev("r1", "session.status_running", 30)},
       "silent silent"},
      {"thread messages",
       {Ev("a", "agent.thread_message_sent", 1, R"("to_session_thread_id":"th")"),
        Ev("b", "agent.thread_message_received", 2, R"("from_session_thread_id":"th")")},
       "turn[thread_sent] thread_received"},
  };
  for (const Case& c : cases) EXPECT_EQ(Picture(FoldOf(c.events)), c.want) << c.name;
}

// The sent message goes into a turn, node 0, and the received one becomes node 1. They are matched
// by thread id: to_session_thread_id on one side, from_session_thread_id on the other.
TEST(FoldTest, ThreadReceivedCarriesTheLastMessageSentToThatThread) {
  Fold fold =
      FoldOf({Ev("a", "agent.thread_message_sent", 1, R"("to_session_thread_id":"th")"),
              Ev("b", "agent.thread_message_received", 2, R"("from_session_thread_id":"th")")});
  // This must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(fold.Nodes()[1].brief.has_value());
  EXPECT_EQ(EventID(*fold.Nodes()[1].brief), "a");
}

// The lifecycle follows a precedence, whatever the order of arrival. A denial beats a result, a
// result completes the call even when its confirmation was never seen, and only without either
// does "ask" mean waiting for approval.
TEST(FoldTest, ResultsPairWithTheirToolUseInAnyOrder) {
  std::string use = Ev("t1", "agent.tool_use", 1, R"("name":"bash","evaluated_permission":"ask")");
  std::string allow =
      Ev("c1", "user.tool_confirmation", 2, R"("tool_use_id":"t1","result":"allow")");
  std::string deny = Ev("c2", "user.tool_confirmation", 3, R"("tool_use_id":"t1","result":"deny")");
  std::string result = Ev("r1", "user.tool_result", 4, R"("tool_use_id":"t1")");
  // This result has another event type than r1 but links through the same tool_use_id; is_error
  // turns completed into failed.
  std::string failed = Ev("r2", "agent.tool_result", 4, R"("tool_use_id":"t1","is_error":true)");
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string lifecycle;
  } cases[] = {
      {"ask without confirmation", {use}, "awaiting_approval"},
      {"allowed and running", {use, allow}, "running"},
      {"result before its use", {result, use}, "completed"},
      {"confirmation and result before the use", {allow, result, use}, "completed"},
      {"the later confirmation wins", {use, allow, deny}, "denied"},
      {"denied even with a result", {use, deny, result}, "denied"},
      {"failed result", {use, allow, failed}, "failed"},
      {"evaluated deny",
       {Ev("t1", "agent.tool_use", 1, R"("evaluated_permission":"deny")")},
       "denied"},
      {"mcp result by its own id",
       {Ev("t1", "agent.mcp_tool_use", 1),
        Ev("r", "agent.mcp_tool_result", 2, R"("mcp_tool_use_id":"t1")")},
       "completed"},
      {"custom result by its own id",
       {Ev("t1", "agent.custom_tool_use", 1),
        Ev("r", "user.custom_tool_result", 2, R"("custom_tool_use_id":"t1")")},
       "completed"},
  };
  for (const Case& c : cases) {
    Fold fold = FoldOf(c.events);
    // Confirmations and results must add no node or block of their own. The assert also guards the
    // indexing below, which needs exactly this shape.
    ASSERT_EQ(Picture(fold), "turn[tools:1]") << c.name;
    EXPECT_EQ(fold.Nodes()[0].blocks[0].calls[0].GetLifecycle(), c.lifecycle) << c.name;
  }
}

// The result arrives before its tool use, is held, and is attached once t1 comes. From then on its
// id counts as known.
TEST(FoldTest, AnAdoptedOrphanDeliveredAgainIsIgnored) {
  Fold fold = FoldOf({Ev("r1", "user.tool_result", 2, R"("tool_use_id":"t1","content":"one")"),
                      Ev("t1", "agent.tool_use", 1)});
  // Same id but different content, so the check below can tell which of the two copies was kept.
  fold.Upsert(E(Ev("r1", "user.tool_result", 2, R"("tool_use_id":"t1","content":"two")")));
  const ToolCall& call = fold.Nodes()[0].blocks[0].calls[0];
  ASSERT_TRUE(call.result.has_value());
  EXPECT_NE((*call.result).RawJSON().find("one"), std::string::npos);
}

// A message without a processing time is a preview and its block reads as streaming. The processed
// event with the same id takes over that block rather than adding a second one.
TEST(FoldTest, PreviewIsReplacedInPlace) {
  Fold fold = FoldOf({Ev("s1", "span.model_request_start", 1),
                      Ev("m1", "agent.message", -1, R"("content":[{"type":"text","text":"he"}])")});
  EXPECT_TRUE(fold.Nodes()[0].blocks[0].Streaming());
  // Clears the mark left by building the fold, so that the last check sees just the change made by
  // the next Upsert.
  fold.TakeDirty();
  fold.Upsert(E(Ev("m1", "agent.message", 2, R"("content":[{"type":"text","text":"hello"}])")));
  EXPECT_EQ(Picture(fold), "turn[text]");
  EXPECT_FALSE(fold.Nodes()[0].blocks[0].Streaming());
  // The replaced block sits in node 0, so drawing has to restart there even though the picture is
  // unchanged.
  EXPECT_EQ(fold.TakeDirty(), 0);
}

TEST(FoldTest, QueuedUserMessageWaitsThenSettlesBeforeOtherQueuedNodes) {
  Fold fold = FoldOf({Ev("s1", "span.model_request_start", 1), Ev("m1", "agent.message", 2),
                      Ev("u1", "user.message", -1), Ev("u2", "user.message", -1),
                      Ev("m2", "agent.message", 3)});
  // m2 arrived after both queued messages but still joins the open turn, because queued nodes stay
  // at the end and do not close it.
  EXPECT_EQ(Picture(fold), "turn[text,text] user* user*");
  // u2 settles first although u1 was queued before it, so it has to move ahead of u1.
  fold.Upsert(E(Ev("u2", "user.message", 4)));
  EXPECT_EQ(Picture(fold), "turn[text,text] user user*");
  EXPECT_EQ(EventID(fold.Nodes()[1].event), "u2");
  // The settled u2 has closed the first turn, so m3 opens a new one, placed before u1, which is
  // still waiting.
  fold.Upsert(E(Ev("m3", "agent.message", 5)));
  EXPECT_EQ(Picture(fold), "turn[text,text] user turn[text] user*");
}

// Pending calls follow the order of event_ids, not of arrival: t2, t3, t1 loses the confirmed t3
// and leaves t2, t1.
TEST(FoldTest, StatusListsOnlyPendingCallsNamedByTheIdleEvent) {
  std::string ask = R"("evaluated_permission":"ask")";
  Fold fold =
      FoldOf({Ev("t1", "agent.tool_use", 1, ask), Ev("t2", "agent.tool_use", 2, ask),
              Ev("t3", "agent.tool_use", 3, ask),
              Ev("c3", "user.tool_confirmation", 4, R"("tool_use_id":"t3","result":"allow")"),
              Ev("i1", "session.status_idle", 5,
                 R"("stop_reason":{"type":"requires_action","event_ids":["t2","t3","t1"]})")});
  Status status = fold.GetStatus();
  EXPECT_EQ(status.state, "idle");
  EXPECT_EQ(status.stop_reason, "requires_action");
  // The size is asserted first because the lines below index both entries.
  ASSERT_EQ(status.pending.size(), 2u);
  EXPECT_EQ(EventID(status.pending[0].use), "t2");
  EXPECT_EQ(EventID(status.pending[1].use), "t1");
}

TEST(FoldTest, StatusWords) {
  EXPECT_EQ(Fold().GetStatus().state, "");
  // The state word differs from the event's own suffix: rescheduled is reported as rescheduling.
  EXPECT_EQ(FoldOf({Ev("r", "session.status_rescheduled", 1)}).GetStatus().state, "rescheduling");
  EXPECT_EQ(FoldOf({Ev("r", "session.deleted", 1)}).GetStatus().state, "deleted");
}

TEST(FoldTest, UsageSumsEndedRequests) {
  Fold fold = FoldOf(
      {Ev("s1", "span.model_request_start", 1), Ev("m1", "agent.message", 2),
       Ev("e1", "span.model_request_end", 3,
          R"("model_request_start_id":"s1","model_usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2,"output_tokens":7})"),
       Ev("s2", "span.model_request_start", 4), Ev("m2", "agent.message", 5),
       Ev("e2", "span.model_request_end", 6,
          R"("model_request_start_id":"s2","model_usage":null)")});
  // The first figure adds both cache counts to the plain input, 10 + 5 + 2 = 17. The second
  // request's null usage adds nothing and must not fail.
  EXPECT_EQ(fold.TotalUsage(), (Usage{17, 7}));
}

// TakeDirty gives the index of the first node changed since the last call, or the number of nodes
// when nothing has changed.
TEST(FoldTest, ResetRebuildsAndDirtyTracksTheFirstChange) {
  Fold fold = FoldOf({Ev("u1", "user.message", 1), Ev("m1", "agent.message", 2)});
  EXPECT_EQ(fold.TakeDirty(), 0);
  // Nothing happened since the call above, so the answer is 2, one past the last of the two nodes.
  EXPECT_EQ(fold.TakeDirty(), 2);
  // m2 joins the turn at index 1, so the user node before it stays clean.
  fold.Upsert(E(Ev("m2", "agent.message", 3)));
  EXPECT_EQ(fold.TakeDirty(), 1);
  fold.Reset({});
  EXPECT_EQ(Picture(fold), "");
  EXPECT_EQ(fold.TakeDirty(), 0);
  // u1 was folded before the resets and still yields a node here, so nothing of the old contents
  // may survive a Reset.
  fold.Reset({E(Ev("u1", "user.message", 1))});
  EXPECT_EQ(Picture(fold), "user");
}

}  // namespace
}  // namespace kiv::viewer::timeline
