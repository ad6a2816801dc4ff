// The beta reply records read the service's JSON: each union picks its kind by its
// discriminator, an unknown kind stays readable as received, and every field tells missing,
// null and present apart.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <kiv/api/batches.h>
#include <kiv/api/beta_messages_blocks.h>
#include <kiv/api/beta_messages_message.h>
#include <kiv/api/beta_messages_stream.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

// The view is copied into a string before parsing, so the document does not depend on the caller's
// buffer. Callers keep the returned Document in a local variable while they read records built on
// its root().
json::Document Parse(std::string_view text) { return json::Document::Parse(std::string(text)); }

// Two tests share this reply and address its arrays by position, so a new content block or
// iteration belongs at the end, and the asserted sizes (5 blocks, 3 iterations) must change with
// it. Which keys are null and which are left out matters as well: "stop_sequence" is null, while
// "container" does not appear at all.
constexpr std::string_view kReply = R"({"id":"msg_1","type":"message","role":"assistant",
  "model":"vorune-test-1","stop_reason":"pause_turn","stop_sequence":null,
  "content":[
    {"type":"text","text":"hi","citations":[{"type":"search_result_location","cited_text":"c",
      "search_result_index":2,"source":"s","title":"t","start_block_index":0,"end_block_index":1}]},
    {"type":"mcp_tool_use","id":"mt_1","name":"lookup","server_name":"srv","input":{"q":1}},
    {"type":"compaction","content":"summary","encrypted_content":"enc","signature":null,
      "tool_changes":[{"type":"tool_addition","tool":{"type":"mcp_tool_reference","name":"n",
        "server_name":"srv"}}]},
    {"type":"fallback","from":{"model":"a"},"to":{"model":"b"},
      "trigger":{"type":"refusal","category":"cyber"}},
    {"type":"Text","text":"not a kind","extra":true}],
  "context_management":{"applied_edits":[{"type":"clear_thinking_20251015",
    "cleared_input_tokens":40,"cleared_thinking_turns":2}]},
  "usage":{"input_tokens":10,"output_tokens":5,"fallback_credit":{"status":{"type":"not_applied",
      "reason":"expired","remove_to_redeem":null}},
    "iterations":[{"type":"compaction","input_tokens":3,"output_tokens":1},
                  {"type":"advisor_message","model":"adv","input_tokens":4},
                  {"type":"later_kind","input_tokens":7}]},
  "stop_details":{"type":"refusal","category":"cyber","fallback_has_prefill_claim":true,
    "recommended_model":"m2"},
  "input_transformations":null,
  "unlisted":{"kept":1}})";

TEST(BetaMessageTest, ReplyReadsTypedWithEveryFieldState) {
  json::Document doc = Parse(kReply);
  BetaMessage m(doc.root());
  // The whole text must come back with its line breaks and indentation, so a record that wrote its
  // JSON out anew from the parsed fields would fail here.
  EXPECT_EQ(m.RawJSON(), kReply);
  EXPECT_EQ(m.ID().value, "msg_1");
  EXPECT_EQ(m.StopReason().value, "pause_turn");
  EXPECT_TRUE(m.StopSequence().field.IsNull());
  EXPECT_TRUE(m.InputTransformations().field.IsNull());
  // A null list reads as an empty value, so the value alone cannot tell null from []. Only the
  // field state checked above does that.
  EXPECT_TRUE(m.InputTransformations().value.empty());
  EXPECT_TRUE(m.Container().field.IsMissing());
  // A key without an accessor of its own is still reachable by name here.
  EXPECT_TRUE(m.ExtraFields().contains("unlisted"));

  auto stop = m.StopDetails().value;
  EXPECT_TRUE(stop.FallbackHasPrefillClaim().value);
  EXPECT_EQ(stop.RecommendedModel().value, "m2");
  // The same three-state check one level down: "stop_details" is present, but this key is absent
  // inside it.
  EXPECT_TRUE(stop.FallbackCreditToken().field.IsMissing());

  auto edits = m.ContextManagement().value.AppliedEdits().value;
  ASSERT_EQ(edits.size(), 1u);
  // Get yields a result that tests false when the union holds another kind, which is why an
  // ASSERT_TRUE comes before each dereference; EXPECT_TRUE would carry on into an empty result.
  auto thinking = edits[0].AsAny().Get<BetaClearThinking20251015EditResponse>();
  ASSERT_TRUE(thinking);
  EXPECT_EQ(thinking->ClearedThinkingTurns().value, 2);

  auto usage = m.Usage().value;
  // Two nested records lead to the union: usage, then its fallback credit, then the status, whose
  // own "type" of "not_applied" selects the kind.
  auto status = usage.FallbackCredit().value.Status().value;
  auto not_applied = status.AsAny().Get<BetaFallbackCreditNotApplied>();
  ASSERT_TRUE(not_applied);
  EXPECT_EQ(not_applied->Reason().value, "expired");
  EXPECT_TRUE(not_applied->RemoveToRedeem().field.IsNull());
  auto iterations = usage.Iterations().value;
  ASSERT_EQ(iterations.size(), 3u);
  EXPECT_TRUE(iterations[0].AsAny().Get<BetaCompactionIterationUsage>());
  auto advisor = iterations[1].AsAny().Get<BetaAdvisorMessageIterationUsage>();
  ASSERT_TRUE(advisor);
  EXPECT_EQ(advisor->Model().value, "adv");
  // An iteration kind of a later service: no kind, but every key still reads.
  EXPECT_FALSE(iterations[2].AsAny().Get<BetaMessageIterationUsage>());
  // AsMessage reads the entry as a message iteration without requiring a matching "type", so the 7
  // in "later_kind" is found although Get refused the same entry just above.
  EXPECT_EQ(iterations[2].AsMessage().InputTokens().value, 7);
}

