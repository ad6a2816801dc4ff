// Word completion over the constant command tree. A shell's completion script runs
// `kiv __complete <words>` with COMPLETION_STYLE naming the shell; the candidates come back one
// per line, and the exit status tells the script to complete file names instead.
#ifndef KIV_CLI_COMPLETION_COMPLETION_H_
#define KIV_CLI_COMPLETION_COMPLETION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/table/command_table.h"

namespace kiv::cli::completion {

enum class CompletionStyle { kBash, kZsh, kFish, kPwsh };

// The style named exactly "bash", "zsh", "fish" or "pwsh"; nullopt for anything else.
std::optional<CompletionStyle> ParseCompletionStyle(std::string_view name);

// Exit statuses of the protocol. kNoCompletion is understood by every script, though no
// completion run ends with it.
inline constexpr int kUseCandidates = 0;
inline constexpr int kCompleteFileNames = 10;
inline constexpr int kNoCompletion = 11;

struct ShellCompletion {
  std::string name;   // inserted on the command line
  std::string usage;  // one line; empty when the candidate has no description
};

// A candidate whose description is `usage` up to its first blank line, on one line.
ShellCompletion NewShellCompletion(std::string_view name, std::string_view usage);

// Bash splits words at every colon: beta, :, agents arrive for beta:agents. Joins them again.
std::vector<std::string> RebuildColonSeparatedArgs(const std::vector<std::string>& words);

// What a flag word such as "--model" or "-r" names among the command's own visible flags (not
// its ancestors'). "--name=value" names none.
struct FoundFlag {
  std::string_view name;
  bool takes_value;
};
std::optional<FoundFlag> FindFlag(const CommandSpec& command, std::string_view word);

struct Completions {
  std::vector<ShellCompletion> candidates;
  int status = kUseCandidates;
};

// The candidates for `words` (the last one is the word being completed) below `root`, before
// group names are collapsed.
Completions GetAllPossibleCompletions(CompletionStyle style, const CommandSpec& root,
                                      const std::vector<std::string>& words);

// The same, except that while the current word holds no colon, every "group:sub" name is cut
// to "group" and offered once: a half-typed beta offers one `beta`, not every beta group.
Completions GetCompletions(CompletionStyle style, const CommandSpec& root,
                           const std::vector<std::string>& words);

// One output line of the style: zsh escapes colons in the name and appends ":usage"; fish
// appends a tab and the usage; bash and pwsh print the name alone.
std::string FormatCompletion(CompletionStyle style, const ShellCompletion& candidate);

}  // namespace kiv::cli::completion

#endif  // KIV_CLI_COMPLETION_COMPLETION_H_
