// The client-side tool loop over a scripted transport: parallel calls with results in call
// order, the error texts, the iteration limit, tool changes, compaction, and a retry after a
// failed send that does not run the calls again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/sdk/messages.h>
#include <kiv/sdk/messages/tool_runner.h>
#include <kiv/sdk/options.h>

#include "../base/fail_thread_starts.h"
#include "fake_transport.h"

namespace kiv::sdk::messages {
namespace {

using testing::FakeReply;
using testing::FakeTransport;
using Blocks = std::vector<api::BetaToolResultBlockParamContentUnion>;

// Runs `run` for each call; counts the calls.
class FuncTool : public BetaTool {
 public:
  // The callbacks in these tests often capture locals of the test by reference, so those locals
  // must be declared before the runner that may call them and outlive it.
  FuncTool(std::string name, std::function<base::Result<Blocks>(std::string_view)> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  // Empty on purpose: the first runner test checks that the definition still carries a description
  // member with the value "".
  std::string Description() const override { return ""; }
  // Calls of one reply may run at the same time, even on the same tool object, so the count is
  // taken under mu_. The lock is released before run_ starts; holding it longer would make calls
  // to one tool wait for each other.
  base::Result<Blocks> Execute(const base::Context&, std::string_view input) override {
    {
      std::lock_guard lock(mu_);
      ++runs;
    }
    return run_(input);
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return {}; }
  std::string Name() const override { return name_; }
  // Written under mu_ but read by the tests without it, which is sound because they read it after
  // the runner's step has returned and no call is in progress.
  int runs = 0;

 private:
  std::string name_;
  std::function<base::Result<Blocks>(std::string_view)> run_;
  std::mutex mu_;
};

// Builds a result of one text block; emplacing of_text is what selects the text member of the
// union. A tool that returns Blocks{} instead produces a result without a content member.
Blocks Text(std::string t) {
  Blocks b(1);
  b[0].of_text.emplace().text = std::move(t);
  return b;
}

// Builds a whole JSON reply. The content argument is pasted in unescaped, so it must be a
// comma-separated list of JSON blocks, and an empty one gives "content":[]. The id is "msg" for
// each reply, which the thread test relies on when it checks previous_message_id.
std::string Reply(std::string_view stop, std::string_view content) {
  return R"({"id":"msg","type":"message","role":"assistant","model":"m","stop_reason":")" +
         std::string(stop) + R"(","content":[)" + std::string(content) + "]}";
}

// The input repeats the call's id, so Use("c2", "fast") carries {"q":"c2"}. A tool that echoes its
// input thereby shows which call it was given.
std::string Use(std::string_view id, std::string_view name) {
  return R"({"type":"tool_use","id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","input":{"q":")" + std::string(id) + "\"}}";
}

// A streamed reply: one event per (type, data) pair.
std::string Events(const std::vector<std::pair<std::string, std::string>>& events) {
  std::string out;
  // The blank line ends an event in the server-sent events format. The data has to be a single
  // line, because a line break inside it would need a data: prefix of its own.
  for (const auto& [type, data] : events) out += "event: " + type + "\ndata: " + data + "\n\n";
  return out;
}

// A streamed reply with one tool call (its input in two pieces) or, when `tool` is empty, one
// text block.
std::string StreamedReply(std::string_view id, std::string_view stop, std::string_view tool) {
  // The message opens with no blocks and no stop reason; the events that follow supply both, so a
  // reader has to go on to message_delta to learn how the reply ended.
  const std::string start =
      R"({"type":"message_start","message":{"id":")" + std::string(id) +
      R"(","type":"message","role":"assistant","model":"m","content":[],"usage":{}}})";
  std::vector<std::pair<std::string, std::string>> events = {{"message_start", start}};
  if (tool.empty()) {
    events.push_back(
        {"content_block_start",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"});
    events.push_back(
        {"content_block_delta",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"done"}})"});
  } else {
    // A streamed tool call starts with the input {} and gets its real input from the deltas. The
    // id is fixed at c1, which is also the value inside the pieces below.
    events.push_back(
        {"content_block_start",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"c1","name":")" +
             std::string(tool) + R"(","input":{}}})"});
    // The pieces go inside a JSON string, hence the escaped quotes. Decoded they are {"q": and
    // "c1"}, neither of which parses alone; joined in order they give {"q":"c1"}.
    for (const char* piece : {R"({\"q\":)", R"(\"c1\"})"}) {
      events.push_back(
          {"content_block_delta",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
               std::string(piece) + "\"}}"});
    }
  }
  // Both kinds of reply use one block at index 0, so the closing events are shared. A tool reply
  // comes to seven events and a text reply, with its single delta, to six.
  events.push_back({"content_block_stop", R"({"type":"content_block_stop","index":0})"});
  events.push_back({"message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" +
                                         std::string(stop) + R"("},"usage":{"output_tokens":1}})"});
  events.push_back({"message_stop", R"({"type":"message_stop"})"});
  return Events(events);
}

