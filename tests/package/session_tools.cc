// Answers the tool calls of one session with the built-in tools, from the installed headers
// alone. Usage: session_tools WORKDIR SESSION_ID; prints each call it dealt with and why it ended.
#include <cstdio>
#include <optional>

#include <kiv/agenttools/session_runner.h>
#include <kiv/agenttools/toolset.h>
#include <kiv/sdk/agents.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient();
  kiv::agenttools::AgentToolContext env;
  env.workdir = argv[1];
  env.run_env = kiv::base::Environment::FromProcess();
  kiv::agenttools::ToolList tools = kiv::agenttools::BetaAgentToolset20260401(&env);
  kiv::agenttools::SessionToolRunnerOptions options;
  options.tools = tools;
  auto runner =
      kiv::agenttools::NewToolRunner(ctx, client.beta().sessions().events, argv[2], options);
  while (runner->Next()) {
    const kiv::agenttools::DispatchedToolCall& call = runner->Current();
    std::printf("call %s %s posted=%d error=%d\n", call.name.c_str(), call.tool_use_id.c_str(),
                call.posted, call.is_error);
  }
  std::optional<kiv::base::Error> err = runner->Err();
  runner->Close();
  kiv::agenttools::CloseAll(tools);
  if (err && !kiv::agenttools::IsSessionTerminated(*err)) {
    std::fprintf(stderr, "%s\n", err->message().c_str());
    return 1;
  }
  std::printf("ended: %s\n", err ? err->message().c_str() : "closed");
  return 0;
}
