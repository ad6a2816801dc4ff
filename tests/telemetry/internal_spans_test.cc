// The tool-runner, tool-use and environment-work spans and the attributes every span starts
// with.
#include "kiv/telemetry/internal_spans.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "recording.h"

namespace kiv::telemetry {
namespace {

Options On() {
  Options o;
  o.enabled = true;
  return o;
}
// Turns on recording of content, with a budget that a tool call's arguments and result share.
Options Capturing(int64_t budget) {
  Options o = On();
  o.content_mode = "content";
  o.max_content_bytes = budget;
  return o;
}

class InternalSpansTest : public Recording {};

TEST_F(InternalSpansTest, CommonAttributes) {
  Options o;
  EXPECT_EQ(std::get<std::string>(CommonAttributes(o)[0].value), "quorvelid");
  o.provider_name = "aws.bedrock";
  EXPECT_EQ(std::get<std::string>(CommonAttributes(o)[0].value), "aws.bedrock");
  // The session thread id serves as the conversation id when the options give none. When both are
  // present the options win, and the size stays 2: one conversation attribute, not two.
  std::vector<std::pair<std::string, std::string>> given{{"quorvelid.session.thread.id", "th_1"}};
  Attributes from_thread = APICallAttributes(given, {});
  ASSERT_EQ(from_thread.size(), 2u);
  EXPECT_EQ(std::get<std::string>(from_thread[1].value), "th_1");
  Options with_id;
  with_id.conversation_id = "conv";
  Attributes wins = APICallAttributes(given, with_id);
  ASSERT_EQ(wins.size(), 2u);
  EXPECT_EQ(std::get<std::string>(wins[1].value), "conv");
}

TEST_F(InternalSpansTest, TracingOff) {
  Options off;
  off.enabled = false;
  // Shows whether the description callback ran. It is the caller's code, so it must not run when
  // there is no span to put the text on.
  bool described = false;
  auto ctx = base::Context::Background();
  ContextSpan got = StartToolUseSpan(ctx, "quorvelid.tool_use", "read", "",
                                     [&] {
                                       described = true;
                                       return std::string("d");
                                     },
                                     off, "tu_1", {});
  EXPECT_FALSE(got.span);
  EXPECT_FALSE(described);
  // Ending takes the null span that a disabled start gives, so callers need no check of their own.
  EndToolUseSpan(ctx, nullptr, "{}", "[]", off, nullptr);
  EXPECT_FALSE(StartToolRunnerSpan(ctx, "m", false, off));
  EXPECT_FALSE(StartEnvironmentWorkSpan(ctx, "env", "w", "s", off).span);
  EXPECT_TRUE(processor->spans.empty());
}

TEST_F(InternalSpansTest, ToolUseNameAndAttributes) {
  struct Case {
    std::string tool, description, want_name;
    bool has_description;
  };
  // An empty tool name leaves the bare prefix, with no trailing space. A description holding the
  // byte 0xFF is not valid UTF-8: it alone is left out, and the span is still recorded.
  for (const Case& c : {Case{"read", "Reads a file", "quorvelid.tool_use read", true},
                        Case{"", "", "quorvelid.tool_use", false},
                        Case{"grep", "bad \xff", "quorvelid.tool_use grep", false}}) {
    processor->spans.clear();
    auto ctx = base::Context::Background();
    ContextSpan got =
        StartToolUseSpan(ctx, "quorvelid.tool_use", c.tool, "ts", [&] { return c.description; },
                         On(), "tu_1", {StringAttr("quorvelid.session.id", "ses_1")});
    ASSERT_TRUE(got.span);
    // The returned context carries the span, so a span started from it becomes a child of this
    // one.
    EXPECT_EQ(SpanFromContext(got.context), got.span);
    EndToolUseSpan(ctx, got.span, "{}", "[]", On(), nullptr);
    const SpanData& s = Only();
    EXPECT_EQ(s.name, c.want_name);
    EXPECT_EQ(s.kind, SpanKind::kInternal);
    EXPECT_EQ(s.status, StatusCode::kOk);
    std::vector<std::string> keys;
    for (const Attribute& a : s.attributes) keys.push_back(a.key);
    // Vectors compare in order, so this fixes the sequence as well as the set: the caller's own
    // attributes follow the built-in ones, and the description comes last. The tool name key is
    // present even when the name is empty.
    std::vector<std::string> want{"gen_ai.provider.name", "gen_ai.operation.name",
                                  "gen_ai.tool.name",     "gen_ai.tool.call.id",
                                  "gen_ai.tool.type",     "quorvelid.toolset.name",
                                  "quorvelid.session.id"};
    if (c.has_description) want.push_back("gen_ai.tool.description");
    EXPECT_EQ(keys, want);
  }
}

// A tool's description is the caller's code: whatever it throws, a what() that is a null
// pointer included, is reported and the call goes on without its span.
TEST_F(InternalSpansTest, ADescriptionThatThrowsIsReported) {
  // Making a std::string from a null what() is undefined behaviour, so the report has to fall back
  // on the text "unknown fault".
  struct Textless : std::exception {
    const char* what() const noexcept override { return nullptr; }
  };
  auto ctx = base::Context::Background();
  ContextSpan got = StartToolUseSpan(ctx, "p", "t", "", []() -> std::string { throw Textless(); },
                                     On(), "id", {});
  EXPECT_FALSE(got.span);
  EXPECT_EQ(reports,
            std::vector<std::string>{"quorvelid: recording telemetry failed: unknown fault"});
}

TEST_F(InternalSpansTest, ToolUseContentWithinTheBudget) {
  // The sizes are exact: the wrapper {"p":""} takes 8 bytes, so 32 and 142 letters give 40 and
  // 150. A block with 20 letters takes 45 bytes, so the list of both makes 93 and the first alone
  // 47.
  const std::string args40 = R"({"p":")" + std::string(32, 'a') + R"("})";
  const std::string args150 = R"({"p":")" + std::string(142, 'a') + R"("})";
  const std::string blocks = R"([{"type":"text","text":")" + std::string(20, 'x') +
                             R"("},{"type":"text","text":")" + std::string(20, 'y') + R"("}])";
  struct Case {
    const char* name;
    std::string args;
    std::string result;
    bool args_recorded;
    std::string want_result;
    bool truncated;
  };
  const std::string first_block = R"([{"type":"text","text":")" + std::string(20, 'x') + "\"}]";
  // The budget is 100. Arguments of 150 bytes go whole and spend nothing, so the result's 93 bytes
  // fit. Arguments of 40 leave 60, which holds the 47-byte first block but not both. Leaving out
  // an image's source does not count as truncation.
  const Case cases[] = {
      {"arguments too big go whole", args150, blocks, false, blocks, true},
      {"result gets what is left", args40, blocks, true, first_block, true},
      {"string result", "{}", R"("plain")", true, R"([{"type":"text","text":"plain"}])", false},
      {"image result", "{}", R"([{"type":"image","source":{"data":"AAAA"}}])", true,
       R"([{"type":"image"}])", false},
  };
  for (const Case& c : cases) {
    processor->spans.clear();
    auto ctx = base::Context::Background();
    ContextSpan got = StartToolUseSpan(ctx, "p", "t", "", nullptr, Capturing(100), "id", {});
    EndToolUseSpan(ctx, got.span, c.args, c.result, Capturing(100), nullptr);
    const SpanData& s = Only();
    EXPECT_EQ(StrAttr(s, "gen_ai.tool.call.arguments"), c.args_recorded ? c.args : "<none>")
        << c.name;
    EXPECT_EQ(StrAttr(s, "quorvelid.tool_result.content"), c.want_result) << c.name;
    EXPECT_EQ(Attr(s, "quorvelid.content.truncated") != nullptr, c.truncated) << c.name;
  }
  // Without the content mode nothing is recorded.
  processor->spans.clear();
  auto ctx = base::Context::Background();
  ContextSpan got = StartToolUseSpan(ctx, "p", "t", "", nullptr, On(), "id", {});
  EndToolUseSpan(ctx, got.span, args40, blocks, On(), nullptr);
  EXPECT_EQ(Attr(Only(), "gen_ai.tool.call.arguments"), nullptr);
}

