// A message thread against the local mock: a streamed first turn creates the server thread, the
// next turn continues it with only the new messages, and a lost thread is created anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/json/base64.h>
#include <kiv/json/document.h>
#include <kiv/sdk/messages/message_service.h>
#include <kiv/sdk/messages/structured_output.h>
#include <kiv/sdk/messages/thread.h>
#include <kiv/sdk/options.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::messages {
namespace {

// One request as the mock received it: the decoded body and the few headers these tests look at. A
// header that was not sent leaves an empty string.
struct Seen {
  std::string body;
  std::string beta;
  std::string helper;
  std::string profile;
  std::string workspace;
  std::string team;  // a header of the caller's own
};

// GoogleTest builds a new fixture object for each test, so every test has a mock of its own, with
// its own script and request log. The failed assertion in SetUp keeps the test body from running
// without a mock.
class ThreadMockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }

  // With retries at zero, a second request seen for one turn must come from the thread's own
  // recovery and not from the client's retry loop. The request counts in these tests rest on that.
  RequestOptions ServiceOptions() {
    return {WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
            option::WithAPIKey("sk-test"), option::WithMaxRetries(0)};
  }

  // Returns the requests in the order of the mock's log. If the log cannot be read the result is
  // empty, which the callers notice by asserting the size before they index into it.
  std::vector<Seen> Requests() {
    std::vector<Seen> out;
    auto doc = mock_.Requests();
    if (!doc) return out;
    for (json::View r : doc->root()) {
      Seen s;
      // A body that does not decode becomes an empty string, so a damaged log entry fails the
      // later comparison and does not stop the loop.
      s.body = json::Base64Decode(r.Get("body_b64").String()).value_or("");
      for (json::View h : r.Get("headers")) {
        // Each header is a pair of name and value. Names are matched without regard to case, since
        // HTTP header names are case-insensitive and their spelling may change on the way.
        if (base::EqualFold(h[0].String(), "quorvelid-beta")) s.beta = h[1].String();
        if (base::EqualFold(h[0].String(), "x-brakkenly-helper")) s.helper = h[1].String();
        if (base::EqualFold(h[0].String(), "quorvelid-user-profile-id")) s.profile = h[1].String();
        if (base::EqualFold(h[0].String(), "x-team")) s.team = h[1].String();
        // Repeated workspace headers are joined with a comma, while for the other headers the last
        // one wins. Had both a default and a thread's workspace been sent, this would read
        // "wrk_default,wrk_1" and the exact comparison would fail.
        if (base::EqualFold(h[0].String(), "quorvelid-workspace-id")) {
          s.workspace += (s.workspace.empty() ? "" : ",") + h[1].String();
        }
      }
      out.push_back(std::move(s));
    }
    return out;
  }

  mock::MockProcess mock_;
};

// The text is in the same key order the tests expect in request bodies, so it can be pasted into
// them unchanged. The cache_control marker is there to show that it is sent with the new turn and
// dropped when the turn is sent again later.
constexpr char kUserHi[] =
    R"({"content":[{"text":"Hi","type":"text","cache_control":{"type":"ephemeral"}}],"role":"user"})";
constexpr char kUserAgain[] = R"({"content":[{"text":"Again","type":"text"}],"role":"user"})";

