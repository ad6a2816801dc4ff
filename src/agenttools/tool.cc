/*
 * Turns text into what a tool hands back, and runs function-backed tools. TextTool adapts a
 * function that returns text and an error flag: its result passes through TextOrError and becomes
 * one text block or a ToolError. FuncTool::Execute calls such a function with the shared tool
 * context.
 */
#include "kiv/agenttools/tool.h"

#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/tool_context.h>

namespace kiv::agenttools {

base::Error MakeToolError(std::string content) {
  // Copied first, since `content` is moved into the payload and both must hold the full text.
  std::string text = content;
  return base::Error(std::move(text), std::make_shared<ToolError>(std::move(content)));
}

ContentBlocks TextBlock(std::string text) {
  api::BetaToolResultBlockParamContentUnion block;
  block.of_text.emplace();
  block.of_text->text = std::move(text);
  return {std::move(block)};
}

base::Result<ContentBlocks> TextOrError(std::string text, bool is_error) {
  if (is_error) return base::Fail(MakeToolError(std::move(text)));
  return TextBlock(std::move(text));
}

TextResult Refuse(std::string text) { return TextResult{std::move(text), true}; }

api::BetaToolInputSchemaParam MakeSchema(std::string properties_json,
                                         std::vector<std::string> required) {
  api::BetaToolInputSchemaParam schema;
  schema.properties.text = std::move(properties_json);
  if (!required.empty()) schema.required = std::move(required);
  return schema;
}

RunFunc TextTool(TextFunc text) {
  return [text = std::move(text)](const base::Context& ctx, std::string_view input,
                                  const AgentToolContext& env) -> base::Result<ContentBlocks> {
    TextResult r = text(ctx, input, env);
    return TextOrError(std::move(r.text), r.is_error);
  };
}

base::Result<ContentBlocks> FuncTool::Execute(const base::Context& ctx, std::string_view input) {
  // Read at call time, so the switch also affects tools built before it was set; `env_` must
  // outlive the tool.
  if (env_->unrestricted_paths) return base::Fail(UnrestrictedPathsError());
  return run_(ctx, input, *env_);
}

}  // namespace kiv::agenttools
