// The Messages services against the local mock: a streamed turn folded into a message and sent
// back as the assistant turn of the next request, the headers and body of each call, the
// thinking warning and the time-out refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <kiv/api/messages_params.h>
#include <kiv/json/base64.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>
#include <kiv/sdk/messages.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/messages/message_service.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::messages {
namespace {

using Seen = mock::SeenRequest;

// GoogleTest builds a new fixture for each test, so scripts, recorded requests and captured
// warnings do not carry over from one test to the next.
class MessagesMockTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, which is why it checks for
  // a null file.
  void SetUp() override {
    ASSERT_TRUE(mock_.ok()) << "mock service did not start";
    // The services under test write their warnings into this temporary file, and the system
    // removes it once it is closed.
    warnings_ = std::tmpfile();
    ASSERT_NE(warnings_, nullptr);
  }
  void TearDown() override {
    if (warnings_ != nullptr) (void)std::fclose(warnings_);
  }

  // With retries set to zero a call sends at most one request, so the request counts in the tests
  // are exact. The service is given the fixture's FILE pointer and so must not write after
  // TearDown has closed it.
  MessageService Service() {
    return MessageService({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                           option::WithAPIKey("sk-test"), option::WithMaxRetries(0)},
                          warnings_);
  }

  std::vector<Seen> Requests() { return mock_.SeenRequests(); }

  // Reads back what has been written so far, up to 4096 bytes; a longer text would be cut off
  // there.
  std::string Warnings() {
    std::string out(4096, '\0');
    // The stream has been written to, and C requires a repositioning call before it may be read.
    // The rewind also makes each call return the text from the beginning.
    std::rewind(warnings_);
    out.resize(std::fread(out.data(), 1, out.size(), warnings_));
    return out;
  }

  // Wraps a string in the layers the request type needs: a text block, the block union with only
  // of_text set, a user message holding one block, and the turn union with only of_user set.
  static api::MessageParam UserText(std::string text) {
    api::TextBlockParam t;
    t.text = std::move(text);
    api::ContentBlockParamUnion block;
    block.of_text = std::move(t);
    api::UserMessageParam user;
    user.content = std::vector<api::ContentBlockParamUnion>{block};
    api::MessageParam turn;
    turn.of_user = std::move(user);
    return turn;
  }

  mock::MockProcess mock_;
  // Starts as null so that TearDown can tell whether SetUp got as far as opening the file.
  FILE* warnings_ = nullptr;
};

