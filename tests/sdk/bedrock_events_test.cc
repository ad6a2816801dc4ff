// The events of a session that Amazon Bedrock hosts: the list item and the two stream unions
// choose their kind by "type", the flat members read typed, and the streams fold into agent
// messages as the first-party streams do.
#include "api/bedrock_events.h"

#include <gtest/gtest.h>

#include <string>

#include "api/bedrock.h"
#include "api/paged_items.h"
#include "sdk/owned.h"
#include "sdk/sessions/event_accumulator.h"

namespace sdk {
namespace {

using ListEvent = Owned<api::BetaManagedAgentsBedrockSessionEventUnion>;
using StreamEvent = Owned<api::BetaManagedAgentsStreamBedrockSessionEventsUnion>;
using ThreadEvent = Owned<api::BetaManagedAgentsStreamBedrockSessionThreadEventsUnion>;

template <class T>
T Read(const std::string& text) {
  T event;
  EXPECT_TRUE(event.UnmarshalJSON(text)) << text;
  return event;
}

TEST(BedrockEventsTest, EachUnionChoosesItsKindByType) {
  using K = api::BetaManagedAgentsStreamBedrockSessionEventsUnion::Kind;
  using L = api::BetaManagedAgentsBedrockSessionEventUnion::Kind;
  struct Case {
    const char* json;
    K stream;
    L list;
  } cases[] = {
      {R"({"type":"agent.message","id":"m","content":[]})", K::kAgentMessage, L::kAgentMessage},
      {R"({"type":"agent.mcp_elicitation","id":"e"})", K::kAgentMCPElicitation,
       L::kAgentMCPElicitation},
      {R"({"type":"user.mcp_elicitation_response","id":"r"})", K::kUserMCPElicitationResponse,
       L::kUserMCPElicitationResponse},
      {R"({"type":"session.error","id":"s"})", K::kSessionError, L::kSessionError},
      {R"({"type":"event_delta","event_id":"m"})", K::kEventDelta, L::kNone},  // streams only
      {R"({"type":"workflow_run.created","id":"w"})", K::kNone, L::kNone},     // first-party only
      {R"({"type":"Agent.message"})", K::kNone, L::kNone},                     // case counts
      {R"({"id":"x"})", K::kNone, L::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read<StreamEvent>(c.json)->AsAny().kind(), c.stream) << c.json;
    EXPECT_EQ(Read<ListEvent>(c.json)->AsAny().kind(), c.list) << c.json;
    // The thread stream is the same union under another name.
    EXPECT_EQ(static_cast<int>(Read<ThreadEvent>(c.json)->AsAny().kind()),
              static_cast<int>(c.stream))
        << c.json;
  }
}

TEST(BedrockEventsTest, PreviewsReadTyped) {
  auto delta = Read<StreamEvent>(
      R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,)"
      R"("content":{"type":"text","text":"He"}}})");
  EXPECT_TRUE(delta->EventID().field.Valid());
  EXPECT_FALSE(delta->ID().field.Valid());
  EXPECT_FALSE(delta->ProcessedAt().field.Valid());
  EXPECT_EQ(delta->AsEventDelta().Delta().value.Content().value.Text().value, "He");

