// A reply goes back into the conversation as its request form (ToParam) on every road: the tool
// loop with and without its thread, plain and streamed, a compaction, a thread's turns, a cut
// stream, a fork and a history the caller edited. Each reply holds something this library does
// not type (a newer block, citation, caller or tool change), keys the request form leaves out,
// or tool input numbers that must travel as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/json/editor.h>
#include <kiv/sdk/messages.h>
#include <kiv/sdk/messages/tool_runner.h>
#include <kiv/sdk/options.h>

#include "fake_transport.h"

namespace kiv::sdk::messages {
namespace {

using testing::FakeReply;
using testing::FakeTransport;

// Answers every call with its own input as text, or with one block written as `block`.
class EchoTool : public BetaTool {
 public:
  explicit EchoTool(std::string block = "") : block_(std::move(block)) {}
  std::string Description() const override { return "echo"; }
  base::Result<std::vector<api::BetaToolResultBlockParamContentUnion>> Execute(
      const base::Context&, std::string_view input) override {
    std::vector<api::BetaToolResultBlockParamContentUnion> out(1);
    if (block_.empty()) {
      out[0].of_text.emplace().text = std::string(input);
    } else {
      out[0].meta.SetOverride(block_);
    }
    return out;
  }
  api::BetaToolInputSchemaParam InputSchema() const override { return {}; }
  std::string Name() const override { return "echo"; }

 private:
  std::string block_;
};

struct ReplyCase {
  const char* name;
  const char* content;  // the reply's content blocks
  const char* keeps;    // a text the turn holds
  const char* drops;    // a text the turn leaves out, or none
};

const ReplyCase kReplies[] = {
    {"newer block kind among known ones",
     R"({"type":"text","text":"looking"},{"type":"zz_block_v2","note":"newer kind"},)"
     R"({"type":"tool_use","id":"toolu_1","name":"echo","input":{"x":1}})",
     R"({"note":"newer kind","type":"zz_block_v2"})", nullptr},
    {"text with a newer citation kind",
     R"({"type":"text","text":"cited","citations":[{"type":"char_location","cited_text":"a",)"
     R"("document_index":0,"start_char_index":0,"end_char_index":1,"file_id":"file_9"},)"
     R"({"type":"zz_citation_v3","where":"p. 4"}]})",
     R"({"type":"zz_citation_v3","where":"p. 4"})", "file_9"},
    {"tool use with a newer caller",
     R"({"type":"tool_use","id":"toolu_2","name":"echo","input":{"x":2},)"
     R"("caller":{"type":"zz_caller_v4","via":"y"}})",
     R"("caller":{"type":"zz_caller_v4","via":"y"})", nullptr},
    {"compaction block with newer tool changes",
     R"({"type":"compaction","content":"earlier talk","tool_changes":[{"type":"tool_addition",)"
     R"("tool":{"type":"tool_reference","name":"echo"}},{"type":"zz_change_v5","what":"z"}]})",
     R"({"type":"zz_change_v5","what":"z"})", nullptr},
    {"known block with cache_control and an unknown key",
     R"({"type":"text","text":"plain","cache_control":{"type":"ephemeral"},"zz_key":1})",
     R"("text":"plain")", "zz_key"},
    {"MCP tool use with large and trailing-zero numbers",
     R"({"type":"mcp_tool_use","id":"mcptoolu_1","name":"lookup","server_name":"srv",)"
     R"("input":{"big":12345678901234567890,"price":2.50}})",
     R"("big":12345678901234567890,"price":2.50)", nullptr},
};

std::string Reply(std::string_view id, std::string_view stop, std::string_view content) {
  return R"({"id":")" + std::string(id) +
         R"(","type":"message","role":"assistant","model":"m","stop_reason":")" +
         std::string(stop) + R"(","content":[)" + std::string(content) + "]}";
}

std::string Event(std::string_view type, const std::string& data) {
  return "event: " + std::string(type) + "\ndata: " + data + "\n\n";
}

// The reply as a stream: each block whole in its start event. `cut` ends the stream inside a
// further tool use, before its message_stop.
std::string Streamed(const std::string& reply, bool cut = false) {
  json::Document doc = json::Document::Parse(reply);
  std::string start = *json::SetMember(reply, "content", "[]");
  start = *json::DeleteMember(start, "stop_reason");
  std::string out = Event("message_start", R"({"type":"message_start","message":)" + start + "}");
  size_t i = 0;
  for (json::View block : doc.root().Get("content")) {
    const std::string index = std::to_string(i++);
    out += Event("content_block_start", R"({"type":"content_block_start","index":)" + index +
                                            R"(,"content_block":)" + std::string(block.RawJSON()) +
                                            "}");
    out += Event("content_block_stop", R"({"type":"content_block_stop","index":)" + index + "}");
  }
  if (cut) {
    return out +
           Event(
               "content_block_start",
               R"({"type":"content_block_start","index":)" + std::to_string(i) +
                   R"(,"content_block":{"type":"tool_use","id":"cut","name":"echo","input":{}}})") +
           Event("content_block_delta",
                 R"({"type":"content_block_delta","index":)" + std::to_string(i) +
                     R"(,"delta":{"type":"input_json_delta","partial_json":"{\"x\""}})");
  }
  out += Event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" +
                                    doc.root().Get("stop_reason").String() +
                                    R"("},"usage":{"output_tokens":1}})");
  return out + Event("message_stop", R"({"type":"message_stop"})");
}

