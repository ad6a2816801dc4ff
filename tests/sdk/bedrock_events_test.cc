// The events of a session that Amazon Bedrock hosts: the list item and the two stream unions
// choose their kind by "type", the flat members read typed, the streams fold into agent
// messages as the first-party streams do, and a session created, sent to and streamed against
// the local mock service reads typed throughout.
#include "kiv/api/bedrock_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/api/bedrock.h>
#include <kiv/api/bedrock_event_params.h>
#include <kiv/api/bedrock_params.h>
#include <kiv/api/paged_items.h>
#include <kiv/sdk/bedrock.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sessions/event_accumulator.h>

#include "../mock/mock_process.h"

namespace kiv::sdk {
namespace {

using ListEvent = Owned<api::BetaManagedAgentsBedrockSessionEventUnion>;
using StreamEvent = Owned<api::BetaManagedAgentsStreamBedrockSessionEventsUnion>;
using ThreadEvent = Owned<api::BetaManagedAgentsStreamBedrockSessionThreadEventsUnion>;

// Reads text into an owning event. EXPECT is used because ASSERT can not leave a function that
// returns a value; on a failed read the failure is noted with its text and the event is returned
// all the same.
template <class T>
T Read(const std::string& text) {
  T event;
  EXPECT_TRUE(event.UnmarshalJSON(text)) << text;
  return event;
}

TEST(BedrockEventsTest, EachUnionChoosesItsKindByType) {
  using K = api::BetaManagedAgentsStreamBedrockSessionEventsUnion::Kind;
  using L = api::BetaManagedAgentsBedrockSessionEventUnion::Kind;
  // One text is read as both unions, with the kind expected from each. The last rows show that an
  // unknown, wrongly cased or missing "type" is not a read error: Read() still succeeds and the
  // kind is kNone.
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
  // A delta names the event it belongs to in "event_id" and has no "id" of its own. The flat
  // accessors can be called whatever the kind, so Valid() is what tells a member that was sent
  // from one that was not.
  EXPECT_TRUE(delta->EventID().field.Valid());
  EXPECT_FALSE(delta->ID().field.Valid());
  EXPECT_FALSE(delta->ProcessedAt().field.Valid());
  // Goes down through the typed view of the kind: delta, content, text. "He" is a fragment and not
  // the whole message.
  EXPECT_EQ(delta->AsEventDelta().Delta().value.Content().value.Text().value, "He");

  auto start =
      Read<StreamEvent>(R"({"type":"event_start","event":{"type":"agent.thinking","id":"t"}})");
  // The preview inside a start event is a union of its own, with its own kinds, and is chosen by
  // the inner "type", not by "event_start".
  EXPECT_EQ(start->AsEventStart().Event().value.AsAny().kind(),
            api::BetaManagedAgentsStartEventPreviewUnion::Kind::kAgentThinking);
}

TEST(BedrockEventsTest, FlatMembersReadTyped) {
  auto idle = Read<StreamEvent>(
      R"({"type":"session.status_idle","id":"i","stop_reason":{"type":"requires_action",)"
      R"("event_ids":["a","b"]}})");
  // Read straight from the stream union, without first turning it into the type of its kind.
  EXPECT_EQ(idle->StopReason().value.Type().value, "requires_action");
  EXPECT_EQ(idle->StopReason().value.EventIDs().value.size(), 2u);

  auto end = Read<StreamEvent>(
      R"({"type":"span.outcome_evaluation_end","id":"o","result":"satisfied","usage":{)"
      R"("input_tokens":3,"output_tokens":4,"cache_read_input_tokens":1,)"
      R"("cache_creation_input_tokens":2,"speed":"fast"}})");
  EXPECT_EQ(end->Result().value, "satisfied");
  auto usage = end->Usage().value;
  // 3 input and 4 output tokens give 7. The cache counts are separate members and do not enter
  // this sum.
  EXPECT_EQ(usage.InputTokens().value + usage.OutputTokens().value, 7);
  EXPECT_EQ(usage.CacheCreationInputTokens().value, 2);
  EXPECT_EQ(usage.Speed().value, "fast");

  // The flat error is the Bedrock error union: its own kinds, and the path they carry.
  auto error = Read<ListEvent>(
      R"({"type":"session.error","id":"e","processed_at":"2026-04-01T10:00:00Z","error":{)"
      R"("type":"s3_copy_error","message":"no","path":"/mnt/a","retry_status":{"type":"terminal"}}})");
  auto flat = error->Error().value;
  // "path" belongs to some error kinds and not to others, but it can be read from the flat union
  // before the kind is known.
  EXPECT_EQ(flat.Path().value, "/mnt/a");
  ASSERT_EQ(flat.AsAny().kind(),
            api::BetaManagedAgentsBedrockSessionErrorEventErrorUnion::Kind::kS3CopyError);
  // The retry status is a third level of union, below the event and its error, and again picks its
  // kind by its own "type".
  EXPECT_EQ(flat.AsS3CopyError().RetryStatus().value.AsAny().kind(),
            api::BetaManagedAgentsS3CopyErrorObjectRetryStatusUnion::Kind::kTerminal);
  // The typed view reaches the same path as the flat one above, so code may use either way in.
  EXPECT_EQ(error->AsSessionError().Error().value.Path().value, "/mnt/a");
  auto billing =
      Read<ListEvent>(R"({"type":"session.error","error":{"type":"billing_error","message":"m"}})");
  // "billing_error" is not a kind of this union, so AsAny() is empty. The event still reads, and
  // the message can be had from the flat member, which lets a caller report an error of an unknown
  // kind.
  EXPECT_FALSE(billing->Error().value.AsAny());
  EXPECT_EQ(billing->Error().value.Message().value, "m");

  // Who sent an event, and the answer to an elicitation.
  auto answer = Read<ListEvent>(
      R"({"type":"user.mcp_elicitation_response","id":"r","mcp_elicitation_id":"sevt_1",)"
      R"("response":{"type":"decline"},"sent_by":{"type":"role_actor","arn":"arn:x","role_id":"r1"}})");
  // The sender is read from the flat event, while the answer below is read through the event's
  // typed view; both end in a union whose kind is checked.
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
  // Raw() gives the JSON text of the member, which is why the expected string includes the quotes.
  EXPECT_EQ(blocks[0].Source().field.Raw(), R"("https://x")");
  auto missing = Read<ListEvent>(R"({"type":"agent.tool_result","id":"t"})");
  // A missing list does not fail the read. It is the field's Valid() that reports the gap.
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
  // The content block is read through its flat Text(), without choosing the block's kind first.
  EXPECT_EQ(data[0].AsUserMessage().Content().value[0].Text().value, "hi");
  EXPECT_FALSE(data[1].AsAny());  // a sent event can not define an outcome
  // The raw text is that of this one element and not of the whole reply, so an event with no known
  // kind can still be passed on or logged.
  EXPECT_EQ(data[1].RawJSON(), R"({"type":"user.define_outcome","id":"e2"})");
}

TEST(BedrockEventsTest, StreamsFoldIntoAgentMessages) {
  // One accumulator takes the whole sequence: m1 grows from "He" and "llo", m2 is started but gets
  // no text, and then the model request ends before either message is complete.
  sessions::BetaManagedAgentsEventAccumulator acc;
  for (
      const char* text : {
          R"({"type":"event_start","event":{"type":"agent.message","id":"m1"}})",
          R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,"content":{"type":"text","text":"He"}}})",
          R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,"content":{"type":"text","text":"llo"}}})",
          R"({"type":"event_start","event":{"type":"agent.message","id":"m2"}})",
          R"({"type":"span.model_request_end","id":"s"})",
      }) {
    // The event is a temporary that is gone after this statement, so what the accumulator keeps
    // can not depend on the event object staying alive.
    sessions::AccumulateBedrock(&acc, *Read<StreamEvent>(text));
  }
  // The request end dropped both previews; the final message then stands.
  EXPECT_TRUE(acc.agent_messages->empty());
  // The thread stream has its own fold function but feeds the same accumulator. The message needs
  // no new start event: a complete agent.message is enough to create the entry for m1, with
  // exactly its own text.
  sessions::AccumulateBedrockThread(
      &acc, *Read<ThreadEvent>(R"({"type":"agent.message","id":"m1","content":[{"type":"text",)"
                               R"("text":"Hello"}],"processed_at":"2026-04-01T10:00:00Z"})"));
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "Hello");
  // The preview events carried no processing time; this one comes with the complete message.
  EXPECT_TRUE(acc.agent_messages->at("m1")->ProcessedAt().field.Valid());

  sessions::BetaManagedAgentsEventAccumulator growing;
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(R"({"type":"event_start","event":{"type":"agent.message","id":"m"}})"));
  // These deltas leave out the inner "type":"content_delta" and are folded all the same.
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(
          R"({"type":"event_delta","event_id":"m","delta":{"index":0,"content":{"type":"text","text":"a"}}})"));
  // Read between folds: the record shows each fragment folded before the read.
  EXPECT_EQ(growing.agent_messages->at("m")->Content().value.at(0).Text().value, "a");
  // Same event id and same index, so "b" is added to the text already held in block 0. The read
  // above must not have closed or frozen the record, or the result would stay "a".
  sessions::AccumulateBedrock(
      &growing,
      *Read<StreamEvent>(
          R"({"type":"event_delta","event_id":"m","delta":{"index":0,"content":{"type":"text","text":"b"}}})"));
  // The helper and the stored record have to agree after the last fold: "a" and "b" make "ab" in
  // both.
  EXPECT_EQ(sessions::AgentMessageText(&growing, "m"), "ab");
  EXPECT_EQ(growing.agent_messages->at("m")->Content().value.at(0).Text().value, "ab");
}

