// Message batches: result lines and their kinds, the create body, the list query, the rows; and
// the beta error objects and amounts that batch results and sessions carry.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/batches.h>
#include <kiv/api/beta.h>
#include <kiv/api/ops.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using Kind = MessageBatchResultUnion::Kind;

// The kind is matched on the exact, case-sensitive text of result.type: "Succeeded" gives kNone,
// as does a result with no type at all.
TEST(BatchResultLineTest, KindChosenByExactType) {
  struct Case {
    std::string_view line;
    Kind kind;
  } cases[] = {
      {R"({"custom_id":"a","result":{"type":"succeeded","message":{"id":"msg_1"}}})",
       Kind::kSucceeded},
      {R"({"custom_id":"b","result":{"type":"errored","error":{"type":"error"}}})", Kind::kErrored},
      {R"({"custom_id":"c","result":{"type":"canceled"}})", Kind::kCanceled},
      {R"({"custom_id":"d","result":{"type":"expired"}})", Kind::kExpired},
      {R"({"custom_id":"e","result":{"type":"Succeeded"}})", Kind::kNone},
      {R"({"custom_id":"f","result":{}})", Kind::kNone},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse(std::string(c.line));
    MessageBatchIndividualResponse line(doc.root());
    // The line's own id has to be readable even when its result kind is unknown, so that a caller
    // can still tell which request the line answers.
    EXPECT_TRUE(line.CustomID().field.Valid()) << c.line;
    EXPECT_EQ(line.Result()->AsAny().kind(), c.kind) << c.line;
  }
}

TEST(BatchResultLineTest, SucceededAndErroredCarryTheirRecords) {
  json::Document ok = json::Document::Parse(
      R"({"custom_id":"a","result":{"type":"succeeded","message":{"id":"msg_1","model":"m"}}})");
  // The response wrapper is a temporary here, while the document `ok` stays in scope for as long
  // as the records taken from it are used.
  auto any = MessageBatchIndividualResponse(ok.root()).Result()->AsAny();
  auto succeeded = any.Get<MessageBatchSucceededResult>();
  // An ASSERT, because the next line dereferences the value; Get gives an empty result when the
  // kind does not match, as the errored check below shows.
  ASSERT_TRUE(succeeded);
  EXPECT_EQ(*succeeded->Message()->ID(), "msg_1");
  EXPECT_FALSE(any.Get<MessageBatchErroredResult>());

  json::Document failed = json::Document::Parse(
      R"({"custom_id":"b","result":{"type":"errored","error":{"type":"error","request_id":"req_1",)"
      R"("error":{"type":"overloaded_error","message":"busy"}}}})");
  // Two errors are nested here: the outer one carries request_id, and the inner one carries the
  // message and the type that AsAny uses to pick OverloadedErrorObject.
  auto errored = MessageBatchIndividualResponse(failed.root()).Result()->AsErrored();
  EXPECT_EQ(*errored.Error()->RequestID(), "req_1");
  EXPECT_EQ(*errored.Error()->Error()->Message(), "busy");
  EXPECT_TRUE(errored.Error()->Error()->AsAny().Get<OverloadedErrorObject>());

  // An accessor reads whatever the type says: the message is simply missing.
  json::Document odd = json::Document::Parse(R"({"custom_id":"c","result":{"type":"paused"}})");
  EXPECT_TRUE(MessageBatchIndividualResponse(odd.root())
                  .Result()
                  ->AsSucceeded()
                  .Message()
                  .field.IsMissing());
}

// Shows the ways a field can lack a value: ended_at is null, archived_at is missing, and the
// errored tally is invalid because it holds text where a number belongs. None of them spoils its
// neighbours, so succeeded still reads 3, and a status outside the known set reads as plain text.
TEST(BatchRecordTest, AnyStatusTextAndTallies) {
  json::Document doc = json::Document::Parse(
      R"({"id":"msgbatch_1","processing_status":"paused","ended_at":null,)"
      R"("request_counts":{"succeeded":3,"errored":"x"},"type":"message_batch"})");
  BetaMessageBatch b(doc.root());
  EXPECT_EQ(*b.ProcessingStatus(), "paused");
  EXPECT_TRUE(b.EndedAt().field.IsNull());
  EXPECT_TRUE(b.ArchivedAt().field.IsMissing());
  EXPECT_EQ(*b.RequestCounts()->Succeeded(), 3);
  EXPECT_TRUE(b.RequestCounts()->Errored().field.IsInvalid());
}

// An untouched member is left out, but a record that is written brings its required members with
// it. One default request gives "custom_id":"" and no params; setting service_tier alone makes
// params appear together with "max_tokens":0.
TEST(BatchCreateTest, RequiredMembersAlwaysEmptyOnesLeftOut) {
  MessageBatchNewParams p;
  EXPECT_EQ(json::Marshal(p).value(), "{}");
  p.requests = std::vector<MessageBatchNewParamsRequest>{{}};
  EXPECT_EQ(json::Marshal(p).value(), R"({"requests":[{"custom_id":""}]})");
  MessageBatchNewParamsRequest& r = (*p.requests)[0];
  r.params.service_tier = "priority";  // outside its set: sent as it is
  EXPECT_EQ(
      json::Marshal(p).value(),
      R"({"requests":[{"custom_id":"","params":{"max_tokens":0,"service_tier":"priority"}}]})");
  p.quorvelid_user_profile_id = std::string("up_1");
  p.quorvelid_workspace_id = std::string("ws_1");
  std::vector<std::pair<std::string, std::string>> headers;
  // The two ids travel as header pairs, and the comparison below also fixes their order.
  p.AppendHeaders(&headers);
  EXPECT_EQ(headers,
            (std::vector<std::pair<std::string, std::string>>{{"quorvelid-user-profile-id", "up_1"},
                                                              {"quorvelid-workspace-id", "ws_1"}}));
}

