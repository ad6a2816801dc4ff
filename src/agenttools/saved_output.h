// The folders in which shell sessions saved a command's full output, with the tool context
// each belongs to. The file tools may read them (only the owning context's) but not write there.
#ifndef KIV_AGENTTOOLS_SAVED_OUTPUT_H_
#define KIV_AGENTTOOLS_SAVED_OUTPUT_H_

#include <string>
#include <vector>

namespace kiv::agenttools {

struct AgentToolContext;

void RegisterSavedOutputDir(const std::string& dir, const AgentToolContext* owner);
void UnregisterSavedOutputDir(const std::string& dir);
// The folders registered for `owner`, in no particular order.
std::vector<std::string> SavedOutputDirsOf(const AgentToolContext* owner);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SAVED_OUTPUT_H_
