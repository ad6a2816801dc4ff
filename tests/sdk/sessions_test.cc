// Sessions through the SDK: the typed event records and unions over reply fixtures, the exact
// bodies of the session parameters, the event accumulator, and a session created, sent to and
// streamed against the local mock service.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kiv/api/session_events.h>
#include <kiv/api/session_params.h>
#include <kiv/json/document.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sessions/event_accumulator.h>

#include "../mock/mock_process.h"
#include "encode_params.h"

namespace kiv::sdk {
namespace {

using Event = Owned<api::BetaManagedAgentsSessionEventUnion>;
using StreamEvent = Owned<api::BetaManagedAgentsStreamSessionEventsUnion>;
using ThreadEvent = Owned<api::BetaManagedAgentsStreamSessionThreadEventsUnion>;

// ----- decoding -----

TEST(SessionEventsDecodeTest, EachUnionChoosesItsKindByType) {
  using K = api::BetaManagedAgentsSessionEventUnion::Kind;
  // Each row must decode without error, whatever its type string: the loop asserts UnmarshalJSON
  // before it looks at the kind. So kNone here means that the union chose nothing, not that
  // parsing failed.
  struct Case {
    std::string json;
    K kind;
  } cases[] = {
      {R"({"type":"agent.message","id":"m1","content":[]})", K::kAgentMessage},
      {R"({"type":"agent.mcp_tool_use","id":"t1"})", K::kAgentMCPToolUse},
      {R"({"type":"session.status_idle","id":"e1"})", K::kSessionStatusIdle},
      {R"({"type":"workflow_run.error","id":"e2"})", K::kWorkflowRunError},
      {R"({"type":"Agent.message"})", K::kNone},   // case counts
      {R"({"type":"agent.messag"})", K::kNone},    // no prefix match
      {R"({"type":"agent.message "})", K::kNone},  // no trimming
      {R"({"type":"event_start"})", K::kNone},     // stream-only kinds are not list items
      {R"({"id":"x"})", K::kNone},
  };
  for (const auto& c : cases) {
    Event e;
    ASSERT_TRUE(e.UnmarshalJSON(c.json)) << c.json;
    EXPECT_EQ(e->AsAny().kind(), c.kind) << c.json;
  }
  // The type that gave kNone in the list union above chooses kEventStart here. The nested event's
  // own type, agent.message, has no say: only the outermost type key decides.
  StreamEvent s;
  ASSERT_TRUE(
      s.UnmarshalJSON(R"({"type":"event_start","event":{"type":"agent.message","id":"m"}})"));
  EXPECT_EQ(s->AsAny().kind(), api::BetaManagedAgentsStreamSessionEventsUnion::Kind::kEventStart);
  // The delta body is left out on purpose. The kind follows from type alone, so an event_delta
  // without its delta still chooses kEventDelta.
  ThreadEvent t;
  ASSERT_TRUE(t.UnmarshalJSON(R"({"type":"event_delta","event_id":"m"})"));
  EXPECT_EQ(t->AsAny().kind(),
            api::BetaManagedAgentsStreamSessionThreadEventsUnion::Kind::kEventDelta);
}

TEST(SessionEventsDecodeTest, AnUnknownKindKeepsItsKeysInTheRawText) {
  Event e;
  ASSERT_TRUE(e.UnmarshalJSON(R"({"type":"agent.dreaming","id":"d1","mood":"calm"})"));
  // The result of AsAny tests as false when its kind is kNone, so a caller can check for a known
  // kind before calling Get. The keys stay readable on the union itself, as the id below shows.
  EXPECT_FALSE(e->AsAny());
  EXPECT_EQ(e->ID().value, "d1");
  EXPECT_NE(e->RawJSON().find("\"mood\""), std::string_view::npos);
  // An accessor does not look at the type: it reads the keys it shares, the rest are extra.
  auto msg = e->AsAgentMessage();
  EXPECT_EQ(msg.ID().value, "d1");
  // The agent message record does not declare mood, so the key lands in its extra fields. A count
  // of 0 would mean that decoding had dropped a key the service sent.
  EXPECT_EQ(msg.ExtraFields().count("mood"), 1u);
}

TEST(SessionEventsDecodeTest, ToolUseCarriesItsEvaluationTyped) {
  Event e;
  ASSERT_TRUE(
      e.UnmarshalJSON(R"({"type":"agent.tool_use","id":"t1","name":"bash","input":{"cmd":"ls"},
      "processed_at":"2026-04-01T10:00:00Z","evaluated_permission":"deny",
      "evaluation":{"type":"auto","evaluated_permission":{"type":"deny","reason_code":"policy"}}})"));
  // Get gives something that must be tested before it is dereferenced. ASSERT_TRUE stops the test
  // here, because the lines below would otherwise read through an empty result.
  auto use = e->AsAny().Get<api::BetaManagedAgentsAgentToolUseEvent>();
  ASSERT_TRUE(use);
  EXPECT_EQ(use->EvaluatedPermission().value, "deny");
  // The key evaluated_permission occurs twice with different shapes: a plain string on the event,
  // and an object with its own type inside evaluation. The inner one therefore needs a further
  // AsAny and Get to reach reason_code.
  auto eval = use->Evaluation().value;
  ASSERT_EQ(eval.AsAny().kind(), api::BetaManagedAgentsAgentToolEvaluationUnion::Kind::kAuto);
  auto deny = eval.AsAuto()
                  .EvaluatedPermission()
                  .value.AsAny()
                  .Get<api::BetaManagedAgentsAgentAutoEvaluatedPermissionDeny>();
  ASSERT_TRUE(deny);
  EXPECT_EQ(deny->ReasonCode().value, "policy");
  // The timestamp is checked through its field state. Valid() says that the key was present and
  // held a usable value, which the value alone could not tell.
  EXPECT_TRUE(use->ProcessedAt().field.Valid());
  // Without an evaluation the union is empty and chooses nothing.
  Event bare;
  ASSERT_TRUE(bare.UnmarshalJSON(R"({"type":"agent.tool_use","id":"t2"})"));
  // Accessors can be chained through an absent key: Evaluation() still gives a value, an empty
  // union, and only the field state shows that nothing was received.
  EXPECT_FALSE(bare->AsAgentToolUse().Evaluation().value.AsAny());
  EXPECT_FALSE(bare->AsAgentToolUse().Evaluation().field.Valid());
}

// Covers what a reader sees for a null key, an absent key and a block of a type that the union
// does not list, all in one tool result.
TEST(SessionEventsDecodeTest, FieldStatesOfAToolResult) {
  Event e;
  ASSERT_TRUE(
      e.UnmarshalJSON(R"({"type":"agent.tool_result","id":"r1","tool_use_id":"t1","is_error":null,
      "content":[{"type":"search_result","source":"https://x","title":"X","citations":{"enabled":true},
                  "content":[{"type":"text","text":"p"}]},{"type":"image","source":{"type":"url","url":"https://i"}},
                  {"type":"redacted"}]})"));
  auto r = e->AsAgentToolResult();
  // A null is_error reads as false, the same value that an explicit false would give. Code that
  // must tell the two apart has to look at field.status(), as the next check does.
  EXPECT_FALSE(r.IsError().value);
  EXPECT_EQ(r.IsError().field.status(), json::FieldStatus::kNull);
  // Missing and null are separate states: is_error was sent as null, while processed_at does not
  // appear in the fixture at all.
  EXPECT_EQ(r.ProcessedAt().field.status(), json::FieldStatus::kMissing);
  auto blocks = r.Content().value;
  // The redacted block still counts. A block of an unlisted type keeps its place in the list, so
  // the indexes below match the positions in the received JSON.
  ASSERT_EQ(blocks.size(), 3u);
  using K = api::BetaManagedAgentsAgentToolResultEventContentUnion::Kind;
  EXPECT_EQ(blocks[0].AsAny().kind(), K::kSearchResult);
  EXPECT_EQ(blocks[0].AsSearchResult().Source().value, "https://x");
  // Citations is read from the block union itself, without going through AsSearchResult first. The
  // union offers the keys of its variants directly, and the nested object is decoded the same way.
  EXPECT_TRUE(blocks[0].Citations().value.Enabled().value);
  // Two unions lie on this path: the block is one, and its source is another with a type of its
  // own. Get names the source variant, so a source of any other type would fail the assertion
  // below.
  auto url = blocks[1].AsImage().Source().value.AsAny().Get<api::BetaManagedAgentsURLImageSource>();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->URL().value, "https://i");
  EXPECT_EQ(blocks[2].AsAny().kind(), K::kNone);  // tool results have no redacted blocks
}

TEST(SessionEventsDecodeTest, ErrorsStopReasonsAndWorkflowResults) {
  Event err;
  ASSERT_TRUE(err.UnmarshalJSON(
      R"({"type":"session.error","id":"e","error":{"type":"repository_clone_error",
      "message":"no","repository_url":"https://g","retry_status":{"type":"exhausted"}}})"));
  // AsRepositoryCloneError does not choose by type, it only reads the object as that record. The
  // kind check on the retry status below goes through AsAny, which does compare the type string.
  auto clone = err->AsSessionError().Error().value.AsRepositoryCloneError();
  EXPECT_EQ(clone.RepositoryURL().value, "https://g");
  EXPECT_EQ(clone.RetryStatus().value.AsAny().kind(),
            api::BetaManagedAgentsRepositoryCloneErrorObjectRetryStatusUnion::Kind::kExhausted);
  // The same retry_status, now reached from the event union without naming the error's variant.
  // Both paths must agree: the typed one gave kExhausted, and this one gives the raw string
  // exhausted.
  EXPECT_EQ(err->Error().value.RetryStatus().value.Type().value, "exhausted");