TEST_F(ThreadMockTest, StreamedTurnThenContinueThenLostThread) {
  // Each answer is marked "once", so the four are used up in order: the streamed reply, a plain
  // reply, the lost thread, and the reply to the request that creates it anew. Three turns
  // therefore take four requests.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1",
        "type":"message","role":"assistant","content":[],"usage":{"input_tokens":5}}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"text","text":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"text_delta","text":"Hello"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":0}},
      {"event":"message_delta","data":{"type":"message_delta","delta":{"stop_reason":"end_turn"},
        "usage":{"output_tokens":2}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_2","type":"message",
      "role":"assistant","content":[{"type":"text","text":"Hello again"}],"stop_reason":"end_turn"}},
    {"method":"POST","path":"/v1/messages","once":true,"status":404,"body":{"type":"error",
      "error":{"type":"not_found_error","message":"gone","details":{"error_code":"thread_not_found"}}}},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_3","type":"message",
      "role":"assistant","content":[{"type":"text","text":"Once more"}],"stop_reason":"end_turn"}}
  ])"));
  ThreadSettings settings;
  settings.body =
      R"({"max_tokens":100,"model":"vorune-test-1","system":[{"type":"text","text":"be brief"}]})";
  settings.betas = {"extra-beta"};
  auto thread_ptr = MessageThread::New(ServiceOptions(), settings);
  MessageThread& thread = *thread_ptr;

  // The reply is assembled while the caller reads. The history and the message ID are checked only
  // after Next has returned false, because the reply is complete only then.
  ThreadStream stream = thread.SendStreaming(base::Context::Background(), {kUserHi});
  int events = 0;
  while (stream.Next()) ++events;
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  EXPECT_EQ(events, 6);
  ASSERT_EQ(thread.Messages().size(), 2u);
  // The recorded turn is built from the events: the empty text block of the start plus the delta
  // "Hello". Only role and content are kept, not the ID or the usage.
  EXPECT_EQ(thread.Messages()[1],
            R"({"content":[{"text":"Hello","type":"text"}],"role":"assistant"})");
  EXPECT_EQ(thread.PreviousMessageID(), "msg_1");
  // Appending the recorded reply again adds nothing.
  thread.Append({thread.Messages()[1]});
  EXPECT_EQ(thread.Messages().size(), 2u);

  auto second = thread.Send(base::Context::Background(), {kUserAgain});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(thread.PreviousMessageID(), "msg_2");

  // This one Send makes two requests. The first continues from msg_2 and gets a 404 with the code
  // thread_not_found; the thread then sends the turn again as a create, and the caller sees only
  // the success.
  auto third = thread.Send(base::Context::Background(),
                           {R"({"content":[{"text":"More","type":"text"}],"role":"user"})"});
  ASSERT_TRUE(third) << third.error().message();
  // Three user turns and three replies: the turn that had to be sent twice is recorded once.
  EXPECT_EQ(thread.Messages().size(), 6u);
  EXPECT_EQ(thread.PreviousMessageID(), "msg_3");

  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(
      seen[0].body,
      R"({"max_tokens":100,"model":"vorune-test-1","system":[{"type":"text","text":"be brief"}],)"
      R"("thread":{"type":"create"},"messages":[)" +
          std::string(kUserHi) + R"(],"stream":true})");
  // The thread adds its own beta after the caller's, in one comma-separated header, so the setting
  // extends the list and does not replace it.
  EXPECT_EQ(seen[0].beta, "extra-beta,message-threads-2026-08-12");
  EXPECT_EQ(seen[0].helper, "message-thread");
  // Continued: only the new turn, no system.
  EXPECT_EQ(seen[1].body,
            R"({"max_tokens":100,"model":"vorune-test-1","thread":{"type":"continue",)"
            R"("previous_message_id":"msg_1"},"messages":[)" +
                std::string(kUserAgain) + "]}");
  // The lost thread is created again from the whole history, cache markers of seen turns gone.
  json::Document retry = json::Document::Parse(seen[3].body);
  EXPECT_EQ(retry.root().Get("thread").RawJSON(), R"({"type":"create"})");
  // Two finished turns make four messages, and the new user message is the fifth. A continued
  // request would have carried that last one alone.
  EXPECT_EQ(retry.root().Get("messages").size(), 5u);
  EXPECT_EQ(retry.root().Get("messages")[0].RawJSON(),
            R"({"content":[{"text":"Hi","type":"text"}],"role":"user"})");
  // The system prompt goes out again because a new server thread knows nothing of the old one; the
  // continued request above had left it out.
  EXPECT_TRUE(retry.root().Get("system").exists());
}

TEST_F(ThreadMockTest, FailedTurnLeavesTheHistoryAndChangedSystemIsRefused) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"status":400,
     "body":{"type":"error","error":{"type":"invalid_request_error","message":"bad"}}},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_1","content":[],
     "stop_reason":"end_turn"}}])"));
  ThreadSettings settings;
  settings.body = R"({"max_tokens":10,"model":"m","system":"a"})";
  auto thread_ptr = MessageThread::New(ServiceOptions(), settings);
  MessageThread& thread = *thread_ptr;
  // The turn's messages enter the history only when the request succeeds. After the 400 the
  // history is empty, so the caller can send the same turn again without it appearing twice.
  EXPECT_FALSE(thread.Send(base::Context::Background(), {kUserAgain}));
  EXPECT_TRUE(thread.Messages().empty());

  ASSERT_TRUE(thread.Send(base::Context::Background(), {kUserAgain}));
  // The body is changed through the thread's live settings, after a server thread already exists.
  // Before the first successful turn there would be no system prompt on the server to disagree
  // with.
  thread.settings().body = R"({"max_tokens":10,"model":"m","system":"b"})";
  auto refused = thread.Send(base::Context::Background(), {kUserAgain});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "quorvelid: System cannot be changed on a message thread because the API keeps the "
            "System and Tools the thread was created with; to change them, start a new thread with "
            "Fork");
  // Still the one finished turn: the refused message was not added. The script has no third answer
  // either, and the error text is the library's own.
  EXPECT_EQ(thread.Messages().size(), 2u);
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

