// The session tool runner against the mock service: the mock streams tool calls, holds the
// stream open until the expected results were posted, then terminates the session.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <kiv/agenttools/session_run.h>
#include <kiv/agenttools/session_runner.h>
#include <kiv/json/document.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>
#include <kiv/sdk/tracing.h>

#include "../base/fail_thread_starts.h"
#include "../mock/mock_process.h"
#include "../telemetry/recording.h"

namespace kiv::agenttools {
namespace {

using std::chrono::milliseconds;

constexpr char kPostPath[] = "/v1/sessions/s1/events";

// Answers with the text of its input's "text" member and counts its runs.
class EchoTool : public Tool {
 public:
  std::string Description() const override { return "echo"; }
  base::Result<ContentBlocks> Execute(const base::Context&, std::string_view input) override {
    std::lock_guard lock(mu);
    inputs.emplace_back(input);
    return TextBlock(std::string(input));
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return MakeSchema("{}", {}); }
  std::string Name() const override { return "echo"; }

  std::mutex mu;
  std::vector<std::string> inputs;
};

// Runs `run` for each call, under `name`.
class FuncTool : public Tool {
 public:
  FuncTool(std::string name, std::function<base::Result<ContentBlocks>()> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  std::string Description() const override { return name_; }
  base::Result<ContentBlocks> Execute(const base::Context&, std::string_view) override {
    return run_();
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return MakeSchema("{}", {}); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
  std::function<base::Result<ContentBlocks>()> run_;
};

std::string ToolUse(std::string_view id, std::string_view name, std::string_view permission,
                    std::string_view type = "agent.tool_use") {
  std::string e = R"({"type":")" + std::string(type) + R"(","id":")" + std::string(id) +
                  R"(","name":")" + std::string(name) + R"(","input":{"text":")" + std::string(id) +
                  "\"}";
  if (!permission.empty()) e += R"(,"evaluated_permission":")" + std::string(permission) + "\"";
  return e + "}";
}

std::string Confirmation(std::string_view id, std::string_view result) {
  return R"({"type":"user.tool_confirmation","id":"conf_)" + std::string(id) + std::string(result) +
         R"(","tool_use_id":")" + std::string(id) + R"(","result":")" + std::string(result) + "\"}";
}

class SessionRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ok());
    ASSERT_TRUE(mock_.Reset());
    tool_ = std::make_shared<EchoTool>();
  }

  void TearDown() override {
    // No log line carries the credential.
    for (const std::string& line : logs_) EXPECT_EQ(line.find("sk-test"), std::string::npos);
  }

  // An event of the stream, sent `delay` seconds after the one before.
  struct Streamed {
    Streamed(std::string data, double delay = 0) : data(std::move(data)), delay(delay) {}
    Streamed(const char* data, double delay = 0) : Streamed(std::string(data), delay) {}
    std::string data;
    double delay;
  };
  struct Session {
    std::vector<Streamed> events;  // streamed on the first connection
    int posts = 0;                 // held for, for at most `hold_seconds`; then `then`
    std::vector<Streamed> then = {{R"({"type":"session.status_terminated","id":"end"})"}};
    std::vector<std::string> post_replies = {R"({"status":200,"body":{}})"};
    int hold_seconds = 20;
    std::vector<std::string> listed;  // what a catch-up lists after the first one's nothing
  };

  // Streams `events`, then holds until `posts` results arrived (for at most `hold_seconds`),
  // then ends the session.
  void Script(const std::vector<Streamed>& events, int posts,
              const std::vector<std::string>& post_replies = {R"({"status":200,"body":{}})"},
              int hold_seconds = 20) {
    Script(Session{events, posts, Session().then, post_replies, hold_seconds, {}});
  }

  // A later connection's stream, as the service's, brings only what is new: no events before
  // its hold.
  void Script(const Session& s) {
    auto sse = [](const std::vector<Streamed>& events) {
      std::string out;
      for (size_t i = 0; i < events.size(); ++i) {
        // Named by its type, as the service names the events of a session's stream.
        std::string type = json::Document::Parse(events[i].data).root().Get("type").String();
        out += (i ? "," : "") + std::string(R"({"event":")") + type + R"(","data":)" +
               events[i].data + R"(,"delay":)" + std::to_string(events[i].delay) + "}";
      }
      return "[" + out + "]";
    };
    auto stream = [&](const std::string& sent, bool once) {
      return R"({"method":"GET","path":"/v1/sessions/s1/events/stream",)" +
             std::string(once ? R"("once":true,)" : "") + R"("events":)" + sent +
             R"(,"hold":{"method":"POST","path":")" + std::string(kPostPath) + R"(","count":)" +
             std::to_string(s.posts) + R"(,"timeout":)" + std::to_string(s.hold_seconds) +
             R"(},"then_events":)" + sse(s.then) + "}";
    };
    std::string listed;
    for (size_t i = 0; i < s.listed.size(); ++i) listed += (i ? "," : "") + s.listed[i];
    auto listing = [](const std::string& data, bool once) {
      return R"({"method":"GET","path":"/v1/sessions/s1/events",)" +
             std::string(once ? R"("once":true,)" : "") + R"("body":{"data":[)" + data +
             R"(],"next_page":null}})";
    };
    std::string replies =
        "[" + stream(sse(s.events), true) + "," + stream("[]", false) +
        R"(,{"method":"GET","path":"/v1/sessions/s1","body":{"id":"s1","status":"running"}},)" +
        (s.listed.empty() ? "" : listing("", true) + ",") + listing(listed, false);
    for (size_t i = 0; i < s.post_replies.size(); ++i) {
      std::string r = s.post_replies[i];
      r.insert(1, R"("method":"POST","path":")" + std::string(kPostPath) + R"(",)" +
                      (i + 1 < s.post_replies.size() ? R"("once":true,)" : ""));
      replies += "," + r;
    }
    ASSERT_TRUE(mock_.Script(replies + "]"));
  }

  // Runs the runner to its end; the calls by id. What it ended with is left in ended_with_.
  std::map<std::string, DispatchedToolCall> Run(
      const sdk::RequestOptions& client_extra = {},
      const base::Context& ctx = base::Context::Background(), bool until_terminated = true,
      Duration tool_timeout = {}) {
    sdk::RequestOptions client_opts = {
        sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL(mock_.url()),
        sdk::option::WithAPIKey("sk-test"), sdk::option::WithMaxRetries(0)};
    client_opts.insert(client_opts.end(), client_extra.begin(), client_extra.end());
    sdk::Client client = sdk::NewClient(client_opts);
    SessionToolRunnerOptions opts;
    opts.tools = {tool_};
    opts.tools.insert(opts.tools.end(), more_tools_.begin(), more_tools_.end());
    opts.tool_timeout = tool_timeout;
    opts.logger = [this](LogLevel level, std::string_view msg,
                         const std::vector<SkillLogAttr>& attrs) {
      std::string line = (level == LogLevel::kError  ? "ERROR "
                          : level == LogLevel::kWarn ? "WARN "
                                                     : "INFO ") +
                         std::string(msg);
      for (const auto& a : attrs) line += " " + a.key + "=" + a.value;
      std::lock_guard lock(mu_);
      logs_.push_back(line);
    };
    opts.waits.sleep = [this](const base::Context& ctx, Duration d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      return !ctx.Done();
    };
    if (tune_) tune_(opts);
    SessionToolRunner runner(ctx, client.beta().sessions().events, "s1", std::move(opts));
    std::map<std::string, DispatchedToolCall> calls;
    const SteadyTime began = Now();
    while (runner.Next()) {
      calls[runner.Current().tool_use_id] = runner.Current();
      handed_after_[runner.Current().tool_use_id] = Now() - began;
    }
    runner.Close();
    ended_with_ = runner.Err();
    if (!until_terminated) return calls;
    auto err = runner.Err();
    EXPECT_TRUE(err && IsSessionTerminated(*err)) << (err ? err->message() : "no error");
    if (err) {
      EXPECT_EQ(err->message(), "session terminated");
    }
    return calls;
  }

  std::vector<std::string> PostBodies() {
    std::vector<std::string> out;
    for (const auto& r : mock_.SeenRequests()) {
      if (r.method == "POST" && r.path == kPostPath) out.push_back(r.body);
    }
    return out;
  }

  bool Logged(std::string_view prefix) {
    std::lock_guard lock(mu_);
    for (const auto& l : logs_) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  mock::MockProcess& mock_ = mock::MockProcess::Shared();
  std::shared_ptr<EchoTool> tool_;
  std::vector<std::shared_ptr<Tool>> more_tools_;        // offered beside it
  std::function<void(SessionToolRunnerOptions&)> tune_;  // the options, before the run
  std::map<std::string, Duration> handed_after_;         // by call, how long after the run began
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::vector<Duration> sleeps_;
  std::optional<base::Error> ended_with_;
};

TEST_F(SessionRunnerTest, PermissionConfirmationAndDenial) {
  Script({ToolUse("t1", "echo", "allow"), ToolUse("t2", "echo", "ask"),
          ToolUse("t3", "echo", "ask"), ToolUse("t4", "echo", "deny"), Confirmation("t2", "allow"),
          Confirmation("t3", "nope"), Confirmation("t2", "deny")},
         2);
  auto calls = Run();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls["t1"].posted);
  EXPECT_EQ(calls["t1"].confirmation, "");
  EXPECT_TRUE(calls["t2"].posted);
  EXPECT_EQ(calls["t2"].confirmation, "allow");  // the first confirmation wins
  for (const char* id : {"t3", "t4"}) {
    EXPECT_FALSE(calls[id].posted) << id;
    EXPECT_EQ(calls[id].confirmation, "deny") << id;
    EXPECT_FALSE(calls[id].result.content.has_value()) << id;
  }
  EXPECT_EQ(tool_->inputs, (std::vector<std::string>{R"({"text":"t1"})", R"({"text":"t2"})"}));
  auto bodies = PostBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(
      bodies[0],
      R"({"events":[{"tool_use_id":"t1","is_error":false,"content":[{"text":"{\"text\":\"t1\"}","type":"text"}],"type":"user.tool_result"}]})");
  EXPECT_NE(bodies[1].find(R"("tool_use_id":"t2")"), std::string::npos);
  EXPECT_TRUE(
      Logged("INFO tool call awaiting confirmation; holding component=session-tool-runner "
             "session_id=s1 tool=echo tool_use_id=t2"));
  EXPECT_TRUE(
      Logged("INFO not executing tool component=session-tool-runner session_id=s1 "
             "tool=echo tool_use_id=t3 confirmation=deny"));
  // Every request names the helper.
  for (const auto& r : mock_.SeenRequests()) {
    EXPECT_EQ(r.Header("x-brakkenly-helper"), "session-tool-runner") << r.path;
  }
}