// Holds the scripted transport and the warnings stream. GoogleTest makes a new fixture for each
// test, so replies, recorded requests and warnings don't carry over from one test to the next.
// Within a test, replies are used in the order they were added, one per request.
class ToolRunnerTest : public ::testing::Test {
 protected:
  // With max_iterations 0 the loop has no limit. Setting disable_thread makes the runner send the
  // whole conversation with each request, which is why tests using this can count the turns in a
  // request body.
  BetaToolRunnerParams RunnerParams(int64_t max_iterations) {
    BetaToolRunnerParams p;
    p.params.model = "m";
    p.params.max_tokens = 100;
    // Makes the optional list and one default turn in it, which the next statement fills from
    // JSON.
    p.params.messages.emplace().resize(1);
    (void)p.params.messages->at(0).UnmarshalJSON(R"({"role":"user","content":"hi"})");
    p.max_iterations = max_iterations;
    p.disable_thread = true;
    return p;
  }
  BetaMessageService Service() {
    // The settings keep the test closed off: no defaults from the environment, the fake in place
    // of a network, and no retries, so one send uses up one scripted reply and a failure reaches
    // the runner at once. The client is gone on return; the service works from its options.
    Client client = NewClient({WithoutEnvironmentDefaults(),
                               option::WithBaseURL("http://api.test/"), option::WithAPIKey("k"),
                               option::WithHTTPClient(&fake_), option::WithMaxRetries(0)});
    return BetaMessageService(client.options());
  }
  BetaToolRunnerStreaming StreamingRunner(BetaTools tools) {
    return BetaToolRunnerStreaming(Service(), std::move(tools), RunnerParams(0), {}, warnings_);
  }
  void AddStream(std::string body) {
    fake_.Add(FakeReply(200, {{"Content-Type", "text/event-stream"}}, std::move(body)));
  }
  // Leaves the server-side thread on and sets a system text, so tests can see when system is sent
  // and what happens when it changes later.
  BetaToolRunner ThreadedRunner(BetaTools tools) {
    BetaToolRunnerParams p = RunnerParams(0);
    p.disable_thread = false;
    p.params.system.emplace(1).at(0).text = "be brief";
    return BetaToolRunner(Service(), std::move(tools), std::move(p), {}, warnings_);
  }
  std::shared_ptr<BetaMessageThread> Thread(api::BetaMessageNewParams params = {}) {
    return Service().NewThread(ToBetaMessageThreadCreateParams(params));
  }
  BetaToolRunner Runner(BetaTools tools, int64_t max_iterations = 0) {
    // These settings repeat those of Service() and RunnerParams(), so a change to the common setup
    // belongs in both places.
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
  // The index is the order of sending. at() throws when fewer requests were made, which fails the
  // test instead of reading past the end. Tests that keep a view keep the parsed document in a
  // local beside it.
  json::Document Sent(size_t i) { return json::Document::Parse(fake_.sent.at(i).body); }
  std::string Warnings() {
    (void)std::fflush(warnings_);
    // A stream that is both written and read needs a flush or a reposition in between. Rewinding
    // also returns to the first byte, so the result holds everything written so far in the test.
    std::rewind(warnings_);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, warnings_)) out.append(buf, n);
    return out;
  }
  // Runs after the test body, whose runners are gone by then, so none is left that could write to
  // the closed stream. Closing a tmpfile() stream also removes the file.
  void TearDown() override { (void)std::fclose(warnings_); }

  // The client gets a pointer to this member, so it has to outlive the runners; they are locals of
  // the test body and go first.
  FakeTransport fake_;
  FILE* warnings_ = std::tmpfile();
};

