// A list operation's items across pages, handed to the list printer as the service sent them,
// with the auto-pager of the operation's page kind.
#ifndef KIV_CLI_HANDLERS_LIST_ITEMS_H_
#define KIV_CLI_HANDLERS_LIST_ITEMS_H_

#include <cstdint>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/invoke.h>

#include "cli/handlers/command_row.h"
#include "cli/output/options.h"

namespace kiv::cli::handlers {

// Prints at most `max_items` items (-1: all); asks for a page only when an item past the
// current one is wanted. A failed page ends the walk with its error after the items printed.
base::Status ListItems(const CommandRow& row, const base::Context& context,
                       const sdk::RequestOptions& service, const sdk::Call& call, int64_t max_items,
                       output::ShowJSONOpts opts);

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_LIST_ITEMS_H_
