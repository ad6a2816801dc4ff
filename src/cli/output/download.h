// Bodies that need not be JSON (file downloads): to the file the user named, to standard output,
// or, when nothing was named, standard output is a terminal and the body is not text, to a new
// file in the current directory named from the response. A file the response suggests is never
// overwritten and never leaves the current directory.
#ifndef KIV_CLI_OUTPUT_DOWNLOAD_H_
#define KIV_CLI_OUTPUT_DOWNLOAD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/http/headers.h>
#include <kiv/http/transport.h>

#include "cli/output/writer.h"

namespace kiv::cli::output {

// How much of a body is read before anything is written: the sniffing and the text test
// decide on it. The sniffer looks at 512 bytes; the text test, which asks whether the body is
// valid UTF-8, gets the whole start so that it sees far more than the sniffer. A body that
// ends within it is judged whole, exactly as when read into memory; a longer one is judged on
// this start (a character cut by its end not counting as broken), and what follows is shown
// terminal-safe if it reaches a terminal, so bytes the test did not see are still escaped.
inline constexpr size_t kDownloadHeadBytes = 64 * 1024;
// The largest read asked of the body while the rest is copied.
inline constexpr size_t kCopyPieceBytes = 64 * 1024;

// Writes the response body as the user asked, streaming it in pieces, and closes it. Returns
// the message to show ("Wrote output to: <path>") or "" when the body went to `out`.
// `output_path` is the `output` flag: empty when not given; "-" and "/dev/stdout" mean standard
// output. `temp_folder` (TMPDIR; /tmp when empty) keeps the body of a file that is written in
// place and cannot be staged beside (see StreamDownload).
base::Result<std::string> WriteBinaryResponse(http::Response& response, Writer& out,
                                              std::string_view output_path,
                                              const std::string& temp_folder = {});

// The same for a body stream that the caller closes; `stdout_is_terminal` is whether the
// process's standard output is a terminal. Read and write errors come back unchanged. A failed
// download leaves no file behind: the body is written under a temporary name beside the file
// it becomes (".kiv-download-<8 hex digits>") and given that file's name only when complete,
// so an existing file named by `output_path` stays as it was, and a signal that ends kiv
// meanwhile takes the temporary file with it (base/signal_cleanup.h). A file that renaming
// would change (one with other hard links, or another owner or group) gets the whole body
// written into it instead, and so does one whose folder takes no new file, with the body kept
// meanwhile in an unnamed file in `temp_folder` (when none can be made there, the download
// fails before the file is touched). (A device or pipe named by `output_path` is written
// directly.)
base::Result<std::string> StreamDownload(const http::Headers& headers, http::Body& body,
                                         Writer& out, std::string_view output_path,
                                         bool stdout_is_terminal,
                                         const std::string& temp_folder = {});

// StreamDownload over a body already in memory.
base::Result<std::string> WriteDownload(const http::Headers& headers, std::string_view body,
                                        Writer& out, std::string_view output_path,
                                        bool stdout_is_terminal);

// Where a download goes in the current folder when nothing was named: `suggested`, the
// response's Content-Disposition filename, when there is one that is not hidden and nothing
// has that name by the time the body is whole (mode 0644); else a new numbered name
// "./<base_name>-<number><ext>" (mode 0600). Neither ever replaces an existing file.
struct DownloadName {
  std::string suggested;  // empty when there is none to try
  std::string base_name;
  std::string ext;
};

// The names of a download; `body` is the start of the body, from which the extension may be
// guessed. Fails, before anything is written, when no numbered name can be made (a suggested
// name of slashes only).
base::Result<DownloadName> ChooseDownloadName(const http::Headers& headers, std::string_view body);

// ".png", ".pdf", ... from the sniffed content type; ".txt" or ".bin" when nothing is known.
std::string GuessExtension(std::string_view body);

// A suggested file name made terminal-safe and cut to its last path element.
std::string DownloadFilename(std::string_view name);

// Writes `body` to `out`, terminal-safe when the output reaches a terminal.
base::Status WriteBody(Writer& out, std::string_view body);

// The extensions the system's media-type registry knows for `type` (parameters ignored),
// sorted, each with its point.
std::vector<std::string> ExtensionsByType(std::string_view type);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_DOWNLOAD_H_
