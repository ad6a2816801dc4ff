// The Messages tool loop traced: one loop span over its requests and tool uses, and a streamed
// reply's tool call recorded as content.
#include <gtest/gtest.h>

#include <kiv/sdk/client_core.h>
#include <kiv/sdk/messages/tool_runner.h>
#include <kiv/sdk/options.h>

#include "../sdk/fake_transport.h"
#include "recording.h"

namespace kiv::telemetry {
namespace {

using sdk::messages::BetaTool;
using Blocks = std::vector<api::BetaToolResultBlockParamContentUnion>;

// A tool that answers "found" to any input and remembers the span it ran under, so that a test can
// compare it with the recorded tool-use span.
class Lookup : public BetaTool {
 public:
  std::string Description() const override { return "Looks things up"; }
  base::Result<Blocks> Execute(const base::Context& ctx, std::string_view) override {
    // Taken from the context the runner passes in, which shows what a span started inside a tool
    // would see as its parent.
    seen_span = SpanFromContext(ctx);
    Blocks b(1);
    // The block is a union; emplacing of_text is what makes it a text block.
    b[0].of_text.emplace().text = "found";
    return b;
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return {}; }
  std::string Name() const override { return "lookup"; }
  // Shared, so its ids can still be read after the run has ended the span.
  std::shared_ptr<Span> seen_span;
};

// A tool as the SDK's MCP helper makes it.
class McpLookup : public Lookup, public MCPHelperTool {
 public:
  void MadeByMCPHelper() const override {}
};

// Makes the loop run the lookup tool with {"q":"x"} under the id c1 and then send a second request
// with the answer.
const char kToolUse[] =
    R"({"id":"m1","type":"message","role":"assistant","model":"m","stop_reason":"tool_use",)"
    R"("content":[{"type":"tool_use","id":"c1","name":"lookup","input":{"q":"x"}}]})";
// Holds no tool call and stops with end_turn, so the loop finishes after it.
const char kDone[] =
    R"({"id":"m2","type":"message","role":"assistant","model":"m","stop_reason":"end_turn",)"
    R"("content":[{"type":"text","text":"done"}]})";

class ToolLoopSpansTest : public Recording {
 protected:
  // Extra options join the client's own and so apply to whatever the service does, loops included.
  sdk::messages::BetaMessageService Service(const sdk::RequestOptions& extra = {}) {
    sdk::RequestOptions options = {
        sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL("http://api.test/"),
        sdk::option::WithAPIKey("k"), sdk::option::WithHTTPClient(&fake_),
        sdk::option::WithMaxRetries(0)};
    options.insert(options.end(), extra.begin(), extra.end());
    // The client's environment asks for content capture.
    sdk::Client client = sdk::NewClient(
        options, base::Environment({{"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE", "content"}}));
    return sdk::messages::BetaMessageService(client.options());
  }
  // A request with one user message, read from JSON; resize(1) has to create the message before
  // at(0) can fill it.
  sdk::messages::BetaToolRunnerParams Params() {
    sdk::messages::BetaToolRunnerParams p;
    p.params.model = "m";
    p.params.max_tokens = 100;
    p.params.messages.emplace().resize(1);
    (void)p.params.messages->at(0).UnmarshalJSON(R"({"role":"user","content":"hi"})");
    p.disable_thread = true;
    return p;
  }
  // Queues one successful reply. The content type is a parameter because the streaming test needs
  // its body read as events and not as one JSON value.
  void Add(std::string body, std::string type = "application/json") {
    fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", type}}, std::move(body)));
  }
  sdk::testing::FakeTransport fake_;
};

TEST_F(ToolLoopSpansTest, OneLoopSpanOverRequestsAndTools) {
  // The test keeps its own pointer to the tool, since seen_span is read after the run.
  auto tool = std::make_shared<Lookup>();
  // Replies are used in the order they are queued, so the tool call has to come before the final
  // answer.
  Add(kToolUse);
  Add(kDone);
  sdk::messages::BetaToolRunner runner(Service(), {tool}, Params(), {}, stderr);
  auto last = runner.RunToCompletion(base::Context::Background());
  ASSERT_TRUE(last) << last.error().message();
  // Two requests, one tool use and the loop itself. Spans are stored as they end, and the loop
  // outlives the rest, so it is the last one.
  ASSERT_EQ(processor->spans.size(), 4u);
  const SpanData& loop = processor->spans.back();
  EXPECT_EQ(loop.name, "quorvelid.messages.tool_runner");
  EXPECT_EQ(loop.status, StatusCode::kOk);
  EXPECT_EQ(StrAttr(loop, "gen_ai.operation.name"), "invoke_agent");
  EXPECT_EQ(StrAttr(loop, "gen_ai.request.model"), "m");
  std::vector<std::string> names;
  // Stops one short of the end to leave out the loop span, which is not its own parent.
  for (size_t i = 0; i + 1 < processor->spans.size(); ++i) {
    const SpanData& s = processor->spans[i];
    names.push_back(s.name);
    // Requests and tool uses are siblings right under the loop; the tool's span does not hang
    // below the request whose reply asked for it.
    EXPECT_EQ(s.parent_span_id, loop.context.span_id) << s.name;
    EXPECT_EQ(s.context.trace_id, loop.context.trace_id) << s.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"quorvelid.messages.create",
                                             "quorvelid.custom_tool_use lookup",
                                             "quorvelid.messages.create"}));
  const SpanData& use = processor->spans[1];
  // The tool ran with its own tool-use span as the current one, not the loop's.
  EXPECT_EQ(tool->seen_span->context().span_id, use.context.span_id);
  EXPECT_EQ(StrAttr(use, "gen_ai.tool.description"), "Looks things up");
  EXPECT_EQ(StrAttr(use, "gen_ai.tool.call.arguments"), R"({"q":"x"})");
  // The blocks as sent; their member order is the encoder's.
  EXPECT_EQ(StrAttr(use, "quorvelid.tool_result.content"), R"([{"text":"found","type":"text"}])");
  EXPECT_EQ(use.status, StatusCode::kOk);
  // The second request's content holds the first reply's call and the tool's answer.
  std::string input = StrAttr(processor->spans[2], "gen_ai.input.messages");
  // The attribute is one JSON string for the whole conversation, so the test searches it for the
  // expected part. The part is present because the client's environment turns content capture on.
  EXPECT_NE(input.find(R"({"type":"tool_call","id":"c1","name":"lookup","arguments":{"q":"x"}})"),
            std::string::npos)
      << input;
  // The same id, c1, ties the tool's answer to the call above.
  EXPECT_NE(input.find(R"("type":"tool_call_response","id":"c1")"), std::string::npos) << input;
}

