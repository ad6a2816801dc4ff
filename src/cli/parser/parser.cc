/*
 * Turns a command line into a chain of entered commands with their flag values, then runs the last
 * command's action or prints help. Run walks the words once: a word either sets a flag, enters a
 * subcommand or joins the arguments. Entering a command pushes a level, a command paired with its
 * own flag set, and the flag lookups search those levels from the innermost outwards. Only after
 * the walk does it answer help and version requests, finish and check the flags, and call the
 * hooks around the action. The actions and hooks receive the CommandRun that the walk filled and
 * read their values through it.
 */
#include "cli/parser/parser.h"

#include <optional>

#include <kiv/base/pipe_signal.h>
#include <kiv/base/quote.h>

#include "cli/parser/help.h"
#include "cli/parser/process_stdout.h"
#include "cli/parser/suggest.h"

namespace kiv::cli {

using requestflag::Flag;
using requestflag::FlagSet;
using requestflag::InnerFlag;

RunIo ProcessIo(std::string* usage_buffer, ErrorOutputFlags* error_flags) {
  RunIo io;
  io.out = [](std::string_view s) { WriteProcessStdout(s); };
  // Used for the help page that follows a usage error; the hold spans the write, unlike in `out`,
  // so a reader that quit early does not cut off the error still to be returned.
  io.usage_help = [](std::string_view s) {
    base::PipeSignalHold hold;
    WriteProcessStdout(s);
  };
  // A closed error stream loses its notes, not the run.
  io.err = [](std::string_view s) { base::WriteToStderr(s); };
  // Collects the text instead of printing it. The pointer is captured as it is, so the buffer must
  // outlive this RunIo and its copies.
  io.usage = [usage_buffer](std::string_view s) { usage_buffer->append(s); };
  io.env = base::Environment::FromProcess();
  io.error_flags = error_flags;
  return io;
}

std::vector<const CommandSpec*> CommandRun::Lineage() const {
  std::vector<const CommandSpec*> out;
  for (const Level& level : levels_) out.push_back(level.command);
  return out;
}

std::string CommandRun::FullName() const {
  std::string out;
  for (const Level& level : levels_) {
    if (!out.empty()) out += ' ';
    out += level.command->name;
  }
  return out;
}

// Searches from the current command up to the root. The current command's flags all count, an
// ancestor's only if global; a non-global one of the same name is passed over and the search goes
// on. So an inner flag shadows a global one further out.
Flag* CommandRun::Lookup(std::string_view name) const {
  for (size_t i = levels_.size(); i-- > 0;) {
    Flag* flag = levels_[i].flags->Find(name);
    if (flag != nullptr && (i + 1 == levels_.size() || flag->decl().global)) return flag;
  }
  return nullptr;
}

// Looks at the root's flag set alone, so a subcommand's flag of the same name cannot shadow the
// result.
Flag* CommandRun::RootFlag(std::string_view name) const {
  return levels_.front().flags->Find(name);
}

bool CommandRun::IsSet(std::string_view name) const {
  Flag* flag = Lookup(name);
  return flag != nullptr && flag->IsSet();
}

// A flag of another type reads like an unknown one, as an empty string; Bool and Int likewise fall
// back to false and 0. Callers that must tell unset from empty need IsSet.
std::string CommandRun::String(std::string_view name) const {
  Flag* flag = Lookup(name);
  if (flag == nullptr || !flag->Get().IsString()) return "";
  return flag->Get().AsString();
}

bool CommandRun::Bool(std::string_view name) const {
  Flag* flag = Lookup(name);
  return flag != nullptr && flag->Get().IsBool() && flag->Get().AsBool();
}

int64_t CommandRun::Int(std::string_view name) const {
  Flag* flag = Lookup(name);
  if (flag == nullptr || !flag->Get().IsInt()) return 0;
  return flag->Get().AsInt();
}

// Gives the first argument to the last flag that declares a path_param, unless that flag was
// already set, and rejects whatever is left. With arguments a and b, the flag takes a and the
// error lists [b]; had the flag been set by name, the error would list [a b].
base::Status CommandRun::TakePositionalIdentifier() {
  size_t used = 0;
  Flag* last_path_param = nullptr;
  for (const auto& flag : flags().flags()) {
    if (!flag->decl().path_param.empty()) last_path_param = flag.get();
  }
  if (last_path_param != nullptr && !last_path_param->IsSet() && !args_.empty()) {
    KIV_RETURN_IF_ERROR(last_path_param->Set(args_[0]));
    used = 1;
  }
  if (used < args_.size()) {
    std::string list = "[";
    for (size_t i = used; i < args_.size(); ++i) {
      if (i > used) list += ' ';
      list += args_[i];
    }
    return base::Fail("Unexpected extra arguments: " + list + "]");
  }
  return {};
}

// State of a single run. The constructor enters the root, so levels_ is never empty and current()
// and root() always have a level to return. Flag values, arguments and requests pile up during
// Run, so each command line needs a new Parser.
class Parser {
 public:
  Parser(const CommandSpec& root, const base::Context& context, const RunIo& io, RunOptions options)
      : run_(context, io), options_(options) {
    Enter(root);
  }