// One reply asks for five calls: a tool that finishes late, one that echoes, one that fails, a
// name with no tool, and one that returns nothing. Each gets a result in the single user turn that
// follows, in the order c1 to c5.
TEST_F(ToolRunnerTest, CallsRunTogetherAndResultsKeepCallOrder) {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  auto slow = std::make_shared<FuncTool>("slow", [&](std::string_view) -> base::Result<Blocks> {
    // Waits for the later calls, so it finishes last although it comes first.
    std::unique_lock lock(mu);
    // Waiting with a predicate handles both orders: if fast and boom are done already it returns
    // at once, otherwise the lock is released so they can count themselves. The ten seconds bound
    // the wait when the calls are run one after another, since then nobody would raise finished
    // meanwhile.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished == 2; });
    return Text("slow done");
  });
  auto fast = std::make_shared<FuncTool>("fast", [&](std::string_view in) -> base::Result<Blocks> {
    std::lock_guard lock(mu);
    ++finished;
    cv.notify_all();
    return Text(std::string(in));
  });
  // Counts itself as finished before failing, or slow would wait for its full ten seconds. The
  // message "it broke" comes back as "Error: it broke" with is_error set.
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
  // Two requests were made, the one answered with tool calls and the one answered with end_turn,
  // and both count.
  EXPECT_EQ(runner.IterationCount(), 2);
  ASSERT_EQ(fake_.sent.size(), 2u);
  EXPECT_EQ(fake_.sent[0].headers.Get("x-brakkenly-helper"), "BetaToolRunner");
  // The definitions: one per tool, description present though empty.
  json::Document first = Sent(0);
  // Four definitions for slow, fast, boom and empty; the name nope appears in the reply alone.
  EXPECT_EQ(first.root().Get("tools").size(), 4u);
  EXPECT_EQ(first.root().Get("tools")[0].Get("description").RawJSON(), R"("")");
  json::Document second = Sent(1);
  json::View msgs = second.root().Get("messages");
  // The turns are the user's "hi", the assistant reply with the calls, and the user turn with the
  // results.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1].Get("role").String(), "assistant");
  // Success is shown by the absence of is_error, not by false. The missing tool is reported to the
  // model as an error result and doesn't stop the loop, and the empty result of c5 has no content
  // member at all.
  EXPECT_EQ(
      msgs[2].RawJSON(),
      R"({"content":[)"
      R"({"tool_use_id":"c1","content":[{"text":"slow done","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c2","content":[{"text":"{\"q\":\"c2\"}","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c3","is_error":true,"content":[{"text":"Error: it broke","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c4","is_error":true,"content":[{"text":"Error: Tool 'nope' not found","type":"text"}],"type":"tool_result"},)"
      R"({"tool_use_id":"c5","type":"tool_result"}],"role":"user"})");
}

// Calls that find no thread of their own run on the runner's, and every call gets its result.
TEST_F(ToolRunnerTest, CallsWithoutAThreadRunOnTheRunnersOwn) {
  // The requests' time-outs need the process's deadline thread, which the first one starts.
  (void)base::Context::Background().WithTimeout(std::chrono::hours(1));
  // The number is how many thread starts succeed before the rest are refused. With three calls, 0
  // gives three refusals and puts the whole batch on the runner's thread, while 1 gives two
  // refusals and mixes both ways of running.
  for (int let_through : {0, 1}) {
    SCOPED_TRACE(let_through);
    auto echo = std::make_shared<FuncTool>(
        "echo", [](std::string_view in) -> base::Result<Blocks> { return Text(std::string(in)); });
    BetaToolRunner runner = Runner({echo});
    Add(Reply("tool_use", Use("c1", "echo") + "," + Use("c2", "echo") + "," + Use("c3", "echo")));
    Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
    // Declared outside the inner block so that the result can be checked after thread starts work
    // again.
    base::Result<std::optional<BetaReply>> last;
    {
      kiv::testing::FailThreadStarts refuse(let_through);
      last = runner.RunToCompletion(base::Context::Background());
      EXPECT_EQ(refuse.refused(), 3 - let_through);
    }
    ASSERT_TRUE(last) << last.error().message();
    ASSERT_EQ(fake_.sent.size(), 2u);
    json::Document second = Sent(1);
    json::View results = second.root().Get("messages")[2].Get("content");
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(results[i].Get("tool_use_id").String(), "c" + std::to_string(i + 1));
      // Failing to start a thread isn't a failure of the tool, so the results must look just like
      // those of calls that got one.
      EXPECT_FALSE(results[i].Get("is_error").exists());
    }
    // Both rounds share the fake, so the recorded requests are removed; otherwise Sent(1) and the
    // size check of the next round would see this round's requests.
    fake_.sent.clear();
  }
}

// An exception whose what() gives no text at all.
struct TextlessError : std::exception {
  // Building a std::string from a null pointer is undefined, so the runner has to test what()
  // before using it. The expected result is the same general text as for a thrown value that isn't
  // a std::exception.
  const char* what() const noexcept override { return nullptr; }
};

