// The tool contract that the tool runners take lists of, the error whose text is written for
// the model, and the function-backed tool behind the file and search tools.
#ifndef KIV_AGENTTOOLS_TOOL_H_
#define KIV_AGENTTOOLS_TOOL_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_common.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/messages/beta_tool.h>

namespace kiv::agenttools {

struct AgentToolContext;

using ContentBlocks = std::vector<api::BetaToolResultBlockParamContentUnion>;

// The tool contract of both tool loops, so these tools can be handed to either as they are.
using Tool = sdk::messages::BetaTool;
using ToolList = sdk::messages::BetaTools;

// The payload of a failure whose text is written for the model; the error's text is `content`
// unchanged.
struct ToolError : base::ErrorPayload {
  explicit ToolError(std::string c) : content(std::move(c)) {}
  std::string content;
};
base::Error MakeToolError(std::string content);

// One text block, or, when `is_error`, no content and a ToolError holding the text.
base::Result<ContentBlocks> TextOrError(std::string text, bool is_error);
ContentBlocks TextBlock(std::string text);

// The definition of a tool's input: a JSON object with `properties_json` as its properties.
api::BetaToolInputSchemaParam MakeSchema(std::string properties_json,
                                         std::vector<std::string> required);

// The result of a text tool: the text and whether it is a refusal.
struct TextResult {
  std::string text;
  bool is_error = false;
};
TextResult Refuse(std::string text);

using RunFunc = std::function<base::Result<ContentBlocks>(const base::Context&, std::string_view,
                                                          const AgentToolContext&)>;
using TextFunc =
    std::function<TextResult(const base::Context&, std::string_view, const AgentToolContext&)>;
RunFunc TextTool(TextFunc text);

// A tool made of its definition and a run function; refuses every call while the context's
// retired switch is set.
class FuncTool : public Tool {
 public:
  FuncTool(std::string name, std::string description, api::BetaToolInputSchemaParam schema,
           const AgentToolContext* env, RunFunc run)
      : name_(std::move(name)),
        description_(std::move(description)),
        schema_(std::move(schema)),
        env_(env),
        run_(std::move(run)) {}
  std::string Description() const override { return description_; }
  base::Result<ContentBlocks> Execute(const base::Context& ctx, std::string_view input) override;
  api::BetaToolInputSchemaParam InputSchema() const override { return schema_; }
  std::string Name() const override { return name_; }

 private:
  std::string name_, description_;
  api::BetaToolInputSchemaParam schema_;
  const AgentToolContext* env_;
  RunFunc run_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOL_H_
