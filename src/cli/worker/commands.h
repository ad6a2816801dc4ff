// The `beta:worker` command group: `poll` long-polls an environment's work queue and handles each
// item in process or through an on-work script; `run` handles one given item.
#ifndef KIV_CLI_WORKER_COMMANDS_H_
#define KIV_CLI_WORKER_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/worker/log.h>
#include <kiv/worker/requests.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

namespace kiv::cli {
extern const CommandSpec kWorkerCommand;
}  // namespace kiv::cli

namespace kiv::cli::worker {

base::Status HandleWorkerPoll(CommandRun& run);
base::Status HandleWorkerRun(CommandRun& run);

// Records from info up, each line written to `err` (the run's standard error): JSON objects for
// "json", key=value lines otherwise.
::kiv::worker::Logger NewWorkerLogger(const std::string& format,
                                      std::function<void(std::string_view)> err);

// Refuses a secret file that every user may read or write.
base::Status RefuseWorldAccessibleSecretFile(const std::string& path);

// Runs the on-work script for one item; failures wrapping kFatalWorkerError end polling.
using OnWorkHandler =
    std::function<base::Status(const base::Context& ctx, const ::kiv::worker::WorkItem& item)>;
// The script is looked up in the PATH of `env` and started with `env` and the item's variables.
OnWorkHandler NewOnWorkRunner(std::string script, std::string environment_key,
                              ::kiv::worker::Logger log, base::Environment env);
inline constexpr std::string_view kFatalWorkerError = "fatal worker error";
struct FatalWorkerError : base::ErrorPayload {};

}  // namespace kiv::cli::worker

#endif  // KIV_CLI_WORKER_COMMANDS_H_