TEST_F(SessionRunnerTest, UnknownAndCustomToolsAreReportedNotRun) {
  Script(
      {ToolUse("t1", "nope", "allow"), ToolUse("c1", "lookup", "", "agent.custom_tool_use"),
       R"({"type":"session.status_idle","id":"idle1","stop_reason":{"type":"requires_action","event_ids":["c1"]}})"},
      0);
  auto calls = Run();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls["t1"].custom);
  EXPECT_TRUE(calls["c1"].custom);
  EXPECT_EQ(calls["c1"].name, "lookup");
  for (auto& [id, c] : calls) EXPECT_FALSE(c.posted) << id;
  EXPECT_TRUE(tool_->inputs.empty());
  EXPECT_TRUE(PostBodies().empty());
}

TEST_F(SessionRunnerTest, PostingRetriesReplacesOrDrops) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    int posts;
    bool posted;
  } cases[] = {
      {"503 retried",
       {R"({"status":503,"body":{"error":{"message":"busy"}}})", R"({"status":200,"body":{}})"},
       2,
       true},
      {"413 replaced",
       {R"({"status":413,"body":{"error":{"message":"too big"}}})", R"({"status":200,"body":{}})"},
       2,
       true},
      {"404 dropped", {R"({"status":404,"body":{"error":{"message":"gone"}}})"}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    tool_ = std::make_shared<EchoTool>();
    sleeps_.clear();
    logs_.clear();
    Script({ToolUse("t1", "echo", "allow")}, c.posts, c.replies);
    auto calls = Run();
    ASSERT_EQ(calls.count("t1"), 1u);
    EXPECT_EQ(calls["t1"].posted, c.posted);
    auto bodies = PostBodies();
    ASSERT_EQ(bodies.size(), static_cast<size_t>(c.posts));
    EXPECT_EQ(tool_->inputs.size(), 1u);  // never run again for a retry
    const std::string& last = bodies.back();
    if (std::string_view(c.name).starts_with("503")) {
      EXPECT_EQ(bodies[0], bodies[1]);
      EXPECT_TRUE(Logged("WARN tool result send failed"));
      bool waited = false;  // the first retry waits in [0.5 s, 1 s)
      for (Duration d : sleeps_) waited |= d >= milliseconds(500) && d < milliseconds(1000);
      EXPECT_TRUE(waited);
    } else if (std::string_view(c.name).starts_with("413")) {
      EXPECT_NE(last.find(R"("is_error":true)"), std::string::npos) << last;
      EXPECT_NE(last.find("The API refused the result of tool 'echo': quorvelid: 413"),
                std::string::npos)
          << last;
      EXPECT_TRUE(calls["t1"].is_error);
    } else {
      EXPECT_TRUE(
          Logged("ERROR failed to send tool result component=session-tool-runner "
                 "session_id=s1 tool_use_id=t1"));
    }
  }
}