  auto start =
      Read<StreamEvent>(R"({"type":"event_start","event":{"type":"agent.thinking","id":"t"}})");
  EXPECT_EQ(start->AsEventStart().Event().value.AsAny().kind(),
            api::BetaManagedAgentsStartEventPreviewUnion::Kind::kAgentThinking);
}

TEST(BedrockEventsTest, FlatMembersReadTyped) {
  auto idle = Read<StreamEvent>(
      R"({"type":"session.status_idle","id":"i","stop_reason":{"type":"requires_action",)"
      R"("event_ids":["a","b"]}})");
  EXPECT_EQ(idle->StopReason().value.Type().value, "requires_action");
  EXPECT_EQ(idle->StopReason().value.EventIDs().value.size(), 2u);

  auto end = Read<StreamEvent>(
      R"({"type":"span.outcome_evaluation_end","id":"o","result":"satisfied","usage":{)"
      R"("input_tokens":3,"output_tokens":4,"cache_read_input_tokens":1,)"
      R"("cache_creation_input_tokens":2,"speed":"fast"}})");
  EXPECT_EQ(end->Result().value, "satisfied");
  auto usage = end->Usage().value;
  EXPECT_EQ(usage.InputTokens().value + usage.OutputTokens().value, 7);
  EXPECT_EQ(usage.CacheCreationInputTokens().value, 2);
  EXPECT_EQ(usage.Speed().value, "fast");

  // The flat error is the Bedrock error union: its own kinds, and the path they carry.
  auto error = Read<ListEvent>(
      R"({"type":"session.error","id":"e","processed_at":"2026-04-01T10:00:00Z","error":{)"
      R"("type":"s3_copy_error","message":"no","path":"/mnt/a","retry_status":{"type":"terminal"}}})");
  auto flat = error->Error().value;
  EXPECT_EQ(flat.Path().value, "/mnt/a");
  ASSERT_EQ(flat.AsAny().kind(),
            api::BetaManagedAgentsBedrockSessionErrorEventErrorUnion::Kind::kS3CopyError);
  EXPECT_EQ(flat.AsS3CopyError().RetryStatus().value.AsAny().kind(),
            api::BetaManagedAgentsS3CopyErrorObjectRetryStatusUnion::Kind::kTerminal);
  EXPECT_EQ(error->AsSessionError().Error().value.Path().value, "/mnt/a");
  auto billing =
      Read<ListEvent>(R"({"type":"session.error","error":{"type":"billing_error","message":"m"}})");
  EXPECT_FALSE(billing->Error().value.AsAny());
  EXPECT_EQ(billing->Error().value.Message().value, "m");

  // Who sent an event, and the answer to an elicitation.
  auto answer = Read<ListEvent>(
      R"({"type":"user.mcp_elicitation_response","id":"r","mcp_elicitation_id":"sevt_1",)"
      R"("response":{"type":"decline"},"sent_by":{"type":"role_actor","arn":"arn:x","role_id":"r1"}})");
  EXPECT_EQ(answer->SentBy().value.AsAny().kind(),
            api::BetaManagedAgentsCallerIdentityUnion::Kind::kRoleActor);
  EXPECT_EQ(answer->AsUserMCPElicitationResponse().Response().value.AsAny().kind(),
            api::BetaManagedAgentsBedrockMCPElicitationResponseUnion::Kind::kDecline);

  // A tool result's blocks, a search result's source being a bare string.
  auto result = Read<ListEvent>(
      R"({"type":"agent.tool_result","id":"t","tool_use_id":"u","is_error":false,"content":[)"
      R"({"type":"search_result","source":"https://x","title":"X","content":[]}]})");
  auto blocks = result->AsAgentToolResult().Content().value;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].AsAny().kind(),
            api::BetaManagedAgentsBedrockAgentToolResultEventContentUnion::Kind::kSearchResult);
  EXPECT_EQ(blocks[0].Source().field.Raw(), R"("https://x")");
  auto missing = Read<ListEvent>(R"({"type":"agent.tool_result","id":"t"})");
  EXPECT_FALSE(missing->AsAgentToolResult().Content().field.Valid());
}

TEST(BedrockEventsTest, SentEventsReadBackByKind) {
  Owned<api::BetaManagedAgentsSendBedrockSessionEvents> sent(
      R"({"data":[{"type":"user.message","id":"e1","content":[{"type":"text","text":"hi"}],)"
      R"("sent_by":{"type":"person_actor","issuer":"i","subject":"s"}},)"
      R"({"type":"user.define_outcome","id":"e2"}]})");
  auto data = sent->Data().value;
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].AsAny().kind(),
            api::BetaManagedAgentsBedrockInputEventUnion::Kind::kUserMessage);
  EXPECT_EQ(data[0].AsUserMessage().Content().value[0].Text().value, "hi");
  EXPECT_FALSE(data[1].AsAny());  // a sent event can not define an outcome
  EXPECT_EQ(data[1].RawJSON(), R"({"type":"user.define_outcome","id":"e2"})");
}

TEST(BedrockEventsTest, StreamsFoldIntoAgentMessages) {
  sessions::BetaManagedAgentsEventAccumulator acc;
  for (
      const char* text : {
          R"({"type":"event_start","event":{"type":"agent.message","id":"m1"}})",
          R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,"content":{"type":"text","text":"He"}}})",
          R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,"content":{"type":"text","text":"llo"}}})",
          R"({"type":"event_start","event":{"type":"agent.message","id":"m2"}})",
          R"({"type":"span.model_request_end","id":"s"})",
      }) {
    sessions::AccumulateBedrock(&acc, *Read<StreamEvent>(text));
  }
  // The request end dropped both previews; the final message then stands.
  EXPECT_TRUE(acc.agent_messages->empty());
  sessions::AccumulateBedrockThread(
      &acc, *Read<ThreadEvent>(R"({"type":"agent.message","id":"m1","content":[{"type":"text",)"
                               R"("text":"Hello"}],"processed_at":"2026-04-01T10:00:00Z"})"));
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "Hello");
  EXPECT_TRUE(acc.agent_messages->at("m1").final);

  sessions::BetaManagedAgentsEventAccumulator growing;
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(R"({"type":"event_start","event":{"type":"agent.message","id":"m"}})"));
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(
          R"({"type":"event_delta","event_id":"m","delta":{"index":0,"content":{"type":"text","text":"a"}}})"));
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(
          R"({"type":"event_delta","event_id":"m","delta":{"index":0,"content":{"type":"text","text":"b"}}})"));
  EXPECT_EQ(sessions::AgentMessageText(&growing, "m"), "ab");
}

}  // namespace
}  // namespace sdk