// A tool that throws fails its call alone, on a thread of its own as on the runner's: its
// result is an error with what it threw, and the calls beside it are answered as ever.
TEST_F(ToolRunnerTest, AToolThatThrowsGetsAnErrorResult) {
  // The requests' time-outs need the process's deadline thread, which the first one starts.
  (void)base::Context::Background().WithTimeout(std::chrono::hours(1));
  // The text that at() puts in its exception differs between standard libraries. The test
  // therefore provokes the same failure itself, at(3) on an empty vector, and compares the tool's
  // result with the message it caught.
  const std::vector<int> none;
  std::string at_message;
  try {
    (void)none.at(3);
  } catch (const std::out_of_range& e) {
    at_message = e.what();
  }
  auto echo = std::make_shared<FuncTool>(
      "echo", [](std::string_view in) -> base::Result<Blocks> { return Text(std::string(in)); });
  auto thrower =
      std::make_shared<FuncTool>("thrower", [](std::string_view) -> base::Result<Blocks> {
        throw std::runtime_error("the input has no path");
      });
  auto index =
      std::make_shared<FuncTool>("index", [&none](std::string_view) -> base::Result<Blocks> {
        return Text(std::to_string(none.at(3)));
      });
  // Throws an int, which a handler for std::exception doesn't catch; there is no message to pass
  // on, so the result has the general text.
  auto odd =
      std::make_shared<FuncTool>("odd", [](std::string_view) -> base::Result<Blocks> { throw 7; });
  auto textless = std::make_shared<FuncTool>(
      "textless", [](std::string_view) -> base::Result<Blocks> { throw TextlessError(); });
  for (bool own_threads : {true, false}) {
    SCOPED_TRACE(own_threads ? "on threads of their own" : "on the runner's thread");
    BetaToolRunner runner = Runner({echo, thrower, index, odd, textless});
    Add(Reply("tool_use", Use("c1", "echo") + "," + Use("c2", "thrower") + "," +
                              Use("c3", "index") + "," + Use("c4", "odd") + "," +
                              Use("c5", "textless") + "," + Use("c6", "echo")));
    Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
    base::Result<std::optional<BetaReply>> last;
    {
      // The optional lets one block serve both rounds: left empty, threads start as usual; filled,
      // all six calls are refused one and must run, and throw, on the runner's own thread.
      std::optional<kiv::testing::FailThreadStarts> refuse;
      if (!own_threads) refuse.emplace();
      last = runner.RunToCompletion(base::Context::Background());
      if (refuse) {
        EXPECT_EQ(refuse->refused(), 6);
      }
    }
    ASSERT_TRUE(last) << last.error().message();
    ASSERT_EQ(fake_.sent.size(), 2u);
    json::Document second = Sent(1);
    json::View results = second.root().Get("messages")[2].Get("content");
    // The wanted text and whether is_error is present, in call order. The echo calls c1 and c6
    // surround the four that throw, so a failure that spoiled earlier or later calls would show.
    const std::vector<std::pair<std::string, bool>> want = {
        {R"({"q":"c1"})", false},
        {"Error: the input has no path", true},
        {"Error: " + at_message, true},
        {"Error: the tool threw an exception", true},
        {"Error: the tool threw an exception", true},
        {R"({"q":"c6"})", false},
    };
    ASSERT_EQ(results.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(results[i].Get("tool_use_id").String(), "c" + std::to_string(i + 1));
      EXPECT_EQ(results[i].Get("content")[0].Get("text").String(), want[i].first);
      EXPECT_EQ(results[i].Get("is_error").exists(), want[i].second);
    }
    fake_.sent.clear();
  }
}

// With a limit of 1 the first reply uses up the allowance. The next step ends the loop before
// running the call, since its result could no longer be sent.
TEST_F(ToolRunnerTest, IterationLimitStopsBeforeRunningTools) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = Runner({tool}, 1);
  Add(Reply("tool_use", Use("c1", "t")));
  auto first = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(first && *first);
  auto second = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(second);
  // The step itself succeeds and holds an empty optional. That is how the loop reports its end, as
  // opposed to an error; the last reply stays available.
  EXPECT_FALSE(*second);
  EXPECT_TRUE(runner.IsCompleted());
  EXPECT_EQ(runner.IterationCount(), 1);
  EXPECT_TRUE(runner.LastMessage());
  EXPECT_EQ(tool->runs, 0);
  EXPECT_EQ(fake_.sent.size(), 1u);
}

// The three scripted answers are a tool call, a 400 and a final reply. The tool runs before the
// second request, so the third can be right only if the result turn built for the failed send was
// kept.
TEST_F(ToolRunnerTest, RetryAfterFailedSendReusesTheResultTurn) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = Runner({tool});
  Add(Reply("tool_use", Use("c1", "t")));
  Add(R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})", 400);
  Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  auto failed = runner.NextMessage(base::Context::Background());
  ASSERT_FALSE(failed);
  // The returned error has a prefix saying which step failed, while Err() keeps the cause without
  // it.
  EXPECT_TRUE(failed.error().message().starts_with("failed to get next message: "));
  ASSERT_TRUE(runner.Err());
  EXPECT_FALSE(runner.Err()->message().starts_with("failed to get next message"));
  auto retried = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(retried && *retried);
  // Running the tool again on a retry could repeat its side effects, so one run must serve both
  // sends.
  EXPECT_EQ(tool->runs, 1);
  EXPECT_EQ(runner.IterationCount(), 3);  // a request that failed to send still counts
  // The retry carries one result turn, as the failed send did.
  EXPECT_EQ(Sent(2).root().Get("messages").RawJSON(), Sent(1).root().Get("messages").RawJSON());
  // The user's turn, the assistant's call and one result turn; a second result turn would make it
  // four.
  EXPECT_EQ(Sent(2).root().Get("messages").size(), 3u);
}

