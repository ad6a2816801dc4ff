// What a client sends to a session that Amazon Bedrock hosts: the exact bytes of its events, the
// kinds the send union reads back, the field accessors, and the query of the stream calls.
#include "kiv/api/bedrock_event_params.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <kiv/api/bedrock_events.h>
#include <kiv/api/session_params.h>
#include <kiv/sdk/owned.h>

#include "encode_params.h"

namespace kiv::sdk {
namespace {

TEST(BedrockEventParamsTest, EventsEncodeExactly) {
  // The union is a set of optional members, and emplacing one chooses the kind. The "type" strings
  // expected below are never set by the test; the encoder writes them from the chosen member.
  api::BetaManagedAgentsBedrockEventParamsUnion answer;
  auto& response = answer.of_user_mcpelicitation_response.emplace();
  response.mcp_elicitation_id = "sevt_1";
  response.response.of_accept.emplace();
  EXPECT_EQ(Encode(answer), R"({"mcp_elicitation_id":"sevt_1","response":{"type":"accept"},)"
                            R"("type":"user.mcp_elicitation_response"})");

  // Unset members stay out, an empty id is still written.
  EXPECT_EQ(Encode(api::BetaManagedAgentsBedrockUserMessageEventParams{}),
            R"({"type":"user.message"})");
  EXPECT_EQ(Encode(api::BetaManagedAgentsBedrockUserMCPElicitationResponseEventParams{}),
            R"({"mcp_elicitation_id":"","type":"user.mcp_elicitation_response"})");

  api::BetaManagedAgentsBedrockUserMessageEventParams message;
  // Builds one document block with a text source, from the outside in. Only `data` is given; the
  // media type and the three "type" values come from the params types themselves.
  message.content.emplace().emplace_back().of_document.emplace().source.of_text.emplace().data =
      "d";
  EXPECT_EQ(Encode(message),
            R"({"content":[{"source":{"data":"d","media_type":"text/plain","type":"text"},)"
            R"("type":"document"}],"type":"user.message"})");

  api::BetaBedrockSessionEventSendParams send;
  send.events.emplace().emplace_back().of_user_interrupt.emplace();
  send.quorvelid_beta = {"b1"};  // a header, never in the body
  EXPECT_EQ(Encode(send), R"({"events":[{"type":"user.interrupt"}]})");
}

TEST(BedrockEventParamsTest, UnionsReadBackByType) {
  api::BetaManagedAgentsBedrockEventParamsUnion event;
  const char* outcome = R"({"type":"user.define_outcome","description":"d"})";
  // The result is false on failure and then carries the error. The JSON is well formed; it fails
  // because this union has no member for the kind.
  auto s = event.UnmarshalJSON(outcome);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "apijson: was not able to find discriminated union variant");
  api::BetaManagedAgentsEventParamsUnion first_party;
  EXPECT_TRUE(first_party.UnmarshalJSON(outcome));  // the first-party union has the kind

  // The same object is read into again, so the failed attempt above does not stand in the way of a
  // later one.
  ASSERT_TRUE(
      event.UnmarshalJSON(R"({"type":"user.mcp_elicitation_response","mcp_elicitation_id":"e",)"
                          R"("response":{"type":"cancel"}})"));
  ASSERT_TRUE(event.of_user_mcpelicitation_response);
  EXPECT_TRUE(event.of_user_mcpelicitation_response->response.of_cancel);

  api::BetaManagedAgentsBedrockUserContentBlockUnionParam block;
  // A bare string has no "type" to choose by, so it fails with another message than an unknown
  // kind does.
  auto bare = block.UnmarshalJSON(R"("hello")");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "apijson: was not able to coerce type as union");
}

TEST(BedrockEventParamsTest, AccessorsAnswerFromTheSetMember) {
  api::BetaManagedAgentsBedrockDocumentSourceUnionParam source;
  // With no member set there is nothing to answer from, and the accessor comes back empty.
  EXPECT_FALSE(source.GetType());
  source.of_text.emplace();
  EXPECT_EQ(source.GetMediaType(), "text/plain");
  EXPECT_EQ(source.GetType(), "text");

  api::BetaManagedAgentsBedrockEventParamsUnion interrupt;
  // An explicit null, which is not the same as leaving the member unset. The accessor has no
  // string to point to and returns a null pointer, while the type is still answered.
  interrupt.of_user_interrupt.emplace().session_thread_id = json::Opt<std::string>::Null();
  EXPECT_EQ(interrupt.GetSessionThreadID(), nullptr);
  EXPECT_EQ(interrupt.GetType(), "user.interrupt");
}

TEST(BedrockEventParamsTest, AReceivedAnswerGoesBackAsReceived) {
  // "note" is not a member of the answer types, yet it survives the way back because the received
  // JSON is what gets sent.
  Owned<api::BetaManagedAgentsBedrockMCPElicitationResponseUnion> answer(
      R"({"type":"accept","note":"x"})");
  EXPECT_EQ(Encode(answer->ToParam()), R"({"type":"accept","note":"x"})");
  // The space after the comma is gone in the expected text: the members and their order are kept,
  // the spacing is not.
  Owned<api::BetaManagedAgentsBedrockMCPElicitationDecline> decline(R"({"type":"decline", "z":1})");
  EXPECT_EQ(Encode(decline->ToParam()), R"({"type":"decline","z":1})");
}

TEST(BedrockEventParamsTest, StreamQueriesListTheirDeltas) {
  api::BetaBedrockSessionEventStreamParams stream;
  stream.event_deltas = {"agent.message", "agent.thinking"};
  std::vector<std::pair<std::string, std::string>> query;
  stream.AppendQuery(&query);
  // A list becomes one pair for each entry, in order, under the same key with "[]" appended.
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{
                       {"event_deltas[]", "agent.message"}, {"event_deltas[]", "agent.thinking"}}));
  api::BetaBedrockSessionThreadEventStreamParams none;
  query.clear();
  none.AppendQuery(&query);
  // An unset list adds no pair at all, not a key with an empty value.
  EXPECT_TRUE(query.empty());
}

}  // namespace
}  // namespace kiv::sdk