TEST_F(InternalSpansTest, ToolUseOutcomes) {
  auto canceled = base::Error("context canceled", std::make_shared<base::CanceledError>());
  auto failed = base::Error("disk full");
  auto live = base::Context::Background();
  // Cancelling this derived context leaves live running, which the first three cases rely on.
  auto stopped = live.WithCancel();
  stopped.cancel();
  struct Case {
    const char* name;
    base::Context ctx;
    const base::Error* error;
    StatusCode status;
    bool result_recorded;
  };
  // Cancellation leaves the status unset, whether it shows in the error or in the ended context.
  // Success stays kOk even if the context has ended, but its result is not recorded then. The
  // arguments are kept in each case, and error.type appears only with kError.
  const Case cases[] = {
      {"success", live, nullptr, StatusCode::kOk, true},
      {"failure", live, &failed, StatusCode::kError, true},
      {"cancellation error", live, &canceled, StatusCode::kUnset, false},
      {"failed after its context ended", stopped.context, &failed, StatusCode::kUnset, false},
      {"success after its context ended", stopped.context, nullptr, StatusCode::kOk, false},
  };
  for (const Case& c : cases) {
    processor->spans.clear();
    ContextSpan got = StartToolUseSpan(c.ctx, "p", "t", "", nullptr, Capturing(1000), "id", {});
    EndToolUseSpan(c.ctx, got.span, "{}", R"("out")", Capturing(1000), c.error);
    const SpanData& s = Only();
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(StrAttr(s, "error.type"), c.status == StatusCode::kError ? "tool_error" : "<none>")
        << c.name;
    EXPECT_EQ(Attr(s, "quorvelid.tool_result.content") != nullptr, c.result_recorded) << c.name;
    EXPECT_EQ(StrAttr(s, "gen_ai.tool.call.arguments"), "{}") << c.name;
  }
}

