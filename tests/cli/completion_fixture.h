// A small command tree shaped like the real one (colon-named groups, a hidden command, global
// flags, object flags with inner flags), and a runner that executes it as main would.
#ifndef KIV_TESTS_CLI_COMPLETION_FIXTURE_H_
#define KIV_TESTS_CLI_COMPLETION_FIXTURE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/context.h>

#include "cli/completion/commands.h"
#include "cli/manpage/manpages_command.h"
#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::completion_fixture {

using cli::CommandSpec;
using cli::FlagSpec;
using cli::InnerFlagSpec;
using cli::ValueKind;

// Succeeds without doing anything, for commands whose parsing and completion matter but whose
// effect does not.
inline base::Status Nothing(cli::CommandRun&) { return {}; }

inline constexpr std::string_view kRawAlias[] = {"r"};
// "format" names no kind and takes a value, so completion skips the word after it. The kBool flags
// take none, and the word after them is read as usual.
inline constexpr FlagSpec kRootFlags[] = {
    {.name = "debug", .kind = ValueKind::kBool, .usage = "Enable debug logging", .global = true},
    {.name = "format",
     .usage = "The format for displaying response data",
     .default_value = "auto",
     .has_default = true,
     .global = true},
    {.name = "raw-output",
     .kind = ValueKind::kBool,
     .usage = "Print strings\nwithout quotes.",
     .aliases = kRawAlias,
     .global = true},
    {.name = "secret-flag", .usage = "Not shown.", .hidden = true, .global = true},
};

// The name is the whole word typed after the hyphens, with the object flag's name before the dot.
// Completion matches it like any other flag, so "--m" also finds "--metadata.user-id".
inline constexpr InnerFlagSpec kMetadataInner[] = {
    {.name = "metadata.user-id", .inner_field = "user_id", .usage = "The user."},
};
// Completion offers flags in the order of this array, with inner flags right after their object
// flag, so moving an entry changes the expected output. The second paragraph in the usage of
// "model" is there to be left out of its description.
inline constexpr FlagSpec kCreateFlags[] = {
    {.name = "model", .usage = "The model.\n\nSee the models list.", .required = true},
    {.name = "max-tokens", .kind = ValueKind::kInt, .usage = "Token limit."},
    {.name = "stream", .kind = ValueKind::kBool, .usage = "Stream the reply."},
    {.name = "metadata",
     .kind = ValueKind::kObject,
     .usage = "Metadata.",
     .inner_flags = kMetadataInner},
    {.name = "hidden-opt", .usage = "Internal.", .hidden = true},
};

inline constexpr CommandSpec kMessagesCreate = {.name = "create",
                                                .usage = "Create a Message",
                                                .hide_help_command = true,
                                                .flags = kCreateFlags,
                                                .action = &Nothing};
inline constexpr CommandSpec kMessagesCount = {
    .name = "count-tokens", .usage = "Count tokens", .hide_help_command = true, .action = &Nothing};
inline constexpr const CommandSpec* kMessagesVerbs[] = {&kMessagesCreate, &kMessagesCount};
// Unlike its verbs, this group leaves hide_help_command unset, so the parser adds "help" and "h"
// to it. Completing after "messages" therefore gives create, count-tokens, help and h.
inline constexpr CommandSpec kMessages = {
    .name = "messages", .usage = "Messages", .suggest = true, .commands = kMessagesVerbs};

inline constexpr CommandSpec kList = {
    .name = "list", .usage = "List them", .hide_help_command = true, .action = &Nothing};
// One child list serves every group that merely needs to have a subcommand.
inline constexpr const CommandSpec* kListOnly[] = {&kList};
inline constexpr CommandSpec kBatches = {
    .name = "messages:batches", .usage = "Batches", .suggest = true, .commands = kListOnly};
inline constexpr CommandSpec kAgents = {
    .name = "beta:agents", .usage = "Agents", .suggest = true, .commands = kListOnly};
// The colons are part of the name and do not nest: this group sits beside beta:agents under the
// root, not inside it. Completion has to tell the two apart by text alone.
inline constexpr CommandSpec kVersions = {.name = "beta:agents:versions",
                                          .usage = "Agent versions",
                                          .suggest = true,
                                          .commands = kListOnly};
inline constexpr std::string_view kModelAliases[] = {"mdl"};
inline constexpr CommandSpec kModels = {.name = "models",
                                        .usage = "Models",
                                        .aliases = kModelAliases,
                                        .suggest = true,
                                        .commands = kListOnly};
// Left out once a word has been typed, but listed when __complete is given no words.
inline constexpr CommandSpec kHiddenGroup = {
    .name = "beta:internal", .hidden = true, .commands = kListOnly};

// The order is visible to the tests, because completion lists root commands as they stand here.
// The last three are the program's real commands, so the tests run their actual actions.
inline constexpr const CommandSpec* kRootCommands[] = {
    &kMessages,
    &kBatches,
    &kAgents,
    &kVersions,
    &kModels,
    &kHiddenGroup,
    &cli::manpage::kManpagesCommand,
    &cli::completion::kCompleteCommand,
    &cli::completion::kCompletionCommand,
};

inline constexpr CommandSpec kRoot = {
    .name = "kiv",
    .usage = "CLI for testing",
    .version = "2.17.0",
    .hide_help_command = true,
    .suggest = true,
    .flags = kRootFlags,
    .commands = kRootCommands,
    .help_footer =
        "\nENVIRONMENT VARIABLES:\n"
        "   PAGER\tThe pager\n"
        "   FORCE_COLOR\tColor \\ always\n"
        "\n"
        "   A variable that sets a flag is shown beside that flag.\n",
};

// What one run leaves behind. The status keeps the error itself, so tests can check its message as
// well as the exit code.
struct Outcome {
  base::Status status;
  std::string out, err;
  // The exit status main would end with: 0, the error's own, or 1.
  int exit_status() const {
    if (status) return 0;
    // As finds an error that carries its own exit status, such as the 10 with which __complete
    // asks for file names. Any other error falls through to 1.
    if (auto* e = status.error().As<cli::ExitStatusError>()) return e->status;
    return 1;
  }
};

// Runs `kiv <args>` against the fixture with `env` as the whole environment, switching flag
// parsing off when a word is "__complete", as main does.
inline Outcome RunKiv(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  Outcome o;
  // The parser expects the program's name first, as in argv.
  args.insert(args.begin(), "kiv");
  cli::RunOptions options;
  // The word counts wherever it stands, and once found the setting stays on for the whole line.
  for (const std::string& a : args) options.skip_flag_parsing |= a == "__complete";
  cli::RunIo io;
  // The callbacks refer to the local outcome, so they must not be used after this function
  // returns. Execute is done with them by the time the outcome is handed back.
  io.out = [&o](std::string_view s) { o.out += s; };
  io.err = [&o](std::string_view s) { o.err += s; };
  // Usage text joins the error text, so a test that finds err empty also knows that no usage was
  // printed.
  io.usage = [&o](std::string_view s) { o.err += s; };
  // A COMPLETION_STYLE set in the shell that runs the tests therefore cannot change a result.
  io.env = base::Environment(base::Environment::Variables(env.begin(), env.end()));
  o.status = cli::Execute(kRoot, args, base::Context::Background(), io, options);
  return o;
}

}  // namespace kiv::completion_fixture

#endif  // KIV_TESTS_CLI_COMPLETION_FIXTURE_H_