  Event idle;
  ASSERT_TRUE(idle.UnmarshalJSON(R"({"type":"session.status_idle","id":"i",
      "stop_reason":{"type":"requires_action","event_ids":["t1","t2"]}})"));
  auto action = idle->AsSessionStatusIdle()
                    .StopReason()
                    .value.AsAny()
                    .Get<api::BetaManagedAgentsSessionRequiresAction>();
  ASSERT_TRUE(action);
  // The comparison covers order as well as content: the ids must come out as they stood in the
  // JSON array.
  EXPECT_EQ(action->EventIDs().value, (std::vector<std::string>{"t1", "t2"}));

  Event ended;
  ASSERT_TRUE(ended.UnmarshalJSON(R"({"type":"workflow_run.status_ended","id":"w",
      "result":{"type":"error","error":{"type":"timeout_error","message":"slow"}}})"));
  // Result() on the event union gives the nested result before any variant is named, which is
  // enough to tell an error result from others by its type string.
  EXPECT_EQ(ended->Result().value.Type().value, "error");
  // Three nested objects carry a type here: the event, its result and the error inside the result.
  // The first two are read by named accessors, and only the last is chosen by type through AsAny
  // and Get.
  auto timeout = ended->AsWorkflowRunStatusEnded()
                     .Result()
                     .value.AsError()
                     .Error()
                     .value.AsAny()
                     .Get<api::BetaManagedAgentsTimeoutWorkflowRunErrorObject>();
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->Message().value, "slow");
}

// ----- parameter encoding -----