// A removal before the first request isn't done by silently changing the tool list: the runner
// appends a system turn with a tool_removal block, so the first request has two turns. The
// scripted model calls the tool regardless and gets a not-found error.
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
  // Turn 3 holds the results, after the user's turn, the removal and the assistant's reply.
  EXPECT_NE(second.root().Get("messages")[3].RawJSON().find("Error: Tool 't' not found"),
            std::string_view::npos);
}

TEST_F(ToolRunnerTest, TemplateCompactionAndThreadAreRefused) {
  BetaToolRunner runner = Runner({});
  // A compaction member left in the template would apply to each request of the loop. The runner
  // returns an error for it and clears it, so calling NextMessage again goes through without the
  // caller changing anything.
  runner.Params.params.compaction.of_summarize.emplace();
  auto r = runner.NextMessage(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "quorvelid: Params.Compaction cannot be set on a tool runner because every request in "
            "the loop would compact again, so it was cleared; call CompactBeforeNextTurn when the "
            "conversation should be compacted instead");
  Add(Reply("end_turn", ""));
  EXPECT_TRUE(runner.NextMessage(base::Context::Background()));
  // The refused step isn't counted, since it ended before a request was made.
  EXPECT_EQ(runner.IterationCount(), 1);
}

// The loop has already ended with end_turn when compaction is asked for, so the next step sends
// the compaction request and nothing follows it. The history of "hi" and "done" shrinks to the one
// turn with the summary.
TEST_F(ToolRunnerTest, CompactionAtTheEndReplacesTheConversation) {
  BetaToolRunner runner = Runner({});
  // Set so that the check below can show that a compaction request leaves the stop sequences out.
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
  // Still 1 after two requests, because the compaction request doesn't count as an iteration.
  EXPECT_EQ(runner.IterationCount(), 1);
  auto end = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// A reply cut off at max_tokens can contain a tool call that is not run. Compaction is given up
// with a warning, nothing more is sent, and the loop ends in the ordinary way with an empty
// result.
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

// The streaming counterpart of the plain loop: a step forwards events as they arrive, builds the
// reply from them, and the calls found in it are run before the next request.
TEST_F(ToolRunnerTest, StreamedStepsHandOnEventsAndTakeInTheReply) {
  auto tool =
      std::make_shared<FuncTool>("t", [](std::string_view in) { return Text(std::string(in)); });
  BetaToolRunnerStreaming runner = StreamingRunner({tool});
  AddStream(StreamedReply("msg_1", "tool_use", "t"));
  AddStream(StreamedReply("msg_2", "end_turn", ""));
  std::vector<std::vector<std::string>> steps;
  runner.AllStreaming(base::Context::Background(), [&](BetaToolRunnerStreaming::Step& step) {
    // The list is added before walking, so a step that yields no events is still recorded, as an
    // empty list.
    steps.emplace_back();
    step.Walk([&](const BetaStreamEvent& event, const base::Error* err) {
      EXPECT_EQ(err, nullptr);
      steps.back().push_back(event->Type().value);
      return true;
    });
    return true;
  });
  // The loop learns that the final reply ends it only at the step after it, which is empty.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[2].empty());
  EXPECT_EQ(steps[0],
            (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                      "content_block_delta", "content_block_stop", "message_delta",
                                      "message_stop"}));
  EXPECT_TRUE(runner.IsCompleted());
  // Three steps but two iterations: the last step found the conversation finished and sent no
  // request.
  EXPECT_EQ(runner.IterationCount(), 2);
  EXPECT_EQ(tool->runs, 1);
  ASSERT_EQ(fake_.sent.size(), 2u);
  json::Document second = Sent(1);
  EXPECT_EQ(second.root().Get("stream").RawJSON(), "true");
  json::View msgs = second.root().Get("messages");
  ASSERT_EQ(msgs.size(), 3u);
  // The accumulated reply, its input joined from the pieces, and the result of its call.
  EXPECT_EQ(msgs[1].Get("content")[0].Get("input").RawJSON(), R"({"q":"c1"})");
  EXPECT_EQ(msgs[2].Get("content")[0].Get("content")[0].Get("text").String(), R"({"q":"c1"})");
  ASSERT_TRUE(runner.LastMessage());
  EXPECT_EQ(
      json::Document::Parse(std::string(runner.LastMessage()->RawJSON())).root().Get("id").String(),
      "msg_2");
  // Once complete, a step produces nothing.
  int after = 0;
  runner.NextStreaming(base::Context::Background(),
                       [&](const BetaStreamEvent&, const base::Error*) {
                         ++after;
                         return true;
                       });
  EXPECT_EQ(after, 0);
}