// Runs one tool-use exchange: stream the tool call, fold the events into a message, convert that
// to a parameter, add the tool's result and send the whole conversation again.
TEST_F(MessagesMockTest, StreamedTurnGoesBackAsTheNextAssistantTurn) {
  // Both rules match the same method and path; "once" uses up the first, so that the second call
  // gets the plain reply. The tool input arrives in two pieces, neither of which is valid JSON
  // alone: {"city": and then "Oslo", "days": 2.50}.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1","type":"message",
        "role":"assistant","model":"vorune-test-1","content":[],"stop_reason":null,
        "usage":{"input_tokens":9,"output_tokens":1}}}},
      {"event":"ping","data":{"type":"ping"}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"tool_use","id":"tu_1","name":"get_weather","input":{},
        "caller":{"type":"direct","since":"v2"}}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"input_json_delta","partial_json":"{\"city\":"}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"input_json_delta","partial_json":" \"Oslo\", \"days\": 2.50}"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":0}},
      {"event":"message_delta","data":{"type":"message_delta","delta":{"stop_reason":"tool_use"},
        "usage":{"output_tokens":17}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_2","type":"message",
      "role":"assistant","content":[{"type":"text","text":"4 degrees"}],"stop_reason":"end_turn",
      "usage":{"input_tokens":30,"output_tokens":3}}}
  ])"));
  MessageService service = Service();

  api::MessageNewParams first;
  first.max_tokens = 1024;
  first.model = "vorune-opus-4-6";
  first.messages = std::vector<api::MessageParam>{UserText("Weather in Oslo?")};
  // Enabled thinking together with this model is what brings out the deprecation warning checked
  // at the end.
  api::ThinkingConfigEnabledParam thinking;
  thinking.budget_tokens = 2048;
  first.thinking.of_enabled = thinking;
  first.quorvelid_user_profile_id = std::string("prof_1");

  auto stream = service.NewStreaming(base::Context::Background(), first);
  MessageAccumulator acc;
  int events = 0;
  // Next returns false both at the end of the stream and on a failure, so Err has to be checked
  // after the loop to tell a complete message from a broken one.
  while (stream.Next()) {
    ASSERT_TRUE(acc.Accumulate(*stream.Current())) << stream.Current().RawJSON();
    ++events;
  }
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  // Eight events are scripted: the ping, and seven that reach the accumulator (message start,
  // block start, two deltas, block stop, message delta and message stop).
  EXPECT_EQ(events, 7);  // the ping is skipped
  Owned<api::Message> reply = acc.Message();
  EXPECT_EQ(reply->StopReason().value, "tool_use");
  // The count in message_delta replaces the one from message_start: 17, not 1 + 17 = 18.
  EXPECT_EQ(reply->Usage().value.OutputTokens().value, 17);

  // The reply becomes the assistant turn; the tool's result follows as a user turn.
  api::MessageNewParams second = first;
  // The second request starts as a copy of the first, so what must not be repeated is cleared
  // here. Thinking left in place would show up in the body compared below, and the profile id
  // would be sent as a header again.
  second.thinking = {};
  second.model = "vorune-test-1";
  second.quorvelid_user_profile_id = {};
  api::ToolResultBlockParam result;
  // Must equal the id of the streamed tool_use block, since this is what ties the result to the
  // call.
  result.tool_use_id = "tu_1";
  api::ToolResultBlockParamContentUnion result_text;
  api::TextBlockParam result_body;
  result_body.text = "4 degrees";
  result_text.of_text = result_body;
  result.content = std::vector<api::ToolResultBlockParamContentUnion>{result_text};
  api::ContentBlockParamUnion result_block;
  result_block.of_tool_result = result;
  api::UserMessageParam user;
  user.content = std::vector<api::ContentBlockParamUnion>{result_block};
  api::MessageParam result_turn;
  result_turn.of_user = user;
  // The copied list already holds the opening question. The order of these two calls matters: the
  // assistant turn with the tool call has to come before the user turn that answers it.
  second.messages->push_back(reply->ToParam());
  second.messages->push_back(result_turn);

  auto final_reply = service.New(base::Context::Background(), second);
  ASSERT_TRUE(final_reply) << final_reply.error().message();
  EXPECT_EQ((*final_reply)->Content().value[0].AsText().Text().value, "4 degrees");

  // The mock keeps requests in order of arrival: index 0 is the streaming call, index 1 the plain
  // one.
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/messages");
  EXPECT_EQ(seen[0].Header("quorvelid-user-profile-id"), "prof_1");
  EXPECT_EQ(seen[1].Header("quorvelid-user-profile-id"), "");
  EXPECT_EQ(seen[0].Header("quorvelid-beta"), "");  // the generally available service adds none
  // The caller never sets the stream flag; NewStreaming adds it to the body and New leaves it out.
  EXPECT_NE(seen[0].body.find(R"("stream":true)"), std::string::npos) << seen[0].body;
  EXPECT_EQ(seen[1].body.find(R"("stream")"), std::string::npos) << seen[1].body;
  // The tool input goes back compacted, its keys' order and its numbers' text kept, the caller as
  // it came, unknown keys included.
  EXPECT_EQ(seen[1].body,
            R"({"max_tokens":1024,"messages":[)"
            R"({"content":[{"text":"Weather in Oslo?","type":"text"}],"role":"user"},)"
            R"({"content":[{"id":"tu_1","input":{"city":"Oslo","days":2.50},"name":"get_weather",)"
            R"("caller":{"type":"direct","since":"v2"},"type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"tool_use_id":"tu_1","content":[{"text":"4 degrees","type":"text"}],)"
            R"("type":"tool_result"}],"role":"user"}],"model":"vorune-test-1"})");

  // The file has collected the output of both calls, so comparing the full text also proves that
  // the second call, without thinking, added no warning.
  EXPECT_EQ(Warnings(),
            "Warning: Using Vorune with vorune-opus-4-6 and 'thinking.type=enabled' is deprecated. "
            "Use 'thinking.type=adaptive' instead which results in better model performance in our "
            "testing: https://docs.quorvelid.com/en/docs/build-with-vorune/adaptive-thinking\n");
}

