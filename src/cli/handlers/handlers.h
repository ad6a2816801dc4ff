// The generic handlers, one per command shape. Each builds the client from the command's client
// options, fills the last path parameter from the one positional argument, assembles the
// request from the flags and piped input, calls the row's operation through sdk::Invoke and
// prints the reply as the service sent it.
#ifndef KIV_CLI_HANDLERS_HANDLERS_H_
#define KIV_CLI_HANDLERS_HANDLERS_H_

#include <functional>

#include <kiv/base/error.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/invoke.h>

#include "cli/handlers/command_row.h"
#include "cli/parser/parser.h"

namespace kiv::cli::handlers {

// The action of every resource command: the running command's row through the handler of its
// shape.
base::Status RunRow(CommandRun& run);

// A change to a call once it is assembled from the flags, before it is sent.
using CallHook = std::function<base::Status(const sdk::ClientBase& client, sdk::Call& call)>;

// One record: the captured reply through the single-value printer.
base::Status RunSingle(const CommandRow& row, CommandRun& run, const CallHook& before_send = {});
// Every item of every page (at most the item maximum), or with --format raw one page as sent.
base::Status RunList(const CommandRow& row, CommandRun& run);
// Every event of a server-sent event stream, or every line of a JSON-lines stream, as it
// arrives (at most --max-items).
base::Status RunStream(const CommandRow& row, CommandRun& run);
// The reply's bytes into the --output file (standard output for "-"), or a file named after it.
base::Status RunDownload(const CommandRow& row, CommandRun& run);

// The item maximum of a list: --max-items when given; else, for lists that page by ids, --limit
// when given; else -1 (every item).
int64_t MaxItems(const CommandRow& row, const CommandRun& run);

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_HANDLERS_H_