// A compaction after the final reply is the loop's last request; the step after it ends the
// loop span as a completed loop.
TEST_F(ToolLoopSpansTest, LoopEndingInACompactionEndsItsSpanOk) {
  // This reply alone would finish the loop; the second one is there for the compaction.
  Add(kDone);
  Add(R"({"id":"m3","type":"message","role":"assistant","model":"m","stop_reason":"end_turn",)"
      R"("content":[{"type":"compaction","content":"summary"}]})");
  sdk::messages::BetaToolRunner runner(Service(), {}, Params(), {}, stderr);
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  // Called between the first message and the next step, so that the following run sends the
  // compaction request and takes the second reply.
  runner.CompactBeforeNextTurn();
  auto compacted = runner.RunToCompletion(base::Context::Background());
  // Success and the presence of a message are separate questions; both have to hold before the
  // double dereference below.
  ASSERT_TRUE(compacted && *compacted);
  EXPECT_EQ((**compacted)->ID().value, "m3");
  // Two requests and the loop; without tools there is no span for a tool use.
  ASSERT_EQ(processor->spans.size(), 3u);
  const SpanData& loop = processor->spans.back();
  EXPECT_EQ(loop.name, "quorvelid.messages.tool_runner");
  EXPECT_EQ(loop.status, StatusCode::kOk);
}

TEST_F(ToolLoopSpansTest, ToolsOfTheMcpHelperAreTracedAsMcpToolUses) {
  Add(kToolUse);
  Add(kDone);
  // McpLookup keeps the name and answer of Lookup, so the extra MCPHelperTool base is the only
  // thing that can change the span's name.
  sdk::messages::BetaToolRunner runner(Service(), {std::make_shared<McpLookup>()}, Params(), {},
                                       stderr);
  ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
  ASSERT_EQ(processor->spans.size(), 4u);
  EXPECT_EQ(processor->spans[1].name, "quorvelid.mcp_tool_use lookup");
}