// An exception whose what() gives no text at all.
struct TextlessError : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

// A tool that throws fails its call alone: its result is an error with what it threw, and the
// calls beside it are answered as ever.
TEST_F(SessionRunnerTest, AToolThatThrowsGetsAnErrorResult) {
  const std::vector<int> none;
  std::string at_message;
  try {
    (void)none.at(3);
  } catch (const std::out_of_range& e) {
    at_message = e.what();
  }
  more_tools_ = {
      std::make_shared<FuncTool>("thrower",
                                 []() -> base::Result<ContentBlocks> {
                                   throw std::runtime_error("the input has no path");
                                 }),
      std::make_shared<FuncTool>("index",
                                 [&none]() { return TextBlock(std::to_string(none.at(3))); }),
      std::make_shared<FuncTool>("odd", []() -> base::Result<ContentBlocks> { throw 7; }),
      std::make_shared<FuncTool>("textless",
                                 []() -> base::Result<ContentBlocks> { throw TextlessError(); }),
  };
  Script({ToolUse("t1", "echo", "allow"), ToolUse("t2", "thrower", "allow"),
          ToolUse("t3", "index", "allow"), ToolUse("t4", "odd", "allow"),
          ToolUse("t5", "textless", "allow"), ToolUse("t6", "echo", "allow")},
         6);
  auto calls = Run();
  ASSERT_EQ(calls.size(), 6u);
  for (auto& [id, c] : calls) EXPECT_TRUE(c.posted) << id;
  // Each posted result: its call, whether it is an error, and its text.
  std::vector<std::tuple<std::string, bool, std::string>> posted;
  for (const std::string& b : PostBodies()) {
    json::Document doc = json::Document::Parse(b);
    json::View result = doc.root().Get("events")[0];
    posted.emplace_back(result.Get("tool_use_id").String(),
                        result.Get("is_error").Bool().value_or(false),
                        result.Get("content")[0].Get("text").String());
  }
  EXPECT_EQ(posted, (std::vector<std::tuple<std::string, bool, std::string>>{
                        {"t1", false, R"({"text":"t1"})"},
                        {"t2", true, "the input has no path"},
                        {"t3", true, at_message},
                        {"t4", true, "the tool threw an exception"},
                        {"t5", true, "the tool threw an exception"},
                        {"t6", false, R"({"text":"t6"})"},
                    }));
}