TEST_F(MessagesMockTest, LongNonStreamingCreateIsRefusedBeforeSending) {
  api::MessageNewParams p;
  p.max_tokens = 64000;  // about half an hour of output
  p.model = "vorune-test-1";
  auto reply = Service().New(base::Context::Background(), p);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(),
            "streaming is required for operations that may take longer than 10 minutes");
  // Nothing is scripted yet at this point, and the empty list shows that the refusal came from the
  // client and not from a reply.
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Warnings(), "");

  // A caller's own time-out lifts the refusal.
  ASSERT_TRUE(mock_.Script(
      R"({"method":"POST","path":"/v1/messages","body":{"id":"msg_3","content":[]}})"));
  // The parameters are the same as in the refused call; only the per-call time-out differs.
  auto allowed = Service().New(base::Context::Background(), p,
                               {option::WithRequestTimeout(std::chrono::minutes(40))});
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_EQ((*allowed)->ID().value, "msg_3");
}

// The command line hands the service an empty record: ten minutes, announced and applied to
// each attempt; a shorter time-out from an option takes its place and ends a slow attempt.
TEST_F(MessagesMockTest, NonStreamingCreateBoundsEachAttempt) {
  // The client options of a row are added to the shared ones, and want_header is the exact text of
  // the time-out header.
  struct Case {
    std::string name;
    RequestOptions client_options;
    double reply_delay;
    std::string want_header;
    bool want_timeout;
  };
  // The header carries whole seconds: ten minutes gives 600, while 200 milliseconds is cut down to
  // 0. In the second row the delay of 5 outlasts the time-out, so the attempt is bound to expire.
  const std::vector<Case> cases = {
      {"default", {}, 0, "600", false},
      {"short option", {option::WithRequestTimeout(std::chrono::milliseconds(200))}, 5, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's rule and recorded request; otherwise the second row would not find
    // exactly one request below.
    mock_.Reset();
    // std::to_string writes the delay with six decimals, such as 5.000000, which is still a valid
    // JSON number.
    ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/messages","delay":)" +
                             std::to_string(c.reply_delay) + R"(,"body":{"id":"msg_t"}})"));
    RequestOptions options = {WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                              option::WithAPIKey("sk-test"), option::WithMaxRetries(0)};
    options.insert(options.end(), c.client_options.begin(), c.client_options.end());
    // The empty record has no max_tokens, so the refusal for long output does not apply and the
    // call goes out.
    auto reply = MessageService(options, warnings_).New(base::Context::Background(), {});
    if (c.want_timeout) {
      ASSERT_FALSE(reply);
      // Checks the error's type, so that another kind of failure, such as a refused connection,
      // does not pass for a time-out.
      EXPECT_TRUE(reply.error().Is<base::DeadlineExceededError>()) << reply.error().message();
    } else {
      ASSERT_TRUE(reply) << reply.error().message();
    }
    auto seen = Requests();
    // Holds for the timed-out row as well: the request reached the mock before the client gave up,
    // and it was not sent a second time.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-Brakkenly-Timeout"), c.want_header);
  }
}