TEST_F(InternalSpansTest, RunnerAndWorkSpans) {
  auto ctx = base::Context::Background();
  Options o = On();
  o.conversation_id = "conv";
  ContextSpan work = StartEnvironmentWorkSpan(ctx, "env_1", "work_1", "", o);
  // Starting from work.context is what makes the work span the parent. The true argument leads to
  // the json output type checked below.
  auto runner = StartToolRunnerSpan(work.context, "model-x", true, o);
  ASSERT_TRUE(runner);
  runner->End();
  // Ending with a null error means success and sets kOk.
  HeldSpan(work.span).End(nullptr);
  ASSERT_EQ(processor->spans.size(), 2u);
  // Spans are listed in the order they end, so the runner is at 0 although it started second.
  const SpanData& r = processor->spans[0];
  const SpanData& w = processor->spans[1];
  EXPECT_EQ(r.name, "quorvelid.messages.tool_runner");
  EXPECT_EQ(StrAttr(r, "gen_ai.output.type"), "json");
  EXPECT_EQ(StrAttr(r, "gen_ai.request.model"), "model-x");
  EXPECT_EQ(StrAttr(r, "gen_ai.conversation.id"), "conv");
  EXPECT_EQ(r.parent_span_id, w.context.span_id);
  EXPECT_EQ(w.name, "quorvelid.environment.work");
  EXPECT_EQ(StrAttr(w, "gen_ai.conversation.id"), "<none>");
  EXPECT_EQ(StrAttr(w, "quorvelid.session.id"), "");
  EXPECT_EQ(StrAttr(w, "quorvelid.environment.work.id"), "work_1");
  EXPECT_EQ(w.status, StatusCode::kOk);
}

TEST_F(InternalSpansTest, DroppedHeldSpanStillEnds) {
  { HeldSpan held(StartToolRunnerSpan(base::Context::Background(), "m", false, On())); }
  // The destructor at the closing brace ends the span. With no outcome given, the status stays
  // unset instead of claiming success.
  EXPECT_EQ(Only().status, StatusCode::kUnset);
}

}  // namespace
}  // namespace kiv::telemetry
