// What a resource command tells the generic handlers beyond its parser record: its operation
// row, the handler shape, where its flags put a body, and the title its output carries. Rows are
// generated from the API description next to the command's CommandSpec, which points at its row
// and names handlers::RunRow as its action.
#ifndef KIV_CLI_HANDLERS_COMMAND_ROW_H_
#define KIV_CLI_HANDLERS_COMMAND_ROW_H_

#include <cstdint>
#include <string_view>

#include <kiv/api/op_spec.h>

namespace kiv::cli::handlers {

// kMessageStream: a single value, or with --stream the event stream of `stream_op`.
enum class Shape : uint8_t { kSingle, kList, kStream, kDownload, kMessageStream };

// The request body the command's flags make: none, a JSON object, or a multipart form.
enum class BodyKind : uint8_t { kNone, kJson, kMultipart };

struct CommandRow {
  std::string_view title;  // "models list": the group and verb
  const api::OpSpec* op = nullptr;
  Shape shape = Shape::kSingle;
  BodyKind body = BodyKind::kNone;
  // Reading verbs open the explorer when --format is not given.
  bool read_only = false;
  // The streaming twin of `op`, called instead when the command's --stream flag is on.
  const api::OpSpec* stream_op = nullptr;
};

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_COMMAND_ROW_H_