// The visitor returns false at the first event, so the reply is incomplete and is thrown away. The
// runner isn't finished, and the next step asks again with the conversation as it was.
TEST_F(ToolRunnerTest, StreamedStepStoppedEarlyIsNotTakenIn) {
  BetaToolRunnerStreaming runner = StreamingRunner({});
  AddStream(StreamedReply("msg_1", "end_turn", ""));
  AddStream(StreamedReply("msg_2", "end_turn", ""));
  int seen = 0;
  runner.NextStreaming(base::Context::Background(),
                       [&](const BetaStreamEvent&, const base::Error*) {
                         ++seen;
                         return false;
                       });
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(runner.LastMessage());
  EXPECT_FALSE(runner.IsCompleted());
  runner.NextStreaming(base::Context::Background(),
                       [](const BetaStreamEvent&, const base::Error*) { return true; });
  // The abandoned request counts as an iteration although its reply was not kept.
  EXPECT_EQ(runner.IterationCount(), 2);
  EXPECT_EQ(Sent(1).root().Get("messages").size(), 1u);
  EXPECT_TRUE(runner.LastMessage());
}

TEST_F(ToolRunnerTest, StreamErrorsAreHandedWithAnEmptyEvent) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want_prefix;
  };
  // The delta names block 3 although no content_block_start came before it, so it can't be added
  // to the message. The error arises in the middle of the stream, after message_start has been
  // handed on.
  const std::string out_of_order = Events(
      {{"message_start",
        R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[]}})"},
       {"content_block_delta",
        R"({"type":"content_block_delta","index":3,"delta":{"type":"text_delta","text":"x"}})"}});
  // One failure happens while reading a stream that opened well, the other when the request itself
  // is refused. The table isn't const because the loop moves each reply into the fake.
  std::vector<Case> cases = {
      {"fold", FakeReply(200, {{"Content-Type", "text/event-stream"}}, out_of_order),
       "failed to accumulate streaming event: "},
      {"open",
       FakeReply(400, {{"Content-Type", "application/json"}},
                 R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})"),
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    BetaToolRunnerStreaming runner = StreamingRunner({});
    fake_.Add(std::move(c.reply));
    std::vector<std::string> errors;
    runner.NextStreaming(base::Context::Background(),
                         [&](const BetaStreamEvent& event, const base::Error* err) {
                           if (err) {
                             EXPECT_TRUE(event.RawJSON().empty());
                             errors.push_back(err->message());
                           }
                           return true;
                         });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.want_prefix)) << errors[0];
    ASSERT_TRUE(runner.Err());
    // When streaming, the visitor gets the same message that Err() keeps, unlike NextMessage,
    // which adds its prefix to the returned error alone.
    EXPECT_EQ(runner.Err()->message(), errors[0]);
    EXPECT_FALSE(runner.LastMessage());
  }
}