TEST(SessionParamsEncodeTest, BodiesAreTheExactBytes) {
  // environment_id is written even when it was never set, as an empty string, whereas the unset
  // agent leaves no key at all. A caller who forgets the environment thus sends an empty value,
  // not a missing one.
  api::BetaSessionNewParams empty;
  empty.quorvelid_workspace_id = std::string("ws");  // a header, never in the body
  EXPECT_EQ(Encode(empty), R"({"environment_id":""})");

  // The agent union writes its string variant as a bare JSON string, with no wrapping object and
  // no type key. The pinned case below writes the object form under the same key.
  api::BetaSessionNewParams by_id;
  by_id.agent.of_string = std::string("agent_1");
  by_id.environment_id = "env_1";
  EXPECT_EQ(Encode(by_id), R"({"agent":"agent_1","environment_id":"env_1"})");

  api::BetaSessionNewParams pinned;
  api::BetaManagedAgentsAgentParams ref;
  ref.id = "a";
  ref.version = int64_t{0};
  pinned.agent.of_beta_managed_agents_agent = ref;
  pinned.environment_id = "e";
  // One element with no variant chosen. It is written as null and not skipped, so the array keeps
  // its length: one element in, [null] out.
  pinned.initial_events = std::vector<api::BetaSessionNewParamsInitialEventUnion>(1);
  EXPECT_EQ(
      Encode(pinned),
      R"({"agent":{"id":"a","version":0,"type":"agent"},"environment_id":"e","initial_events":[null]})");

  // The type constant is written although nothing was assigned. Callers fill in only the variable
  // fields, and the plain text source below adds its media_type in the same way.
  api::BetaManagedAgentsUserInterruptEventParams interrupt;
  EXPECT_EQ(Encode(interrupt), R"({"type":"user.interrupt"})");
  api::BetaManagedAgentsPlainTextDocumentSourceParam text;
  text.data = "hi";
  EXPECT_EQ(Encode(text), R"({"data":"hi","media_type":"text/plain","type":"text"})");
  // The unset source leaves no key behind. This differs from an unset union inside an array, which
  // must hold its place and becomes null.
  api::BetaManagedAgentsDocumentBlockParam doc;
  EXPECT_EQ(Encode(doc), R"({"type":"document"})");
  api::BetaManagedAgentsURLImageSourceParam url;
  url.url = "https://i";
  // The comparison is on bytes, so the order of keys counts too: this record writes url before
  // type. Reordering the keys would fail the test although the JSON means the same.
  EXPECT_EQ(Encode(url), R"({"url":"https://i","type":"url"})");

  // Built from the inside out: the text block goes into the message content, and the message into
  // the events. Each part is filled in before it is assigned to its parent.
  api::BetaSessionEventSendParams send;
  api::BetaManagedAgentsUserMessageEventParams message;
  message.content = std::vector<api::BetaManagedAgentsUserMessageEventParamsContentUnion>(1);
  api::BetaManagedAgentsTextBlockParam hello;
  hello.text = "hello";
  message.content->at(0).of_text = hello;
  send.events = std::vector<api::BetaManagedAgentsEventParamsUnion>(1);
  send.events->at(0).of_user_message = message;
  // Set so that the check below can show that it leaves no trace in the body, which holds the
  // events key and nothing else.
  send.quorvelid_beta = std::vector<std::string>{"b1"};
  EXPECT_EQ(Encode(send),
            R"({"events":[{"content":[{"text":"hello","type":"text"}],"type":"user.message"}]})");
}

TEST(SessionParamsEncodeTest, TwoMembersOfAUnionFailWithTheirCount) {
  api::BetaSessionNewParams both;
  both.agent.of_string = std::string("a");
  // A default-constructed object counts as a present variant even though none of its fields were
  // set. Together with the string, that makes the 2 in the expected message.
  both.agent.of_beta_managed_agents_agent = api::BetaManagedAgentsAgentParams{};
  std::string out;
  // The conflict is found while encoding, not when the second variant is assigned. It comes back
  // as an error result, so a caller has to test the result before using the text in out.
  auto s = both.AppendJSON(&out);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("expected union to have only one present variant, got 2"),
            std::string::npos);
}

TEST(SessionParamsEncodeTest, QueriesAndHeadersStayOutOfTheBody) {
  api::BetaSessionResourceUpdateParams update;
  // The token is needed in the request body but must not reach logs. The two checks below hold
  // both sides: Encode writes it in full, and DebugString leaves it out.
  update.authorization_token = "ghp_secret";
  update.quorvelid_workspace_id = std::string("ws");
  EXPECT_EQ(Encode(update), R"({"authorization_token":"ghp_secret"})");
  EXPECT_EQ(update.DebugString().find("ghp_secret"), std::string::npos);
}

// A received block, source, budget or checkout goes back in a request exactly as it came,
// undeclared keys included: the request form's own fields stay empty.
TEST(SessionParamsEncodeTest, ReceivedPartsGoBackAsTheyCame) {
  // The request types have no common base in use here, so each row wraps its own conversion in a
  // function from a view to the encoded text. A new type needs only a new row.
  struct Case {
    std::string received;
    std::function<std::string(json::View)> to_param;
  };
  const Case cases[] = {
      {R"({"type":"text","text":"hi","note":1})",
       [](json::View v) { return Encode(api::BetaManagedAgentsTextBlock(v).ToParam()); }},
      {R"({"type":"image","source":{"type":"url","url":"https://x/i.png","w":2}})",
       [](json::View v) { return Encode(api::BetaManagedAgentsImageBlock(v).ToParam()); }},
      {R"({"type":"file","file_id":"f1","extra":true})",
       [](json::View v) { return Encode(api::BetaManagedAgentsFileDocumentSource(v).ToParam()); }},
      {R"({"type":"text","text":"sys","cache":{}})",
       [](json::View v) { return Encode(api::BetaManagedAgentsSystemContentBlock(v).ToParam()); }},
      {R"({"max_list_cost":{"amount":"5.00","currency":"USD"},"type":"limit","hard":true})",
       [](json::View v) { return Encode(api::BetaManagedAgentsBudgetLimit(v).ToParam()); }},
      {R"({"type":"branch","name":"main","depth":1})",
       [](json::View v) { return Encode(api::BetaManagedAgentsBranchCheckout(v).ToParam()); }},
  };
  for (const Case& c : cases) {
    // The document is held in a named variable because root() hands out a view: doc has to stay
    // alive until the conversion and the encoding have both finished.
    json::Document doc = json::Document::Parse(c.received);
    // Each received text holds at least one key beyond the usual ones, such as note, w or depth.
    // Rebuilding the body from declared fields would lose it, and so would a change in key order
    // fail this byte comparison.
    EXPECT_EQ(c.to_param(doc.root()), c.received);
  }
  json::Document doc = json::Document::Parse(R"({"type":"text","text":"hi"})");
  api::BetaManagedAgentsTextBlockParam param =
      api::BetaManagedAgentsTextBlock(doc.root()).ToParam();
  // The request form encodes what was received, but its own text field does not show it: the block
  // held hi, and param.text is still empty. Code that needs the text must read it from the
  // received block before converting.
  EXPECT_EQ(param.text, "");
}