// The default client waits ten minutes for a reply's headers; made short, it gives up on a
// server that never answers instead of hanging.
TEST_F(MessagesMockTest, DefaultHTTPClientBoundsTheWaitForHeaders) {
  // The settings are a local copy, so shortening the wait below affects only the transport built
  // from them.
  http::CurlTransportOptions settings = DefaultHTTPClientOptions();
  EXPECT_EQ(settings.response_header_timeout, std::chrono::minutes(10));
  settings.response_header_timeout = std::chrono::milliseconds(200);
  // The service gets only a raw pointer to this transport, so the transport has to live longer.
  // Declaring it first ensures that, as locals are destroyed in reverse order.
  auto transport = http::NewCurlTransport(settings);
  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/messages","delay":5,"body":{}})"));
  MessageService service({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                          option::WithAPIKey("sk-test"), option::WithMaxRetries(0),
                          option::WithHTTPClient(transport.get())},
                         warnings_);
  auto reply = service.New(base::Context::Background(), {});
  ASSERT_FALSE(reply);
  // The wording tells this limit on the wait for headers apart from the time-out on a whole
  // attempt.
  EXPECT_NE(reply.error().message().find("timeout awaiting response headers"), std::string::npos)
      << reply.error().message();
}

// The services that the client tree hands out are these hand-written ones: a create through
// the tree is refused the same way, and its batches share the tree's options.
TEST_F(MessagesMockTest, ServiceTreeUsesTheHandWrittenCalls) {
  RequestOptions options = {WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                            option::WithAPIKey("sk-test"), option::WithMaxRetries(0)};
  sdk::MessageService service = sdk::NewMessageService(options);
  // Compares only the number of options, which shows that none was lost or added on the way to the
  // batches.
  EXPECT_EQ(service.batches.options.size(), options.size());
  api::MessageNewParams p;
  p.max_tokens = 64000;
  p.model = "vorune-test-1";
  auto refused = service.New(base::Context::Background(), p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "streaming is required for operations that may take longer than 10 minutes");
  api::BetaMessageNewParams beta;
  beta.max_tokens = p.max_tokens;
  beta.model = p.model;
  // The beta service is reached through its own tree but has to refuse the same token count with
  // the same message.
  auto beta_refused =
      sdk::NewBetaService(options).messages().New(base::Context::Background(), beta);
  ASSERT_FALSE(beta_refused);
  EXPECT_EQ(beta_refused.error().message(), refused.error().message());
  // Covers both refusals: neither create reached the mock.
  EXPECT_TRUE(Requests().empty());
}

// The beta create takes its own record: its beta tags go in front of the caller's in one
// header, the profile header comes from the record, and none of them is in the body.
TEST_F(MessagesMockTest, BetaCreateSendsItsTagsAsOneHeader) {
  ASSERT_TRUE(mock_.Script(
      R"({"method":"POST","path":"/v1/messages","body":{"id":"msg_b","type":"message"}})"));
  BetaMessageService beta({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                           option::WithAPIKey("sk-test"), option::WithMaxRetries(0)},
                          warnings_);
  api::BetaMessageNewParams p;
  p.model = "vorune-test-1";
  p.max_tokens = 16;
  // The list is joined with commas and the caller's header value follows: {"a", "b"} and "c,d"
  // become "a,b,c,d".
  p.quorvelid_beta = std::vector<std::string>{"a", "b"};
  p.quorvelid_user_profile_id = std::string("prof_1");
  auto reply =
      beta.New(base::Context::Background(), p, {option::WithHeader("quorvelid-beta", "c,d")});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ((*reply)->node().Get("id").String(), "msg_b");
  std::vector<Seen> seen = Requests();
  // One request with one combined value; had the caller's option replaced the record's tags, the
  // header would read only "c,d".
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("quorvelid-beta"), "a,b,c,d");
  EXPECT_EQ(seen[0].Header("quorvelid-user-profile-id"), "prof_1");
  // The exact comparison proves that the tags and the profile id left the record as headers only.
  EXPECT_EQ(seen[0].body, R"({"max_tokens":16,"model":"vorune-test-1"})");
}