// A custom call's result carries the blocks that the same output gives a tool call's result:
// a search result states its disabled citations, also when the tool gave none.
TEST_F(SessionRunnerTest, ACustomResultKeepsTheBlocksOfAToolResult) {
  more_tools_ = {std::make_shared<FuncTool>("lookup", []() -> base::Result<ContentBlocks> {
    ContentBlocks blocks(2);
    for (auto [block, json] :
         {std::pair{&blocks[0], R"({"type":"search_result","source":"s","title":"t",)"
                                R"("content":[{"type":"text","text":"x"}],)"
                                R"("citations":{"enabled":false}})"},
          std::pair{&blocks[1], R"({"type":"search_result","source":"s2","title":"t2",)"
                                R"("content":[{"type":"text","text":"y"}]})"}}) {
      if (!block->UnmarshalJSON(json)) return std::unexpected(base::Error("bad fixture"));
    }
    return blocks;
  })};
  // On a thread of its own, so that it need not wait for the first call's answer.
  std::string custom = ToolUse("c1", "lookup", "", "agent.custom_tool_use");
  custom.insert(1, R"("session_thread_id":"sthr_2",)");
  Script({ToolUse("t1", "lookup", "allow"), custom}, 2);
  auto calls = Run();
  ASSERT_EQ(calls.size(), 2u);
  std::map<std::string, std::string> content;  // by event type
  for (const std::string& b : PostBodies()) {
    json::Document doc = json::Document::Parse(b);
    json::View result = doc.root().Get("events")[0];
    content[result.Get("type").String()] = std::string(result.Get("content").RawJSON());
  }
  const std::string want =
      R"([{"citations":{"enabled":false},"content":[{"text":"x","type":"text"}],)"
      R"("source":"s","title":"t","type":"search_result"},)"
      R"({"citations":{"enabled":false},"content":[{"text":"y","type":"text"}],)"
      R"("source":"s2","title":"t2","type":"search_result"}])";
  EXPECT_EQ(content["user.tool_result"], want);
  EXPECT_EQ(content["user.custom_tool_result"], want);
}

