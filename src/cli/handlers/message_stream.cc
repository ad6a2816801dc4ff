#include "cli/handlers/message_stream.h"

#include "cli/handlers/handlers.h"

namespace cli::handlers {

base::Status RunMessageStream(const CommandRow& row, CommandRun& run) {
  if (row.stream_op == nullptr || !run.Bool("stream")) return RunSingle(row, run);
  CommandRow streaming = row;
  streaming.op = row.stream_op;
  streaming.shape = Shape::kStream;
  return RunStream(streaming, run);
}

}  // namespace cli::handlers