TEST_F(ThreadMockTest, StreamCutShortKeepsFinishedBlocksAndCreatesAnew) {
  // The events end after a text delta, with no stop for the block or for the message. That is how
  // a connection cut in the middle of a reply looks to the thread.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1",
        "type":"message","role":"assistant","content":[]}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"text","text":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"text_delta","text":"Half a"}}}]},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_2","content":[],
      "stop_reason":"end_turn"}}])"));
  ThreadSettings settings;
  settings.body = R"({"max_tokens":10,"model":"m"})";
  auto thread_ptr = MessageThread::New(ServiceOptions(), settings);
  MessageThread& thread = *thread_ptr;
  {
    ThreadStream stream = thread.SendStreaming(base::Context::Background(), {kUserAgain});
    ASSERT_TRUE(stream.Next());
    // A second turn waits for this stream to end.
    EXPECT_FALSE(thread.Send(base::Context::Background(), {}));
    while (stream.Next()) {
    }
    EXPECT_FALSE(stream.Err());
  }
  ASSERT_EQ(thread.Messages().size(), 2u);
  // The text that had arrived is kept although its block never got a stop event.
  EXPECT_EQ(thread.Messages()[1],
            R"({"content":[{"text":"Half a","type":"text"}],"role":"assistant"})");
  // The server may not hold a reply that was cut, so msg_1 cannot be continued from and no ID is
  // offered.
  EXPECT_EQ(thread.PreviousMessageID(), "");

  // Adding nothing asks for the interrupted reply again, on a new server thread.
  ASSERT_TRUE(thread.Send(base::Context::Background(), {}));
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The half reply is not sent back: the request ends with the user message, so the model answers
  // it afresh.
  EXPECT_EQ(seen[1].body,
            R"({"max_tokens":10,"model":"m","thread":{"type":"create"},"messages":[)" +
                std::string(kUserAgain) + "]}");
  // The new reply takes the place of the half one. Three messages here would mean that the
  // interrupted reply had stayed in the history.
  EXPECT_EQ(thread.Messages().size(), 2u);
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// The stream of a thread that only a temporary handle held keeps that thread alive while it
// records the reply.
TEST_F(ThreadMockTest, StreamOutlivesTheThreadHandle) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1",
        "type":"message","role":"assistant","content":[]}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"text","text":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"text_delta","text":"Hi"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":0}},
      {"event":"message_stop","data":{"type":"message_stop"}}]}])"));
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  // The thread's opening messages come with its parameters, so the turn below adds none and still
  // has something to send.
  params.messages = {BetaTurnFromJSON(kUserAgain)};
  // Both the service and the handle returned by NewThread are temporaries destroyed at the end of
  // this statement. Every Next call below runs after that, so the stream itself must own what it
  // needs of the thread.
  auto s = BetaMessageService(ServiceOptions())
               .NewThread(params)
               ->SendStreaming(base::Context::Background(), {});
  int events = 0;
  while (s.Next()) ++events;
  EXPECT_FALSE(s.Err());
  EXPECT_EQ(events, 5);
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// Every turn of a thread goes to the workspace and user profile the thread was made for, also
// when the client's options name others.
TEST_F(ThreadMockTest, TurnsCarryProfileWorkspaceAndTheThreadsOwnHeaders) {
  // One plain and one streamed answer, because the two kinds of turn must both carry the headers.
  // The second reply has no content blocks at all, which is still a complete reply once
  // message_stop arrives.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_1","type":"message",
      "role":"assistant","content":[],"stop_reason":"end_turn"}},
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_2",
        "type":"message","role":"assistant","content":[]}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]}])"));
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  params.quorvelid_user_profile_id = "prof_1";
  params.quorvelid_workspace_id = "wrk_1";
  RequestOptions service = ServiceOptions();
  // The service-wide default names another workspace. The thread's own value must replace it;
  // sending both would be seen as a joined value in the log.
  service.push_back(option::WithHeader("quorvelid-workspace-id", "wrk_default"));
  auto thread = BetaMessageService(service).NewThread(params);
  // An option pushed onto the thread applies to its later turns, in addition to the options the
  // service was made with.
  thread->Options().push_back(option::WithHeader("x-team", "docs"));
  api::BetaMessageThreadSendParams turn;
  turn.messages = {BetaTurnFromJSON(kUserAgain)};
  ASSERT_TRUE(thread->Send(base::Context::Background(), turn));
  auto stream = thread->SendStreaming(base::Context::Background(), turn);
  while (stream.Next()) {
  }
  ASSERT_FALSE(stream.Err());
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.profile, "prof_1");
    EXPECT_EQ(s.workspace, "wrk_1");
    EXPECT_EQ(s.team, "docs");
  }
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// The blocks a reply starts with have no stop event of their own: they are finished from the
// start, and a cut reply keeps them before the stream's finished blocks.
TEST_F(ThreadMockTest, StreamCutShortKeepsTheBlocksTheReplyStartedWith) {
  // The message starts with two blocks already in its content, so the first streamed block has
  // index 2. The stream then breaks off inside the input of a tool call at index 3.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1",
        "type":"message","role":"assistant","content":[{"type":"text","text":"prefilled"},
        {"type":"zz_block_v2","note":"newer kind"}]}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":2,
        "content_block":{"type":"text","text":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":2,
        "delta":{"type":"text_delta","text":"Let me look"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":2}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":3,
        "content_block":{"type":"tool_use","id":"tu_1","name":"grep","input":{}}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":3,
        "delta":{"type":"input_json_delta","partial_json":"{\"pattern\":"}}}]}])"));
  ThreadSettings settings;
  settings.body = R"({"max_tokens":10,"model":"m"})";
  auto thread = MessageThread::New(ServiceOptions(), settings);
  {
    ThreadStream stream = thread->SendStreaming(base::Context::Background(), {kUserAgain});
    while (stream.Next()) {
    }
    EXPECT_FALSE(stream.Err());
  }
  ASSERT_EQ(thread->Messages().size(), 2u);
  // The tool call is dropped because its input was still arriving, unlike the cut text block in
  // the earlier test, which is useful as far as it goes. The block of unknown type keeps its own
  // keys and their order, so a newer kind of block survives in the history.
  EXPECT_EQ(thread->Messages()[1], R"({"content":[{"text":"prefilled","type":"text"},)"
                                   R"({"type":"zz_block_v2","note":"newer kind"},)"
                                   R"({"text":"Let me look","type":"text"}],"role":"assistant"})");
}