TEST(SessionRunnerEmptyIdTest, NextIsFalseAndNothingIsSent) {
  sdk::Client client = sdk::NewClient(
      {sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL("http://127.0.0.1:1/")});
  SessionToolRunner runner(base::Context::Background(), client.beta().sessions().events, "", {});
  EXPECT_FALSE(runner.Next());
  ASSERT_TRUE(runner.Err());
  EXPECT_EQ(runner.Err()->message(), "quorvelid: NewToolRunner requires a non-empty session id");
  runner.Close();
  EXPECT_FALSE(runner.Next());
}

// The tool-use span takes the client's tracing settings, and the conversation is the call's
// thread, else the session's primary thread, unless the settings name one already.
TEST_F(SessionRunnerTest, ToolUseSpanTakesTheClientsTracingSettings) {
  struct Case {
    const char* name;
    std::string thread;        // of the call
    sdk::RequestOptions more;  // of the client
    std::vector<std::string> conversation_ids;
  };
  auto bedrock = sdk::RequestOption::FromFunc([](sdk::RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "bedrock";
    c.open_telemetry.provider_name = "aws.bedrock";
    return {};
  });
  const Case cases[] = {
      {"primary thread", "", {bedrock}, {"sthr_p"}},
      {"own thread", "sthr_2", {bedrock}, {"sthr_2"}},
      {"named by the client",
       "sthr_2",
       {bedrock, sdk::WithOpenTelemetryConversationID("conv_1")},
       {"conv_1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    auto processor = std::make_shared<telemetry::MemoryProcessor>();
    telemetry::InstallProvider(processor, std::nullopt);
    std::string call = ToolUse("t1", "echo", "allow");
    if (!c.thread.empty()) call.insert(1, R"("session_thread_id":")" + c.thread + "\",");
    Script({R"({"type":"session.thread_status_running","id":"r1","session_thread_id":"sthr_p"})",
            call},
           1);
    ASSERT_EQ(Run(c.more).size(), 1u);
    telemetry::UninstallProvider();
    const telemetry::SpanData* use = nullptr;
    for (const auto& s : processor->spans) {
      if (s.name == "quorvelid.tool_use echo") use = &s;
    }
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->scope.name, "com.quorvelid.sdk.cpp.bedrock");
    EXPECT_EQ(telemetry::StrAttr(*use, "gen_ai.provider.name"), "aws.bedrock");
    std::vector<std::string> ids;
    for (const auto& a : use->attributes) {
      if (a.key == "gen_ai.conversation.id") ids.push_back(std::get<std::string>(a.value));
    }
    EXPECT_EQ(ids, c.conversation_ids);
    for (const auto& s : processor->spans) {
      if (s.name == "quorvelid.sessions.events.send") {
        EXPECT_EQ(telemetry::StrAttr(s, "gen_ai.conversation.id"), c.conversation_ids[0]);
      }
    }
  }
}