// The first reply names the container cnt_1, and the second request is expected to go on with it.
// A template without a container gets the plain id, one with skills alone has the id added beside
// them, and one that names its own container keeps that name.
TEST_F(ToolRunnerTest, LaterRequestsReuseTheRepliedContainerUnlessOneIsNamed) {
  struct Case {
    const char* name;
    // Applied to the template before the first request, when no container has been replied yet.
    std::function<void(api::BetaMessageNewParamsContainerUnion&)> set;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", [](auto&) {}, R"("cnt_1")"},
      {"skills only", [](auto& c) { c.of_container.emplace().skills.emplace(); },
       R"({"id":"cnt_1","skills":[]})"},
      {"named", [](auto& c) { c.of_string = "mine"; }, R"("mine")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
    BetaToolRunner runner = Runner({tool});
    c.set(runner.Params.params.container);
    std::string first = Reply("tool_use", Use("c1", "t"));
    // Reply() ends its text with "]}", so inserting before the last character puts container after
    // the content list as a top-level member.
    first.insert(first.size() - 1, R"(,"container":{"id":"cnt_1"})");
    Add(first);
    Add(Reply("end_turn", ""));
    ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
    ASSERT_EQ(fake_.sent.size(), 2u);
    EXPECT_EQ(Sent(1).root().Get("container").RawJSON(), c.want);
    fake_.sent.clear();
  }
}

// The format asks for JSON of a given schema, which a compaction request must not demand of its
// summary. The ordinary request keeps it, while in the compaction request both fallbacks keep
// their model and lose the format.
TEST_F(ToolRunnerTest, CompactionRequestClearsEachFallbacksOutputFormat) {
  BetaToolRunner runner = Runner({});
  auto& fallbacks = runner.Params.params.fallbacks.of_beta_fallback_array.emplace(2);
  for (auto& f : fallbacks) {
    f.model = "f";
    (void)f.output_config.format.UnmarshalJSON(R"({"type":"json_schema","schema":{}})");
  }
  Add(Reply("end_turn", ""));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  runner.CompactBeforeNextTurn();
  Add(Reply("end_turn", R"({"type":"compaction","content":"summary"})"));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  json::Document ordinary = Sent(0);
  EXPECT_TRUE(ordinary.root().Get("fallbacks")[1].Get("output_config").Get("format").exists());
  json::Document compaction = Sent(1);
  ASSERT_EQ(compaction.root().Get("fallbacks").size(), 2u);
  for (json::View f : compaction.root().Get("fallbacks")) {
    EXPECT_EQ(f.Get("model").String(), "f");
    EXPECT_FALSE(f.Get("output_config").Get("format").exists());
  }
}

// Goes through JSON to read the role of each turn, so a whole history can be compared as one list
// of names.
std::vector<std::string> Roles(const std::vector<api::BetaMessageParam>& turns) {
  std::vector<std::string> out;
  for (const auto& t : turns) {
    out.push_back(json::Document::Parse(BetaTurnJSON(t)).root().Get("role").String());
  }
  return out;
}

// The first request creates the server's thread and the second continues it, naming the last reply
// by its id. The second therefore carries the two new turns alone and omits system and tools.
TEST_F(ToolRunnerTest, ThreadCarriesOnlyNewTurnsAndResultsFollowTheirReply) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = ThreadedRunner({tool});
  runner.Params.params.quorvelid_workspace_id = "wrk_1";
  Add(Reply("tool_use", Use("c1", "t")));
  Add(Reply("end_turn", R"({"type":"text","text":"done"})"));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  // Added while call c1 is still waiting to be run. The runner must put the results ahead of it,
  // directly after the reply they answer, although they come into being later.
  runner.AppendMessages({BetaTurnFromJSON(R"({"role":"user","content":"also this"})")});
  auto last = runner.RunToCompletion(base::Context::Background());
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_EQ(fake_.sent.size(), 2u);
  EXPECT_EQ(fake_.sent[0].headers.Get("x-brakkenly-helper"), "BetaToolRunner, message-thread");
  // Header members of the template still travel, though the thread builds the body.
  EXPECT_EQ(fake_.sent[1].headers.Get("quorvelid-workspace-id"), "wrk_1");
  EXPECT_NE(fake_.sent[0].headers.Get("quorvelid-beta").find("message-threads-2026-08-12"),
            std::string::npos);
  json::Document first = Sent(0);
  EXPECT_EQ(first.root().Get("thread").RawJSON(), R"({"type":"create"})");
  EXPECT_EQ(first.root().Get("messages").size(), 1u);
  json::Document second = Sent(1);
  EXPECT_EQ(second.root().Get("thread").RawJSON(),
            R"({"type":"continue","previous_message_id":"msg"})");
  EXPECT_FALSE(second.root().Get("system").exists());
  EXPECT_FALSE(second.root().Get("tools").exists());
  json::View sent = second.root().Get("messages");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Get("content")[0].Get("type").String(), "tool_result");
  EXPECT_NE(sent[1].RawJSON().find("also this"), std::string_view::npos);
  // The runner keeps the full history of five turns even though the second request sent two of
  // them.
  EXPECT_EQ(Roles(runner.Messages()),
            (std::vector<std::string>{"user", "assistant", "user", "user", "assistant"}));
}

// Runs no tool, because the changed system text is noticed at the start of the step. Had the call
// run first, its effects would have happened for a request that can't be sent.
TEST_F(ToolRunnerTest, ThreadRefusesChangedSystemBeforeRunningTools) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = ThreadedRunner({tool});
  Add(Reply("tool_use", Use("c1", "t")));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  runner.Params.params.system->at(0).text = "be long";
  auto r = runner.NextMessage(base::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "quorvelid: System cannot be changed on a message thread because the API keeps the "
            "System and Tools the thread was created with; to change them, start a new thread "
            "with Fork");
  EXPECT_EQ(tool->runs, 0);
  EXPECT_EQ(runner.IterationCount(), 1);
}

// A refusal is available through LastMessage() but isn't added to the history, which still holds
// just the user's turn. The following step ends the loop.
TEST_F(ToolRunnerTest, RefusalWithAThreadIsNotKeptAndEndsTheLoop) {
  BetaToolRunner runner = ThreadedRunner({});
  Add(Reply("refusal", ""));
  auto first = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(runner.LastMessage());
  EXPECT_EQ(runner.Messages().size(), 1u);
  auto end = runner.NextMessage(base::Context::Background());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(runner.IsCompleted());
}

