// The six built-in tools of one work item over one tool context, and their release.
#ifndef KIV_AGENTTOOLS_TOOLSET_H_
#define KIV_AGENTTOOLS_TOOLSET_H_

#include <memory>

#include <kiv/agenttools/tool.h>

namespace kiv::agenttools {

// New tools bound to `env`, in this order: bash, read, write, edit, glob, grep. Each list has
// its own shells. The tools read `env` on every call, so it must outlive them; their Execute
// may run on several threads at once. The caller closes the list (CloseAll) when it is done.
ToolList BetaAgentToolset20260401(const AgentToolContext* env);

// The edit tool on its own.
std::shared_ptr<Tool> BetaEditTool(const AgentToolContext* env);

// Closes every tool in list order; a failure of one (error or exception) is ignored and the
// others are still closed.
void CloseAll(const ToolList& tools);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOLSET_H_
