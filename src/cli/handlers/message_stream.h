// The shape of commands that answer with one record, or with --stream with the server-sent
// events of the reply as they arrive.
#ifndef KIV_CLI_HANDLERS_MESSAGE_STREAM_H_
#define KIV_CLI_HANDLERS_MESSAGE_STREAM_H_

#include <kiv/base/error.h>

#include "cli/handlers/command_row.h"
#include "cli/parser/parser.h"

namespace kiv::cli::handlers {

// With --stream on, the row's `stream_op` through the stream shape; otherwise `op` through the
// single-value shape. The body carries the flag's value either way.
base::Status RunMessageStream(const CommandRow& row, CommandRun& run);

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_MESSAGE_STREAM_H_