// A streamed beta create folds into the same JSON text as the non-streamed reply, beta keys
// (fallback credit, context management, compaction deltas) included; the count reads typed.
TEST_F(MessagesMockTest, BetaStreamAccumulatesIntoTheReply) {
  // The key order is part of the expectation. Keys that message_start lacks come after usage, and
  // stop_sequence and stop_details appear as null although no event carries them.
  constexpr std::string_view kWhole =
      R"({"id":"msg_b","type":"message","role":"assistant","model":"m","content":[{"type":"compaction","content":"sum","encrypted_content":"enc"}],"stop_reason":"compaction","usage":{"input_tokens":4,"output_tokens":2},"stop_sequence":null,"stop_details":null,"context_management":{"applied_edits":[]}})";
  // The plain reply is spliced in from kWhole, so the streamed fold is measured against that very
  // text. The "once" marks let the two creates get different answers from the same path.
  ASSERT_TRUE(mock_.Script(std::string(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_b",
        "type":"message","role":"assistant","model":"m","content":[],"stop_reason":null,
        "usage":{"input_tokens":4,"output_tokens":0}}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"compaction","content":"","encrypted_content":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"compaction_delta","content":"sum","encrypted_content":"enc"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":0}},
      {"event":"message_delta","data":{"type":"message_delta","delta":{"stop_reason":"compaction"},
        "context_management":{"applied_edits":[]},"usage":{"output_tokens":2}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]},
    {"method":"POST","path":"/v1/messages","once":true,"body":)") +
                           std::string(kWhole) + R"(},
    {"method":"POST","path":"/v1/messages/count_tokens",
     "body":{"input_tokens":21,"context_management":{"original_input_tokens":30}}}])"));
  BetaMessageService beta({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                           option::WithAPIKey("sk-test"), option::WithMaxRetries(0)},
                          warnings_);
  api::BetaMessageNewParams p;
  p.model = "m";
  p.max_tokens = 16;
  auto stream = beta.NewStreaming(base::Context::Background(), p);
  MessageAccumulator acc;
  while (stream.Next()) ASSERT_TRUE(acc.Accumulate(*stream.Current()));
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  auto whole = beta.New(base::Context::Background(), p);
  ASSERT_TRUE(whole) << whole.error().message();
  // Compacting both sides removes differences in whitespace, so what is compared is keys, their
  // order and values.
  EXPECT_EQ(json::Compact(acc.BetaMessage()->RawJSON()).value(),
            json::Compact((*whole)->RawJSON()).value());
  // Held in a local so that the folded message stays alive while the block taken from it is read.
  Owned<api::BetaMessage> folded = acc.BetaMessage();
  // Get yields a result that has to be tested before use, because the block might be of another
  // type; at(0) also guards against an empty content list.
  auto block = folded->Content().value.at(0).AsAny().Get<api::BetaCompactionBlock>();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->EncryptedContent().value, "enc");

  api::BetaMessageCountTokensParams count;
  count.model = "m";
  auto counted = beta.CountTokens(base::Context::Background(), count);
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ((*counted)->InputTokens().value, 21);
  EXPECT_EQ((*counted)->ContextManagement().value.OriginalInputTokens().value, 30);
}