// A reply cut at max_tokens inside a tool call: its input is no JSON when the block stops. The
// caller still reads every event, the error is reported beside them, and the reply is kept as
// an interrupted one, so the next turn creates a new server thread from what arrived.
TEST_F(ThreadMockTest, StreamedTurnCutInAToolCallDeliversEveryEvent) {
  // Here the tool call does get its stop event, but the collected input is only the start of a
  // JSON object. Message_delta and message_stop follow, so the stream itself ends normally.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":"msg_1",
        "type":"message","role":"assistant","content":[]}}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":0,
        "content_block":{"type":"text","text":""}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":0,
        "delta":{"type":"text_delta","text":"Let me look"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":0}},
      {"event":"content_block_start","data":{"type":"content_block_start","index":1,
        "content_block":{"type":"tool_use","id":"tu_1","name":"grep","input":{}}}},
      {"event":"content_block_delta","data":{"type":"content_block_delta","index":1,
        "delta":{"type":"input_json_delta","partial_json":"{\"pattern\":"}}},
      {"event":"content_block_stop","data":{"type":"content_block_stop","index":1}},
      {"event":"message_delta","data":{"type":"message_delta",
        "delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":9}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_2","content":[],
      "stop_reason":"end_turn"}}])"));
  ThreadSettings settings;
  settings.body = R"({"max_tokens":10,"model":"m"})";
  auto thread = MessageThread::New(ServiceOptions(), settings);
  std::vector<std::string> types;
  {
    ThreadStream stream = thread->SendStreaming(base::Context::Background(), {kUserAgain});
    while (stream.Next()) types.push_back(stream.Current()->Type().value);
    // The error is read after the loop. Next went on returning events past the block that failed,
    // so a caller who looks only at the events would miss it.
    ASSERT_TRUE(stream.Err());
    EXPECT_EQ(stream.Err()->message(),
              R"(content block 1: tool input is not valid JSON: {"pattern":)");
  }
  // The nine are message_start, three events for the text block, three for the tool call,
  // message_delta and message_stop. The last two come after the failure, which shows that it did
  // not end the stream.
  ASSERT_EQ(types.size(), 9u);
  EXPECT_EQ(types[7], "message_delta");
  EXPECT_EQ(types[8], "message_stop");
  // Both blocks are kept; the tool call keeps the input of its start.
  ASSERT_EQ(thread->Messages().size(), 2u);
  // The partial input is not valid JSON and cannot be stored as such, so the block falls back to
  // the empty object it was announced with.
  EXPECT_EQ(thread->Messages()[1],
            R"({"content":[{"text":"Let me look","type":"text"},)"
            R"({"id":"tu_1","input":{},"name":"grep","type":"tool_use"}],"role":"assistant"})");
  // Although message_stop arrived, the reply counts as interrupted, so msg_1 is not used to
  // continue from.
  EXPECT_EQ(thread->PreviousMessageID(), "");

  // Adding nothing asks again for the interrupted reply, on a new server thread.
  ASSERT_TRUE(thread->Send(base::Context::Background(), {}));
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The cut reply is left out of the request, just as after a broken stream, and the last user
  // message is asked again.
  EXPECT_EQ(seen[1].body,
            R"({"max_tokens":10,"model":"m","thread":{"type":"create"},"messages":[)" +
                std::string(kUserAgain) + "]}");
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// The two %s are markers for Reply to replace, not a format for printf: the ID first, then the
// text.
constexpr char kReply[] = R"({"id":"%s","type":"message","role":"assistant",
  "content":[{"type":"text","text":"%s"}],"stop_reason":"end_turn"})";

// The second search starts again from the beginning and finds the other marker only because the
// first is already gone, so `id` must not contain "%s" itself. The text is pasted into a JSON
// string as it is, which is why callers with quotes in it pass them already escaped.
std::string Reply(const std::string& id, const std::string& text) {
  std::string out = kReply;
  out.replace(out.find("%s"), 2, id);
  out.replace(out.find("%s"), 2, text);
  return out;
}

// Builds the send record for a single message. Model, token limit and the rest stay unset, so the
// thread's own settings apply to the turn.
api::BetaMessageThreadSendParams UserTurn(const char* json) {
  api::BetaMessageThreadSendParams send;
  send.messages = {BetaTurnFromJSON(json)};
  return send;
}