// ----- the accumulator -----

StreamEvent E(std::string json) {
  StreamEvent e;
  // EXPECT is used because the function returns a value, and a fatal ASSERT is allowed only in
  // functions that return void. After a failed parse the helper still returns the event, and the
  // test goes on.
  EXPECT_TRUE(e.UnmarshalJSON(std::move(json)));
  return e;
}
// The id and type are pasted into the JSON without escaping, so callers pass only text that can
// stand between quotes as it is.
StreamEvent Start(std::string_view id, std::string_view type = "agent.message") {
  return E(R"({"type":"event_start","event":{"type":")" + std::string(type) + R"(","id":")" +
           std::string(id) + "\"}}");
}
// The text is pasted in as JSON source, so a caller writes any escapes itself: a backslash and a
// quote passed here decode to a single quote in the fragment. The index is signed so that a test
// can send -1.
StreamEvent Delta(std::string_view id, int index, std::string_view text) {
  return E(R"({"type":"event_delta","event_id":")" + std::string(id) +
           R"(","delta":{"type":"content_delta","index":)" + std::to_string(index) +
           R"(,"content":{"type":"text","text":")" + std::string(text) + "\"}}}");
}
// processed_at is raw JSON, which is why the default carries its own quotes. Passing null without
// quotes gives a JSON null, and with it a message that the accumulator does not treat as complete.
StreamEvent Final(std::string_view id,
                  std::string_view processed_at = R"("2026-04-01T10:00:00Z")") {
  return E(R"({"type":"agent.message","id":")" + std::string(id) +
           R"(","content":[{"type":"text","text":"done"}],"processed_at":)" +
           std::string(processed_at) + "}");
}
// Folding this event removes the messages that are still incomplete and keeps the complete ones.
// It names no message, so it acts on the accumulator as a whole.
const StreamEvent kRequestEnd = E(R"({"type":"span.model_request_end","id":"s"})");
// The JSON text of the preview m1 whose blocks hold these texts, as the accumulator writes it.
std::string PreviewJSON(const std::vector<std::string>& texts) {
  // A preview puts id before type, the reverse of the order in Final. The byte comparisons can
  // therefore tell a record written by the accumulator from one held as it arrived.
  std::string json = R"({"id":"m1","type":"agent.message")";
  // With no blocks the content key is left out entirely; it is not written as an empty array.
  if (texts.empty()) return json + "}";
  json += R"(,"content":[)";
  for (const std::string& text : texts) {
    // Compares addresses, not texts, to find the first element. With the texts a and a, comparing
    // values would skip the comma before the second block. This relies on the loop binding by
    // reference.
    if (&text != &texts.front()) json += ',';
    json += R"({"type":"text","text":")" + text + "\"}";
  }
  return json + "]}";
}

TEST(EventAccumulatorTest, FragmentsGrowBlocksInOrder) {
  sessions::BetaManagedAgentsEventAccumulator acc;
  sessions::Accumulate(&acc, *Start("m1"));
  // A fragment that opens a block with a member of its own beside the text.
  const StreamEvent opens_with_note =
      E(R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":1,)"
        R"("content":{"type":"text","text":"Wor","note":1}}})");
  // He and llo join in block 0. Index 1 equals the number of blocks, so that fragment opens block
  // 1, and ld then extends it. With two blocks, index 3 would leave a gap and is dropped, as are
  // index -1 and the id that never started.
  for (const auto& e :
       {Delta("m1", 0, "He"), Delta("m1", 0, "llo"), opens_with_note, Delta("m1", 1, "ld"),
        Delta("m1", 3, "skipped"), Delta("m1", -1, "skipped"), Delta("nobody", 0, "x")}) {
    sessions::Accumulate(&acc, *e);
  }
  const auto& m1 = acc.agent_messages->at("m1");
  const auto blocks = m1->Content().value;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Text().value, "Hello");
  // A block's text holds the joined fragments; its other members are those of the fragment
  // that opened it.
  EXPECT_EQ(blocks[1].RawJSON(), R"({"type":"text","text":"World","note":1})");
  EXPECT_EQ(m1.RawJSON(),
            R"({"id":"m1","type":"agent.message","content":[{"type":"text","text":"Hello"},)"
            R"({"type":"text","text":"World","note":1}]})");
  // The message text is the block texts run together with no separator, so Hello and World give
  // HelloWorld.
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "HelloWorld");
  // A fragment for an unknown id must not create an entry; only a start or a message event brings
  // one into the map.
  EXPECT_EQ(acc.agent_messages->count("nobody"), 0u);
  EXPECT_TRUE(m1->ProcessedAt().field.IsMissing());  // still streaming
}

// A complete message is held as it arrived: every member, the ones its record does not
// declare included, and its JSON text.
TEST(EventAccumulatorTest, ACompleteMessageIsHeldWhole) {
  // The details of this text are chosen to catch a rewrite: 2.50 would likely lose its zero if
  // numbers were parsed and printed again, and the undeclared keys would vanish if only declared
  // fields were kept.
  const std::string sent =
      R"({"type":"agent.message","id":"m1","session_thread_id":"sthr_2",)"
      R"("content":[{"type":"text","text":"Hel"},{"type":"text","text":"lo","zz_mark":true}],)"
      R"("processed_at":"2026-04-01T10:00:00Z","zz_note":{"kept":[1,2.50]}})";
  sessions::BetaManagedAgentsEventAccumulator acc;
  sessions::Accumulate(&acc, *Start("m1"));
  // This draft must be replaced and not extended. The final check on the text expects Hello, not
  // draftHello.
  sessions::Accumulate(&acc, *Delta("m1", 0, "draft"));
  sessions::Accumulate(&acc, *E(sent));
  const auto& m1 = acc.agent_messages->at("m1");
  EXPECT_EQ(m1.RawJSON(), sent);
  EXPECT_TRUE(m1->ProcessedAt().field.Valid());
  // Raw() gives the JSON source of the value, so the quotes belong to the expected text.
  EXPECT_EQ(m1->ProcessedAt().field.Raw(), R"("2026-04-01T10:00:00Z")");
  const auto extra = m1->ExtraFields();
  ASSERT_EQ(extra.count("session_thread_id"), 1u);
  EXPECT_EQ(extra.at("session_thread_id").Raw(), R"("sthr_2")");
  ASSERT_EQ(extra.count("zz_note"), 1u);
  EXPECT_EQ(extra.at("zz_note").Raw(), R"({"kept":[1,2.50]})");
  EXPECT_EQ(m1->Content().value[1].RawJSON(), R"({"type":"text","text":"lo","zz_mark":true})");
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "Hello");
  // The accumulator's copy outlives the event it was folded from.
  sessions::BetaManagedAgentsEventAccumulator copy;
  {
    // The inner scope destroys the event before the accumulator is read. If the accumulator only
    // pointed into the event's text, the read after the scope would touch freed memory.
    StreamEvent short_lived = E(sent);
    sessions::Accumulate(&copy, *short_lived);
  }
  EXPECT_EQ(copy.agent_messages->at("m1").RawJSON(), sent);
}