// Without a work lease the result is still posted in the caller's context: its requests are
// children of the caller's span, like the tool use itself.
TEST_F(SessionRunnerTest, PostingWithoutALeaseKeepsTheCallersSpan) {
  auto processor = std::make_shared<telemetry::MemoryProcessor>();
  telemetry::InstallProvider(processor, std::nullopt);
  std::shared_ptr<telemetry::Span> caller = telemetry::StartSpan(
      {"test", ""}, "caller", telemetry::SpanKind::kInternal, base::Context::Background(), {});
  Script({ToolUse("t1", "echo", "allow")}, 1);
  auto calls = Run({}, telemetry::ContextWithSpan(base::Context::Background(), caller));
  caller->End();
  telemetry::UninstallProvider();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls["t1"].posted);
  std::vector<std::string> children;
  for (const auto& span : processor->spans) {
    if (span.name != "quorvelid.tool_use echo" && span.name != "quorvelid.sessions.events.send") {
      continue;
    }
    EXPECT_EQ(span.context.trace_id, caller->context().trace_id) << span.name;
    EXPECT_EQ(span.parent_span_id, caller->context().span_id) << span.name;
    children.push_back(span.name);
  }
  EXPECT_EQ(children.size(), 2u);
}

TEST(SessionRunnerThreadsTest, AReaderThatCannotStartEndsTheRunWithTheReason) {
  sdk::Client client = sdk::NewClient(
      {sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL("http://127.0.0.1:1/")});
  SessionToolRunner runner(base::Context::Background(), client.beta().sessions().events, "s1", {});
  testing::FailThreadStarts refuse;
  EXPECT_FALSE(runner.Next());
  ASSERT_TRUE(runner.Err());
  EXPECT_EQ(runner.Err()->message(), "session tool runner: could not start a thread");
  runner.Close();
}

// Exits 0 when a runner timer that cannot be set says so and never runs its action in the
// caller, and one set once a thread can start runs it.
[[noreturn]] void RunnerTimerWithoutTheTimer() {
  std::atomic<bool> ran{false};
  RunnerTimer timer;
  {
    testing::FailThreadStarts refuse;
    if (timer.Start(Now() + milliseconds(10), [&] { ran = true; })) std::_Exit(2);
  }
  if (ran) std::_Exit(3);
  std::promise<void> fired;
  if (!timer.Start(Now() + milliseconds(10), [&] { fired.set_value(); })) std::_Exit(4);
  std::_Exit(fired.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready ? 0
                                                                                               : 5);
}

// The timer's context would be done from the outset, and the action would run at once in
// whatever locks the caller holds. Run in a fresh copy of the test program, where no deadline has
// started the thread that ends them.
TEST(SessionRunnerThreadsTest, ATimerThatCannotBeSetDoesNotRunItsAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunnerTimerWithoutTheTimer(), ::testing::ExitedWithCode(0), "");
}

// Exits 0 when a runner whose stream watchdog cannot be set ends with the refusal rather than
// reading with no time-out; 3 when it was still reading when stopped 10 s on.
[[noreturn]] void RunnerWithoutAWatchdog() {
  sdk::Client client = sdk::NewClient({sdk::WithoutEnvironmentDefaults(),
                                       sdk::option::WithBaseURL("http://127.0.0.1:1/"),
                                       sdk::option::WithMaxRetries(0)});
  auto stop = base::Context::Background().WithCancel();
  std::thread stopper([cancel = stop.cancel] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cancel();
  });
  stopper.detach();
  SessionToolRunnerOptions opts;
  opts.logger = [](LogLevel, std::string_view, const std::vector<SkillLogAttr>&) {};
  SessionToolRunner runner(stop.context, client.beta().sessions().events, "s1", std::move(opts));
  std::optional<base::Error> err;
  {
    testing::FailThreadStarts refuse(/*let_through=*/1);  // the reader's
    (void)runner.Next();
    err = runner.Err();
  }
  std::_Exit(!err ? 3 : err->message() == "session tool runner: could not start a thread" ? 0 : 4);
}

// Run in a fresh copy of the test program, where no deadline has started the thread that ends
// them.
TEST(SessionRunnerThreadsTest, AStreamWatchdogThatCannotBeSetEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunnerWithoutAWatchdog(), ::testing::ExitedWithCode(0), "");
}

// Its first call refuses every later thread start of the test program, as the system does
// once the address space runs out, until the tool goes or Release.
class StarvingEchoTool : public EchoTool {
 public:
  base::Result<ContentBlocks> Execute(const base::Context& ctx, std::string_view input) override {
    auto r = EchoTool::Execute(ctx, input);
    std::call_once(once_, [this] {
      std::lock_guard lock(refuse_mu_);
      refuse_.emplace();
    });
    return r;
  }
  void Release() {
    std::lock_guard lock(refuse_mu_);
    refuse_.reset();
  }

