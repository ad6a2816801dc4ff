// The client-side tool loop over a scripted transport: parallel calls with results in call
// order, the error texts, the iteration limit, tool changes, compaction, and a retry after a
// failed send that does not run the calls again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "json/document.h"
#include "sdk/client.h"
#include "sdk/messages/tool_runner.h"
#include "sdk/options.h"

namespace sdk::messages {
namespace {

using testing::FakeReply;
using testing::FakeTransport;
using Blocks = std::vector<api::BetaToolResultBlockParamContentUnion>;

// Runs `run` for each call; counts the calls.
class FuncTool : public BetaTool {
 public:
  FuncTool(std::string name, std::function<base::Result<Blocks>(std::string_view)> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  std::string Description() const override { return ""; }
  base::Result<Blocks> Execute(const base::Context&, std::string_view input) override {
    {
      std::lock_guard lock(mu_);
      ++runs;
    }
    return run_(input);
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return {}; }
  std::string Name() const override { return name_; }
  int runs = 0;

 private:
  std::string name_;
  std::function<base::Result<Blocks>(std::string_view)> run_;
  std::mutex mu_;
};

Blocks Text(std::string t) {
  Blocks b(1);
  b[0].of_text.emplace().text = std::move(t);
  return b;
}

std::string Reply(std::string_view stop, std::string_view content) {
  return R"({"id":"msg","type":"message","role":"assistant","model":"m","stop_reason":")" +
         std::string(stop) + R"(","content":[)" + std::string(content) + "]}";
}

std::string Use(std::string_view id, std::string_view name) {
  return R"({"type":"tool_use","id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","input":{"q":")" + std::string(id) + "\"}}";
}

class ToolRunnerTest : public ::testing::Test {
 protected:
  BetaToolRunner Runner(BetaTools tools, int64_t max_iterations = 0) {
    Client client = NewClient({WithoutEnvironmentDefaults(),
                               option::WithBaseURL("http://api.test/"), option::WithAPIKey("k"),
                               option::WithHTTPClient(&fake_), option::WithMaxRetries(0)});
    BetaToolRunnerParams p;
    p.params.model = "m";
    p.params.max_tokens = 100;
    p.params.messages.emplace().resize(1);
    (void)p.params.messages->at(0).UnmarshalJSON(R"({"role":"user","content":"hi"})");
    p.max_iterations = max_iterations;
    p.disable_thread = true;
    return BetaToolRunner(BetaMessageService(client.options()), std::move(tools), std::move(p), {},
                          warnings_);
  }
  void Add(std::string body, int status = 200) {
    fake_.Add(FakeReply(status, {{"Content-Type", "application/json"}}, std::move(body)));
  }
  json::Document Sent(size_t i) { return json::Document::Parse(fake_.sent.at(i).body); }
  std::string Warnings() {
    (void)std::fflush(warnings_);
    std::rewind(warnings_);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, warnings_)) out.append(buf, n);
    return out;
  }
  void TearDown() override { (void)std::fclose(warnings_); }

  FakeTransport fake_;
  FILE* warnings_ = std::tmpfile();
};

TEST_F(ToolRunnerTest, CallsRunTogetherAndResultsKeepCallOrder) {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto slow = std::make_shared<FuncTool>("slow", [&](std::string_view) -> base::Result<Blocks> {
    // Waits for the later calls, so it finishes last although it comes first.
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == 2; });
    return Text("slow done");
  });
  auto fast = std::make_shared<FuncTool>("fast", [&](std::string_view in) -> base::Result<Blocks> {
    std::lock_guard lock(mu);
    ++finished;
    cv.notify_all();
    return Text(std::string(in));
  });
  auto boom = std::make_shared<FuncTool>("boom", [&](std::string_view) -> base::Result<Blocks> {
    std::lock_guard lock(mu);
    ++finished;
    cv.notify_all();
    return base::Fail("it broke");
  });
  auto empty = std::make_shared<FuncTool>("empty", [](std::string_view) { return Blocks{}; });
  BetaToolRunner runner = Runner({slow, fast, boom, empty});
  Add(Reply("tool_use", Use("c1", "slow") + "," + Use("c2", "fast") + "," + Use("c3", "boom") +
                            "," + Use("c4", "nope") + "," + Use("c5", "empty")));
  Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
  auto last = runner.RunToCompletion(base::Context::Background());
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_TRUE(*last);
  EXPECT_TRUE(runner.IsCompleted());
  EXPECT_EQ(runner.IterationCount(), 2);
  ASSERT_EQ(fake_.sent.size(), 2u);
  EXPECT_EQ(fake_.sent[0].headers.Get("x-brakkenly-helper"), "BetaToolRunner");
  // The definitions: one per tool, description present though empty.
  json::Document first = Sent(0);
  EXPECT_EQ(first.root().Get("tools").size(), 4u);
  EXPECT_EQ(first.root().Get("tools")[0].Get("description").RawJSON(), R"("")");
  json::Document second = Sent(1);
  json::View msgs = second.root().Get("messages");
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].Get("role").String(), "assistant");
  EXPECT_EQ(
      msgs[2].RawJSON(),
      R"({"content":[)"
      R"({"tool_use_id":"c1","content":[{"text":"slow done","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c2","content":[{"text":"{\"q\":\"c2\"}","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c3","is_error":true,"content":[{"text":"Error: it broke","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c4","is_error":true,"content":[{"text":"Error: Tool 'nope' not found","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c5","type":"tool_result"}],"role":"user"})");
}

TEST_F(ToolRunnerTest, IterationLimitStopsBeforeRunningTools) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = Runner({tool}, 1);
  Add(Reply("tool_use", Use("c1", "t")));
  auto first = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(first && *first);
  auto second = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(runner.IsCompleted());
  EXPECT_EQ(runner.IterationCount(), 1);
  EXPECT_TRUE(runner.LastMessage());
  EXPECT_EQ(tool->runs, 0);
  EXPECT_EQ(fake_.sent.size(), 1u);
}

