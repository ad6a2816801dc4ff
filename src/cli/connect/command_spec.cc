/*
 * Builds the static record that describes `connect` to the parser: a flag table, and a command
 * entry pointing at that table and at HandleSessionsConnect. The action reads session-id, verbose,
 * web and no-browser by the names spelled here, so renaming one of them means changing its lookups
 * there too.
 */
#include "cli/connect/connect.h"

namespace kiv::cli::connect {
namespace {

constexpr std::string_view kVerboseAliases[] = {"v"};

// session-id is not marked as required: the action also accepts the first positional word and
// reports a missing id itself.
constexpr FlagSpec kConnectFlags[] = {
    {.name = "session-id",
     .usage = "Session to attach to. May instead be given as the first positional argument."},
    {.name = "verbose",
     .kind = ValueKind::kBool,
     .usage = "Start with detail expanded (tool bodies, token usage, status events). Toggle with "
              "Ctrl-O.",
     .aliases = kVerboseAliases},
    {.name = "web",
     .kind = ValueKind::kBool,
     .usage = "Serve the session viewer on loopback and open it in a browser instead of the "
              "terminal view."},
    {.name = "no-browser",
     .kind = ValueKind::kBool,
     .usage = "With --web, print the URL without opening a browser."},
    {.name = "beta",
     .kind = ValueKind::kTextList,
     .usage = "Optional header to specify the beta version(s) you want to use.",
     .header_path = "quorvelid-beta"},
};

}  // namespace

// The extern declaration in connect.h gives this const object external linkage; without it, other
// sources could not refer to it.
const CommandSpec kConnectCommand{
    .name = "connect",
    .usage =
        "Attach an interactive terminal to a session: follow its transcript live, send "
        "messages, approve tools",
    .args_usage = "<session-id>",
    .hide_help_command = true,
    .suggest = true,
    .flags = kConnectFlags,
    .action = &HandleSessionsConnect,
};

}  // namespace kiv::cli::connect