// ----- against the mock service -----

class BedrockEventsMockTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a service
  // that is not there.
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }
  BetaBedrockSessionService Sessions() {
    // The environment defaults are switched off so that settings on the machine running the tests
    // can not change the address or the key given here.
    return NewBetaBedrockSessionService({WithoutEnvironmentDefaults(),
                                         option::WithBaseURL(mock_.url()),
                                         option::WithAPIKey("sk-test")});
  }
  // gtest builds a new fixture for each test, so scripts and recorded requests do not carry over.
  // The exact request counts at the end of the tests depend on that.
  mock::MockProcess mock_;
};

TEST_F(BedrockEventsMockTest, CreateSendAndStreamTyped) {
  // Four scripted replies, one for each call below. The streams mix in a "ping" and an event that
  // has data but no event name, neither of which should reach the caller.
  ASSERT_TRUE(mock_.Script(R"([
      {"method":"POST","path":"/v1/sessions","body":{"id":"sesn_1","type":"session",
       "status":"idle","resources":[{"type":"s3_mount","id":"r1","mount_as":"read_only"}]}},
      {"method":"POST","path":"/v1/sessions/sesn_1/events","body":{"data":[{"type":"user.message",
       "id":"ev_1","content":[{"type":"text","text":"hi"}],
       "sent_by":{"type":"role_actor","arn":"arn:r","role_id":"AROA1"}}]}},
      {"method":"GET","path":"/v1/sessions/sesn_1/events/stream","events":[
       {"event":"event_start","data":{"type":"event_start","event":{"type":"agent.message","id":"m1"}}},
       {"event":"ping","data":{}},
       {"data":{"type":"agent.message","id":"sevt_untyped"}},
       {"event":"event_delta","data":{"type":"event_delta","event_id":"m1","delta":{"type":"content_delta",
        "index":0,"content":{"type":"text","text":"He"}}}},
       {"event":"agent.mcp_elicitation","data":{"type":"agent.mcp_elicitation","id":"el_1",
        "mcp_server_name":"gw","request":{"type":"url","url":"https://x","message":"sign in"}}},
       {"event":"agent.message","data":{"type":"agent.message","id":"m1","content":[{"type":"text",
        "text":"Hello"}],"processed_at":"2026-04-01T10:00:00Z"}}]},
      {"method":"GET","path":"/v1/sessions/sesn_1/threads/th_1/stream","events":[
       {"event":"ping","data":{}},
       {"data":{"type":"session.thread_status_idle","id":"sevt_untyped"}},
       {"event":"session.thread_status_idle","data":{"type":"session.thread_status_idle","id":"i1",
        "session_thread_id":"th_1"}},
       {"event":"workflow_run.created","data":{"type":"workflow_run.created","id":"w1"}}]}])"));
  auto sessions = Sessions();
  auto ctx = base::Context::Background();
  api::BetaBedrockSessionNewParams create;
  create.agent.of_string = std::string("agent_1");
  create.environment_id = "arn:env";
  auto session = sessions.New(ctx, create);
  ASSERT_TRUE(session) << session.error().message();
  // Shows that the resources in the reply to a create call read typed down to the mount's own
  // members.
  EXPECT_EQ((*session)->Resources().value.at(0).AsS3Mount().MountAs().value, "read_only");

  api::BetaBedrockSessionEventSendParams send;
  // Makes a list of one empty union; the next line chooses its kind by setting one member.
  send.events = std::vector<api::BetaManagedAgentsBedrockEventParamsUnion>(1);
  send.events->at(0).of_user_interrupt = api::BetaManagedAgentsUserInterruptEventParams{};
  auto sent = sessions.events.Send(ctx, "sesn_1", send);
  ASSERT_TRUE(sent) << sent.error().message();
  // The reply holds a user.message although an interrupt was sent. The mock answers from its
  // script, so what is checked here is how the reply reads; the request itself is checked at the
  // end.
  EXPECT_EQ((*sent)->Data().value.at(0).AsUserMessage().SentBy().value.AsRoleActor().RoleID().value,
            "AROA1");

  using K = api::BetaManagedAgentsStreamBedrockSessionEventsUnion::Kind;
  api::BetaBedrockSessionEventStreamParams stream_params;
  stream_params.event_deltas = std::vector<std::string>{"agent.message"};
  auto stream = sessions.events.StreamEvents(ctx, "sesn_1", stream_params);
  sessions::BetaManagedAgentsEventAccumulator acc;
  std::vector<K> kinds;
  // Next() moves to the following event and has to return true before Current() is used.
  // Everything taken from the current event is read inside the loop.
  while (stream.Next()) {
    kinds.push_back(stream.Current()->AsAny().kind());
    sessions::AccumulateBedrock(&acc, *stream.Current());
    // The kind just pushed is that of the current event, so the typed view below matches it.
    if (kinds.back() == K::kAgentMCPElicitation) {
      EXPECT_EQ(stream.Current()->AsAgentMCPElicitation().Request().value.AsURL().URL().value,
                "https://x");
    }
  }
  // Next() returns false both at the end of the stream and on an error; Err() tells the two apart.
  // ASSERT stops here, so that a broken stream is not reported as a list of wrong kinds.
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  // Six events are scripted and four arrive. The ping is dropped, and so is the event without a
  // name, although its data has a valid "type".
  EXPECT_EQ(kinds, (std::vector<K>{K::kEventStart, K::kEventDelta, K::kAgentMCPElicitation,
                                   K::kAgentMessage}));
  // The complete message replaces the preview, so the text is "Hello" and not "HeHello".
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "Hello");

  using T = api::BetaManagedAgentsStreamBedrockSessionThreadEventsUnion::Kind;
  auto thread = sessions.threads.events.StreamEvents(ctx, "sesn_1", "th_1");
  std::vector<T> thread_kinds;
  std::vector<std::string> raw;
  while (thread.Next()) {
    thread_kinds.push_back(thread.Current()->AsAny().kind());
    // Copied into a string of its own because the text is looked at after the loop, when the
    // stream has moved past this event.
    raw.push_back(std::string(thread.Current()->RawJSON()));
  }
  ASSERT_FALSE(thread.Err()) << thread.Err()->message();
  // Two of the four scripted events arrive. The workflow event has a name, so it is delivered even
  // though the union does not know its kind; the ping and the unnamed event are dropped as in the
  // session stream.
  EXPECT_EQ(thread_kinds, (std::vector<T>{T::kSessionThreadStatusIdle, T::kNone}));
  // The unknown kind keeps its text as the service sent it.
  EXPECT_NE(raw.back().find("workflow_run.created"), std::string::npos) << raw.back();
  EXPECT_NE(raw.back().find("w1"), std::string::npos) << raw.back();

  auto seen = mock_.SeenRequests();
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(seen.size(), 4u);
  // The create call sends just the two members that were set, with the agent as a plain string and
  // not as an object.
  EXPECT_EQ(seen[0].body, R"({"agent":"agent_1","environment_id":"arn:env"})");
  EXPECT_EQ(seen[1].body, R"({"events":[{"type":"user.interrupt"}]})");
  // The recorded path comes without a query, although this call was given event_deltas.
  EXPECT_EQ(seen[2].path, "/v1/sessions/sesn_1/events/stream");
  EXPECT_EQ(seen[3].path, "/v1/sessions/sesn_1/threads/th_1/stream");
}