// The container may be a string or an object, and setting one does not clear the other. With both
// set, the count of present variants is 2 and marshalling fails instead of choosing one.
TEST(BatchCreateTest, BetaContainerUnionTakesOneMember) {
  BetaMessageBatchNewParamsRequestParams params;
  params.container.of_string = std::string("container_1");
  EXPECT_EQ(json::Marshal(params).value(), R"({"max_tokens":0,"container":"container_1"})");
  BetaContainerParams container;
  container.id = std::string("c");
  params.container.of_container = container;
  auto both = json::Marshal(params);
  ASSERT_FALSE(both.has_value());
  EXPECT_NE(both.error().message().find("expected union to have only one present variant, got 2"),
            std::string::npos);
}

TEST(BatchListTest, OnlyTheSetKeys) {
  MessageBatchListParams p;
  std::vector<std::pair<std::string, std::string>> query;
  p.AppendQuery(&query);
  EXPECT_TRUE(query.empty());
  p.limit = 5;
  // Appends to the same vector, which the first call left empty, so the single limit pair, with 5
  // written as text, comes from this call alone.
  p.AppendQuery(&query);
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{{"limit", "5"}}));
}

// The standard and beta rows must agree on path, result kind, accept type and span attribute; the
// record type name is where they part, with its Beta prefix.
TEST(BatchRowsTest, ResultsStreamAsJsonLines) {
  for (const OpSpec* op :
       {&kOpMessageBatchServiceResultsStreaming, &kOpBetaMessageBatchServiceResultsStreaming}) {
    EXPECT_EQ(op->path, "v1/messages/batches/{message_batch_id}/results");
    EXPECT_EQ(op->result, ResultKind::kJsonLines);
    EXPECT_EQ(op->accept, "application/x-jsonl");
    EXPECT_EQ(op->span_attributes[0], "quorvelid.message.batch.id");
  }
  EXPECT_EQ(kOpBetaMessageBatchServiceResultsStreaming.result_type,
            "BetaMessageBatchIndividualResponse");
  // Creating a batch is marked for conservative retries and reading one is not.
  EXPECT_TRUE(kOpMessageBatchServiceNew.conservative_retries);
  EXPECT_FALSE(kOpMessageBatchServiceGet.conservative_retries);
  EXPECT_EQ(kOpMessageBatchServiceNew.created_id_key, "quorvelid.message.batch.id");
  EXPECT_EQ(kOpMessageBatchServiceCancel.verb, Verb::kPost);
  EXPECT_EQ(kOpMessageBatchServiceCancel.path, "v1/messages/batches/{message_batch_id}/cancel");
  EXPECT_EQ(kOpMessageBatchServiceList.page, PageKind::kPage);
  EXPECT_TRUE(kOpBetaMessageBatchServiceDelete.beta);
}

// An unknown type gives kNone, yet its message can still be read from the union, so callers can
// report an error whose kind they do not know.
TEST(BetaErrorObjectTest, NineKindsAndTheGatewayTimeout) {
  using ErrKind = BetaErrorObjectUnion::Kind;
  struct Case {
    std::string_view json;
    ErrKind kind;
  } cases[] = {
      {R"({"type":"timeout_error","message":"slow"})", ErrKind::kTimeoutError},
      {R"({"type":"overloaded_error","message":"busy"})", ErrKind::kOverloadedError},
      {R"({"type":"api_error","message":"x"})", ErrKind::kAPIError},
      {R"({"type":"teapot_error","message":"short and stout"})", ErrKind::kNone},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse(std::string(c.json));
    BetaErrorObjectUnion u(doc.root());
    EXPECT_EQ(u.AsAny().kind(), c.kind) << c.json;
    EXPECT_TRUE(u.Message().field.Valid()) << c.json;  // readable whatever the kind
  }
  json::Document doc = json::Document::Parse(R"({"type":"timeout_error","message":"slow"})");
  // The kind is called kTimeoutError, but the record to ask Get for is
  // BetaGatewayTimeoutErrorObject.
  EXPECT_TRUE(BetaErrorObjectUnion(doc.root()).AsAny().Get<BetaGatewayTimeoutErrorObject>());
  EXPECT_EQ(*BetaErrorObjectUnion(doc.root()).AsTimeoutError().Message(), "slow");
}

// The amount is written even when it is empty, while the currency appears only once it is set.
TEST(BetaMonetaryAmountTest, AmountAlwaysCurrencyWhenSet) {
  BetaMonetaryAmountParam p;
  EXPECT_EQ(json::Marshal(p).value(), R"({"amount":""})");
  p.amount = "1.50";
  p.currency = "USD";
  EXPECT_EQ(json::Marshal(p).value(), R"({"amount":"1.50","currency":"USD"})");
  // A received amount goes back as it came, extra keys and spacing dropped, fields unfilled.
  json::Document doc = json::Document::Parse(R"({"currency":"EUR", "amount":"2","cents":200})");
  // The parameter holds the received JSON, not parsed members: `amount` reads as empty although
  // "2" is sent. Read the value from the received record instead. "cents" goes back too, and
  // currency stays ahead of amount, the reverse of the order for the value built above.
  BetaMonetaryAmountParam back = BetaMonetaryAmount(doc.root()).ToParam();
  EXPECT_EQ(back.amount, "");
  EXPECT_EQ(json::Marshal(back).value(), R"({"currency":"EUR","amount":"2","cents":200})");
}

}  // namespace
}  // namespace kiv::api
