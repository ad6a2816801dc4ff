#include "cli/handlers/message_stream.h"

#include <kiv/sdk/messages/message_service.h>

#include "cli/handlers/handlers.h"

namespace kiv::cli::handlers {

base::Status RunMessageStream(const CommandRow& row, CommandRun& run) {
  if (row.stream_op == nullptr || !run.Bool("stream")) {
    // The flags make the body, so the Messages service is handed an empty parameter record:
    // its non-streaming time-out is that of a record with no max tokens and no model.
    return RunSingle(row, run, [&row](const sdk::ClientBase& client, sdk::Call& call) {
      return sdk::messages::AddNonStreamingTimeout(*row.op, client.options(), call, 0, "");
    });
  }
  CommandRow streaming = row;
  streaming.op = row.stream_op;
  streaming.shape = Shape::kStream;
  return RunStream(streaming, run);
}

}  // namespace kiv::cli::handlers