// A read after each fold shows the message so far, and reads in between change nothing that
// later folds make. A reference to the record taken at the start reads the same once the
// message has been read, whatever replaced the message since: a complete message, a new start.
TEST(EventAccumulatorTest, EveryReadShowsTheFoldsBeforeIt) {
  const std::string complete =
      R"({"type":"agent.message","id":"m1","content":[{"type":"text","text":"Hi \"you\"!"}],)"
      R"("processed_at":"2026-04-01T10:00:00Z"})";
  // The common opening of the previews whose text contains quotes. Their expected JSON is spelled
  // out by hand because the text column holds the decoded form while the JSON column keeps the
  // escapes.
  const std::string opened = R"({"id":"m1","type":"agent.message","content":[)";
  struct Step {
    StreamEvent event;
    std::string text;  // the message's text after the fold
    std::string json;  // and its JSON text
  } steps[] = {
      {Start("m1"), "", PreviewJSON({})},
      {Delta("m1", 0, "Hi "), "Hi ", opened + R"({"type":"text","text":"Hi "}]})"},
      {Delta("m1", 0, R"(\"you\")"), R"(Hi "you")",
       opened + R"({"type":"text","text":"Hi \"you\""}]})"},
      {Delta("m1", 2, "skipped"), R"(Hi "you")",
       opened + R"({"type":"text","text":"Hi \"you\""}]})"},
      {Delta("m1", 1, "!"), R"(Hi "you"!)",
       opened + R"({"type":"text","text":"Hi \"you\""},{"type":"text","text":"!"}]})"},
      {E(complete), R"(Hi "you"!)", complete},
      {Start("m1"), "", PreviewJSON({})},
      {Delta("m1", 0, "Yo"), "Yo", PreviewJSON({"Yo"})},
  };
  // The fragment at index 4 is the last step before the complete message. Up to then read_at_end
  // has folded five steps unread, so its first read must give in one go what read_each reached
  // with a read after every fold.
  const Step& last_preview = steps[4];  // read_at_end reads it once, with no read before
  sessions::BetaManagedAgentsEventAccumulator read_each;
  sessions::BetaManagedAgentsEventAccumulator read_at_end;
  sessions::Accumulate(&read_each, *steps[0].event);
  // Taken after the first fold because the entry does not exist before it. The reference is then
  // used through the whole loop, so the record has to stay at the same address while later folds
  // replace its content.
  const api::BetaManagedAgentsAgentMessageEvent& record = *read_each.agent_messages->at("m1");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.event.RawJSON());
    // Step 0 was already folded into read_each above, to obtain the record reference. Only
    // read_at_end still needs it here.
    if (&step != &steps[0]) sessions::Accumulate(&read_each, *step.event);
    sessions::Accumulate(&read_at_end, *step.event);
    const auto& m1 = read_each.agent_messages->at("m1");
    EXPECT_EQ(m1.RawJSON(), step.json);
    EXPECT_EQ(sessions::AgentMessageText(&read_each, "m1"), step.text);
    // The order matters: the entry is read first, and that read brings the record up to date.
    // Checking the record straight after a fold would ask for more than the accumulator promises.
    EXPECT_EQ(record.RawJSON(), step.json);
    if (&step == &last_preview) {
      EXPECT_EQ(read_at_end.agent_messages->at("m1").RawJSON(), step.json);
    }
  }
}

// What a read gives holds until the next fold, whatever the fold before it: the record, its
// blocks, a copy of the record and the JSON text all read the same after reads in between.
TEST(EventAccumulatorTest, AViewHoldsUntilTheNextFold) {
  // Copied into a string because the event is a temporary that is gone at the end of this
  // statement, and RawJSON gives only a view.
  const std::string complete(Final("m1").RawJSON());
  struct Case {
    const char* last_fold;
    std::vector<StreamEvent> folds;
    std::string json;                // m1's JSON text after them
    std::vector<std::string> texts;  // and its blocks' texts
  } cases[] = {
      {"a fragment",
       {Start("m1"), Delta("m1", 0, "Hel"), Delta("m1", 0, "lo"), Delta("m1", 1, "!")},
       PreviewJSON({"Hello", "!"}),
       {"Hello", "!"}},
      {"a start", {Final("m1"), Start("m1")}, PreviewJSON({}), {}},
      {"a complete message",
       {Start("m1"), Delta("m1", 0, "draft"), Final("m1")},
       complete,
       {"done"}},
      {"a fragment of an incomplete message",
       {Final("m1", "null"), Delta("m1", 0, "!")},
       R"({"type":"agent.message","id":"m1","content":[{"type":"text","text":"done!"}],)"
       R"("processed_at":null})",
       {"done!"}},
      {"the end of a model request", {Final("m1"), Start("m2"), kRequestEnd}, complete, {"done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_fold);
    sessions::BetaManagedAgentsEventAccumulator acc;
    // Nothing is read between the folds, so the first read below meets whatever state the last
    // fold left. In the final case m1 is already complete, so the end of the request removes only
    // m2.
    for (const StreamEvent& e : c.folds) sessions::Accumulate(&acc, *e);
    const auto& m1 = acc.agent_messages->at("m1");
    // This view, the record reference, the record copy and the blocks are taken before the reads
    // in between and compared after them. Adding a fold before those comparisons would break the
    // condition under test.
    const std::string_view json = m1.RawJSON();
    const api::BetaManagedAgentsAgentMessageEvent& record = *m1;
    // Copies the record alone and not the entry that holds it, so it is bound by the same limit as
    // the reference. The entry copy below is the kind that keeps its own text.
    const api::BetaManagedAgentsAgentMessageEvent copied_record = *m1;
    const auto blocks = m1->Content().value;
    // Reads in between, each of a kind that could write the record.
    const sessions::AccumulatedAgentMessage copy = m1;
    EXPECT_EQ(copy.RawJSON(), c.json);
    EXPECT_EQ(m1.RawJSON(), c.json);
    std::string text;
    for (const std::string& t : c.texts) text += t;
    EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), text);

    // Second round: the earlier views are compared only now, after an entry copy, a JSON read and
    // a text read have each had the chance to rewrite the record beneath them.
    EXPECT_EQ(json, c.json);
    EXPECT_EQ(record.RawJSON(), c.json);
    EXPECT_EQ(copied_record.RawJSON(), c.json);
    std::vector<std::string> block_texts;
    for (const auto& block : blocks) block_texts.push_back(block.Text().value);
    EXPECT_EQ(block_texts, c.texts);
  }
}