std::string Canonical(std::string_view json_text) { return CanonicalJSON(json_text); }
std::string Canonical(const api::BetaMessageParam& turn) {
  return CanonicalJSON(BetaTurnJSON(turn));
}

// What one road gives back: the reply it took in, its turn in the next request (empty when that
// request does not carry it) and in the history the caller reads, and what else the request or the
// history shows that should be unchanged, as pairs of expected and actual canonical texts.
struct Seen {
  std::string reply;  // the reply whose turn it is
  std::string sent;
  std::string read;
  std::vector<std::pair<std::string, std::string>> same;
};

// Public: the roads below drive it from the test's own functions.
class ReplyTurnTest : public ::testing::Test {
 public:
  BetaMessageService Service() {
    Client client = NewClient({WithoutEnvironmentDefaults(),
                               option::WithBaseURL("http://api.test/"), option::WithAPIKey("k"),
                               option::WithHTTPClient(&fake_), option::WithMaxRetries(0)});
    return BetaMessageService(client.options(), warnings_);
  }
  api::BetaMessageNewParams Template() {
    api::BetaMessageNewParams p;
    p.model = "m";
    p.max_tokens = 100;
    p.messages.emplace().push_back(BetaTurnFromJSON(R"({"role":"user","content":"hi"})"));
    return p;
  }
  BetaToolRunnerParams LoopParams(bool thread) {
    BetaToolRunnerParams p;
    p.params = Template();
    p.disable_thread = !thread;
    return p;
  }
  void Add(std::string body) {
    fake_.Add(FakeReply(200, {{"Content-Type", "application/json"}}, std::move(body)));
  }
  void AddStream(std::string body) {
    fake_.Add(FakeReply(200, {{"Content-Type", "text/event-stream"}}, std::move(body)));
  }
  json::Document Sent(size_t i) { return json::Document::Parse(fake_.sent.at(i).body); }
  // The request without its messages.
  std::string Settings(size_t i) {
    return Canonical(*json::DeleteMember(fake_.sent.at(i).body, "messages"));
  }
  std::string SentTurn(size_t request, size_t turn) {
    return Canonical(Sent(request).root().Get("messages")[turn].RawJSON());
  }
  void TearDown() override { (void)std::fclose(warnings_); }

  FakeTransport fake_;
  FILE* warnings_ = std::tmpfile();
};

bool HasClientCall(const ReplyCase& c) {
  return std::string_view(c.content).find(R"("type":"tool_use")") != std::string_view::npos;
}

