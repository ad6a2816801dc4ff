// The bash tool: one persistent shell per session thread, named by the exit stack that the
// call's context carries.
#ifndef KIV_AGENTTOOLS_BASH_TOOL_H_
#define KIV_AGENTTOOLS_BASH_TOOL_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <kiv/agenttools/bash_session.h>
#include <kiv/agenttools/tool.h>

namespace kiv::agenttools {

class BashTool : public Tool {
 public:
  explicit BashTool(const AgentToolContext* env) : env_(env) {}
  ~BashTool() override;

  std::string Description() const override;
  base::Result<ContentBlocks> Execute(const base::Context& ctx, std::string_view input) override;
  api::BetaToolInputSchemaParam InputSchema() const override;
  std::string Name() const override;
  // Closes every session and forgets them; the sessions' failures joined.
  base::Status Close() override;

  // The session a call with `ctx` runs in, created on first use.
  base::Result<std::shared_ptr<BashSession>> Session(const base::Context& ctx);

 private:
  const AgentToolContext* env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<BashSession>> sessions_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_BASH_TOOL_H_
