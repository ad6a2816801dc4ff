#include "agenttools/toolset.h"

#include "agenttools/bash_tool.h"
#include "agenttools/file_tools.h"
#include "agenttools/search_tools.h"

namespace kiv::agenttools {
namespace {

constexpr std::string_view kPathDescriptionTail =
    ", rooted at the workdir (absolute paths inside it are allowed).";

std::string FilePathProperty(std::string_view verb) {
  return R"("file_path":{"type":"string","description":"Path of the file to )" + std::string(verb) +
         std::string(kPathDescriptionTail) + R"("})";
}

constexpr std::string_view kSearchPathProperty =
    R"("path":{"type":"string","description":"Directory to search in. Defaults to the workdir."})";

}  // namespace

std::shared_ptr<Tool> BetaEditTool(const AgentToolContext* env) {
  return std::make_shared<FuncTool>(
      "edit",
      "Replace a unique occurrence of old_string with new_string in a file (set replace_all to "
      "replace every occurrence).",
      MakeSchema(
          "{" + FilePathProperty("edit") +
              R"(,"old_string":{"type":"string","description":"Substring to find and replace."},)"
              R"("new_string":{"type":"string","description":"Replacement text."},)"
              R"("replace_all":{"type":"boolean","description":"Replace every occurrence instead of requiring a unique match."}})",
          {"file_path", "old_string", "new_string"}),
      env, TextTool(ExecEdit));
}

ToolList BetaAgentToolset20260401(const AgentToolContext* env) {
  ToolList tools;
  tools.push_back(std::make_shared<BashTool>(env));
  tools.push_back(std::make_shared<FuncTool>(
      "read", "Read a UTF-8 text, image, or PDF file rooted at the workdir.",
      MakeSchema(
          "{" + FilePathProperty("read") +
              R"(,"view_range":{"type":"array","items":{"type":"integer"},"description":"[start_line, end_line] 1-indexed inclusive"}})",
          {"file_path"}),
      env, ExecRead));
  tools.push_back(std::make_shared<FuncTool>(
      "write",
      "Write a UTF-8 text file rooted at the workdir, creating parent directories as needed.",
      MakeSchema(
          "{" + FilePathProperty("write") +
              R"(,"content":{"type":"string","description":"Full file contents to write."}})",
          {"file_path", "content"}),
      env, TextTool(ExecWrite)));
  tools.push_back(BetaEditTool(env));
  tools.push_back(std::make_shared<FuncTool>(
      "glob", "List paths matching a glob pattern (e.g. **/*.py), newest first.",
      MakeSchema(
          R"({"pattern":{"type":"string","description":"Glob pattern, e.g. **/*.py (** matches any depth)."},)" +
              std::string(kSearchPathProperty) + "}",
          {"pattern"}),
      env, TextTool(ExecGlob)));
  tools.push_back(std::make_shared<FuncTool>(
      "grep",
      "Search file contents for a regex. Uses ripgrep if available, otherwise a built-in walker.",
      MakeSchema(
          R"({"pattern":{"type":"string","description":"Regular expression to search for."},)" +
              std::string(kSearchPathProperty) + "}",
          {"pattern"}),
      env, TextTool(ExecGrep)));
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
