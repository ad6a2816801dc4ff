// Bodies that need not be JSON (file downloads): to the file the user named, to standard output,
// or, when nothing was named, standard output is a terminal and the body is not text, to a new
// file in the current directory named from the response. A file the response suggests is never
// overwritten and never leaves the current directory.
#ifndef KIV_CLI_OUTPUT_DOWNLOAD_H_
#define KIV_CLI_OUTPUT_DOWNLOAD_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/output/writer.h"
#include "http/headers.h"
#include "http/transport.h"

namespace cli::output {

// Reads and closes the response body, then writes it as the user asked. Returns the message to
// show ("Wrote output to: <path>") or "" when the body went to `out`. `output_path` is the
// `output` flag: empty when not given; "-" and "/dev/stdout" mean standard output.
base::Result<std::string> WriteBinaryResponse(http::Response& response, Writer& out,
                                              std::string_view output_path);

// The same for a body already read; `stdout_is_terminal` is whether the process's standard
// output is a terminal.
base::Result<std::string> WriteDownload(const http::Headers& headers, std::string_view body,
                                        Writer& out, std::string_view output_path,
                                        bool stdout_is_terminal);

struct DownloadFile {
  int fd = -1;
  std::string name;  // as reported: the suggested name, or "./<base>-<number><ext>"
};

// A new file in the current directory: the Content-Disposition filename when it does not exist
// yet and is not hidden (mode 0644), else a numbered one (mode 0600), created exclusively
// either way.
base::Result<DownloadFile> CreateDownloadFile(const http::Headers& headers, std::string_view body);

// ".png", ".pdf", ... from the sniffed content type; ".txt" or ".bin" when nothing is known.
std::string GuessExtension(std::string_view body);

// A suggested file name made terminal-safe and cut to its last path element.
std::string DownloadFilename(std::string_view name);

// Writes `body` to `out`, terminal-safe when the output reaches a terminal.
base::Status WriteBody(Writer& out, std::string_view body);

// The extensions the system's media-type registry knows for `type` (parameters ignored),
// sorted, each with its point.
std::vector<std::string> ExtensionsByType(std::string_view type);

}  // namespace cli::output

#endif  // KIV_CLI_OUTPUT_DOWNLOAD_H_