// A message that arrived without a valid processed_at is not complete: fragments still grow
// its blocks, and its other members stay as they arrived.
TEST(EventAccumulatorTest, AnIncompleteMessageTakesFragments) {
  sessions::BetaManagedAgentsEventAccumulator acc;
  sessions::Accumulate(
      &acc, *E(R"({"type":"agent.message","id":"m3","content":[{"type":"text","text":"do",)"
               R"("zz":1}],"processed_at":null,"zz_note":2})"));
  // Block 0 grows from do to done and keeps its zz member. Index 1 then equals the block count and
  // opens a second block, which holds only the fragment's own members.
  sessions::Accumulate(&acc, *Delta("m3", 0, "ne"));
  sessions::Accumulate(&acc, *Delta("m3", 1, "!"));
  // The keys stay in the order in which the message arrived, type before id, unlike a preview that
  // began with a start. The null processed_at stays as well: fragments do not complete a message.
  EXPECT_EQ(acc.agent_messages->at("m3").RawJSON(),
            R"({"type":"agent.message","id":"m3","content":[{"type":"text","text":"done",)"
            R"("zz":1},{"type":"text","text":"!"}],"processed_at":null,"zz_note":2})");
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m3"), "done!");
}

// A copy of a message holds its own text: read on another thread while the original folds and
// is read, and after, it reads as it was copied, whatever the folds; the original shows them.
TEST(EventAccumulatorTest, ACopyKeepsItsTextWhileTheOriginalFolds) {
  const std::string copied = PreviewJSON({"Hel"});
  struct Case {
    const char* folds_after_copy;
    std::vector<StreamEvent> folds;
    std::optional<std::string> original;  // the original's JSON text after them; none: removed
  } cases[] = {
      {"fragments", {Delta("m1", 0, "lo"), Delta("m1", 1, "!")}, PreviewJSON({"Hello", "!"})},
      {"the complete message",
       {Delta("m1", 0, "lo"), Final("m1")},
       std::string(Final("m1").RawJSON())},
      {"a new start", {Start("m1")}, PreviewJSON({})},
      {"the end of the model request", {kRequestEnd}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Copied before the first read since the fragment, the copy writes its record itself.
    for (const bool read_before_copy : {false, true}) {
      SCOPED_TRACE(std::string(c.folds_after_copy) + (read_before_copy ? ", read first" : ""));
      sessions::BetaManagedAgentsEventAccumulator acc;
      sessions::Accumulate(&acc, *Start("m1"));
      sessions::Accumulate(&acc, *Delta("m1", 0, "Hel"));
      if (read_before_copy) {
        EXPECT_EQ(acc.agent_messages->at("m1").RawJSON(), copied);
      }
      // Held by value on purpose. A reference to the map entry would show the later folds, and in
      // the last case the entry is removed while the reader may still be running.
      const sessions::AccumulatedAgentMessage copy = acc.agent_messages->at("m1");
      std::string copy_json;
      std::string copy_text;
      // The thread touches only the copy and its two result strings, and the main thread leaves
      // those strings alone until the join. The comparisons are made afterwards on the main
      // thread.
      std::thread reader([&copy, &copy_json, &copy_text] {
        copy_json = std::string(copy.RawJSON());
        copy_text = copy->Content().value.at(0).Text().value;
      });
      for (const StreamEvent& e : c.folds) {
        sessions::Accumulate(&acc, *e);
        // The original's first read after the fold writes its record while the copy is read.
        if (acc.agent_messages->count("m1") != 0) (void)acc.agent_messages->at("m1").RawJSON();
      }
      // The join must come before the strings are compared: it both ends the thread and makes its
      // writes visible here.
      reader.join();
      EXPECT_EQ(copy_json, copied);
      EXPECT_EQ(copy_text, "Hel");
      // Read once more after the folds are done, since the reader thread may have finished before
      // the first of them ran.
      EXPECT_EQ(copy.RawJSON(), copied);
      if (c.original) {
        EXPECT_EQ(acc.agent_messages->at("m1").RawJSON(), *c.original);
      } else {
        EXPECT_EQ(acc.agent_messages->count("m1"), 0u);
      }
    }
  }
}

// Threads read one message at once while no fold runs, each through its entry, each starting
// with another kind of read: whichever comes first after the folds writes the record, and every
// thread reads the same.
TEST(EventAccumulatorTest, ReadsOverlapWhileNoFoldRuns) {
  struct Case {
    const char* last_fold;
    std::vector<StreamEvent> folds;
    std::string json;  // m1's JSON text after them
    std::string text;  // and its text
  } cases[] = {
      {"fragments not read yet",
       {Start("m1"), Delta("m1", 0, "Hel"), Delta("m1", 0, "lo"), Delta("m1", 1, " there")},
       PreviewJSON({"Hello", " there"}),
       "Hello there"},
      {"a complete message",
       {Start("m1"), Delta("m1", 0, "draft"), Final("m1")},
       std::string(Final("m1").RawJSON()),
       "done"},
      {"a start", {Final("m1"), Start("m1")}, PreviewJSON({}), ""},
      {"a fragment of an incomplete message",
       {Final("m1", "null"), Delta("m1", 0, "!")},
       R"({"type":"agent.message","id":"m1","content":[{"type":"text","text":"done!"}],)"
       R"("processed_at":null})",
       "done!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_fold);
    sessions::BetaManagedAgentsEventAccumulator acc;
    for (const StreamEvent& e : c.folds) sessions::Accumulate(&acc, *e);
    // What each kind of read gives, as text: the JSON text, the blocks' texts, the message's
    // text, and the JSON text of a copy.
    const std::function<std::string()> reads[] = {
        [&acc] { return std::string(acc.agent_messages->at("m1").RawJSON()); },
        [&acc] {
          std::string text;
          for (const auto& block : acc.agent_messages->at("m1")->Content().value) {
            text += block.Text().value;
          }
          return text;
        },
        [&acc] { return sessions::AgentMessageText(&acc, "m1"); },
        [&acc] {
          const sessions::AccumulatedAgentMessage copy = acc.agent_messages->at("m1");
          return std::string(copy.RawJSON());
        },
    };
    // Listed in the same order as the reads above: JSON text, joined blocks, message text, JSON of
    // a copy. Adding or moving a read means changing this list too.
    const std::vector<std::string> want = {c.json, c.text, c.text, c.json};
    constexpr size_t kReads = std::size(reads);
    // Sized in full before any thread starts. Each thread writes only to its own row, so no vector
    // grows or is shared for writing while the others run.
    std::vector<std::vector<std::string>> seen(kReads, std::vector<std::string>(kReads));
    std::vector<std::thread> readers;
    for (size_t first = 0; first < kReads; ++first) {
      // first is captured by value because the loop changes it while the threads run. The arrays
      // are captured by reference, which holds because they outlive the joins below.
      readers.emplace_back([&reads, &seen, first] {
        for (size_t i = 0; i < kReads; ++i) {
          // Rotates the starting point: the thread with first 2 performs reads 2, 3, 0, 1. The
          // result is stored under the read's own index, so each row can be compared with the same
          // expected list.
          const size_t read = (first + i) % kReads;
          seen[first][read] = reads[read]();
        }
      });
    }
    // The accumulator is not read between the folds and the start of the threads, so the first
    // read happens on one of them. A check added before this block would take away that overlap.
    for (std::thread& r : readers) r.join();
    for (const auto& thread_saw : seen) EXPECT_EQ(thread_saw, want);
  }
}

TEST(EventAccumulatorTest, FinalMessagesSurviveTheRequestEndPreviewsDoNot) {
  sessions::BetaManagedAgentsEventAccumulator acc;
  sessions::Accumulate(&acc, *Start("m1"));
  sessions::Accumulate(&acc, *Delta("m1", 0, "draft"));
  sessions::Accumulate(&acc, *Final("m1"));
  sessions::Accumulate(&acc, *Delta("m1", 1, "late"));  // a final entry takes no fragments
  sessions::Accumulate(&acc, *Start("m2"));
  sessions::Accumulate(&acc, *Start("t1", "agent.thinking"));  // no entry for thinking
  sessions::Accumulate(&acc, *Final("m3", "null"));            // stored, but not final
  // Removes m2, which has only started, and m3, whose processed_at is null. Only m1 had a valid
  // processed_at, hence the size of 1 below.
  sessions::Accumulate(&acc, *kRequestEnd);
  ASSERT_EQ(acc.agent_messages->size(), 1u);
  // The result shows two rules at once: the complete message replaced draft, and the late fragment
  // for index 1 was not added, although that index would have opened a new block.
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "done");
  // A start for an id that holds a final message resets it to an empty preview.
  sessions::Accumulate(&acc, *Start("m1"));
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "");
  // The blocks and the timestamp of the finished message are gone, and the key order is that of a
  // fresh preview, with id first.
  EXPECT_EQ(acc.agent_messages->at("m1").RawJSON(), R"({"id":"m1","type":"agent.message"})");
}