TEST_F(ReplyTurnTest, EveryRoadCarriesTheReplysRequestForm) {
  struct Road {
    const char* name;
    std::function<Seen(ReplyTurnTest&, const ReplyCase&)> run;
  };
  auto step_plain = [](BetaToolRunner& r) { (void)r.NextMessage(base::Context::Background()); };
  auto step_streamed = [](BetaToolRunnerStreaming& r) {
    r.NextStreaming(base::Context::Background(),
                    [](const BetaStreamEvent&, const base::Error* err) {
                      EXPECT_EQ(err, nullptr) << err->message();
                      return true;
                    });
  };
  // The loop's first reply and the request after it; `thread` sends through the loop's thread,
  // whose continued request carries only the turns after the reply.
  auto loop = [&](bool streamed, bool thread) {
    return [=](ReplyTurnTest& t, const ReplyCase& c) {
      const std::string first =
          Reply("msg_1", HasClientCall(c) ? "tool_use" : "pause_turn", c.content);
      const std::string last = Reply("msg_2", "end_turn", R"({"type":"text","text":"done"})");
      if (streamed) {
        t.AddStream(Streamed(first));
        t.AddStream(Streamed(last));
      } else {
        t.Add(first);
        t.Add(last);
      }
      std::vector<api::BetaMessageParam> history;
      if (streamed) {
        BetaToolRunnerStreaming runner(t.Service(), {std::make_shared<EchoTool>()},
                                       t.LoopParams(thread), {}, t.warnings_);
        step_streamed(runner);
        step_streamed(runner);
        history = runner.Messages();
      } else {
        BetaToolRunner runner(t.Service(), {std::make_shared<EchoTool>()}, t.LoopParams(thread), {},
                              t.warnings_);
        step_plain(runner);
        step_plain(runner);
        history = runner.Messages();
      }
      Seen s;
      s.reply = first;
      EXPECT_EQ(t.fake_.sent.size(), 2u);
      if (history.size() < 2 || t.fake_.sent.size() < 2) return s;
      s.read = Canonical(history[1]);
      const json::Document request = t.Sent(1);
      json::View next = request.root().Get("messages");
      if (thread) {
        // Only the turns after the reply go out, as the loop holds them.
        for (size_t i = 0; i < next.size(); ++i) {
          s.same.emplace_back(i + 2 < history.size() ? Canonical(history[i + 2]) : "",
                              Canonical(next[i].RawJSON()));
        }
      } else {
        s.sent = t.SentTurn(1, 1);
        s.same.emplace_back(t.Settings(0), t.Settings(1));
        s.same.emplace_back(t.SentTurn(0, 0), t.SentTurn(1, 0));
        for (size_t i = 2; i < next.size(); ++i) {
          s.same.emplace_back(Canonical(history[i]), Canonical(next[i].RawJSON()));
        }
      }
      return s;
    };
  };
  // A compaction inside the loop whose reply is the case's; the request after it starts from
  // that reply alone.
  auto compaction = [&](bool thread) {
    return [=](ReplyTurnTest& t, const ReplyCase& c) {
      t.Add(
          Reply("msg_1", "tool_use", R"({"type":"tool_use","id":"t0","name":"echo","input":{}})"));
      const std::string summary =
          std::string(c.content) + R"(,{"type":"compaction","content":"summary"})";
      t.Add(Reply("msg_2", "compaction", summary));
      t.Add(Reply("msg_3", "end_turn", R"({"type":"text","text":"done"})"));
      BetaToolRunner runner(t.Service(), {std::make_shared<EchoTool>()}, t.LoopParams(thread), {},
                            t.warnings_);
      for (int i = 0; i < 3; ++i) {
        if (i == 1) runner.CompactBeforeNextTurn();
        auto r = runner.NextMessage(base::Context::Background());
        EXPECT_TRUE(r) << r.error().message();
        // The loop's history right after the compaction reply.
        if (i == 1 && !runner.Messages().empty()) {
          EXPECT_EQ(runner.Messages().size(), 1u);
        }
      }
      Seen s;
      s.reply = Reply("msg_2", "compaction", summary);
      EXPECT_EQ(t.fake_.sent.size(), 3u);
      if (t.fake_.sent.size() < 3 || runner.Messages().empty()) return s;
      s.read = Canonical(runner.Messages()[0]);
      s.sent = t.SentTurn(2, 0);
      s.same.emplace_back(t.Settings(0), t.Settings(2));
      return s;
    };
  };
  // A thread's turn whose reply is the case's, then `after` and one more turn, which sends the
  // whole history (the reply's turn included) when `whole`: after a cut stream, a fork or an
  // edit, the next turn creates a new server thread.
  auto thread_road = [&](bool cut, bool whole,
                         const std::function<std::shared_ptr<BetaMessageThread>(
                             std::shared_ptr<BetaMessageThread>)>& after) {
    return [=](ReplyTurnTest& t, const ReplyCase& c) {
      auto thread = t.Service().NewThread(ToBetaMessageThreadCreateParams(t.Template()));
      const std::string reply = Reply("msg_1", "end_turn", c.content);
      Seen s;
      s.reply = reply;
      if (cut) {
        t.AddStream(Streamed(reply, /*cut=*/true));
        BetaThreadStream stream = thread->SendStreaming(base::Context::Background());
        while (stream.Next()) {
        }
      } else {
        t.Add(reply);
        auto r = thread->Send(base::Context::Background());
        EXPECT_TRUE(r) << r.error().message();
      }
      std::shared_ptr<BetaMessageThread> next = after(thread);
      const std::vector<api::BetaMessageParam> before = next->Messages();
      t.Add(Reply("msg_2", "end_turn", R"({"type":"text","text":"again"})"));
      api::BetaMessageThreadSendParams more;
      more.messages.emplace().push_back(BetaTurnFromJSON(R"({"role":"user","content":"more"})"));
      auto r = next->Send(base::Context::Background(), more);
      EXPECT_TRUE(r) << r.error().message();
      EXPECT_EQ(next->Messages().size(), 4u);
      if (before.size() < 2 || next->Messages().size() < 4 || t.fake_.sent.size() < 2) return s;
      s.read = Canonical(before[1]);
      // The history the caller reads after the next turn holds the same turn.
      s.same.emplace_back(s.read, Canonical(next->Messages()[1]));
      s.same.emplace_back(Canonical(before[0]), Canonical(next->Messages()[0]));
      const json::Document request = t.Sent(1);
      json::View sent = request.root().Get("messages");
      EXPECT_EQ(sent.size(), whole ? 3u : 1u);
      if (whole && sent.size() == 3) {
        s.sent = t.SentTurn(1, 1);
        s.same.emplace_back(Canonical(before[0]), t.SentTurn(1, 0));
      }
      s.same.emplace_back(Canonical(next->Messages()[2]),
                          Canonical(sent[sent.size() - 1].RawJSON()));
      return s;
    };
  };
  auto same = [](std::shared_ptr<BetaMessageThread> t) { return t; };
  auto fork = [](std::shared_ptr<BetaMessageThread> t) {
    auto f = t->Fork();
    std::vector<api::BetaMessageParam> a = t->Messages(), b = f->Messages();
    EXPECT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      EXPECT_EQ(Canonical(a[i]), Canonical(b[i]));
    }
    return f;
  };
  auto edit = [](std::shared_ptr<BetaMessageThread> t) {
    (*t->Params.messages)[0] = BetaTurnFromJSON(R"({"role":"user","content":"hello"})");
    return t;
  };
  const Road roads[] = {
      {"tool loop", loop(false, false)},
      {"streaming tool loop", loop(true, false)},
      {"tool loop with its thread", loop(false, true)},
      {"streaming tool loop with its thread", loop(true, true)},
      {"compaction", compaction(false)},
      {"compaction with the thread", compaction(true)},
      {"thread Send", thread_road(false, false, same)},
      {"thread SendStreaming cut mid-reply", thread_road(true, true, same)},
      {"Fork", thread_road(false, true, fork)},
      {"history edited by the caller", thread_road(false, true, edit)},
  };
  for (const Road& road : roads) {
    for (const ReplyCase& c : kReplies) {
      SCOPED_TRACE(std::string(road.name) + ": " + c.name);
      fake_.sent.clear();
      fake_.replies.clear();
      Seen s = road.run(*this, c);
      const std::string want = Canonical(Owned<api::BetaMessage>(s.reply)->ToParam());
      ASSERT_NE(want.find(c.keeps), std::string::npos) << want;
      EXPECT_EQ(s.read, want);
      if (!s.sent.empty()) {
        EXPECT_EQ(s.sent, want);
      }
      if (c.drops) {
        EXPECT_EQ(s.read.find(c.drops), std::string::npos) << s.read;
      }
      for (const auto& [expected, actual] : s.same) EXPECT_EQ(actual, expected);
    }
  }
}