 private:
  std::once_flag once_;
  std::mutex refuse_mu_;
  std::optional<testing::FailThreadStarts> refuse_;
};

// A call that cannot start is tried again on the next event; once none may come, because the
// session waits or the run stops, it is answered with the reason.
TEST_F(SessionRunnerTest, ACallThatCannotStartIsAnsweredOnceNoEventMayCome) {
  const std::string idle =
      R"({"type":"session.status_idle","id":"idle1","stop_reason":{"type":"requires_action",)"
      R"("event_ids":["t1","t2"]}})";
  struct Case {
    const char* name;
    bool session_waits;  // else the run is stopped
  } cases[] = {{"the session waits", true}, {"the run is stopped", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    logs_.clear();
    tool_ = std::make_shared<StarvingEchoTool>();
    std::vector<Streamed> events = {ToolUse("t1", "echo", "allow"), ToolUse("t2", "echo", "allow")};
    if (c.session_waits) events.push_back(idle);
    Script(events, 2);
    std::map<std::string, DispatchedToolCall> calls;
    if (c.session_waits) {
      calls = Run();
    } else {
      // Started before the starts are refused: stops the run once the call could not start.
      auto stop = base::Context::Background().WithCancel();
      std::thread stopper([&] {
        while (!Logged("WARN could not start a tool call")) {
          std::this_thread::sleep_for(milliseconds(5));
        }
        stop.cancel();
      });
      calls = Run({}, stop.context, /*until_terminated=*/false);
      stopper.join();
    }
    tool_.reset();
    if (c.session_waits) {
      // A stopped runner hands over no more calls; the call is posted all the same.
      ASSERT_EQ(calls.count("t2"), 1u);
      EXPECT_TRUE(calls["t2"].is_error);
      EXPECT_TRUE(calls["t2"].posted);
    }
    const std::vector<std::string> bodies = PostBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find(R"("tool_use_id":"t2","is_error":true)"), std::string::npos)
        << bodies[1];
    EXPECT_NE(bodies[1].find("tool 'echo' did not run: could not start a thread"),
              std::string::npos)
        << bodies[1];
  }
}

// While the session runs and waits for a call that cannot start, no event comes to try it again:
// it is tried again on a timer, answered with the reason once its time limit passes, and a run
// whose session ends with it still unanswered ends with the reason, not as a success.
TEST_F(SessionRunnerTest, ACallThatCannotStartWhileTheSessionWaitsIsNeverLeftUnanswered) {
  struct Case {
    const char* name;
    bool starts_come_back;  // half a second after the call could not start
    Duration tool_timeout;
    int hold_seconds;
    const char* want_result;  // of t2, as posted; empty: none
    const char* want_error;   // of the run; empty: "session terminated"
  } cases[] = {
      {"tried again", true, {}, 20, R"("tool_use_id":"t2","is_error":false)", ""},
      {"answered at its time limit", false, milliseconds(300), 20,
       "tool 'echo' did not run: could not start a thread", ""},
      {"never answered",
       false,
       {},
       3,
       "",
       "session tool runner: tool call t2 was never answered: could not start a thread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    logs_.clear();
    auto tool = std::make_shared<StarvingEchoTool>();
    tool_ = tool;
    Script({ToolUse("t1", "echo", "allow"), ToolUse("t2", "echo", "allow")}, 2,
           {R"({"status":200,"body":{}})"}, c.hold_seconds);
    // Started before the starts are refused.
    std::thread releaser([&] {
      if (!c.starts_come_back) return;
      while (!Logged("WARN could not start a tool call")) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      std::this_thread::sleep_for(milliseconds(500));
      tool->Release();
    });
    auto calls = Run({}, base::Context::Background(), /*until_terminated=*/false, c.tool_timeout);
    releaser.join();
    tool_.reset();
    tool.reset();
    EXPECT_TRUE(Logged("WARN could not start a tool call"));
    ASSERT_TRUE(ended_with_);
    EXPECT_EQ(ended_with_->message(), *c.want_error ? c.want_error : "session terminated");
    const std::vector<std::string> bodies = PostBodies();
    if (!*c.want_result) {
      EXPECT_EQ(bodies.size(), 1u);
      EXPECT_EQ(calls.count("t2"), 0u);
      continue;
    }
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find(c.want_result), std::string::npos) << bodies[1];
    ASSERT_EQ(calls.count("t2"), 1u);
    EXPECT_TRUE(calls["t2"].posted);
  }
}

