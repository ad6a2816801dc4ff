/*
 * Turns the words typed so far into candidates for the last one. GetAllPossibleCompletions walks
 * the command tree over the earlier words to find the command in force, then decides between file
 * names, flags and subcommands. GetCompletions calls it and folds group:sub names into their
 * group, and FormatCompletion renders each remaining candidate for the shell. Words must already
 * have passed through RebuildColonSeparatedArgs, because names are matched with their colons in
 * place.
 */
#include "cli/completion/completion.h"

#include <algorithm>

#include <kiv/base/ascii.h>

#include "cli/parser/help.h"

namespace kiv::cli::completion {
namespace {

// "-r" for a one-letter name, "--name" otherwise.
std::string Dashed(std::string_view name) {
  return (name.size() == 1 ? "-" : "--") + std::string(name);
}

// Calls `visit(names, usage, hidden, takes_value)` for every flag of `command` in declared
// order, each object flag followed by its inner flags, as the command's flag list holds them.
template <class Visit>
void ForEachFlag(const CommandSpec& command, Visit visit) {
  for (const FlagSpec& flag : command.flags) {
    std::vector<std::string_view> names{flag.name};
    names.insert(names.end(), flag.aliases.begin(), flag.aliases.end());
    // Every kind but bool is taken to use up the next word, which decides how the command walk
    // skips words.
    visit(names, flag.usage, flag.hidden, flag.kind != ValueKind::kBool);
    for (const InnerFlagSpec& inner : flag.inner_flags) {
      std::vector<std::string_view> inner_names{inner.name};
      inner_names.insert(inner_names.end(), inner.aliases.begin(), inner.aliases.end());
      visit(inner_names, inner.usage, false, inner.kind != ValueKind::kBool);
    }
  }
}

// The visible subcommand named exactly `word`; aliases do not count.
const CommandSpec* VisibleSubcommand(const CommandSpec& command, std::string_view word) {
  for (const CommandSpec* sub : command.commands) {
    if (!sub->hidden && sub->name == word) return sub;
  }
  return nullptr;
}

// The parser gives every command with subcommands a `help` subcommand unless told not to.
bool HasHelpCommand(const CommandSpec& command) {
  return !command.commands.empty() && !command.hide_help_command;
}

}  // namespace

std::optional<CompletionStyle> ParseCompletionStyle(std::string_view name) {
  if (name == "bash") return CompletionStyle::kBash;
  if (name == "zsh") return CompletionStyle::kZsh;
  if (name == "fish") return CompletionStyle::kFish;
  if (name == "pwsh") return CompletionStyle::kPwsh;
  return std::nullopt;
}

ShellCompletion NewShellCompletion(std::string_view name, std::string_view usage) {
  // Without a blank line find gives npos, and the whole text is kept.
  usage = usage.substr(0, usage.find("\n\n"));
  std::string line;
  bool pending_space = false;
  for (char c : usage) {
    if (base::IsAsciiSpace(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space vanish and "List\n  all " becomes "List all". A newline or tab left
      // in would break the line-based output.
      pending_space = !line.empty();
      continue;
    }
    if (pending_space) line += ' ';
    pending_space = false;
    line += c;
  }
  return {std::string(name), line};
}

std::vector<std::string> RebuildColonSeparatedArgs(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string item = words[i];
    // For beta, :, agents the first pass builds beta:agents and moves i to the last piece. The
    // loop goes on for names with several colons.
    while (i + 1 < words.size() && words[i + 1] == ":") {
      item += ':';
      if (i + 2 < words.size() && words[i + 2] != ":") {
        item += words[i + 2];
        i += 2;
      } else {
        // A colon that ends the words, or is followed by another, is added alone: beta, : gives
        // beta:, and a, :, :, b gives a::b.
        i += 1;
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<FoundFlag> FindFlag(const CommandSpec& command, std::string_view word) {
  while (word.starts_with('-')) word.remove_prefix(1);
  std::optional<FoundFlag> found;
  ForEachFlag(command, [&](const std::vector<std::string_view>& names, std::string_view,
                           bool hidden, bool takes_value) {
    if (found || hidden) return;
    if (std::find(names.begin(), names.end(), word) != names.end()) {
      // An alias is reported under the flag's first name. The view points into the command tree,
      // not into the temporary vector, so it stays valid after the visit.
      found = FoundFlag{names.front(), takes_value};
    }
  });
  return found;
}

Completions GetAllPossibleCompletions(CompletionStyle style, const CommandSpec& root,
                                      const std::vector<std::string>& words) {
  Completions result;
  if (words.empty()) {
    for (const CommandSpec* sub : root.commands) {
      result.candidates.push_back(NewShellCompletion(sub->name, sub->usage));
      for (std::string_view alias : sub->aliases) {
        result.candidates.push_back(NewShellCompletion(alias, sub->usage));
      }
    }
    return result;
  }

  const std::string& current = words.back();
  const CommandSpec* command = &root;
  // Stops short of the last word, which is still being typed and must not select a command.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.starts_with('-')) {
      std::optional<FoundFlag> flag = FindFlag(*command, word);
      // Without the skip, a value that equals a subcommand's name would move the walk into that
      // subcommand. Flags are looked up in the command reached so far.
      if (flag && flag->takes_value) ++i;  // its value is not a command word
      continue;
    }
    // A word that names no visible subcommand is taken as an argument and leaves the command as it
    // is.
    if (const CommandSpec* sub = VisibleSubcommand(*command, word)) command = sub;
  }

  // The word after a flag that takes a value is that value: let the shell offer file names.
  if (words.size() >= 2 && words[words.size() - 2].starts_with('-')) {
    std::optional<FoundFlag> flag = FindFlag(*command, words[words.size() - 2]);
    if (flag && flag->takes_value) {
      // Returns without candidates; the status alone tells the script what to do.
      result.status = kCompleteFileNames;
      return result;
    }
  }

  // An empty current word doesn't get here, so flags are offered only once a dash is typed, while
  // below it matches every visible subcommand.
  if (current.starts_with('-')) {
    ForEachFlag(*command, [&](const std::vector<std::string_view>& names, std::string_view usage,
                              bool, bool) {
      for (std::string_view name : names) {
        std::string dashed = Dashed(name);
        if (dashed.starts_with(current)) {
          result.candidates.push_back(NewShellCompletion(dashed, usage));
        }
      }
    });
  }

  // Bash replaces only the piece after the last colon of the word, so it gets only that piece.
  size_t colon = current.rfind(':');
  auto add = [&](std::string_view name, std::string_view usage) {
    // The match must precede the cut: a name that starts with the current word is at least colon +
    // 1 long, so remove_prefix stays in range. For beta:ag the colon is at 4, and dropping 5
    // characters of beta:agents leaves agents.
    if (!name.starts_with(current)) return;
    if (style == CompletionStyle::kBash && colon != std::string::npos) {
      name.remove_prefix(colon + 1);
    }
    result.candidates.push_back(NewShellCompletion(name, usage));
  };
  for (const CommandSpec* sub : command->commands) {
    if (sub->hidden) continue;
    add(sub->name, sub->usage);
    for (std::string_view alias : sub->aliases) add(alias, sub->usage);
  }
  // The help command isn't in the constant tree, so its two names are added by hand, under the
  // same prefix match.
  if (HasHelpCommand(*command)) {
    add("help", kHelpCommandUsage);
    add("h", kHelpCommandUsage);
  }
  return result;
}

Completions GetCompletions(CompletionStyle style, const CommandSpec& root,
                           const std::vector<std::string>& words) {
  Completions all = GetAllPossibleCompletions(style, root, words);
  // Once a colon is typed the user has chosen a group and needs the full names. The empty test
  // also guards back().
  if (words.empty() || words.back().find(':') != std::string::npos) return all;
  Completions collapsed;
  collapsed.status = all.status;
  for (ShellCompletion& candidate : all.candidates) {
    size_t colon = candidate.name.find(':');
    if (colon != std::string::npos) {
      candidate.name.resize(colon);
      // The text describes one subcommand, not the group that now stands for several.
      candidate.usage.clear();
    }
    bool seen =
        std::any_of(collapsed.candidates.begin(), collapsed.candidates.end(),
                    [&](const ShellCompletion& kept) { return kept.name == candidate.name; });
    // The first of equal names is kept, with its usage. With beta:agents and beta:models, the
    // second beta is dropped and the order stays that of the tree.
    if (!seen) collapsed.candidates.push_back(std::move(candidate));
  }
  return collapsed;
}

std::string FormatCompletion(CompletionStyle style, const ShellCompletion& candidate) {
  switch (style) {
    case CompletionStyle::kZsh: {
      std::string line;
      for (char c : candidate.name) {
        // Zsh ends the name at the first unescaped colon, so beta:agents with usage List is
        // written as beta\:agents:List. Colons in the usage come later and need no escape.
        if (c == ':') line += '\\';
        line += c;
      }
      if (!candidate.usage.empty()) line += ":" + candidate.usage;
      return line + "\n";
    }
    case CompletionStyle::kFish:
      if (candidate.usage.empty()) return candidate.name + "\n";
      return candidate.name + "\t" + candidate.usage + "\n";
    case CompletionStyle::kBash:
    case CompletionStyle::kPwsh:
      break;
  }
  return candidate.name + "\n";
}

}  // namespace kiv::cli::completion
