// Runs one command line against a constant command tree: finds the command, parses its flags
// and its ancestors' global flags, shows help, version and usage errors, and calls the action.
//
// Syntax: --name value, --name=value, -n value; single and double dashes are the same. A flag
// that takes a value takes the next word even when it begins with "-". A boolean flag takes no
// word: --x sets true, --x=false sets false. "--" ends the flags. Flags may follow positional
// words, and the global flags of ancestors may follow the group or verb.
#ifndef KIV_CLI_PARSER_PARSER_H_
#define KIV_CLI_PARSER_PARSER_H_

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>

#include "cli/exit_status.h"
#include "cli/requestflag/flag.h"
#include "cli/table/command_table.h"

namespace kiv::cli {

// The root flags that shape the report of a failed run, which the caller makes once the run
// has ended: the root's before hook records them in RunIo::error_flags.
struct ErrorOutputFlags {
  bool format_set = false;
  std::string format = "auto";
  std::string transform;
  bool raw_output = false;
  Explorer explorer = nullptr;
};

// Where a run writes, and the environment it runs in. `usage` collects the parser's usage-error
// text ("Incorrect Usage: ..."); the caller prints it once after the run.
struct RunIo {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  std::function<void(std::string_view)> usage;
  // Where the help that follows a usage error goes; `out` when unset.
  std::function<void(std::string_view)> usage_help;
  // The run's own copy: handlers read and change it, and start child processes with it.
  base::Environment env;
  // Filled for the caller's error report when not null.
  ErrorOutputFlags* error_flags = nullptr;
};
// Standard output, standard error, `usage_buffer`, a copy of the process environment, and
// `error_flags`. The help of a usage error goes to standard output with SIGPIPE held back: a
// reader gone from there must not end kiv before the error is reported.
RunIo ProcessIo(std::string* usage_buffer, ErrorOutputFlags* error_flags);

struct RunOptions {
  // Every word is a plain argument on every command (for the completion run).
  bool skip_flag_parsing = false;
};

// The state of the one command of this run, handed to its action.
class CommandRun {
 public:
  const CommandSpec& command() const { return *levels_.back().command; }
  const CommandSpec& root() const { return *levels_.front().command; }
  // Root first, this command last.
  std::vector<const CommandSpec*> Lineage() const;
  // "kiv beta:agents create"
  std::string FullName() const;
  const base::Context& context() const { return context_; }
  const RunIo& io() const { return io_; }
  // The run's environment (io().env), which a handler may change for what it starts.
  base::Environment& env() { return io_.env; }
  const base::Environment& env() const { return io_.env; }

  // This command's own flags, inner flags included.
  requestflag::FlagSet& flags() { return *levels_.back().flags; }
  // The flag seen by this command under `name`: its own, else the nearest ancestor's global.
  requestflag::Flag* Lookup(std::string_view name) const;
  // A flag of the root command.
  requestflag::Flag* RootFlag(std::string_view name) const;

  bool IsSet(std::string_view name) const;
  // Scalar reads of Lookup(name); the kind's empty value when there is no such flag.
  std::string String(std::string_view name) const;
  bool Bool(std::string_view name) const;
  int64_t Int(std::string_view name) const;

  // Positional words, in order.
  const std::vector<std::string>& args() const { return args_; }
  // Gives the first positional word to the flag of the last path parameter when that flag was
  // not given, and refuses any word left over ("Unexpected extra arguments: [a b]").
  base::Status TakePositionalIdentifier();

 private:
  friend class Parser;
  struct Level {
    const CommandSpec* command;
    std::unique_ptr<requestflag::FlagSet> flags;
  };
  CommandRun(base::Context context, RunIo io) : context_(std::move(context)), io_(std::move(io)) {}

  base::Context context_;
  RunIo io_;
  std::vector<Level> levels_;
  std::vector<std::string> args_;
};

// Parses `args` (the program name first) against `root` and runs the command they name.
// Usage errors go to io.usage and the failing command's help to io.usage_help; errors that carry an
// exit status (ExitStatusError) are written to io.err before they are returned; every other
// error is returned for the caller to report.
base::Status Execute(const CommandSpec& root, std::span<const std::string> args,
                     const base::Context& context, const RunIo& io, RunOptions options = {});

}  // namespace kiv::cli

#endif  // KIV_CLI_PARSER_PARSER_H_