// The loop's own spans carry what its client's calls carry, such as a cloud back-end's provider
// and platform.
TEST_F(ToolLoopSpansTest, LoopAndToolSpansTakeTheClientsSettings) {
  auto tool = std::make_shared<Lookup>();
  Add(kToolUse);
  Add(kDone);
  // Stands in for what a cloud back-end's client sets on each of its requests.
  auto bedrock = sdk::RequestOption::FromFunc([](sdk::RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "bedrock";
    c.open_telemetry.provider_name = "aws.bedrock";
    return {};
  });
  sdk::messages::BetaToolRunner runner(Service({bedrock}), {tool}, Params(), {}, stderr);
  ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
  ASSERT_EQ(processor->spans.size(), 4u);
  // In order of ending the spans are request 0, tool use 1, request 2 and loop 3, so these two are
  // the ones that do not come from an API call.
  for (size_t i : {size_t{1}, size_t{3}}) {
    const SpanData& s = processor->spans[i];
    // The platform shows up as the suffix of the scope name, the provider as an attribute.
    EXPECT_EQ(s.scope.name, "com.quorvelid.sdk.cpp.bedrock") << s.name;
    EXPECT_EQ(StrAttr(s, "gen_ai.provider.name"), "aws.bedrock") << s.name;
  }
}

// Over a thread, the thread's own options count as well.
TEST_F(ToolLoopSpansTest, LoopOverAThreadTakesTheThreadsSettings) {
  auto tool = std::make_shared<Lookup>();
  Add(kToolUse);
  Add(kDone);
  auto bedrock = sdk::RequestOption::FromFunc([](sdk::RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "bedrock";
    c.open_telemetry.provider_name = "aws.bedrock";
    return {};
  });
  api::BetaMessageThreadCreateParams create;
  create.model = "m";
  create.max_tokens = 100;
  create.messages.emplace().resize(1);
  ASSERT_TRUE(create.messages->at(0).UnmarshalJSON(R"({"role":"user","content":"hi"})"));
  // The option goes to the thread and not to the client, so finding it on the spans proves that
  // the runner also reads the thread's options.
  auto thread = Service().NewThread(create, {bedrock});
  // Model, token limit and messages come from the thread here, so no runner parameters are passed.
  sdk::messages::BetaToolRunner runner(thread, {tool}, {}, stderr);
  auto last = runner.RunToCompletion(base::Context::Background());
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_EQ(processor->spans.size(), 4u);
  // Unlike the test before, this one covers the requests too, so the settings have to agree across
  // all four spans.
  for (const SpanData& s : processor->spans) {
    EXPECT_EQ(s.scope.name, "com.quorvelid.sdk.cpp.bedrock") << s.name;
    EXPECT_EQ(StrAttr(s, "gen_ai.provider.name"), "aws.bedrock") << s.name;
  }
  EXPECT_EQ(processor->spans.back().name, "quorvelid.messages.tool_runner");
}

TEST_F(ToolLoopSpansTest, StreamedToolCallIsRecordedFromItsPieces) {
  auto tool = std::make_shared<Lookup>();
  std::string events;
  // Writes one server-sent event: an event line, a data line and the blank line that ends it.
  auto add = [&](std::string type, std::string data) {
    events += "event: " + type + "\ndata: " + data + "\n\n";
  };
  add("message_start",
      R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
      R"("model":"m","content":[],"usage":{"input_tokens":2}}})");
  add("content_block_start",
      R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"c1",)"
      R"("name":"lookup","input":{}}})");
  // The pieces are escaped because each sits inside a JSON string. Unescaped they are {"q": and
  // "x"}, neither valid JSON alone, and joined they make {"q":"x"}.
  for (const char* piece : {R"({\"q\":)", R"(\"x\"})"}) {
    add("content_block_delta",
        R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
        R"("partial_json":")" +
            std::string(piece) + "\"}}");
  }
  add("content_block_stop", R"({"type":"content_block_stop","index":0})");
  add("message_delta",
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":1}})");
  add("message_stop", R"({"type":"message_stop"})");
  Add(events, "text/event-stream");
  sdk::messages::BetaToolRunnerStreaming runner(Service(), {tool}, Params(), {}, stderr);
  // Returning true asks for further events, so the stream is read through to message_stop.
  runner.NextStreaming(base::Context::Background(), [](const sdk::messages::BetaStreamEvent&,
                                                       const base::Error*) { return true; });
  // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
  ASSERT_FALSE(processor->spans.empty());
  const SpanData& create = processor->spans.front();
  EXPECT_EQ(create.name, "quorvelid.messages.create");
  // The arguments are recorded as one JSON object, which is only possible once the pieces have
  // been joined; the empty input of the block's start event does not remain.
  EXPECT_EQ(StrAttr(create, "gen_ai.output.messages"),
            R"([{"role":"assistant","parts":[{"type":"tool_call","id":"c1","name":"lookup",)"
            R"("arguments":{"q":"x"}}]}])");
}

}  // namespace
}  // namespace kiv::telemetry