TEST_F(ToolRunnerTest, RetryAfterFailedSendReusesTheResultTurn) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = Runner({tool});
  Add(Reply("tool_use", Use("c1", "t")));
  Add(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})", 400);
  Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  auto failed = runner.NextMessage(base::Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to get next message: "));
  ASSERT_TRUE(runner.Err());
  EXPECT_FALSE(runner.Err()->message().starts_with("failed to get next message"));
  auto retried = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(retried && *retried);
  EXPECT_EQ(tool->runs, 1);
  EXPECT_EQ(runner.IterationCount(), 3);  // a request that failed to send still counts
  // The retry carries one result turn, as the failed send did.
  EXPECT_EQ(Sent(2).root().Get("messages").RawJSON(), Sent(1).root().Get("messages").RawJSON());
  EXPECT_EQ(Sent(2).root().Get("messages").size(), 3u);
}

TEST_F(ToolRunnerTest, RemovedToolIsNotRunAndTheChangeIsSent) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = Runner({tool});
  runner.RemoveToolsByNames({"t"});
  Add(Reply("tool_use", Use("c1", "t")));
  Add(Reply("end_turn", ""));
  ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
  EXPECT_EQ(tool->runs, 0);
  json::Document sent = Sent(0);
  json::View first = sent.root().Get("messages");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(
      first[1].RawJSON(),
      R"({"content":[{"tool":{"name":"t","type":"tool_reference"},"type":"tool_removal"}],"role":"system"})");
  json::Document second = Sent(1);
  EXPECT_NE(second.root().Get("messages")[3].RawJSON().find("Error: Tool 't' not found"),
            std::string_view::npos);
}

TEST_F(ToolRunnerTest, TemplateCompactionAndThreadAreRefused) {
  BetaToolRunner runner = Runner({});
  runner.Params.params.compaction.of_summarize.emplace();
  auto r = runner.NextMessage(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "quorvelid: Params.Compaction cannot be set on a tool runner because every request in "
            "the loop would compact again, so it was cleared; call CompactBeforeNextTurn when the "
            "conversation should be compacted instead");
  Add(Reply("end_turn", ""));
  EXPECT_TRUE(runner.NextMessage(base::Context::Background()));
  EXPECT_EQ(runner.IterationCount(), 1);
}

TEST_F(ToolRunnerTest, CompactionAtTheEndReplacesTheConversation) {
  BetaToolRunner runner = Runner({});
  runner.Params.params.stop_sequences = std::vector<std::string>{"STOP"};
  Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  runner.CompactBeforeNextTurn();
  Add(Reply("end_turn", R"({"type":"compaction","content":"summary"})"));
  auto compacted = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(compacted && *compacted);
  json::Document req = Sent(1);
  EXPECT_EQ(req.root().Get("compaction").RawJSON(), R"({"type":"summarize"})");
  EXPECT_FALSE(req.root().Get("stop_sequences").exists());
  EXPECT_TRUE(runner.IsCompleted());
  EXPECT_EQ(runner.Messages().size(), 1u);
  EXPECT_EQ(runner.IterationCount(), 1);
  auto end = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(ToolRunnerTest, CompactionIsSkippedWhenTheLastTurnLeftCallsUnrun) {
  BetaToolRunner runner = Runner({});
  Add(Reply("max_tokens", Use("c1", "t")));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  runner.CompactBeforeNextTurn();
  auto end = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(runner.IsCompleted());
  EXPECT_EQ(fake_.sent.size(), 1u);
  EXPECT_EQ(Warnings(),
            "Warning: The tool runner skipped the pending compaction because the last turn "
            "(stop_reason \"max_tokens\") ended with tool calls that were not run. Call "
            "CompactBeforeNextTurn again if you continue the conversation.\n");
}

}  // namespace
}  // namespace sdk::messages