TEST(BetaMessageTest, BlocksPickTheirKindByType) {
  json::Document doc = Parse(kReply);
  auto blocks = BetaMessage(doc.root()).Content().value;
  ASSERT_EQ(blocks.size(), 5u);

  auto text = blocks[0].AsAny().Get<BetaTextBlock>();
  ASSERT_TRUE(text);
  auto citations = text->Citations().value;
  ASSERT_EQ(citations.size(), 1u);
  auto located = citations[0].AsAny().Get<BetaCitationSearchResultLocation>();
  ASSERT_TRUE(located);
  EXPECT_EQ(located->SearchResultIndex().value, 2);

  auto mcp = blocks[1].AsAny().Get<BetaMCPToolUseBlock>();
  ASSERT_TRUE(mcp);
  EXPECT_EQ(mcp->ServerName().value, "srv");
  // Input is read from the union itself, with no kind picked first, and gives the nested object as
  // raw JSON text.
  EXPECT_EQ(blocks[1].Input().value.RawJSON(), R"({"q":1})");

  auto compaction = blocks[2].AsAny().Get<BetaCompactionBlock>();
  ASSERT_TRUE(compaction);
  EXPECT_EQ(compaction->EncryptedContent().value, "enc");
  EXPECT_TRUE(compaction->Signature().field.IsNull());
  auto changes = compaction->ToolChanges().value;
  ASSERT_EQ(changes.size(), 1u);
  // Two unions are nested here: "tool_addition" selects the change, then the "type" inside its
  // "tool" selects the reference. Each level needs its own AsAny().Get.
  auto addition = changes[0].AsAny().Get<BetaResponseToolAdditionBlock>();
  ASSERT_TRUE(addition);
  auto ref = addition->Tool().value.AsAny().Get<BetaResponseToolChangeMCPToolReference>();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->ServerName().value, "srv");

  auto fallback = blocks[3].AsAny().Get<BetaFallbackBlock>();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->To().value.Model().value, "b");
  EXPECT_EQ(fallback->Trigger().value.Category().value, "cyber");

  // The comparison counts case: "Text" is no kind, and the block is kept as it came.
  EXPECT_EQ(blocks[4].AsAny().kind(), BetaContentBlockUnion::Kind{});
  EXPECT_EQ(blocks[4].Type().value, "Text");
  EXPECT_EQ(blocks[4].RawJSON(), R"({"type":"Text","text":"not a kind","extra":true})");
}

