/*
 * Describes the beta:worker command group and its two subcommands as constant data: poll waits for
 * work in an environment, run attaches to one session. Options common to both are single FlagSpec
 * constants copied into each flag table, so a change to one of them reaches both commands. The
 * tables hold names, defaults and variables; the work is done by the two handlers they point at.
 */
#include "cli/worker/commands.h"

namespace kiv::cli {
namespace {

constexpr std::string_view kEnvironmentIDEnv[] = {"QUORVELID_ENVIRONMENT_ID"};
constexpr std::string_view kEnvironmentKeyEnv[] = {"QUORVELID_ENVIRONMENT_KEY"};
constexpr std::string_view kWorkerIDEnv[] = {"QUORVELID_WORKER_ID"};
// The root's --base-url lists no variable of its own, whereas the worker's flag of that name takes
// its value straight from this one.
constexpr std::string_view kBaseURLEnv[] = {"QUORVELID_BASE_URL"};
constexpr std::string_view kSessionIDEnv[] = {"QUORVELID_SESSION_ID"};
constexpr std::string_view kWorkSecretFileEnv[] = {"QUORVELID_WORK_SECRET_FILE"};
constexpr std::string_view kWorkIDEnv[] = {"QUORVELID_WORK_ID"};

// Shared by poll and run through kMaxIdleFlag.
constexpr std::string_view kMaxIdleHelp =
    "stop this long after the session goes idle with stop_reason end_turn; 0 = no timeout";
constexpr std::string_view kMaxConcurrentCallsHelp =
    "how many tool calls of a session may run at once, at most one per session thread; 0 = the "
    "default, negative = no limit";

// In these shared flags default_value is what gets parsed and default_text is what help prints.
// Neither is derived from the other, so change both together.
constexpr FlagSpec kWorkdirFlag{
    .name = "workdir", .default_value = ".", .has_default = true, .default_text = "."};
// Still declared so that command lines which pass it keep parsing; hidden keeps it out of help.
constexpr FlagSpec kUnrestrictedPathsFlag{.name = "unrestricted-paths",
                                          .kind = ValueKind::kBool,
                                          .usage = "no longer supported",
                                          .hidden = true};
// The flag has no kind and so is plain text: the parser passes "1m0s" on unread, and turning it
// into a duration is left to the handler.
constexpr FlagSpec kMaxIdleFlag{.name = "max-idle",
                                .usage = kMaxIdleHelp,
                                .default_value = "1m0s",
                                .has_default = true,
                                .default_text = "1m0s"};
// An integer flag still writes its default as text, in the syntax a user would type. Left out, it
// gives 1.
constexpr FlagSpec kMaxConcurrentCallsFlag{.name = "max-concurrent-calls",
                                           .kind = ValueKind::kInt,
                                           .usage = kMaxConcurrentCallsHelp,
                                           .default_value = "1",
                                           .has_default = true,
                                           .default_text = "1"};
constexpr FlagSpec kLogFormatFlag{
    .name = "log-format", .default_value = "text", .has_default = true, .default_text = "text"};
constexpr FlagSpec kBaseURLFlag{.name = "base-url", .env_vars = kBaseURLEnv};
constexpr FlagSpec kEnvironmentIDFlag{
    .name = "environment-id", .env_vars = kEnvironmentIDEnv, .required = true};

// The four variables that --on-work names for its script are among those that the run table below
// reads. A script that calls the run command thus supplies session, work item, environment and key
// without passing a flag.
constexpr FlagSpec kPollFlags[] = {
    kEnvironmentIDFlag,
    {.name = "environment-key", .env_vars = kEnvironmentKeyEnv, .required = true},
    {.name = "worker-id", .env_vars = kWorkerIDEnv},
    kBaseURLFlag,
    {.name = "on-work",
     .usage = "Script to exec for each work item instead of the in-process runner. Receives "
              "QUORVELID_{WORK_ID,ENVIRONMENT_ID,SESSION_ID,ENVIRONMENT_KEY} in env and the "
              "work JSON on stdin. Empty or 'in-process' = built-in runner."},
    kWorkdirFlag,
    kUnrestrictedPathsFlag,
    kMaxIdleFlag,
    kMaxConcurrentCallsFlag,
    kLogFormatFlag,
};

// Unlike in poll, the environment key is not required here, because a work secret can authorize
// the run instead. The handler therefore has to cope with an absent key.
constexpr FlagSpec kRunFlags[] = {
    {.name = "session-id", .env_vars = kSessionIDEnv, .required = true},
    {.name = "environment-key",
     .usage = "environment key that authorizes the run; optional when a work secret is provided",
     .env_vars = kEnvironmentKeyEnv},
    {.name = "work-secret-file",
     .usage = "path to a file whose contents are the work item's secret; keeps the secret out of "
              "the environment that child processes inherit",
     .env_vars = kWorkSecretFileEnv},
    {.name = "work-id", .env_vars = kWorkIDEnv, .required = true},
    kEnvironmentIDFlag,
    kBaseURLFlag,
    kWorkdirFlag,
    kUnrestrictedPathsFlag,
    kMaxIdleFlag,
    kMaxConcurrentCallsFlag,
    kLogFormatFlag,
};

constexpr CommandSpec kPoll{
    .name = "poll",
    .usage =
        "Long-poll an environment for work and run an in-process session tool runner for "
        "each session.",
    .hide_help_command = true,
    .suggest = true,
    .flags = kPollFlags,
    .action = &worker::HandleWorkerPoll};
constexpr CommandSpec kRun{
    .name = "run",
    .usage =
        "Attach to a session and execute agent.tool_use events locally, authorized by an "
        "environment key or a work secret. Intended as a container ENTRYPOINT.",
    .hide_help_command = true,
    .suggest = true,
    .flags = kRunFlags,
    .action = &worker::HandleWorkerRun};
// Help lists the subcommands in this order.
constexpr const CommandSpec* kWorkerChildren[] = {&kPoll, &kRun};

}  // namespace

// Has no action, being only a parent for the two commands. It leaves hide_help_command unset, so
// the group has a help subcommand while its children offer just the --help flag. The root's
// command list stores its address, which is why it stands outside the unnamed namespace.
const CommandSpec kWorkerCommand{
    .name = "beta:worker",
    .usage = "Run a self-hosted environment worker (poll for work and/or run tools).",
    .category = "SELF-HOSTED",
    .suggest = true,
    .commands = kWorkerChildren};

}  // namespace kiv::cli
