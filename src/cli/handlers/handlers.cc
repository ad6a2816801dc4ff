#include "cli/handlers/handlers.h"

#include <string>
#include <utility>

#include <kiv/sdk/client_base.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/jsonl.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/raw_json.h>
#include <kiv/sdk/sse.h>

#include "cli/clientopts/client_options.h"
#include "cli/handlers/flag_options.h"
#include "cli/handlers/list_items.h"
#include "cli/handlers/message_stream.h"
#include "cli/handlers/output_options.h"
#include "cli/listprint/list_printer.h"
#include "cli/output/download.h"
#include "cli/output/show_json.h"

namespace kiv::cli::handlers {
namespace {

// The path identifiers, parent first, as the path flags hold them after parsing and piped data.
std::vector<std::string> PathIds(CommandRun& run) {
  std::vector<std::string> ids;
  for (const auto& flag : run.flags().flags()) {
    if (!flag->decl().path_param.empty()) ids.push_back(run.String(flag->name()));
  }
  return ids;
}

// Steps shared by every shape: client, positional identifier, request options.
struct Prepared {
  sdk::ClientBase client;
  sdk::Call call;
};

base::Result<Prepared> Prepare(const CommandRow& row, CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions client_options, clientopts::ClientOptions(run));
  // The option list only: a command calls one operation row and needs no service tree.
  sdk::ClientBase client(sdk::NewClientOptions(std::move(client_options), run.env()));
  KIV_RETURN_IF_ERROR(run.TakePositionalIdentifier());
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions options, FlagOptions(run, row.body));
  sdk::Call call;
  call.options = std::move(options);
  call.ids = PathIds(run);
  return Prepared{std::move(client), std::move(call)};
}

}  // namespace

base::Status RunRow(CommandRun& run) {
  const CommandRow* row = run.command().row;
  if (row == nullptr)
    return base::Fail(std::string(run.command().name) + ": the command has no row");
  switch (row->shape) {
    case Shape::kSingle:
      return RunSingle(*row, run);
    case Shape::kList:
      return RunList(*row, run);
    case Shape::kStream:
      return RunStream(*row, run);
    case Shape::kDownload:
      return RunDownload(*row, run);
    case Shape::kMessageStream:
      return RunMessageStream(*row, run);
  }
  return base::Fail(std::string(row->title) + ": unknown command shape");
}

int64_t MaxItems(const CommandRow& row, const CommandRun& run) {
  if (run.IsSet("max-items")) return run.Int("max-items");
  if (row.op->page == api::PageKind::kPage && run.IsSet("limit")) return run.Int("limit");
  return -1;
}

base::Status RunSingle(const CommandRow& row, CommandRun& run, const CallHook& before_send) {
  KIV_ASSIGN_OR_RETURN(Prepared prepared, Prepare(row, run));
  if (before_send) {
    KIV_RETURN_IF_ERROR(before_send(prepared.client, prepared.call));
  }
  output::ShowJSONOpts opts = OutputOptions(run, row.title, row.read_only);
  if (output::ShowsReplyUnchanged(opts)) {
    // Passed on as it arrives, so a reply of any size goes out without being held. The raw
    // reply is the caller's choice, not the operation's: a plain request still did not stream.
    std::shared_ptr<sdk::Reply> reply;
    prepared.call.options.push_back(
        sdk::option::WithResponseBodyInto(sdk::DecodeTarget::Raw(&reply)));
    KIV_RETURN_IF_ERROR(sdk::Invoke(run.context(), *row.op, prepared.client.options(),
                                    prepared.call, sdk::DecodeTarget()));
    if (reply == nullptr || reply->response.body == nullptr) {
      return output::ShowJSON(output::Value::Parse("").view(), std::move(opts));
    }
    base::Status shown = output::ShowRawReply(*reply->response.body, std::move(opts));
    reply->response.body->Close();
    return shown;
  }
  // The operation's own result, so its span records what the reply tells.
  std::string body;
  KIV_RETURN_IF_ERROR(sdk::Invoke(run.context(), *row.op, prepared.client.options(), prepared.call,
                                  sdk::DecodeTarget::Bytes(&body)));
  output::Value value = output::Value::Parse(std::move(body));
  // A null or empty reply is how the service says there is nothing (a poll that found no work):
  // it is printed as it came, where the explorer, which shows only tables and text, would fail.
  if (!opts.explicit_format && opts.format == "explore" &&
      (!value.Exists() || value.view().IsNull())) {
    opts.format = "auto";
  }
  return output::ShowJSON(value.view(), std::move(opts));
}

base::Status RunList(const CommandRow& row, CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(Prepared prepared, Prepare(row, run));
  output::ShowJSONOpts opts = OutputOptions(run, row.title, row.read_only);
  // "raw" (exactly so) is the one page as the service sent it.
  if (opts.format == "raw") {
    std::string body;
    prepared.call.options.push_back(
        sdk::option::WithResponseBodyInto(sdk::DecodeTarget::Bytes(&body)));
    base::Result<sdk::pagination::PageReply> page =
        sdk::InvokePage(run.context(), *row.op, prepared.client.options(), prepared.call);
    if (!page) return std::unexpected(page.error());
    output::Value value = output::Value::Parse(std::move(body));
    return output::ShowJSON(value.view(), std::move(opts));
  }
  return ListItems(row, run.context(), prepared.client.options(), prepared.call, MaxItems(row, run),
                   std::move(opts));
}

base::Status RunStream(const CommandRow& row, CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(Prepared prepared, Prepare(row, run));
  output::ShowJSONOpts opts = OutputOptions(run, row.title, row.read_only);
  int64_t max_items = run.IsSet("max-items") ? run.Int("max-items") : -1;
  std::shared_ptr<sdk::Reply> reply;
  // A failed request travels inside the stream and becomes the printer's result.
  base::Status status = sdk::Invoke(run.context(), *row.op, prepared.client.options(),
                                    prepared.call, sdk::DecodeTarget::Raw(&reply));
  if (row.op->result == api::ResultKind::kJsonLines) {
    return listprint::ShowJSONIterator(sdk::jsonl::NewStream<sdk::RawJSON>(reply, status),
                                       max_items, std::move(opts));
  }
  opts.stream = true;
  return listprint::ShowJSONIterator(sdk::sse::NewStream<sdk::RawJSON>(reply, status), max_items,
                                     std::move(opts));
}

base::Status RunDownload(const CommandRow& row, CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(Prepared prepared, Prepare(row, run));
  std::shared_ptr<sdk::Reply> reply;
  KIV_RETURN_IF_ERROR(sdk::Invoke(run.context(), *row.op, prepared.client.options(), prepared.call,
                                  sdk::DecodeTarget::Raw(&reply)));
  if (reply == nullptr) return base::Fail(std::string(row.title) + ": the reply has no body");
  KIV_ASSIGN_OR_RETURN(std::string message, output::WriteBinaryResponse(
                                                reply->response, output::ProcessStdout(),
                                                run.String("output"), run.env().Value("TMPDIR")));
  if (!message.empty()) return output::SafeStdout().Write(message + "\n");
  return {};
}

}  // namespace kiv::cli::handlers