TEST(BetaStreamEventTest, EventsAndDeltasPickTheirKind) {
  // One row pairs a delta's JSON with the kind it must select. K{} is the value-initialised kind,
  // expected when the discriminator matches none.
  struct Case {
    std::string_view json;
    BetaRawContentBlockDeltaUnion::Kind kind;
  };
  using K = BetaRawContentBlockDeltaUnion::Kind;
  // The thinking delta has to stay in the first row, because cases[0] is parsed again after the
  // loop to read its token count.
  const Case cases[] = {
      {R"({"type":"thinking_delta","thinking":"t","estimated_tokens":12})", K::kThinkingDelta},
      {R"({"type":"compaction_delta","content":"c","encrypted_content":"e"})", K::kCompactionDelta},
      {R"({"type":"input_json_delta","partial_json":"{"})", K::kInputJSONDelta},
      {R"({"type":"signature_delta","signature":"s"})", K::kSignatureDelta},
      {R"({"type":"later_delta","x":1})", K{}},
  };
  for (const Case& c : cases) {
    json::Document doc = Parse(c.json);
    // The JSON is streamed into the failure message, so a failing row can be told from the others.
    EXPECT_EQ(BetaRawContentBlockDeltaUnion(doc.root()).AsAny().kind(), c.kind) << c.json;
  }
  json::Document thinking = Parse(cases[0].json);
  EXPECT_EQ(
      BetaRawContentBlockDeltaUnion(thinking.root()).AsThinkingDelta().EstimatedTokens().value, 12);

  json::Document delta = Parse(R"({"type":"message_delta","delta":{"stop_reason":"compaction"},
    "usage":{"output_tokens":3,"iterations":[]},"context_management":{"applied_edits":[]}})");
  BetaRawMessageStreamEventUnion event(delta.root());
  auto message_delta = event.AsAny().Get<BetaRawMessageDeltaEvent>();
  ASSERT_TRUE(message_delta);
  EXPECT_EQ(message_delta->Delta().value.StopReason().value, "compaction");
  EXPECT_TRUE(message_delta->InputTransformations().field.IsMissing());
  // An empty array counts as present: "iterations":[] is Valid, unlike the missing
  // "input_transformations" checked above.
  EXPECT_TRUE(message_delta->Usage().value.Iterations().field.Valid());
  // Differs from an event name only in case: no kind.
  json::Document odd = Parse(R"({"type":"Message_start"})");
  EXPECT_FALSE(BetaRawMessageStreamEventUnion(odd.root()).AsAny().Get<BetaRawMessageStartEvent>());
}

TEST(BetaBatchResultTest, SucceededResultHoldsABetaMessage) {
  json::Document doc = Parse(R"({"custom_id":"r1","result":{"type":"succeeded",
    "message":{"id":"msg_9","type":"message","usage":{"input_tokens":2,
      "fallback_credit":{"status":{"type":"redeemed"}}}}}})");
  // The path runs from the response line to its result union, then to the succeeded kind, and from
  // there to the message inside.
  BetaMessageBatchIndividualResponse line(doc.root());
  auto ok = line.Result().value.AsAny().Get<BetaMessageBatchSucceededResult>();
  ASSERT_TRUE(ok);
  // The nested message is the same record type as a direct reply. This one carries only an id, a
  // type and usage, and those still read with the other keys absent.
  BetaMessage m = ok->Message().value;
  EXPECT_EQ(m.ID().value, "msg_9");
  // The status union of the first test again, now with "redeemed" selecting its other kind.
  EXPECT_TRUE(m.Usage()
                  .value.FallbackCredit()
                  .value.Status()
                  .value.AsAny()
                  .Get<BetaFallbackCreditRedeemed>());
}

TEST(BetaBatchRequestTest, ParamsCarryTypedBetaRecords) {
  BetaMessageBatchNewParamsRequestParams p;
  p.max_tokens = 8;
  BetaCacheControlEphemeralParam cache;
  cache.ttl = "1h";
  p.cache_control = cache;
  BetaTextBlockParam system;
  system.text = "be brief";
  p.system = std::vector<BetaTextBlockParam>{system};
  // The match is on exact text, so key order counts: "ttl" and "text" each come before "type". The
  // test sets neither "type"; the records supply "ephemeral" and "text" themselves. Request fields
  // left unset do not appear in the output.
  EXPECT_EQ(json::Marshal(p).value(),
            R"({"max_tokens":8,"cache_control":{"ttl":"1h","type":"ephemeral"},)"
            R"("system":[{"text":"be brief","type":"text"}]})");
  // Now the opposite direction, from JSON to record. Here "type" comes before "text", the reverse
  // of the order Marshal wrote, and it must still read.
  BetaMessageBatchNewParamsRequestParams back;
  ASSERT_TRUE(back.UnmarshalJSON(R"({"max_tokens":1,"system":[{"type":"text","text":"x"}]})"));
  // The list is optional, so its presence is asserted before it is dereferenced and indexed.
  ASSERT_TRUE(back.system.has_value());
  EXPECT_EQ((*back.system)[0].text, "x");
}

}  // namespace
}  // namespace kiv::api