// A caller's duration at its maximum means no limit: a tool that takes a moment is not timed
// out, and a session idle after its turn does not stop the runner before it is terminated.
TEST_F(SessionRunnerTest, ADurationAtItsMaximumMeansNoLimit) {
  const std::string idle =
      R"({"type":"session.status_idle","id":"idle1","stop_reason":{"type":"end_turn"}})";
  struct Case {
    const char* name;
    std::function<void(SessionToolRunnerOptions&)> tune;
  } cases[] = {
      {"tool_timeout", [](SessionToolRunnerOptions& o) { o.tool_timeout = Duration::max(); }},
      {"max_idle", [](SessionToolRunnerOptions& o) { o.max_idle = Duration::max(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    logs_.clear();
    more_tools_ = {std::make_shared<FuncTool>("slow", [] {
      std::this_thread::sleep_for(milliseconds(300));
      return TextBlock("done");
    })};
    tune_ = c.tune;
    // Idle after its turn once the result is in (as a catch-up lists it too), terminated 2 s on.
    Session s;
    s.events = {ToolUse("t1", "slow", "allow")};
    s.posts = 1;
    s.then = {{idle}, {R"({"type":"session.status_terminated","id":"end"})", 2}};
    s.listed = {ToolUse("t1", "slow", "allow"), idle};
    Script(s);
    auto calls = Run();
    ASSERT_EQ(calls.count("t1"), 1u);
    EXPECT_FALSE(calls["t1"].is_error);
    EXPECT_TRUE(calls["t1"].posted);
    const std::vector<std::string> bodies = PostBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(R"("is_error":false,"content":[{"text":"done")"), std::string::npos)
        << bodies[0];
  }
}

// With every second thread start refused, a call whose task or tool thread cannot start is not
// answered while the session runs: it is tried again, and answered (run, or with the reason)
// once the session waits.
TEST_F(SessionRunnerTest, CallsThatCannotStartWhileTheSessionRunsWaitForItToWait) {
  constexpr int kCalls = 12;
  constexpr double kRunsFor = 2;  // seconds before the session waits
  Session s;
  std::string ids;
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "t" + std::to_string(i);
    std::string call = ToolUse(id, "echo", "allow");
    call.insert(1, R"("session_thread_id":"sthr_)" + std::to_string(i) + "\",");
    s.events.emplace_back(call);
    ids += (i ? ",\"" : "\"") + id + "\"";
  }
  s.events.emplace_back(
      R"({"type":"session.status_idle","id":"idle1","stop_reason":{"type":"requires_action",)"
      R"("event_ids":[)" +
          ids + "]}}",
      kRunsFor);
  s.posts = kCalls;
  Script(s);
  tune_ = [](SessionToolRunnerOptions& o) { o.max_concurrent_calls = -1; };
  // The thread that ends deadlines is started first: a run whose stream cannot be watched ends.
  (void)base::Context::Background().WithTimeout(std::chrono::hours(1));
  std::map<std::string, DispatchedToolCall> calls;
  {
    testing::FailThreadStarts refuse(0, 2);
    calls = Run();
    EXPECT_GT(refuse.refused(), 0);
  }
  EXPECT_TRUE(Logged("WARN could not start a tool call"));
  ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
  for (auto& [id, c] : calls) {
    EXPECT_TRUE(c.posted) << id;
    if (!c.is_error) continue;
    // Not before the session waits, which is no sooner than kRunsFor after the run began.
    EXPECT_GE(handed_after_[id], milliseconds(static_cast<int>(kRunsFor * 1000) - 500)) << id;
  }
  int not_run = 0;
  for (const std::string& body : PostBodies()) {
    if (body.find("tool 'echo' did not run: could not start a thread") != std::string::npos) {
      ++not_run;
    }
  }
  EXPECT_EQ(PostBodies().size(), static_cast<size_t>(kCalls));
  int errors = 0;
  for (auto& [id, c] : calls) errors += c.is_error;
  EXPECT_EQ(not_run, errors);
}

}  // namespace
}  // namespace kiv::agenttools