TEST(EventAccumulatorTest, NullAndFreshAccumulators) {
  // Folding into a null accumulator does nothing, and asking one for text gives an empty string,
  // so neither call needs a check beforehand.
  sessions::Accumulate(nullptr, *Start("m1"));
  EXPECT_EQ(sessions::AgentMessageText(nullptr, "m1"), "");
  sessions::BetaManagedAgentsEventAccumulator acc;
  // The map of messages is unset until the first fold. Code that looks into a fresh accumulator
  // has to test agent_messages before dereferencing it.
  EXPECT_FALSE(acc.agent_messages);
  // A status event adds no message, yet folding it creates the empty map. An unset map thus means
  // that nothing was folded, and an empty one that no message is held.
  sessions::Accumulate(&acc, *E(R"({"type":"session.status_running","id":"s"})"));
  ASSERT_TRUE(acc.agent_messages);
  EXPECT_TRUE(acc.agent_messages->empty());
  // The thread stream folds the same way.
  ThreadEvent start;
  ASSERT_TRUE(
      start.UnmarshalJSON(R"({"type":"event_start","event":{"type":"agent.message","id":"t"}})"));
  // Thread events are another union type and go through their own function, but into the same
  // accumulator. Its message map then holds entries from either stream side by side, keyed by id.
  sessions::AccumulateThread(&acc, *start);
  EXPECT_EQ(acc.agent_messages->count("t"), 1u);
}

// ----- against the mock service -----

class SessionsMockTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test sends requests to a
  // service that is not running.
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }
  // The environment defaults are switched off and the address and key given explicitly, so
  // variables set on the developer's machine cannot redirect the requests or change their
  // credentials.
  BetaSessionService Sessions() {
    return NewBetaSessionService({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                                  option::WithAPIKey("sk-test")});
  }
  // gtest builds a new fixture for each test, so scripted replies and recorded requests do not
  // carry over from one test to another.
  mock::MockProcess mock_;
};