  base::Status Run(std::span<const std::string> words);

 private:
  // A successful match sets exactly one of `flag` and `inner`; `negated` occurs only together with
  // `flag`.
  struct Match {
    Flag* flag = nullptr;
    InnerFlag* inner = nullptr;
    bool negated = false;  // given as --no-<name>
  };

  const CommandSpec& current() const { return run_.command(); }
  // Adds the level without preparing its flags: Run calls PreParse on the root before the first
  // word and on every later level right after entering it.
  void Enter(const CommandSpec& c) {
    run_.levels_.push_back({&c, std::make_unique<FlagSet>(c.flags)});
  }
  std::optional<Match> FindFlag(std::string_view name) const;
  base::Status ParseFlag(std::string_view word, std::span<const std::string> words, size_t& i);
  base::Status UsageError(const std::string& message, std::string_view unknown_flag = {});
  base::Status NoHelpTopic(std::string_view word);
  base::Status ShowHelp(std::span<const CommandSpec* const> lineage);
  base::Status RunHelpCommand(std::span<const std::string> topics);
  base::Status CheckRequired();
  base::Status Finish(base::Status status);

  CommandRun run_;
  RunOptions options_;
  // Requests are only noted while parsing, so the words after them still count: `--help sub` shows
  // the help of sub, and a bad flag later on is still a usage error.
  bool help_requested_ = false;
  bool version_requested_ = false;
  bool help_command_ = false;
  std::vector<std::pair<Flag*, bool>> inverse_uses_;  // flag, and whether --no- was used
};

// Innermost level first, with the same visibility rule as CommandRun::Lookup. Inner flags match
// only on the current command. The no- form works with the flag's main name, not its aliases.
std::optional<Parser::Match> Parser::FindFlag(std::string_view name) const {
  const auto& levels = run_.levels_;
  for (size_t i = levels.size(); i-- > 0;) {
    bool own = i + 1 == levels.size();
    for (const FlagSet::Entry& entry : levels[i].flags->entries()) {
      if (entry.flag != nullptr) {
        const FlagSpec& decl = entry.flag->decl();
        if (!own && !decl.global) continue;
        for (std::string_view n : entry.flag->Names()) {
          if (n == name) return Match{entry.flag, nullptr, false};
        }
        if (decl.inverse && name.starts_with("no-") && name.substr(3) == decl.name) {
          return Match{entry.flag, nullptr, true};
        }
      } else if (own) {
        for (std::string_view n : entry.inner->Names()) {
          if (n == name) return Match{nullptr, entry.inner, false};
        }
      }
    }
  }
  return std::nullopt;
}

// Writes the message, a possible suggestion and the current command's help, then returns the bare
// message as the error. The help goes to `out` when no usage_help is set.
base::Status Parser::UsageError(const std::string& message, std::string_view unknown_flag) {
  const RunIo& io = run_.io();
  io.usage("Incorrect Usage: " + message + "\n\n");
  if (!unknown_flag.empty() && current().suggest) {
    std::vector<std::string_view> names;
    for (const auto& level : run_.levels_) {
      bool own = level.command == &current();
      for (const FlagSet::Entry& entry : level.flags->entries()) {
        if (entry.flag != nullptr && (own || entry.flag->decl().global)) {
          for (std::string_view n : entry.flag->Names()) names.push_back(n);
        } else if (entry.inner != nullptr && own) {
          for (std::string_view n : entry.inner->Names()) names.push_back(n);
        }
      }
    }
    // ParseFlag handles these two itself and no flag set need list them, so they are added for the
    // suggestion by hand.
    names.push_back("help");
    names.push_back("h");
    std::string suggestion = SuggestFlag(names, unknown_flag);
    if (!suggestion.empty()) io.usage("Did you mean " + base::Quote(suggestion) + "?\n\n");
  }
  std::vector<const CommandSpec*> lineage = run_.Lineage();
  (io.usage_help ? io.usage_help : io.out)(CommandHelp(lineage));
  return base::Fail(message);
}

// Handles the flag at words[i] and moves `i` forward when it also consumes the next word as the
// value. One dash and two mean the same here.
base::Status Parser::ParseFlag(std::string_view word, std::span<const std::string> words,
                               size_t& i) {
  std::string_view body = word.substr(word.starts_with("--") ? 2 : 1);
  std::optional<std::string_view> attached;
  // Only the first = splits, so `--a=b=c` gives the name a and the value b=c.
  if (size_t eq = body.find('='); eq != body.npos) {
    attached = body.substr(eq + 1);
    body = body.substr(0, eq);
  }
  // Catches `---x`, whose body still starts with a dash, and `--=5`, whose name is empty.
  if (body.empty() || body[0] == '-' || body[0] == '=') {
    return UsageError("bad flag syntax: " + std::string(word));
  }
  std::string name(body);
  std::optional<Match> match = FindFlag(name);
  // Declared flags are tried first, so a command can define its own h or v; the built-in meanings
  // apply only when nothing matches.
  if (!match) {
    if (name == "help" || name == "h") {
      help_requested_ = true;
      return {};
    }
    if ((name == "version" || name == "v") && run_.levels_.size() == 1 &&
        !run_.root().version.empty()) {
      version_requested_ = true;
      return {};
    }
    return UsageError("flag provided but not defined: -" + name, name);
  }
  bool is_bool = match->flag != nullptr ? match->flag->IsBoolFlag() : match->inner->IsBoolFlag();
  std::string text;
  if (attached) {
    text = std::string(*attached);
  } else if (is_bool) {
    // A boolean never takes the next word: in `--x false`, false stays a plain word. Other flags
    // take it even if it starts with a dash.
    text = "true";
  } else if (i + 1 < words.size()) {
    text = words[++i];
  } else {
    return UsageError("flag needs an argument: -" + name);
  }
  base::Status status;
  if (match->inner != nullptr) {
    status = match->inner->Set(text);
  } else if (match->negated) {
    // --no-x takes no value of its own; it is the false of --x.
    status = match->flag->Set(attached ? text : "false");
    inverse_uses_.emplace_back(match->flag, true);
  } else {
    status = match->flag->Set(text);
    if (match->flag->decl().inverse) inverse_uses_.emplace_back(match->flag, false);
  }
  if (!status) {
    return UsageError("invalid value " + base::Quote(text) + " for flag -" + name + ": " +
                      status.error().message());
  }
  return {};
}

base::Status Parser::NoHelpTopic(std::string_view word) {
  std::string message = "No help topic for '" + std::string(word) + "'";
  if (current().suggest) {
    std::vector<std::string_view> path;
    for (const auto& level : run_.levels_) path.push_back(level.command->name);
    std::string suggestion = SuggestCommand(path, current().commands, word);
    if (!suggestion.empty()) message += ". " + suggestion;
  }
  return base::Fail(ExitError(message, 3));
}

base::Status Parser::ShowHelp(std::span<const CommandSpec* const> lineage) {
  run_.io().out(CommandHelp(lineage));
  return {};
}

base::Status Parser::RunHelpCommand(std::span<const std::string> topics) {
  std::vector<const CommandSpec*> lineage = run_.Lineage();
  lineage.pop_back();  // the help command itself is not part of the path
  if (topics.empty()) return ShowHelp(lineage);
  const CommandSpec& parent = *lineage.back();
  for (const CommandSpec* sub : parent.commands) {
    bool named = sub->name == topics[0];
    for (std::string_view a : sub->aliases) named = named || a == topics[0];
    if (named) {
      lineage.push_back(sub);
      return ShowHelp(lineage);
    }
  }
  // Drops the help command's level so that current() is the group again, whose subcommands and
  // `suggest` setting NoHelpTopic uses.
  run_.levels_.pop_back();
  return NoHelpTopic(topics[0]);
}

// Checks every entered level, ancestors included. It must follow PostParse, which is given the
// environment and may still set flags.
base::Status Parser::CheckRequired() {
  std::vector<std::string> missing;
  for (const auto& level : run_.levels_) {
    for (const auto& flag : level.flags->flags()) {
      if (flag->IsRequired() && !flag->IsSet()) missing.emplace_back(flag->name());
    }
  }
  if (missing.empty()) return {};
  if (missing.size() == 1) return base::Fail("Required flag \"" + missing[0] + "\" not set");
  std::string joined;
  for (const std::string& m : missing) joined += (joined.empty() ? "" : ", ") + m;
  return base::Fail("Required flags \"" + joined + "\" not set");
}

// Prints the message of an ExitStatusError and passes the status on unchanged; other errors are
// returned unprinted.
base::Status Parser::Finish(base::Status status) {
  if (status) return status;
  if (status.error().Is<ExitStatusError>()) {
    if (!status.error().message().empty()) run_.io().err(status.error().message() + "\n");
  }
  return status;
}

base::Status Parser::Run(std::span<const std::string> words) {
  // The help command of a group: everything after it names the topic.
  static constexpr CommandSpec kHelpCommand = {.name = "help", .usage = kHelpCommandUsage};
  // Skipping flag parsing acts as if -- came first: dashed words become plain ones, which can
  // still name a subcommand.
  bool flags_done = options_.skip_flag_parsing;
  for (auto& level : run_.levels_) {
    KIV_RETURN_IF_ERROR(level.flags->PreParse());
  }
  // Starts at 1 because words[0] is the program's own name.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (help_command_) {
      run_.args_.push_back(word);
      continue;
    }
    if (!flags_done && word == "--") {
      flags_done = true;
      continue;
    }
    // A lone - is a plain word, hence the size test.
    if (!flags_done && word.size() > 1 && word[0] == '-') {
      KIV_RETURN_IF_ERROR(ParseFlag(word, words, i));
      continue;
    }
    // The first plain word of a command with subcommands picks the subcommand.
    if (run_.args_.empty() && !current().commands.empty()) {
      const CommandSpec* next = nullptr;
      for (const CommandSpec* sub : current().commands) {
        bool named = sub->name == word;
        for (std::string_view a : sub->aliases) named = named || a == word;
        if (named) next = sub;
        if (next != nullptr) break;
      }
      if (next == nullptr && !current().hide_help_command && (word == "help" || word == "h")) {
        // The level stores this address, so kHelpCommand has to be static. A declared subcommand
        // called help or h is found earlier and wins.
        next = &kHelpCommand;
        help_command_ = true;
      }
      if (next != nullptr) {
        Enter(*next);
        KIV_RETURN_IF_ERROR(run_.levels_.back().flags->PreParse());
        continue;
      }
    }
    run_.args_.push_back(word);
  }

  if (help_command_) return Finish(RunHelpCommand(run_.args_));
  if (version_requested_ && !help_requested_) {
    run_.io().out(std::string(run_.root().name) + " version " + std::string(run_.root().version) +
                  "\n");
    return {};
  }
  if (help_requested_) {
    std::vector<const CommandSpec*> lineage = run_.Lineage();
    return ShowHelp(lineage);
  }
  // A command without an action only groups others, so a leftover argument is a subcommand name
  // that matched nothing.
  if (current().action == nullptr) {
    if (!run_.args_.empty()) return Finish(NoHelpTopic(run_.args_[0]));
    std::vector<const CommandSpec*> lineage = run_.Lineage();
    return ShowHelp(lineage);
  }
  if (!options_.skip_flag_parsing) {
    for (auto& level : run_.levels_) {
      if (auto s = level.flags->PostParse(
              [&env = run_.env()](std::string_view name) { return env.Get(name); });
          !s)
        return Finish(s);
    }
    // Both forms of one option contradict each other.
    for (size_t a = 0; a < inverse_uses_.size(); ++a) {
      for (size_t b = a + 1; b < inverse_uses_.size(); ++b) {
        // Repeating one form is fine; only `--x` together with `--no-x` fails, in either order.
        if (inverse_uses_[a].first == inverse_uses_[b].first &&
            inverse_uses_[a].second != inverse_uses_[b].second) {
          std::string name(inverse_uses_[a].first->name());
          return Finish(
              base::Fail("cannot set both flags `--" + name + "` and `--no-" + name + "`"));
        }
      }
    }
    if (auto s = CheckRequired(); !s) return Finish(s);
    // Flag actions run from the root inwards, once all checks have passed, and the first failure
    // ends the run before any hook.
    for (auto& level : run_.levels_) {
      for (const auto& flag : level.flags->flags()) {
        if (flag->decl().action != nullptr && flag->Count() > 0) {
          if (auto s = flag->decl().action(run_); !s) return Finish(s);
        }
      }
    }
  }
  const CommandSpec& root = run_.root();
  if (root.before != nullptr) {
    // A failure here skips both the action and the `after` hook.
    if (auto s = root.before(run_); !s) return Finish(s);
  }
  base::Status status = current().action(run_);
  // Runs even when the action failed, but its own error counts only if the action succeeded.
  if (root.after != nullptr) {
    base::Status after = root.after(run_);
    if (status && !after) status = after;
  }
  return Finish(status);
}

base::Status Execute(const CommandSpec& root, std::span<const std::string> args,
                     const base::Context& context, const RunIo& io, RunOptions options) {
  Parser parser(root, context, io, options);
  return parser.Run(args);
}

}  // namespace kiv::cli
