/*
 * Answers one Tab press: the words are rejoined at colons, matched against the command tree and
 * printed in the shell's format. A missing or unknown style fails before any output.
 */
#include <string>
#include <vector>

#include "cli/completion/commands.h"
#include "cli/completion/completion.h"

namespace kiv::cli::completion {

constexpr CommandSpec kCompleteCommand = {
    .name = "__complete",
    .hidden = true,
    .hide_help_command = true,
    .action = &ExecuteShellCompletion,
};

base::Status ExecuteShellCompletion(CommandRun& run) {
  // Must come first, since command names such as beta:agents would otherwise never match.
  std::vector<std::string> words = RebuildColonSeparatedArgs(run.args());
  std::optional<std::string> style_name = run.env().Get("COMPLETION_STYLE");
  if (!style_name)
    return base::Fail("COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', 'fish'");
  std::optional<CompletionStyle> style = ParseCompletionStyle(*style_name);
  if (!style) {
    return base::Fail("COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', or 'fish'");
  }
  Completions completions = GetCompletions(*style, run.root(), words);
  std::string out;
  for (const ShellCompletion& candidate : completions.candidates) {
    out += FormatCompletion(*style, candidate);
  }
  run.io().out(out);
  if (completions.status == kUseCandidates) return {};
  // The empty message leaves the exit status to carry the answer: 10 asks the script for file
  // names.
  return base::Fail(ExitError("", completions.status));
}

}  // namespace kiv::cli::completion