TEST_F(BedrockEventsMockTest, AStreamThatCannotOpenCarriesTheError) {
  // The script is a single entry here instead of a list, and it names no method.
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/sessions/s/threads/t/stream","status":404,
      "body":{"type":"error","error":{"type":"not_found_error","message":"gone"}}})"));
  // Opening a stream returns the stream itself, not a result to test. A 404 therefore shows up as
  // a first Next() that is false, with the reason in Err().
  auto failed = Sessions().threads.events.StreamEvents(base::Context::Background(), "s", "t");
  EXPECT_FALSE(failed.Next());
  EXPECT_TRUE(failed.Err());
  // With both ids empty the session id is the one reported, so it is checked first. The second row
  // gives a session id to get as far as the thread check.
  struct Case {
    const char* session;
    const char* thread;
    const char* error;
  } cases[] = {
      {"", "", "missing required session_id parameter"},
      {"s", "", "missing required thread_id parameter"},
  };
  for (const auto& c : cases) {
    // The service is a temporary that ends with this statement, so the stream is used here without
    // it.
    auto stream =
        Sessions().threads.events.StreamEvents(base::Context::Background(), c.session, c.thread);
    EXPECT_FALSE(stream.Next());
    ASSERT_TRUE(stream.Err());
    EXPECT_EQ(stream.Err()->message(), c.error);
  }
  auto session = Sessions().events.StreamEvents(base::Context::Background(), "");
  // The error is already there before any call to Next(), because the empty id is found when the
  // stream is requested.
  ASSERT_TRUE(session.Err());
  EXPECT_EQ(session.Err()->message(), "missing required session_id parameter");
  EXPECT_EQ(mock_.SeenRequests().size(), 1u);  // only the stream that could be opened
}

}  // namespace
}  // namespace kiv::sdk