TEST_F(SessionsMockTest, CreateSendAndStreamTyped) {
  ASSERT_TRUE(mock_.Script(R"([
      {"method":"POST","path":"/v1/sessions","body":{"id":"sess_1","type":"session","status":"idle",
       "environment_id":"env_1"}},
      {"method":"POST","path":"/v1/sessions/sess_1/events","body":{"data":[{"type":"user.message",
       "id":"ev_1","content":[{"type":"text","text":"hello"}],"processed_at":null}]}},
      {"method":"GET","path":"/v1/sessions/sess_1/events/stream","events":[
       {"event":"event_start","data":{"type":"event_start","event":{"type":"agent.message","id":"m1"}}},
       {"event":"ping","data":{}},
       {"data":{"type":"agent.message","id":"sevt_untyped"}},
       {"event":"event_delta","data":{"type":"event_delta","event_id":"m1","delta":{"type":"content_delta",
        "index":0,"content":{"type":"text","text":"Hi"}}}},
       {"event":"agent.message","data":{"type":"agent.message","id":"m1","content":[{"type":"text","text":"Hi there"}],
        "processed_at":"2026-04-01T10:00:00Z"}}]},
      {"method":"GET","path":"/v1/sessions/sess_1/threads/th_1/stream","events":[
       {"event":"ping","data":{}},
       {"data":{"type":"agent.message","id":"sevt_untyped"}},
       {"event":"session.thread_status_idle","data":{"type":"session.thread_status_idle",
        "id":"i1"}}]}])"));
  auto sessions = Sessions();
  auto ctx = base::Context::Background();
  api::BetaSessionNewParams create;
  create.agent.of_string = std::string("agent_1");
  create.environment_id = "env_1";
  // The call gives a result that holds either an error or an owned record. The first dereference
  // unwraps the result and the arrow reaches the record, hence the double form below.
  auto session = sessions.New(ctx, create);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ((*session)->ID().value, "sess_1");
  EXPECT_EQ((*session)->Status().value, "idle");

  api::BetaSessionEventSendParams send;
  send.events = std::vector<api::BetaManagedAgentsEventParamsUnion>(1);
  // An object with no fields set is enough, because its type is written on its own. The recorded
  // body checked near the end shows that.
  send.events->at(0).of_user_interrupt = api::BetaManagedAgentsUserInterruptEventParams{};
  auto sent = sessions.events.Send(ctx, "sess_1", send);
  ASSERT_TRUE(sent) << sent.error().message();
  // The stored event is a user message although an interrupt was sent: the reply comes from the
  // script and is not derived from the request. The check is on decoding alone.
  auto stored = (*sent)->Data().value;
  ASSERT_EQ(stored.size(), 1u);
  auto user = stored[0].AsAny().Get<api::BetaManagedAgentsUserMessageEvent>();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->Content().value[0].AsText().Text().value, "hello");
  EXPECT_EQ(user->ProcessedAt().field.status(), json::FieldStatus::kNull);

  api::BetaSessionEventStreamParams stream_params;
  stream_params.event_deltas = std::vector<std::string>{"agent.message"};
  auto stream = sessions.events.StreamEvents(ctx, "sess_1", stream_params);
  sessions::BetaManagedAgentsEventAccumulator acc;
  std::vector<std::string> types;
  // Next returns false both at the end of the stream and on failure, so the loop alone cannot tell
  // them apart. That is why Err() is checked right after it.
  while (stream.Next()) {
    types.push_back(stream.Current()->Type().value);
    sessions::Accumulate(&acc, *stream.Current());
  }
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  // An event without a name carries no value, whatever its data says.
  EXPECT_EQ(types, (std::vector<std::string>{"event_start", "event_delta", "agent.message"}));
  // The preview had reached Hi when the complete message arrived with Hi there. The expected text
  // shows replacement, as joining them would give HiHi there.
  EXPECT_EQ(sessions::AgentMessageText(&acc, "m1"), "Hi there");

  // Of the three events scripted for the thread, only the last has both a name and a typed
  // payload. The ping and the unnamed event are passed over here as on the session stream.
  auto thread = sessions.threads.events.StreamEvents(ctx, "sess_1", "th_1");
  std::vector<std::string> thread_types;
  while (thread.Next()) thread_types.push_back(thread.Current()->Type().value);
  ASSERT_FALSE(thread.Err()) << thread.Err()->message();
  EXPECT_EQ(thread_types, (std::vector<std::string>{"session.thread_status_idle"}));

  auto seen = mock_.SeenRequests();
  // One request for each call above, in the order made. An extra request, such as a repeated
  // attempt, would raise the count and shift the indexes used below.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, R"({"agent":"agent_1","environment_id":"env_1"})");
  EXPECT_EQ(seen[1].body, R"({"events":[{"type":"user.interrupt"}]})");
  // event_deltas was set for this call, yet the recorded path holds no trace of it.
  EXPECT_EQ(seen[2].path, "/v1/sessions/sess_1/events/stream");
  EXPECT_EQ(seen[3].path, "/v1/sessions/sess_1/threads/th_1/stream");
}

TEST_F(SessionsMockTest, AFailedStreamCarriesTheError) {
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/sessions/s/events/stream","status":404,
      "body":{"type":"error","error":{"type":"not_found_error","message":"gone"}}})"));
  // The service object is a temporary that is gone after this statement, while the stream is still
  // read below. Starting the stream reports nothing by itself: the 404 shows up at the first Next
  // and is kept in Err().
  auto stream = Sessions().events.StreamEvents(base::Context::Background(), "s");
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  // An empty session id would leave a hole in the request path. It is reported in the same way as
  // a failed request, through Next and Err, and the message names the missing parameter instead of
  // repeating the scripted error.
  auto empty = Sessions().events.StreamEvents(base::Context::Background(), "");
  EXPECT_FALSE(empty.Next());
  ASSERT_TRUE(empty.Err());
  EXPECT_EQ(empty.Err()->message(), "missing required session_id parameter");
}

}  // namespace
}  // namespace kiv::sdk
