// How a failed run ends: the API error report (a summary line, then the error body in the
// error format titled "Error"), the parser's buffered usage text, or the bare message; and the
// exit status.
#ifndef KIV_CLI_ROOT_REPORT_H_
#define KIV_CLI_ROOT_REPORT_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "cli/output/writer.h"
#include "cli/parser/parser.h"

namespace kiv::cli::root {

// Records in run.io().error_flags, when set, the root flags that the report of this run reads.
base::Status RecordErrorOutputFlags(CommandRun& run);

// "METHOD "URL": summary" of an API error, without the line break. A password in the URL is
// shown as "xxxxx".
std::string ApiErrorSummary(const base::Error& error);

// Writes the report of `error` to `err` (`usage` is the parser's buffered text) and returns the
// exit status: the error's own, else 1. An error with its own status was already reported by
// the parser and writes nothing.
int ReportError(const base::Error& error, std::string_view usage, const ErrorOutputFlags& flags,
                output::Writer& err);

// A URL with its password replaced by "xxxxx"; other text unchanged.
std::string RedactURL(std::string_view url);

}  // namespace kiv::cli::root

#endif  // KIV_CLI_ROOT_REPORT_H_