// A fork made after the first turn has its parent's history and last reply, and creates a
// server thread of its own, while the parent goes on continuing the first one. A turn's send
// record changes that turn's settings only.
TEST_F(ThreadMockTest, ForkCreatesItsOwnServerThreadAndSendSettingsLastOneTurn) {
  // The answers are handed out by arrival and not by thread: msg_1 and msg_2 go to the parent,
  // msg_3 and msg_4 to the fork. The order of the Send calls below must match.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_1", "One") + R"(},
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_2", "Two") + R"(},
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_3", "Three") + R"(},
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_4", "Four") + R"(}
  ])"));
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  auto thread = BetaMessageService(ServiceOptions()).NewThread(params);
  EXPECT_FALSE(thread->LastMessage());
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserHi)));
  ASSERT_TRUE(thread->LastMessage());
  EXPECT_EQ((*thread->LastMessage())->ID().value, "msg_1");
  std::vector<api::BetaMessageParam> history = thread->Messages();
  ASSERT_EQ(history.size(), 2u);
  ASSERT_TRUE(history[1].of_assistant);

  std::shared_ptr<BetaMessageThread> fork = thread->Fork();
  EXPECT_EQ(fork->Messages().size(), 2u);
  EXPECT_EQ((*fork->LastMessage())->ID().value, "msg_1");
  // The fork knows the last reply but names no message to continue from. Taking over msg_1 would
  // have two threads continue the same server thread.
  EXPECT_EQ(fork->PreviousMessageID(), "");

  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)));
  // The overrides are put in the send record and not in the fork's parameters, so the turn after
  // this one can show that nothing of them stayed behind.
  api::BetaMessageThreadSendParams other = UserTurn(kUserAgain);
  other.model = "other-model";
  other.max_tokens = 20;
  ASSERT_TRUE(fork->Send(base::Context::Background(), other));
  ASSERT_TRUE(fork->Send(base::Context::Background(), UserTurn(kUserAgain)));
  EXPECT_EQ(fork->PreviousMessageID(), "msg_4");
  EXPECT_EQ(thread->PreviousMessageID(), "msg_2");
  // Each side has grown alone since the fork: the parent from 2 to 4 with one turn, the fork from
  // 2 to 6 with two.
  EXPECT_EQ(thread->Messages().size(), 4u);
  EXPECT_EQ(fork->Messages().size(), 6u);

  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 4u);
  std::vector<json::Document> bodies;
  for (const Seen& s : seen) bodies.push_back(json::Document::Parse(s.body));
  // The bodies are in sending order: 0 and 1 from the parent, 2 and 3 from the fork. The parent
  // still continues from msg_1, so making the fork did not disturb its link to the server.
  EXPECT_EQ(bodies[1].root().Get("thread").RawJSON(),
            R"({"type":"continue","previous_message_id":"msg_1"})");
  // The fork's first turn: a new server thread from the whole history, in the turn's model.
  EXPECT_EQ(bodies[2].root().Get("thread").RawJSON(), R"({"type":"create"})");
  // The two inherited messages and the new one.
  EXPECT_EQ(bodies[2].root().Get("messages").size(), 3u);
  EXPECT_EQ(bodies[2].root().Get("model").String(), "other-model");
  EXPECT_EQ(bodies[2].root().Get("max_tokens").RawJSON(), "20");
  // Its next turn continues its own thread, in the thread's own model again.
  EXPECT_EQ(bodies[3].root().Get("thread").RawJSON(),
            R"({"type":"continue","previous_message_id":"msg_3"})");
  EXPECT_EQ(bodies[3].root().Get("model").String(), "m");
}

// With "continue_unthreaded" a request the service cannot thread is sent again without a
// thread; without it the error reaches the caller.
TEST_F(ThreadMockTest, UnsupportedRequestBehaviorSendsUnthreaded) {
  // The refusal is recognised by the error_code in the details. Status and error type alone are
  // the same as for any other bad request.
  const std::string unsupported = R"({"method":"POST","path":"/v1/messages","once":true,
    "status":400,"body":{"type":"error","error":{"type":"invalid_request_error",
    "message":"no","details":{"error_code":"thread_unsupported_request"}}}})";
  // The strict thread uses up the first refusal. The lenient one gets the second and then the good
  // reply, so it makes two requests for its one turn.
  ASSERT_TRUE(mock_.Script("[" + unsupported + "," + unsupported +
                           R"(,{"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_1", "One") + "}]"));
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  auto strict = BetaMessageService(ServiceOptions()).NewThread(params);
  EXPECT_FALSE(strict->Send(base::Context::Background(), UserTurn(kUserAgain)));
  EXPECT_TRUE(strict->Messages().empty());

  // Set only after the strict thread was made, so the two threads differ in this one field.
  params.unsupported_request_behavior = "continue_unthreaded";
  auto lenient = BetaMessageService(ServiceOptions()).NewThread(params);
  ASSERT_TRUE(lenient->Send(base::Context::Background(), UserTurn(kUserAgain)));
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  json::Document last = json::Document::Parse(seen[2].body);
  // The second attempt drops both signs of threading, the "thread" member of the body and the beta
  // header, and so goes out as an ordinary message request.
  EXPECT_FALSE(last.root().Get("thread").exists());
  EXPECT_EQ(seen[2].beta, "");
}

// The int32_t member lets a reply be valid JSON of the right shape and still not fit the record.
struct Answer {
  std::string city;
  int32_t count = 0;
};

}  // namespace

template <>
struct OutputFields<Answer> {
  static constexpr auto kFields =
      std::make_tuple(OutputField("city", &Answer::city), OutputField("count", &Answer::count));
};

