// The built-in tools handed as they are to the Messages tool loop, against the mock service.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/messages/tool_runner.h>

#include "../mock/mock_process.h"
#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// Runs the fixture's tools through the SDK's message loop against a scripted local service. The
// script's first reply asks for a write and its second ends the turn, so a run that completes has
// executed one tool and reported back. The test then checks the final message, the file left in
// the scratch folder and the two requests the service recorded. A failed assertion in SetUp keeps
// the test body from running, so nothing is sent when the mock did not start.
class ToolLoopTest : public ToolsTest {
 protected:
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }
  mock::MockProcess mock_;
};

TEST_F(ToolLoopTest, BuiltInToolsRunInTheMessagesToolLoop) {
  ASSERT_TRUE(mock_.Script(R"([
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_1","type":"message",
      "role":"assistant","stop_reason":"tool_use","content":[{"type":"tool_use","id":"tu_1",
      "name":"write","input":{"file_path":"note.txt","content":"from the loop"}}]}},
    {"method":"POST","path":"/v1/messages","once":true,"body":{"id":"msg_2","type":"message",
      "role":"assistant","stop_reason":"end_turn","content":[{"type":"text","text":"done"}]}}
  ])"));
  sdk::Client client =
      sdk::NewClient({sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL(mock_.url()),
                      sdk::option::WithAPIKey("sk-test"), sdk::option::WithMaxRetries(0)});
  sdk::messages::BetaToolRunnerParams params;
  params.params.model = "m";
  params.params.max_tokens = 100;
  params.params.messages.emplace().resize(1);
  ASSERT_TRUE(params.params.messages->at(0).UnmarshalJSON(R"({"role":"user","content":"go"})"));
  params.disable_thread = true;
  auto runner = sdk::messages::NewToolRunner(sdk::messages::BetaMessageService(client.options()),
                                             tools_, params);
  auto last = runner.RunToCompletion(base::Context::Background());
  ASSERT_TRUE(last) << last.error().message();
  // The call can succeed and still hold no message, so this is checked separately before the
  // double dereference below.
  ASSERT_TRUE(*last);
  EXPECT_EQ((**last)->ID().value, "msg_2");

  // The model gave the relative path note.txt, so finding the file here shows that it was resolved
  // against the context's workdir.
  std::ifstream in(dir_.path() + "/note.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "from the loop");
  // The first request offers the six tools; the second carries the write's result.
  auto seen = mock_.SeenRequests();
  ASSERT_EQ(seen.size(), 2u);
  json::Document first = json::Document::Parse(seen[0].body);
  EXPECT_EQ(first.root().Get("tools").size(), 6u);
  json::Document second = json::Document::Parse(seen[1].body);
  json::View messages = second.root().Get("messages");
  // The result is looked for in the last message of the second request, and its tool_use_id must
  // repeat tu_1, the id the scripted tool call carried.
  json::View result = messages[messages.size() - 1].Get("content")[0];
  EXPECT_EQ(result.Get("type").String(), "tool_result");
  EXPECT_EQ(result.Get("tool_use_id").String(), "tu_1");
}

}  // namespace
}  // namespace kiv::agenttools
