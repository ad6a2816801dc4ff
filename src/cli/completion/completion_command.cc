/*
 * Prints the completion script of the shell named by the first argument, with the root command's
 * name put in; further arguments are ignored.
 */
#include <string>

#include <kiv/base/ascii.h>

#include "cli/completion/commands.h"
#include "cli/completion/scripts.h"

namespace kiv::cli::completion {
namespace {

// "[bash fish pwsh zsh]"
std::string ShellList() {
  std::string out = "[";
  for (std::string_view shell : CompletionShells()) {
    // The opening bracket already counts as one character, so only later names get a space before
    // them.
    if (out.size() > 1) out += ' ';
    out += shell;
  }
  return out + "]";
}

}  // namespace

constexpr CommandSpec kCompletionCommand = {
    .name = "@completion",
    .hidden = true,
    .hide_help_command = true,
    .action = &OutputCompletionScript,
};

base::Status OutputCompletionScript(CommandRun& run) {
  if (run.args().empty()) {
    return base::Fail("no shell provided for completion command. available shells are " +
                      ShellList());
  }
  const std::string& shell = run.args()[0];
  std::string_view script = CompletionScript(shell);
  // Empty text is how CompletionScript reports an unknown name, so an empty script would be
  // refused as well.
  if (script.empty()) {
    return base::Fail("unknown shell " + shell + ", available shells are " + ShellList());
  }
  run.io().out(base::ReplaceAll(script, "__APPNAME__", run.root().name));
  return {};
}

}  // namespace kiv::cli::completion