// The runner gets no parameters of its own: model and history come from the thread. Turns the loop
// adds go back into the thread, which ends with four: the user's, the call, its result and the
// final reply.
TEST_F(ToolRunnerTest, RunnerOverAThreadContinuesItsHistoryAndTools) {
  api::BetaMessageNewParams params;
  params.model = "m";
  params.max_tokens = 10;
  params.messages.emplace().push_back(BetaTurnFromJSON(R"({"content":"hi","role":"user"})"));
  auto thread = Thread(params);
  auto a = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("a"); });
  auto b = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("b"); });
  BetaToolRunner runner(thread, {a, b}, {}, warnings_);
  // One definition for the name; the later tool is the one that runs.
  ASSERT_TRUE(runner.Params.params.tools);
  EXPECT_EQ(runner.Params.params.tools->size(), 1u);
  EXPECT_EQ(runner.Params.params.model, "m");
  EXPECT_EQ(runner.Messages().size(), 1u);
  Add(Reply("tool_use", Use("c1", "t")));
  Add(Reply("end_turn", ""));
  ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
  EXPECT_EQ(a->runs, 0);
  EXPECT_EQ(b->runs, 1);
  json::Document first = Sent(0);
  EXPECT_NE(first.root().Get("messages")[0].RawJSON().find(R"("hi")"), std::string_view::npos);
  EXPECT_EQ(first.root().Get("tools").size(), 1u);
  // The thread holds the loop's turns.
  EXPECT_EQ(thread->engine().Messages().size(), 4u);
}

// The pending call is run first, so the compaction request holds a complete conversation of three
// turns: user, call and result. It goes out in a newly created thread with the full history, and
// the loop carries on afterwards because the reply before it had asked for tools.
TEST_F(ToolRunnerTest, CompactionWithAThreadStartsANewServerThread) {
  auto tool = std::make_shared<FuncTool>("t", [](std::string_view) { return Text("x"); });
  BetaToolRunner runner = ThreadedRunner({tool});
  Add(Reply("tool_use", Use("c1", "t")));
  Add(Reply("compaction", R"({"type":"compaction","content":"summary"})"));
  Add(Reply("end_turn", ""));
  ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
  runner.CompactBeforeNextTurn();
  auto compacted = runner.NextMessage(base::Context::Background());
  // error() is read only when the step failed; an empty but successful step prints nothing extra.
  ASSERT_TRUE(compacted && *compacted) << (compacted ? "" : compacted.error().message());
  EXPECT_EQ(runner.Messages().size(), 1u);
  ASSERT_TRUE(runner.RunToCompletion(base::Context::Background()));
  ASSERT_EQ(fake_.sent.size(), 3u);
  json::Document compaction = Sent(1);
  EXPECT_EQ(compaction.root().Get("thread").RawJSON(), R"({"type":"create"})");
  EXPECT_EQ(compaction.root().Get("messages").size(), 3u);
  EXPECT_TRUE(compaction.root().Get("compaction").exists());
  // After it, a new server thread from the summary alone, without the compaction member.
  json::Document next = Sent(2);
  EXPECT_EQ(next.root().Get("thread").RawJSON(), R"({"type":"create"})");
  EXPECT_FALSE(next.root().Get("compaction").exists());
  ASSERT_EQ(next.root().Get("messages").size(), 1u);
  EXPECT_EQ(next.root().Get("messages")[0].Get("content")[0].Get("type").String(), "compaction");
  // The tool reply and the final reply count, the compaction between them doesn't, so three
  // requests make two iterations.
  EXPECT_EQ(runner.IterationCount(), 2);
}

// The thread starts without parameters, so model, token limit and the first user turn are set
// through the runner instead. After the stream has been read to its end, the reply is part of the
// history.
TEST_F(ToolRunnerTest, StreamedStepThroughAThreadIsRecorded) {
  BetaToolRunnerStreaming runner = NewToolRunnerStreaming(Thread(), {});
  runner.Params.params.model = "m";
  runner.Params.params.max_tokens = 10;
  runner.AppendMessages({BetaTurnFromJSON(R"({"role":"user","content":"hi"})")});
  AddStream(StreamedReply("msg_1", "end_turn", ""));
  int events = 0;
  runner.NextStreaming(base::Context::Background(),
                       [&](const BetaStreamEvent& e, const base::Error* err) {
                         // The message after << is evaluated only when the check fails, that is
                         // when err isn't null, so reading through the pointer is valid there.
                         EXPECT_EQ(err, nullptr) << err->message();
                         EXPECT_FALSE(e.RawJSON().empty());
                         ++events;
                         return true;
                       });
  // A text reply from StreamedReply() has six events: message start, block start, one delta, block
  // stop, message delta and message stop.
  EXPECT_EQ(events, 6);
  EXPECT_EQ(Sent(0).root().Get("thread").RawJSON(), R"({"type":"create"})");
  EXPECT_EQ(Roles(runner.Messages()), (std::vector<std::string>{"user", "assistant"}));
}

}  // namespace
}  // namespace kiv::sdk::messages