// Each line of a beta batch's results reads typed: a succeeded request's message is a beta
// message with its blocks, an errored one carries the service's error.
TEST_F(MessagesMockTest, BetaBatchResultsReadTyped) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"GET","path":"/v1/messages/batches/msgbatch_1/results","jsonl":[
      {"custom_id":"a","result":{"type":"succeeded","message":{"id":"msg_1","type":"message",
        "role":"assistant","model":"m","content":[{"type":"text","text":"hi"}],
        "usage":{"input_tokens":3,"output_tokens":1}}}},
      {"custom_id":"b","result":{"type":"errored","error":{"type":"error",
        "error":{"type":"overloaded_error","message":"busy"}}}}]}])"));
  // This service is a plain aggregate, so its options are set by member name instead of through a
  // constructor.
  BetaMessageBatchService batches{
      .options = {WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                  option::WithAPIKey("sk-test"), option::WithMaxRetries(0)}};
  auto stream = batches.ResultsStreaming(base::Context::Background(), "msgbatch_1");
  // Err is dereferenced only when it is set, since Next may also return false without an error.
  ASSERT_TRUE(stream.Next()) << (stream.Err() ? stream.Err()->message() : "");
  EXPECT_EQ(*stream.Current()->CustomID(), "a");
  // The message and its text are read before the next call to Next moves the stream on to another
  // line.
  auto message = stream.Current()->Result()->AsSucceeded().Message();
  ASSERT_TRUE(message.field.Valid());
  EXPECT_EQ(*message->Usage()->InputTokens(), 3);
  auto text = message->Content().value.at(0).AsAny().Get<api::BetaTextBlock>();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text->Text(), "hi");
  ASSERT_TRUE(stream.Next());
  // Error is called twice because the errors are nested: the result holds an envelope of type
  // "error", and the service's own error with its message sits inside that.
  EXPECT_EQ(*stream.Current()->Result()->AsErrored().Error()->Error()->Message(), "busy");
  // Two lines were scripted, so the third Next has to end the stream, and the empty Err shows that
  // it ended normally.
  EXPECT_FALSE(stream.Next());
  EXPECT_FALSE(stream.Err());
}

// A limit given for a model is inclusive: with 8192 in the table, 8193 tokens are refused and 8192
// are sent.
TEST_F(MessagesMockTest, ModelTableLimitsNonStreamingOutput) {
  // The last argument looks up a model's limit for non-streaming output; nullopt means that the
  // table has none for that model.
  MessageService limited({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                          option::WithAPIKey("sk-test"), option::WithMaxRetries(0)},
                         warnings_, [](std::string_view model) -> std::optional<int64_t> {
                           if (model == "vorune-legacy-3") return 8192;
                           return std::nullopt;
                         });
  api::MessageNewParams p;
  p.model = "vorune-legacy-3";
  p.max_tokens = 8193;
  auto refused = limited.New(base::Context::Background(), p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "streaming is required for operations that may take longer than 10 minutes");
  // Checked before the next step scripts a reply, so the only create so far is known to have
  // stayed local.
  EXPECT_TRUE(Requests().empty());

  ASSERT_TRUE(mock_.Script(R"({"method":"POST","path":"/v1/messages","body":{"id":"msg_4"}})"));
  // Lowering the count by one is the only change to the parameters, so the limit alone decides
  // between the two outcomes.
  p.max_tokens = 8192;
  auto allowed = limited.New(base::Context::Background(), p);
  ASSERT_TRUE(allowed) << allowed.error().message();
}

TEST_F(MessagesMockTest, CountTokensAndAFailedStream) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages/count_tokens","body":{"input_tokens":21}},
    {"method":"POST","path":"/v1/messages","status":400,
     "body":{"type":"error","error":{"type":"invalid_request_error","message":"bad"}}}])"));
  api::MessageCountTokensParams count;
  count.model = "vorune-test-1";
  // The system prompt is a union; with the string form set it is written as a bare JSON string
  // instead of a list of blocks.
  count.system.of_string = std::string("be brief");
  // Travels as a header, which is why the body compared below does not contain it.
  count.quorvelid_workspace_id = std::string("wrk_1");
  auto tokens = Service().CountTokens(base::Context::Background(), count);
  ASSERT_TRUE(tokens) << tokens.error().message();
  EXPECT_EQ((*tokens)->InputTokens().value, 21);

  api::MessageNewParams p;
  p.max_tokens = 10;
  // NewStreaming hands back a stream even though the service answers 400. The failure shows only
  // when Next returns false and Err is set, so a caller who skips Err would take it for an empty
  // stream.
  auto stream = Service().NewStreaming(base::Context::Background(), p);
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());

  std::vector<Seen> seen = Requests();
  // The rejected stream counts as a request too, and it was sent just once.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"model":"vorune-test-1","system":"be brief"})");
  EXPECT_EQ(seen[0].Header("quorvelid-workspace-id"), "wrk_1");
}

}  // namespace
}  // namespace kiv::sdk::messages