namespace {

// A structured turn asks for the record's schema in that turn only, fills the record from a
// reply that fits, and records every reply, one that does not fit included, so the next turn
// continues after it.
TEST_F(ThreadMockTest, StructuredTurnsDecodeAndKeepEveryReply) {
  // The first count fits. The second, 4294967296, is 2^32 and needs more than 32 bits, where a
  // wrapped value would be 0. The third reply is plain text for a turn that asks for no record.
  // The quotes are escaped because Reply pastes the text into a JSON string.
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_1", R"({\"city\":\"Oslo\",\"count\":3})") + R"(},
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_2", R"({\"city\":\"Oslo\",\"count\":4294967296})") + R"(},
    {"method":"POST","path":"/v1/messages","once":true,"body":)" +
                           Reply("msg_3", "Done") + R"(}
  ])"));
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  auto thread = BetaMessageService(ServiceOptions()).NewThread(params);

  // One record serves both structured turns, so the failed second decode can be seen to leave the
  // first turn's values in place.
  Answer answer;
  auto first = thread->SendStructured(base::Context::Background(), UserTurn(kUserHi), &answer);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->parsed);
  EXPECT_EQ(first->message->ID().value, "msg_1");
  EXPECT_EQ(answer.city, "Oslo");
  EXPECT_EQ(answer.count, 3);

  auto second = thread->SendStructured(base::Context::Background(), UserTurn(kUserAgain), &answer);
  // The request itself succeeded, so the outer result is good and still gives the message. The
  // decode error sits in `parsed`, and a caller has to check both.
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->message->ID().value, "msg_2");
  ASSERT_FALSE(second->parsed);
  EXPECT_TRUE(second->parsed.error().message().starts_with(kStructuredOutputError))
      << second->parsed.error().message();
  EXPECT_EQ(answer.count, 3);
  EXPECT_EQ(thread->Messages().size(), 4u);
  EXPECT_EQ(thread->PreviousMessageID(), "msg_2");
  // The schema was placed in the turn's request alone. Had it stayed in the thread's parameters,
  // the plain turn below would ask for the record as well.
  EXPECT_TRUE(thread->Params.output_config.format.IsZero());

  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)));
  EXPECT_EQ(thread->Messages().size(), 6u);

  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  std::vector<json::Document> bodies;
  for (const Seen& s : seen) bodies.push_back(json::Document::Parse(s.body));
  for (size_t i : {0, 1}) {
    EXPECT_EQ(bodies[i].root().Get("output_config").Get("format").Get("schema").RawJSON(),
              OutputSchema<Answer>().value())
        << i;
  }
  EXPECT_FALSE(bodies[2].root().Get("output_config").exists());
  // The reply that failed to decode is still a reply the server has, so the thread continues after
  // msg_2 with the single new message.
  EXPECT_EQ(bodies[2].root().Get("thread").RawJSON(),
            R"({"type":"continue","previous_message_id":"msg_2"})");
  EXPECT_EQ(bodies[2].root().Get("messages").size(), 1u);
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// Scripts one successful answer. The body is inserted unquoted and must already be a complete JSON
// object.
std::string Once(const std::string& body) {
  return R"({"method":"POST","path":"/v1/messages","once":true,"body":)" + body + "}";
}
// Scripts one error whose code sits under error.details. That code, together with the status, is
// what separates a lost, a busy and an unsupported thread in these tests.
std::string OnceError(int status, const std::string& code) {
  return R"({"method":"POST","path":"/v1/messages","once":true,"status":)" +
         std::to_string(status) +
         R"(,"body":{"type":"error","error":{"type":"invalid_request_error","message":"no",)"
         R"("details":{"error_code":")" +
         code + R"("}}}})";
}
// Scripts a complete stream of three events with no content blocks, for tests that care about the
// link between turns and not about the text.
std::string OnceStream(const std::string& id) {
  return R"({"method":"POST","path":"/v1/messages","once":true,"events":[
      {"event":"message_start","data":{"type":"message_start","message":{"id":")" +
         id + R"(","type":"message","role":"assistant","content":[]}}},
      {"event":"message_delta","data":{"type":"message_delta","delta":{"stop_reason":"end_turn"},
        "usage":{"output_tokens":1}}},
      {"event":"message_stop","data":{"type":"message_stop"}}]})";
}

// Names how a request was tied to a server thread: "create", "continue", or "none" when the body
// has no "thread" member. The last lets an unthreaded request be listed in the same table as the
// others.
std::string Thread(const Seen& s) {
  json::Document body = json::Document::Parse(s.body);
  json::View thread = body.root().Get("thread");
  return thread.exists() ? thread.Get("type").String() : "none";
}

// Returns a new record on each call, so a test can change its copy without affecting another
// thread's settings.
api::BetaMessageThreadCreateParams Settings() {
  api::BetaMessageThreadCreateParams params;
  params.model = "m";
  params.max_tokens = 10;
  return params;
}

