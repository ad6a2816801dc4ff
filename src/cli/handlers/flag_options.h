// The per-request options of a command run: query, headers and body from the command's request
// flags and from a YAML or JSON document piped on standard input, the required-flag check, and
// the guard against web pages answered in place of JSON.
#ifndef KIV_CLI_HANDLERS_FLAG_OPTIONS_H_
#define KIV_CLI_HANDLERS_FLAG_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/value.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

#include "cli/handlers/command_row.h"
#include "cli/parser/parser.h"

namespace kiv::cli::handlers {

// Fails (sending nothing) on unreadable piped data, a body that cannot merge with the flags, a
// required flag neither given nor piped, or a body kind the command line cannot send yet.
base::Result<sdk::RequestOptions> FlagOptions(CommandRun& run, handlers::BodyKind body);

// Merges a piped document into the flags and the body, as FlagOptions does with standard input.
// `body` is the flags' body before the merge; the result is the body to send.
base::Result<json::Value> MergePiped(CommandRun& run, handlers::BodyKind kind,
                                     std::string_view piped, json::Value body);

// Whether standard input carries data: a non-empty file, or a pipe or socket readable within
// 10 ms.
bool IsInputPiped();

// A reply of a web page (text/html, status below 400) to a request that accepts only JSON
// becomes "The server answered with <type>, not JSON. Check your proxy or base URL."
sdk::Middleware RejectWebPage();

}  // namespace kiv::cli::handlers

#endif  // KIV_CLI_HANDLERS_FLAG_OPTIONS_H_