// The turns the loop builds itself keep what this library does not type: a tool change queued
// from a definition whose schema has a shape this library does not type, and a tool's result block
// of a newer kind.
TEST_F(ReplyTurnTest, TurnsTheLoopBuildsKeepWhatItDoesNotType) {
  constexpr char kDefinition[] = R"({"name":"later","input_schema":"zz_schema_ref"})";
  constexpr char kBlock[] = R"({"type":"zz_result_v7","data":[1,2.50]})";
  struct Case {
    const char* name;
    const char* tool_block;  // what the tool answers, or its input as text
    bool add_definition;
    const char* kept;
  };
  const Case cases[] = {
      {"system turn of tool changes", "", true,
       R"({"content":[{"tool":{"definition":{"name":"later","input_schema":"zz_schema_ref"},)"
       R"("type":"tool_definition"},"type":"tool_addition"}],"role":"system"})"},
      {"user turn of tool results", kBlock, false,
       R"({"content":[{"tool_use_id":"t1","content":[{"type":"zz_result_v7","data":[1,2.50]}],)"
       R"("type":"tool_result"}],"role":"user"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.sent.clear();
    BetaToolRunner runner(Service(), {std::make_shared<EchoTool>(c.tool_block)}, LoopParams(false),
                          {}, warnings_);
    Add(Reply("msg_1", "tool_use", R"({"type":"tool_use","id":"t1","name":"echo","input":{}})"));
    Add(Reply("msg_2", "end_turn", R"({"type":"text","text":"done"})"));
    ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
    if (c.add_definition) {
      api::BetaToolUnionParam later;
      later.meta.SetOverride(kDefinition);
      runner.AddToolParams({later});
    }
    ASSERT_TRUE(runner.NextMessage(base::Context::Background()));
    ASSERT_EQ(fake_.sent.size(), 2u);
    const json::Document request = Sent(1);
    json::View turns = request.root().Get("messages");
    ASSERT_GE(turns.size(), 3u);
    EXPECT_EQ(Canonical(turns[turns.size() - 1].RawJSON()), Canonical(c.kept));
    EXPECT_EQ(Canonical(runner.Messages().at(turns.size() - 1)), Canonical(c.kept));
  }
}

}  // namespace
}  // namespace kiv::sdk::messages