// A turn warns of deprecated thinking and takes the service's model table for its time-out,
// as the service's own creates do; so do a fork's turns.
TEST_F(ThreadMockTest, TurnsWarnAndBoundTheirTimeAsTheServiceDoes) {
  ASSERT_TRUE(mock_.Script("[" + Once(Reply("msg_1", "One")) + "," + OnceStream("msg_2") + "]"));
  FILE* warnings = std::tmpfile();
  ASSERT_NE(warnings, nullptr);
  // The third argument maps a model name to its token limit for requests without streaming;
  // nullopt means that the table has no limit for the model. One model is listed, so the first two
  // turns are not bound by it.
  BetaMessageService service(ServiceOptions(), warnings,
                             [](std::string_view model) -> std::optional<int64_t> {
                               if (model == "vorune-legacy-3") return 8192;
                               return std::nullopt;
                             });
  api::BetaMessageThreadCreateParams params = Settings();
  params.model = "vorune-opus-4-6";
  api::BetaThinkingConfigEnabledParam thinking;
  thinking.budget_tokens = 1024;
  params.thinking.of_enabled = thinking;
  auto thread = service.NewThread(params);
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserHi)));
  // The fork is held only by a temporary, and the stream goes on after it is gone. The turn must
  // print its warning to the same file as the parent, so a fork has to take over the service's
  // warning stream too.
  auto stream = thread->Fork()->SendStreaming(base::Context::Background(), UserTurn(kUserAgain));
  while (stream.Next()) {
  }
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();

  api::BetaMessageThreadSendParams long_turn = UserTurn(kUserAgain);
  long_turn.model = "vorune-legacy-3";
  // One more than the 8192 the table gives for this model. The turn's own model and limit are what
  // is checked, not those the thread was made with.
  long_turn.max_tokens = 8193;
  auto refused = thread->Send(base::Context::Background(), long_turn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "streaming is required for operations that may take longer than 10 minutes");
  // Only the two earlier turns reached the mock: the long one was refused before anything was
  // sent, and its message did not enter the history.
  EXPECT_EQ(Requests().size(), 2u);
  EXPECT_EQ(thread->Messages().size(), 2u);

  std::string written(4096, '\0');
  // C requires a file positioning call between writing to a stream and reading from it. This one
  // also goes back to the start, so the read returns everything that was written.
  std::rewind(warnings);
  // Cut to the number of bytes read; otherwise the rest of the 4096 zero bytes would make the
  // comparison fail.
  written.resize(std::fread(written.data(), 1, written.size(), warnings));
  (void)std::fclose(warnings);
  const std::string warning = ThinkingDeprecationWarning("vorune-opus-4-6");
  // Exactly two warnings, one for the parent's turn and one for the fork's. Comparing the whole
  // text also catches a warning that is printed twice for one turn.
  EXPECT_EQ(written, warning + warning);
}

// A history the caller edits between turns no longer begins with what the service has seen:
// the thread stops naming its server thread and last reply, and its next turn creates a new
// server thread from the whole edited history.
TEST_F(ThreadMockTest, EditedHistoryLeavesTheServerThread) {
  ASSERT_TRUE(
      mock_.Script("[" + Once(Reply("msg_1", "One")) + "," + Once(Reply("msg_2", "Two")) + "]"));
  auto thread = BetaMessageService(ServiceOptions()).NewThread(Settings());
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserHi)));
  EXPECT_EQ(thread->PreviousMessageID(), "msg_1");
  ASSERT_TRUE(thread->LastMessage());

  (*thread->Params.messages)[0] = BetaTurnFromJSON(kUserAgain);
  // Nothing was sent between the edit and this check, so the thread must notice the change by
  // comparing its history and not wait for the next turn. An ID returned here would point to a
  // conversation that no longer matches.
  EXPECT_EQ(thread->PreviousMessageID(), "");
  EXPECT_FALSE(thread->LastMessage());

  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)));
  EXPECT_EQ(thread->PreviousMessageID(), "msg_2");
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Thread(seen[1]), "create");
  json::Document body = json::Document::Parse(seen[1].body);
  // The edited message, the recorded reply and the new message. The edit changed the first one but
  // did not remove the reply that followed it.
  ASSERT_EQ(body.root().Get("messages").size(), 3u);
  EXPECT_EQ(body.root().Get("messages")[0].RawJSON(), kUserAgain);
}

