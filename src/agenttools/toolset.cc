#include "kiv/agenttools/toolset.h"

#include <kiv/agenttools/bash_tool.h>
#include <kiv/agenttools/file_tools.h>
#include <kiv/agenttools/search_tools.h>
#include <kiv/agenttools/toolset_definitions.h>

namespace kiv::agenttools {

std::shared_ptr<Tool> BetaEditTool(const AgentToolContext* env) {
  return NewFuncTool(kEditTool, env, TextTool(ExecEdit));
}

ToolList BetaAgentToolset20260401(const AgentToolContext* env) {
  ToolList tools;
  tools.push_back(std::make_shared<BashTool>(env));
  tools.push_back(NewFuncTool(kReadTool, env, ExecRead));
  tools.push_back(NewFuncTool(kWriteTool, env, TextTool(ExecWrite)));
  tools.push_back(BetaEditTool(env));
  tools.push_back(NewFuncTool(kGlobTool, env, TextTool(ExecGlob)));
  tools.push_back(NewFuncTool(kGrepTool, env, TextTool(ExecGrep)));
  return tools;
}

void CloseAll(const ToolList& tools) {
  for (const std::shared_ptr<Tool>& tool : tools) {
    if (tool == nullptr) continue;
    try {
      (void)tool->Close();
    } catch (...) {
      // One tool's failure to close must not keep the others open.
    }
  }
}

}  // namespace kiv::agenttools