// A refused reply reaches the caller but stays out of the history with the turn's messages,
// and a reply that fell back to another model is kept: after either, the next turn creates a
// new server thread from the whole history.
TEST_F(ThreadMockTest, RefusedAndFallenBackRepliesStartANewServerThread) {
  // The second reply is marked by its stop_reason "refusal". The third ends normally, and only the
  // "fallback_message" entry in its usage shows that another model wrote it.
  ASSERT_TRUE(mock_.Script(
      "[" + Once(Reply("msg_1", "One")) + "," +
      Once(R"({"id":"msg_2","role":"assistant","content":[],"stop_reason":"refusal"})") + "," +
      Once(R"({"id":"msg_3","role":"assistant","content":[{"type":"text","text":"Three"}],)"
           R"("stop_reason":"end_turn","usage":{"iterations":[{"type":"fallback_message"}]}})") +
      "," + Once(Reply("msg_4", "Four")) + "]"));
  auto thread = BetaMessageService(ServiceOptions()).NewThread(Settings());
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserHi)));
  auto refused = thread->Send(base::Context::Background(), UserTurn(kUserAgain));
  // A refusal is a successful request, so the result holds a message and no error. A caller has to
  // look at the stop reason to tell it from a normal reply.
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)->ID().value, "msg_2");
  // Both the refused reply and the user message that led to it are missing, so the history is
  // again what it was after the first turn.
  EXPECT_EQ(thread->Messages().size(), 2u);
  EXPECT_EQ(thread->PreviousMessageID(), "");

  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)));
  EXPECT_EQ(thread->Messages().size(), 4u);
  // The history has grown to four messages, yet there is no ID to continue from: a reply can be
  // kept without the thread staying linked to the server.
  EXPECT_EQ(thread->PreviousMessageID(), "");
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)));

  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 4u);
  const char* links[] = {"create", "continue", "create", "create"};
  // Number of messages in each request. The continued turn sends 1. After the refusal the history
  // is back to 2, so the create sends 3; the fallen-back reply brings it to 4, so the next create
  // sends 5.
  const size_t sizes[] = {1, 1, 3, 5};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(Thread(seen[i]), links[i]) << i;
    EXPECT_EQ(json::Document::Parse(seen[i].body).root().Get("messages").size(), sizes[i]) << i;
  }
}

// A streamed turn on a thread that the service says was already continued is sent again as a
// create before any event reaches the caller, who reads the second request's events.
TEST_F(ThreadMockTest, StreamedTurnOnABusyThreadIsCreatedAgain) {
  // The 409 with its code is a plain error answer, not an event stream, so it is known before the
  // first event. That is what makes a second attempt possible without the caller reading anything
  // twice.
  ASSERT_TRUE(mock_.Script("[" + Once(Reply("msg_1", "One")) + "," +
                           OnceError(409, "thread_already_continued") + "," + OnceStream("msg_2") +
                           "]"));
  auto thread = BetaMessageService(ServiceOptions()).NewThread(Settings());
  ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserHi)));
  auto stream = thread->SendStreaming(base::Context::Background(), UserTurn(kUserAgain));
  ASSERT_TRUE(stream.Next());
  // The first event is already that of the second request; the failed attempt leaves no trace in
  // the stream.
  EXPECT_EQ(stream.Current()->Message()->ID().value, "msg_2");
  while (stream.Next()) {
  }
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  EXPECT_EQ(thread->PreviousMessageID(), "msg_2");
  // The user message is recorded once although it was sent twice.
  EXPECT_EQ(thread->Messages().size(), 4u);
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Thread(seen[1]), "continue");
  EXPECT_EQ(Thread(seen[2]), "create");
  // The create carries the first turn's two messages and the new one, where the continued attempt
  // before it needed the new one only.
  EXPECT_EQ(json::Document::Parse(seen[2].body).root().Get("messages").size(), 3u);
}

// A thread lost again right after it was created anew gives threading up only with
// "continue_unthreaded"; otherwise it is created once more.
TEST_F(ThreadMockTest, ThreadLostTwiceGivesUpOnlyWhenAllowed) {
  std::string script = "[";
  // Both threads get the same five answers: a reply, a lost thread, a reply, a lost thread, a
  // reply. The prefix keeps their message IDs apart, and the comma or bracket at the end joins the
  // two halves into one JSON array.
  for (const char* id : {"a", "b"}) {
    std::string p = id;
    script += Once(Reply(p + "1", "One")) + "," + OnceError(404, "thread_not_found") + "," +
              Once(Reply(p + "2", "Two")) + "," + OnceError(404, "thread_not_found") + "," +
              Once(Reply(p + "3", "Three")) + (p == "a" ? "," : "]");
  }
  ASSERT_TRUE(mock_.Script(script));
  // The thread that may go unthreaded runs first and uses the answers with prefix "a", so it
  // accounts for requests 0 to 4 and the other for 5 to 9.
  for (bool unthreaded : {true, false}) {
    api::BetaMessageThreadCreateParams params = Settings();
    if (unthreaded) params.unsupported_request_behavior = "continue_unthreaded";
    auto thread = BetaMessageService(ServiceOptions()).NewThread(params);
    // The first turn takes one request. The second and third each take two, since their continue
    // is answered with the lost thread and the turn is sent again within the same call. That makes
    // five requests for each thread.
    for (int turn = 0; turn < 3; ++turn) {
      ASSERT_TRUE(thread->Send(base::Context::Background(), UserTurn(kUserAgain)))
          << unthreaded << turn;
    }
    EXPECT_EQ(thread->Messages().size(), 6u);
  }
  std::vector<Seen> seen = Requests();
  ASSERT_EQ(seen.size(), 10u);
  // The rows differ only in the last entry. The first loss is always met with a new create; at the
  // second, the lenient thread sends "none" and the other creates once more.
  const char* links[] = {"create", "continue", "create", "continue", "none",
                         "create", "continue", "create", "continue", "create"};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(Thread(seen[i]), links[i]) << i;
  // The unthreaded request also leaves out the beta header, while the create in the same place of
  // the other row still has it.
  EXPECT_EQ(seen[4].beta, "");
  EXPECT_EQ(seen[9].beta, "message-threads-2026-08-12");
}

}  // namespace
}  // namespace kiv::sdk::messages
